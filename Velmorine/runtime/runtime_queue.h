#pragma once

// The runtime's queue as the thread-safety analysis sees it: one role for the runtime and all
// its parts, whichever member each calls its queue by. The state of `VelRuntime` and of its
// parts is guarded by `runtimeQueue` and what must run there requires it; the role is asserted
// only by `assertOnRuntimeQueue`, which takes the runtime's own queue (a `RuntimeQueue`, made by
// the runtime alone) and checks at run time that it is current.

#include <memory>
#include <string>
#include <utility>

#include "platform/dispatch/queue_role.h"
#include "platform/dispatch/serial_queue.h"

namespace velmorine::runtime {

class VelRuntime;
struct RuntimeQueueTestKey;

extern const platform::QueueRole runtimeQueue;

// A serial queue that only the runtime makes (and the parts' tests, through their key), so that
// no other queue can grant the role. The base is virtual so that no cast short of
// reinterpret_cast turns another queue into this one: a static_cast down from a virtual base
// does not build.
class VEL_CAPABILITY("queue") RuntimeQueue : public virtual platform::SerialQueue {
 public:
  class Key {
    Key() = default;
    friend class VelRuntime;
    friend struct RuntimeQueueTestKey;
  };

  RuntimeQueue(Key, std::string label,
               std::shared_ptr<platform::UptimeClock> clock = platform::system_uptime_clock(),
               Runner runner = Runner::ownThread)
      : SerialQueue(std::move(label), std::move(clock), runner) {}
};

// The caller runs on `queue`, the runtime's (aborts otherwise): the role and the queue are held.
inline void assertOnRuntimeQueue(const RuntimeQueue& queue) VEL_ASSERT_CAPABILITY(runtimeQueue)
    VEL_ASSERT_CAPABILITY(queue) {
  queue.assert_current();
}

}  // namespace velmorine::runtime
