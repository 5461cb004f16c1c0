#pragma once

// Objects confined to a serial queue check it at the top of each of their steps. The check runs
// in debug builds (the sanitizer builds among them) and costs release builds nothing; the
// ThreadSanitizer run backs it where a step reaches state it does not own.

#include "platform/dispatch/serial_queue.h"

namespace velmorine::platform {

// Aborts, in debug builds, when called off `queue`.
inline void debug_assert_on(const SerialQueue& queue) {
#ifndef NDEBUG
  queue.assert_current();
#else
  (void)queue;
#endif
}

}  // namespace velmorine::platform
