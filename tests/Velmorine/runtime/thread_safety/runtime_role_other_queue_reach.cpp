// Another queue taken for the runtime's: a closure on the outbox's io queue asserts the role with
// that queue, casts it to the runtime's, or makes a runtime queue of its own. Only the runtime's
// own queue grants the role, so none of these builds.
// Expected of the compiler: no matching function for call to 'assertOnRuntimeQueue'
// Expected of the compiler: via virtual base
// Expected of the compiler: calling a private constructor of class

#include "tests/Velmorine/runtime/thread_safety/reach.h"

namespace velmorine::runtime {

void TransferDeskTestPeer::reach(TransferDesk& transfers) {
  transfers.queue_.async([&transfers] {
    assertOnRuntimeQueue(transfers.queue_);
    platform::SerialQueue& io = transfers.outbox().io();
    io.async([&transfers, &io] {
      assertOnRuntimeQueue(io);
      (void)transfers.hiddenTransfers_.size();
    });
    io.async([&transfers, &io] {
      assertOnRuntimeQueue(static_cast<const RuntimeQueue&>(io));
      (void)transfers.hiddenTransfers_.size();
    });
    io.async([&transfers] {
      RuntimeQueue own{RuntimeQueue::Key{}, "own"};
      assertOnRuntimeQueue(own);
      (void)transfers.hiddenTransfers_.size();
    });
  });
}

}  // namespace velmorine::runtime
