#include "Velmorine/runtime/runtime_queue.h"

#include <cstdio>
#include <cstdlib>

namespace velmorine::runtime {

// The role object carries no data; only its identity is used as the capability.
const platform::QueueRole runtimeQueue{};

void RuntimeQueue::notMade() {
  std::fprintf(stderr, "a queue taken for the runtime's that the runtime did not make\n");
  // Both checks print a line to stderr and abort instead of letting a forged queue or key go on.
  std::abort();
}

void RuntimeQueue::keyNotMade(const std::string& label) {
  std::fprintf(stderr, "runtime queue %s made with a key read out of storage\n", label.c_str());
  std::abort();
}

}  // namespace velmorine::runtime
