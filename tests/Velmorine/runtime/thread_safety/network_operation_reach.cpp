// Operations of the network's parts that check their queue declare it: a part's own code calls
// its steps from a thread it started, and the runtime hands a session or the discovery service
// to a thread that calls them.
// Expected: calling function 'writeNext' requires holding
// Expected: calling function 'stopTimers' requires holding
// Expected: calling function 'announce' requires holding
// Expected: calling function 'send' requires holding
// Expected: calling function 'close' requires holding
// Expected: calling function 'sendAnnouncement' requires holding

#include "Velmorine/network/discovery_probe.h"
#include "Velmorine/network/secure_connection.h"
#include "Velmorine/network/secure_peer_session.h"
#include "tests/Velmorine/runtime/thread_safety/reach.h"

namespace velmorine::network {

void SecureConnection::resumeReading() {
  std::thread([this] { writeNext(); }).join();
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
    const auto session = runtime.sessions.controlSessionOf("device");
    std::thread([session] {
      (void)session->send(VEFrame(protocol::Frame{}));
      session->close(nullptr);
    }).detach();
    std::thread([discovery = runtime.discovery] { discovery->sendAnnouncement(); }).detach();
  });
}

}  // namespace velmorine::runtime
