// The same reaches made on the queue, each after the assertion that proves it: this must build,
// so that the cases fail for their reach and not for the way they are written.

#include "Velmorine/network/discovery_probe.h"
#include "Velmorine/network/secure_connection.h"
#include "Velmorine/network/secure_peer_session.h"
#include "Velmorine/transfer/durable_attachment_outbox.h"
#include "Velmorine/transfer/transfer_engine.h"
#include "tests/Velmorine/runtime/thread_safety/reach.h"

namespace velmorine::runtime {

// Asserting the history's own queue first is what lets markAvailable, epoch, view and
// historyTransfers pass the analysis; without it each call fails as in the history cases.
void reachWindow(HistoryDesk& history) {
  history.assertOnQueue();
  history.markAvailable();
  (void)history.epoch("contact");
  (void)history.view().messages();
  (void)history.historyTransfers();
}

// The assertion is made on the const desk, since claimsOf is reached through a const reference.
void reachTrust(const TrustDesk& trust) {
  trust.assertOnQueue();
  (void)trust.claimsOf(network::DeviceID("device"));
}

void ChatExchangeTestPeer::reach(ChatExchange& chat) {
  // Running on the part's queue is not enough by itself: only the assertion inside the closure
  // tells the analysis the role is held, and both calls below need it.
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
    (void)transfers.outboxHistory_.epoch(
        network::DeviceContact::ownOf(network::DeviceID("contact")));
    // The engine and outbox are taken on the queue, but the thread below must assert each one's
    // own queue before tick and pump, the same calls that fail when left unasserted.
    transfer::TransferEngine& engine = transfers.engine();
    transfer::DurableAttachmentOutbox& outbox = transfers.outbox();
    std::thread([&engine, &outbox] {
      engine.assertOnQueue();
      engine.tick();
      outbox.assertOnQueue();
      outbox.pump();
    }).detach();
  });
}

// A single assertion covers the publisher's three steps, as they all require the same runtime
// queue.
void SnapshotPublisherTestPeer::reach(SnapshotPublisher& snapshots) {
  snapshots.queue_.async([&snapshots] {
    assertOnRuntimeQueue(snapshots.queue_);
    (void)snapshots.takeImmediateDiscoveryTurn();
    snapshots.timeGathered();
    snapshots.publish(false);
  });
}

void VelRuntimeTestPeer::reach(VelRuntime& runtime) {
  runtime.queue_->async([&runtime] {
    // This one assertion covers the chat, history and transfer operations, the runtime's steps and
    // the write to generation below.
    assertOnRuntimeQueue(*runtime.queue_);
    runtime.chat.cancel("contact", "message");
    (void)runtime.history.unavailable();
    (void)runtime.transfers.awaitsRecovery();
    runtime.pumpOutbox();
    (void)runtime.sessionsSummary();
    runtime.diagnose("code");
    (void)runtime.sessions.handshakes();
    ++runtime.generation;
    // The history asks for its own queue too, so view needs this second assertion even though the
    // runtime's is held.
    runtime.history.assertOnQueue();
    const HistoryWindow& window = runtime.history.view();
    (void)window.messages();
    const auto session =
        runtime.sessions.controlSession(network::DeviceContact::ownOf(network::DeviceID("device")));
    // The session is copied into the thread, which asserts the session's queue; that one assertion
    // also covers the calls on its connection.
    std::thread([session] {
      session->assertOnQueue();
      (void)session->send(VEFrame(protocol::Frame{}));
      session->close(nullptr);
      session->connection()->pauseReading();
      (void)session->connection()->queuedBytes();
      (void)session->connection()->readingPaused();
      (void)session->connection()->closed();
    }).detach();
    std::thread([discovery = runtime.discovery] {
      discovery->queue().assert_current();
      discovery->sendAnnouncement();
    }).detach();
  });
}

}  // namespace velmorine::runtime

namespace velmorine::network {

// The thread asserts the connection's queue before the step and the guarded reads and writes it
// makes.
void SecureConnection::resumeReading() {
  std::thread([this] {
    queue_.assert_current();
    writeNext();
    readingPaused_ = true;
    const size_t queued = queuedBytes_;
    (void)queued;
  }).join();
}

void SecurePeerSession::retryHello() {
  std::thread([this] {
    // The session's state is guarded by its connection's queue, so the assertion is taken through
    // connection_.
    connection_->queue().assert_current();
    closed_ = true;
    stopTimers();
  }).join();
}

}  // namespace velmorine::network

namespace velmorine {

void VEDiscoveryProbe::stop() {
  std::thread([this] {
    // queue_ is reached through a pointer, so it is dereferenced to assert.
    queue_->assert_current();
    announce();
  }).join();
}

}  // namespace velmorine

namespace velmorine::transfer {

void TransferEngine::stopAll() {
  std::thread([this] {
    // The engine's queue is a public member without the trailing underscore.
    queue.assert_current();
    eraseWork("transfer");
  }).join();
}

void DurableAttachmentOutbox::restore() {
  std::thread([this] {
    // keyOf needs the outbox's queue, asserted here first.
    queue_.assert_current();
    (void)keyOf(network::DeviceContact(network::DeviceID("peer"), "contact"));
  }).join();
}

}  // namespace velmorine::transfer
