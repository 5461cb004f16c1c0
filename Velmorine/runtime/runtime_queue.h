#pragma once

// The runtime's queue as the thread-safety analysis sees it: one role for the runtime and all
// its parts, whichever member each calls its queue by. The state of `VelRuntime` and of its
// parts is guarded by `runtimeQueue` and what must run there requires it; the role is asserted
// only by `assertOnRuntimeQueue`, which checks at run time that the given queue is current.

#include "platform/dispatch/queue_role.h"
#include "platform/dispatch/serial_queue.h"

namespace velmorine::runtime {

extern const platform::QueueRole runtimeQueue;

// The caller runs on `queue`, the runtime's (aborts otherwise): the role and the queue are held.
inline void assertOnRuntimeQueue(const platform::SerialQueue& queue)
    VEL_ASSERT_CAPABILITY(runtimeQueue) VEL_ASSERT_CAPABILITY(queue) {
  queue.assert_current();
}

}  // namespace velmorine::runtime
