// The runtime queue's key kept beyond the making of its queue: copied into a closure that a
// thread runs later, or moved into a holder of one's own. The key is neither copied nor moved.
// Expected of the compiler: call to deleted constructor of 'const RuntimeQueue::Key'
// Expected of the compiler: call to deleted constructor of 'RuntimeQueue::Key'

#include <functional>
#include <utility>

#include "tests/Velmorine/runtime/runtime_queue_test_key.h"
#include "tests/Velmorine/runtime/thread_safety/reach.h"

namespace velmorine::runtime {

struct Holder {
  RuntimeQueue::Key key;
};

void TransferDeskTestPeer::reach(TransferDesk& transfers) {
  const RuntimeQueue::Key& key = RuntimeQueueTestKey::key();
  std::function<void()> later = [key, &transfers] {
    RuntimeQueue own{key, "own"};
    own.sync([&own, &transfers] {
      assertOnRuntimeQueue(own);
      (void)transfers.hiddenTransfers_.size();
    });
  };
  std::thread(later).detach();
  RuntimeQueue::Key made = RuntimeQueueTestKey::key();
  Holder holder{std::move(made)};
  (void)holder;
}

}  // namespace velmorine::runtime
