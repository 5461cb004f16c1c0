// Operations of the network's parts that check their queue declare it, and their state is
// guarded by it: a part's own code calls its steps or writes its state from a thread it started,
// and the runtime hands a session or the discovery service to a thread that calls them or the
// session's connection.
// Expected: calling function 'writeNext' requires holding
// Expected: writing variable 'readingPaused_' requires holding
// Expected: reading variable 'queuedBytes_' requires holding
// Expected: calling function 'stopTimers' requires holding
// Expected: calling function 'announce' requires holding
// Expected: calling function 'send' requires holding
// Expected: calling function 'close' requires holding
// Expected: calling function 'sendAnnouncement' requires holding
// Expected: calling function 'pauseReading' requires holding
// Expected: calling function 'queuedBytes' requires holding
// Expected: calling function 'readingPaused' requires holding
// Expected: calling function 'closed' requires holding

#include "Velmorine/network/discovery_probe.h"
#include "Velmorine/network/secure_connection.h"
#include "Velmorine/network/secure_peer_session.h"
#include "tests/Velmorine/runtime/thread_safety/reach.h"

namespace velmorine::network {

void SecureConnection::resumeReading() {
  std::thread([this] {
    writeNext();
    readingPaused_ = true;
    const size_t queued = queuedBytes_;
    (void)queued;
  }).join();
}

void SecurePeerSession::retryHello() {
  std::thread([this] { stopTimers(); }).join();
}

}  // namespace velmorine::network

namespace velmorine {

void VEDiscoveryProbe::stop() {
  std::thread([this] { announce(); }).join();
}

}  // namespace velmorine

namespace velmorine::runtime {

void VelRuntimeTestPeer::reach(VelRuntime& runtime) {
  runtime.queue_->async([&runtime] {
    assertOnRuntimeQueue(*runtime.queue_);
    const auto session =
        runtime.sessions.controlSession(network::DeviceContact::ownOf(network::DeviceID("device")));
    std::thread([session] {
      (void)session->send(VEFrame(protocol::Frame{}));
      session->close(nullptr);
      const auto& connection = session->connection();
      connection->pauseReading();
      (void)connection->queuedBytes();
      (void)connection->readingPaused();
      (void)connection->closed();
    }).detach();
    std::thread([discovery = runtime.discovery] { discovery->sendAnnouncement(); }).detach();
  });
}

}  // namespace velmorine::runtime
