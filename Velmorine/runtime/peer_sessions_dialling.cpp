// Dialling: one attempt per device that tries its fresh routes one after another, and the data
// sessions a transfer dials beside its control session.

#include <system_error>

#include "Velmorine/network/bridge_error.h"
#include "Velmorine/network/secure_connection_failure.h"
#include "Velmorine/runtime/peer_sessions.h"
#include "Velmorine/transfer/content_failure.h"
#include "native/protocol/ve_protocol.h"

namespace velmorine::runtime {

void PeerSessions::dial(const std::string& peerID) {
  assertOnRuntimeQueue(queue_);
  if (table_.isEngaged(peerID) || table_.hasConflict(peerID) || !delegate_.mayDial(peerID)) {
    return;
  }
  const auto peer = directory_.peers().find(peerID);
  if (peer == directory_.peers().end()) return;
  table_.beginAttempt(peerID, network::PeerRouteAttempt(peer->second.routes, uptime(),
                                                        peer->second.provenProcess));
  dialNextRoute(peerID);
}

void PeerSessions::dialToProveKey(const std::string& peerID, const std::string& fingerprint) {
  assertOnRuntimeQueue(queue_);
  if (!table_.hasConflict(peerID) || table_.isEngaged(peerID) || !delegate_.mayDial(peerID)) {
    return;
  }
  const auto peer = directory_.peers().find(peerID);
  if (peer == directory_.peers().end()) return;
  const double now = uptime();
  std::vector<network::PeerRoute> routes;
  for (const auto& route : peer->second.routes) {
    if (route.isFresh(now) && route.process.second == fingerprint) routes.push_back(route);
  }
  if (routes.empty() || !table_.takeProofTurn(peerID, now, kKeyProofInterval)) return;
  network::PeerRouteAttempt attempt(routes, now, peer->second.provenProcess);
  attempt.provesKey = true;
  table_.beginAttempt(peerID, std::move(attempt));
  dialNextRoute(peerID);
}

void PeerSessions::dialNextRoute(const std::string& peerID) {
  assertOnRuntimeQueue(queue_);
  const auto* begun = table_.attempt(peerID);
  if (!begun) return;
  // A changed key ends the device's dials, but for the one that asks it to prove its trusted key.
  const bool refused = table_.hasConflict(peerID) && !begun->provesKey;
  const auto identity = delegate_.identity();
  if (!delegate_.mayDial(peerID) || table_.isActive(peerID) || refused || !identity ||
      !makeRoomForDial(peerID)) {
    giveUpDial(peerID);
    return;
  }
  auto* attempt = table_.attempt(peerID);
  if (!attempt) return;
  std::optional<std::vector<network::PeerRoute>> currentRoutes;
  if (const auto peer = directory_.peers().find(peerID); peer != directory_.peers().end()) {
    currentRoutes = peer->second.routes;
  }
  const auto route = attempt->next(currentRoutes, uptime());
  if (!route) {
    giveUpDial(peerID);
    return;
  }
  std::shared_ptr<network::SecureConnection> connection;
  try {
    connection = network::SecureConnection::dial(route->host, route->port, identity,
                                                 VEProtocol::kPurposeControl, queue_, budget_);
  } catch (const network::SecureConnectionFailure&) {
    giveUpDial(peerID);
    return;
  } catch (const network::BridgeError&) {
    giveUpDial(peerID);
    return;
  } catch (const std::system_error&) {  // the socket's own calls
    giveUpDial(peerID);
    return;
  } catch (...) {
    // A bug in dialling one route: reported, and the attempt moves on as for a failed dial.
    delegate_.reportBug("dialNextRoute");
    giveUpDial(peerID);
    return;
  }
  attempt->connectionID = connection->id();
  // A session that fails at once reports through its close, which moves the attempt on.
  if (!delegate_.attach(std::move(connection), peerID)) giveUpDial(peerID);
}

void PeerSessions::giveUpDial(const std::string& peerID) {
  assertOnRuntimeQueue(queue_);
  table_.endAttempt(peerID);
  delegate_.dialFailed(peerID);
}

bool PeerSessions::isDialling(const std::string& peerID) const {
  assertOnRuntimeQueue(queue_);
  return table_.isConnecting(peerID);
}

bool PeerSessions::dialWaitsOn(const std::string& peerID, const core::Uuid& id) const {
  assertOnRuntimeQueue(queue_);
  const auto found = table_.attempts().find(peerID);
  return found != table_.attempts().end() && found->second.connectionID == id;
}

void PeerSessions::cancelDial(const std::string& peerID) {
  assertOnRuntimeQueue(queue_);
  const auto* attempt = table_.attempt(peerID);
  if (!attempt) return;
  const auto connectionID = attempt->connectionID;
  table_.endAttempt(peerID);
  if (!connectionID) return;
  if (const auto session = table_.find(*connectionID)) {
    session->assertOnQueue();
    session->close(network::closedFailure());
  }
}

PeerSessions::Session PeerSessions::openDataSession(const std::string& peerID) {
  assertOnRuntimeQueue(queue_);
  const auto refuse = [] {
    return transfer::ContentFailure(transfer::ContentFailure::Case::access);
  };
  const auto identity = delegate_.identity();
  if (!identity) throw refuse();
  const auto controlID = table_.activeID(peerID);
  const auto controlSession = controlID ? table_.find(*controlID) : nullptr;
  if (!controlSession || controlSession->closed()) throw refuse();
  const auto peer = directory_.peers().find(peerID);
  if (peer == directory_.peers().end()) throw refuse();
  const auto& controlConnection = controlSession->connection();
  const auto route = network::PeerDirectory::matchInbound(
      controlConnection->endpoint(), table_.dialled(*controlID), peer->second.routes, uptime());
  if (!route) throw refuse();
  auto connection =
      network::SecureConnection::dial(route->host, route->port, identity, VEProtocol::kPurposeData,
                                      queue_, budget_, controlConnection.get());
  auto session = delegate_.attach(std::move(connection), peerID);
  if (!session) throw refuse();
  return session;
}

}  // namespace velmorine::runtime
