#pragma once

// The runtime's queue as the thread-safety analysis sees it: one role for the runtime and all
// its parts, whichever member each calls its queue by. The state of `VelRuntime` and of its
// parts is guarded by `runtimeQueue` and what must run there requires it; the role is asserted
// only by `assertOnRuntimeQueue`, which takes the runtime's own queue (a `RuntimeQueue`, made by
// the runtime alone) and checks at run time that it is current.

#include <memory>
#include <string>
#include <type_traits>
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
  // Made only by its friends: its constructor is private, it is no aggregate to brace round
  // it, and no class derives from it to reach the constructor. It is not trivially copyable,
  // so std::bit_cast cannot make one out of bytes either. The test key is defined only under
  // tests/ (the check `runtime_test_key_in_tests_only`).
  class Key final {
   public:
    Key(const Key&) noexcept {}
    Key& operator=(const Key&) = delete;

   private:
    Key() noexcept {}
    friend class VelRuntime;
    friend struct RuntimeQueueTestKey;
  };
  static_assert(!std::is_trivially_copyable_v<Key> && !std::is_aggregate_v<Key> &&
                !std::is_default_constructible_v<Key>);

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
