// The transfer part takes the history it holds on the queue, as its steps do, and hands the
// reference to a thread, which calls one of the history's operations there.
// Expected: calling function 'markAvailable' requires holding

#include "tests/Velmorine/runtime/thread_safety/reach.h"

namespace velmorine::runtime {

void TransferDeskTestPeer::reach(TransferDesk& transfers) {
  transfers.queue_.async([&transfers] {
    assertOnRuntimeQueue(transfers.queue_);
    HistoryDesk& history = transfers.history_;
    std::thread([&history] { history.markAvailable(); }).join();
  });
}

}  // namespace velmorine::runtime
