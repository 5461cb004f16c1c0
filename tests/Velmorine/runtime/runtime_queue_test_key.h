#pragma once

// The key with which a part's test makes the runtime's queue that the runtime alone makes
// otherwise, so that the part runs alone on a queue of the test's.

#include "Velmorine/runtime/runtime_queue_key.h"

namespace velmorine::runtime {

struct RuntimeQueueTestKey {
  static RuntimeQueue::Key key() { return {}; }
};

}  // namespace velmorine::runtime
