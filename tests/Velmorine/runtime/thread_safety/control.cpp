// The same reaches made on the queue, each after the assertion that proves it: this must build,
// so that the cases fail for their reach and not for the way they are written.

#include "Velmorine/network/reminder_route_exchange.h"
#include "tests/Velmorine/runtime/thread_safety/reach.h"

namespace velmorine::runtime {

void reachWindow(HistoryDesk& history) {
  history.assertOnQueue();
  history.markAvailable();
  (void)history.epoch("contact");
  (void)history.view().messages();
  (void)history.historyTransfers();
}

void reachTrust(const TrustDesk& trust) {
  trust.assertOnQueue();
  (void)trust.claimsOf("device");
}

void ChatExchangeTestPeer::reach(ChatExchange& chat) {
  chat.queue_.async([&chat] {
    assertOnRuntimeQueue(chat.queue_);
    (void)chat.keptByStrangers();
    chat.cancel("contact", "message");
  });
}

void TransferDeskTestPeer::reach(TransferDesk& transfers) {
  transfers.queue_.async([&transfers] {
    assertOnRuntimeQueue(transfers.queue_);
    (void)transfers.history_.unavailable();
    transfers.history_.assertOnQueue();
    (void)transfers.history_.historyTransfers();
    (void)transfers.outboxHistory_.epoch("contact");
  });
}

void SnapshotPublisherTestPeer::reach(SnapshotPublisher& snapshots) {
  snapshots.queue_.async([&snapshots] {
    assertOnRuntimeQueue(snapshots.queue_);
    (void)snapshots.takeImmediateDiscoveryTurn();
    snapshots.publish(false);
  });
}

void VelRuntimeTestPeer::reach(VelRuntime& runtime) {
  runtime.queue_->async([&runtime] {
    assertOnRuntimeQueue(*runtime.queue_);
    runtime.chat.cancel("contact", "message");
    (void)runtime.history.unavailable();
    (void)runtime.transfers.awaitsRecovery();
    runtime.pumpOutbox();
    (void)runtime.sessionsSummary();
    runtime.diagnose("code");
    (void)runtime.sessions.handshakes();
    ++runtime.generation;
    runtime.history.assertOnQueue();
    const HistoryWindow& window = runtime.history.view();
    (void)window.messages();
  });
}

}  // namespace velmorine::runtime

namespace velmorine::network {

void ReminderRouteExchange::offer(const std::shared_ptr<SecurePeerSession>& session) {
  session->connection_->queue().assert_current();
  session->closed_ = true;
}

}  // namespace velmorine::network
