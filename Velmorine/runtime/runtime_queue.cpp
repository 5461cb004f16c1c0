#include "Velmorine/runtime/runtime_queue.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "Velmorine/runtime/runtime_queue_key.h"

namespace velmorine::runtime {

const platform::QueueRole runtimeQueue{};

RuntimeQueue::RuntimeQueue(const Key& key, std::string label,
                           std::shared_ptr<platform::UptimeClock> clock, Runner runner)
    : SerialQueue(std::move(label), std::move(clock), runner), self_(this) {
  if (!key.madeInPlace()) {
    std::fprintf(stderr, "runtime queue %s made with a key read out of storage\n",
                 this->label().c_str());
    std::abort();
  }
}

void RuntimeQueue::notMade() {
  std::fprintf(stderr, "a queue taken for the runtime's that the runtime did not make\n");
  std::abort();
}

}  // namespace velmorine::runtime
