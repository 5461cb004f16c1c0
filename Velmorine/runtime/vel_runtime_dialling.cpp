// Dialling: one attempt per peer that tries its fresh routes one after another.

#include <system_error>

#include "Velmorine/network/bridge_error.h"
#include "Velmorine/network/secure_connection_failure.h"
#include "Velmorine/runtime/vel_runtime.h"
#include "native/protocol/ve_protocol.h"
#include "platform/dispatch/serial_queue.h"

namespace velmorine::runtime {

void VelRuntime::startRouteAttempt(const std::string& peerID) {
  queue_->assert_current();
  if (!lifecycle.networking() || sessionTable.isEngaged(peerID)) return;
  if (isBlocked(peerID) || sessionTable.hasConflict(peerID)) return;
  const auto peer = directory.peers().find(peerID);
  if (peer == directory.peers().end()) return;
  sessionTable.beginAttempt(peerID, network::PeerRouteAttempt(peer->second.routes, uptime()));
  dialPeer(peerID);
}

void VelRuntime::dialPeer(const std::string& peerID) {
  queue_->assert_current();
  auto* attempt = sessionTable.attempt(peerID);
  if (!attempt) return;
  if (!lifecycle.networking() || sessionTable.isActive(peerID) || isBlocked(peerID) ||
      sessionTable.hasConflict(peerID) || sessionTable.size() >= kMaximumSessions || !identity) {
    failRouteAttempt(peerID);
    return;
  }
  std::optional<std::vector<network::PeerRoute>> currentRoutes;
  if (const auto peer = directory.peers().find(peerID); peer != directory.peers().end()) {
    currentRoutes = peer->second.routes;
  }
  const auto route = attempt->next(currentRoutes, uptime());
  if (!route) {
    failRouteAttempt(peerID);
    return;
  }
  std::shared_ptr<network::SecureConnection> connection;
  try {
    connection = network::SecureConnection::dial(
        route->host, route->port, identity, VEProtocol::kPurposeControl, *queue_, networkBudget);
  } catch (const network::SecureConnectionFailure&) {
    failRouteAttempt(peerID);
    return;
  } catch (const network::BridgeError&) {
    failRouteAttempt(peerID);
    return;
  } catch (const std::system_error&) {  // the socket's own calls
    failRouteAttempt(peerID);
    return;
  } catch (...) {
    // A bug in dialling one route: reported, and the attempt moves on as for a failed dial.
    reportUnexpectedFailure("dialPeer");
    failRouteAttempt(peerID);
    return;
  }
  attempt->connectionID = connection->id();
  // A session that fails at once reports through its close, which moves the attempt on.
  if (!attachSession(std::move(connection), peerID, generation)) failRouteAttempt(peerID);
}

void VelRuntime::failRouteAttempt(const std::string& peerID) {
  queue_->assert_current();
  sessionTable.endAttempt(peerID);
  if (!sessionTable.isActive(peerID)) {
    settleMessagesOf(peerID, HistoryWindow::Settle::failQueued);
  }
  snapshots.publish();
}

}  // namespace velmorine::runtime
