#pragma once

// The runtime's queue as the thread-safety analysis sees it: one role for the runtime and all
// its parts, whichever member each calls its queue by. The state of `VelRuntime` and of its
// parts is guarded by `runtimeQueue` and what must run there requires it; the role is asserted
// only by `assertOnRuntimeQueue`, which takes the runtime's own queue (a `RuntimeQueue`, made by
// the runtime alone) and checks at run time that it is current.

#include <memory>
#include <string>

#include "platform/dispatch/queue_role.h"
#include "platform/dispatch/serial_queue.h"

namespace velmorine::runtime {

extern const platform::QueueRole runtimeQueue;

// A serial queue that only the runtime makes (and the parts' tests, through their key), so that
// no other queue can grant the role. The base is virtual so that no cast short of
// reinterpret_cast turns another queue into this one: a static_cast down from a virtual base
// does not build.
class VEL_CAPABILITY("queue") RuntimeQueue : public virtual platform::SerialQueue {
 public:
  // What makes one (runtime_queue_key.h): made by the runtime's constructor alone, and lent by
  // reference while the queue is made.
  class Key;

  // Aborts when `key` was not made as a key, but read out of storage (defined with the key).
  RuntimeQueue(const Key& key, std::string label,
               std::shared_ptr<platform::UptimeClock> clock = platform::system_uptime_clock(),
               Runner runner = Runner::ownThread);

  // Aborts unless this is a queue made so, and not another queue or storage read as one.
  void assert_made() const {
    if (self_ != this) notMade();
  }

 private:
  [[noreturn]] static void notMade();
  [[noreturn]] static void keyNotMade(const std::string& label);

  // A made queue points at itself.
  const RuntimeQueue* self_;
};

// The caller runs on `queue`, the runtime's (aborts otherwise): the role and the queue are held.
inline void assertOnRuntimeQueue(const RuntimeQueue& queue) VEL_ASSERT_CAPABILITY(runtimeQueue)
    VEL_ASSERT_CAPABILITY(queue) {
  queue.assert_made();
  queue.assert_current();
}

}  // namespace velmorine::runtime
