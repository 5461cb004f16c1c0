#pragma once

// How long a test of hosts in namespaces waits for something to come true: one bound for all of
// them, generous because the hosts share the machine with other work. VELMORINE_WAIT_SCALE (a
// number from 1 to 100) multiplies it where everything runs slower, as under ThreadSanitizer; a
// wait for several rounds of work asks for a multiple of it.

#include <chrono>
#include <cstdlib>

namespace velmorine::testing {

// The scale from VELMORINE_WAIT_SCALE; 1 when it is unset or not a number from 1 to 100.
inline double waitScale() {
  const char* text = std::getenv("VELMORINE_WAIT_SCALE");
  if (text == nullptr) return 1.0;
  char* end = nullptr;
  const double scale = std::strtod(text, &end);
  return end != text && *end == '\0' && scale >= 1.0 && scale <= 100.0 ? scale : 1.0;
}

// 30 seconds, times the scale.
inline const std::chrono::seconds kNodeWait{static_cast<long>(30 * waitScale())};

// `multiple` times the bound, in the milliseconds that Qt's waits take.
inline int waitMilliseconds(int multiple = 1) {
  return static_cast<int>(std::chrono::milliseconds(kNodeWait).count()) * multiple;
}

}  // namespace velmorine::testing
