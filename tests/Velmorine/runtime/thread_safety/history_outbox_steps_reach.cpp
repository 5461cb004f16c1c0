// The outbox's view of the history reached off the queue: the history is no outbox history
// itself, so no step is called through the outbox's interface, which requires nothing; the
// transfer part's steps for the outbox, and the history's own, both require the queue.
// Expected: reading variable 'outboxHistory_' requires holding
// Expected: calling function 'epoch' requires holding
// Expected of the compiler: cannot bind to a value of unrelated type 'HistoryDesk'

#include "tests/Velmorine/runtime/thread_safety/reach.h"

namespace velmorine::runtime {

void TransferDeskTestPeer::reach(TransferDesk& transfers) {
  std::thread([&transfers] {
    (void)transfers.outboxHistory_.epoch(
        network::DeviceContact::ownOf(network::DeviceID("contact")));
  }).join();
}

void reachWindow(HistoryDesk& history) {
  std::thread([&history] { (void)history.epoch("contact"); }).join();
}

// Apart, so that the error leaves the analysis of the reaches above alone.
transfer::OutboxHistory& outboxView(HistoryDesk& history) { return history; }

}  // namespace velmorine::runtime
