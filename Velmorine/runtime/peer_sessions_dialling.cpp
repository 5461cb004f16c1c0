// Dialling: one attempt per device that tries its fresh routes one after another, and the data
// sessions a transfer dials beside its control session.

#include <algorithm>
#include <system_error>
#include <utility>

#include "Velmorine/network/bridge_error.h"
#include "Velmorine/network/secure_connection_failure.h"
#include "Velmorine/runtime/peer_sessions.h"
#include "Velmorine/transfer/content_failure.h"
#include "native/protocol/ve_protocol.h"
#include "native/secure/ve_protocol_key_codes.h"

namespace velmorine::runtime {

namespace {

// A timer set for a dial's patience may run a rounding of the clock's short of it.
constexpr double kPatienceRounding = 1e-6;

}  // namespace

void PeerSessions::dial(const network::DeviceID& device) {
  assertOnRuntimeQueue(queue_);
  if (table_.isEngaged(device)) return;
  if (!keys_.mayDial(device, false) || !delegate_.mayDial(device)) {
    // Not ours to dial again on hearing: the proof dials and the user's decisions see to it.
    unreached_.forget(device);
    return;
  }
  const auto peer = directory_.peers().find(device.text());
  if (peer == directory_.peers().end()) {
    // Not heard since this device started or since its entry went: its first hearing dials it.
    unreached_.missed(device, false, uptime());
    return;
  }
  table_.beginAttempt(device,
                      network::PeerRouteAttempt(peer->second.routes, peer->second.provenProcess,
                                                directory_.trustedKeyOf(device.text())));
  dialNextRoute(device);
}

void PeerSessions::dialWhenDue(const network::DeviceID& device) {
  assertOnRuntimeQueue(queue_);
  if (unreached_.due(device, uptime())) dial(device);
}

bool PeerSessions::heardAgain(const network::DeviceID& device,
                              const std::function<bool()>& awaited) {
  assertOnRuntimeQueue(queue_);
  if (!unreached_.heard(device, uptime()) || table_.isEngaged(device)) return false;
  if (!awaited()) {
    unreached_.forget(device);
    return false;
  }
  dial(device);
  return table_.isConnecting(device);
}

std::vector<network::DeviceID> PeerSessions::askToProveKeys(
    const std::vector<KeyToProve>& devices) {
  assertOnRuntimeQueue(queue_);
  const double now = uptime();
  struct Due {
    bool stranger;
    double asked;  // never asked before all others
    const KeyToProve* device;
    std::vector<network::PeerRoute> routes;
    std::optional<network::AnnouncedProcess> proven;
  };
  std::vector<Due> due;
  for (const auto& asked : devices) {
    const auto& device = asked.device;
    if (table_.isEngaged(device) || !delegate_.mayDial(device)) continue;
    const auto peer = directory_.peers().find(device.text());
    if (peer == directory_.peers().end()) continue;
    std::vector<network::PeerRoute> routes;
    for (const auto& route : peer->second.routes) {
      if (route.isFresh(now) && route.seeks(asked.fingerprint, now)) {
        routes.push_back(route);
      }
    }
    if (routes.empty()) continue;
    // The change concerns the device's own contact: whether that one is the user's decides.
    due.push_back({!delegate_.isContact(network::DeviceContact::ownOf(device)),
                   asked.asked.value_or(-1.0), &asked, std::move(routes),
                   peer->second.provenProcess});
  }
  // Turns go round: identities made by the dozen wait behind one another, not before a device
  // that waited longer, and never before the user's contacts.
  std::ranges::stable_sort(due, {}, [](const Due& d) { return std::pair(d.stranger, d.asked); });
  std::vector<network::DeviceID> dialled;
  for (const auto& turn : due) {
    const auto& device = turn.device->device;
    if (table_.proofDials() >= kKeyProofDials) {
      // A contact's proof does not wait behind strangers', whose routes may all be listeners
      // that never answer: one of theirs gives way.
      const auto givesWay = turn.stranger ? std::nullopt : strangerProofDial();
      if (!givesWay) break;
      cancelDial(*givesWay);
    }
    network::PeerRouteAttempt attempt(turn.routes, turn.proven, turn.device->fingerprint);
    attempt.provesKey = turn.device->fingerprint;
    table_.beginAttempt(device, std::move(attempt));
    dialled.push_back(device);
    dialNextRoute(device);
  }
  return dialled;
}

std::optional<network::DeviceID> PeerSessions::strangerProofDial() const {
  assertOnRuntimeQueue(queue_);
  for (const auto& [device, attempt] : table_.attempts()) {
    if (attempt.provesKey && !delegate_.isContact(network::DeviceContact::ownOf(device))) {
      return device;
    }
  }
  return std::nullopt;
}

void PeerSessions::dialNextRoute(const network::DeviceID& device) {
  assertOnRuntimeQueue(queue_);
  const auto* begun = table_.attempt(device);
  if (!begun) return;
  // The one that asks it to prove its trusted key holds no place.
  const bool provesKey = begun->provesKey.has_value();
  const auto identity = delegate_.identity();
  if (!delegate_.mayDial(device) || table_.isActive(network::DeviceContact::ownOf(device)) ||
      !keys_.mayDial(device, provesKey) || !identity || (!provesKey && !makeRoomForDial(device))) {
    giveUpDial(device);
    return;
  }
  auto* attempt = table_.attempt(device);
  if (!attempt) return;
  const auto route = attempt->next(currentRoutes(device), uptime());
  if (!route) {
    giveUpDial(device);
    return;
  }
  std::shared_ptr<network::SecureConnection> connection;
  try {
    connection = network::SecureConnection::dial(route->host, route->port, identity,
                                                 VEProtocol::kPurposeControl, queue_, budget_);
  } catch (const network::SecureConnectionFailure&) {
    giveUpDial(device);
    return;
  } catch (const network::BridgeError&) {
    giveUpDial(device);
    return;
  } catch (const std::system_error&) {  // the socket's own calls
    giveUpDial(device);
    return;
  } catch (...) {
    // A bug in dialling one route: reported, and the attempt moves on as for a failed dial.
    delegate_.reportBug("dialNextRoute");
    giveUpDial(device);
    return;
  }
  const auto id = connection->id();
  attempt->connectionID = id;
  // A session that fails at once reports through its close, which moves the attempt on.
  if (!delegate_.attach(std::move(connection), device)) {
    giveUpDial(device);
    return;
  }
  awaitAnswer(device, id, kUnreachedPatience);
}

std::optional<std::vector<network::PeerRoute>> PeerSessions::currentRoutes(
    const network::DeviceID& device) const {
  assertOnRuntimeQueue(queue_);
  const auto peer = directory_.peers().find(device.text());
  if (peer == directory_.peers().end()) return std::nullopt;
  return peer->second.routes;
}

void PeerSessions::awaitAnswer(const network::DeviceID& device, const core::Uuid& id,
                               double delay) {
  assertOnRuntimeQueue(queue_);
  queue_.async_after(delay, [weak = std::weak_ptr<PeerSessions*>(alive_), device, id] {
    const auto alive = weak.lock();
    if (!alive) return;
    assertOnRuntimeQueue((*alive)->queue_);
    (*alive)->weighAnswer(device, id);
  });
}

void PeerSessions::weighAnswer(const network::DeviceID& device, const core::Uuid& id) {
  assertOnRuntimeQueue(queue_);
  auto* attempt = table_.attempt(device);
  if (!attempt || attempt->connectionID != id || !attempt->dialling) return;
  const auto session = table_.find(id);
  if (!session || session->closed()) return;
  session->assertOnQueue();
  // Answered: the handshake and the HELLO have their own deadlines.
  if (session->connection()->established()) return;
  const double now = uptime();
  const bool reached = session->connection()->connected();
  const double left = (reached ? kUnansweredPatience : kUnreachedPatience) -
                      (now - attempt->dialledAt) - kPatienceRounding;
  if (left > 0) {
    awaitAnswer(device, id, left);
    return;
  }
  if (attempt->untried(currentRoutes(device), now).empty()) {
    // Nothing else to try yet: the device may still be heard elsewhere.
    awaitAnswer(device, id, kUnreachedPatience);
    return;
  }
  const auto route = *attempt->dialling;
  attempt->leave();
  attempt->connectionID.reset();
  if (!reached) delegate_.missedRoute(device, route);
  // Its close no longer concerns the dial, which goes on with the next route.
  session->close(network::closedFailure());
  dialNextRoute(device);
}

void PeerSessions::giveUpDial(const network::DeviceID& device) {
  assertOnRuntimeQueue(queue_);
  // A key proof has turns of its own.
  if (const auto* attempt = table_.attempt(device); attempt && !attempt->provesKey) {
    unreached_.missed(device, attempt->connectionID.has_value(), uptime());
  }
  table_.endAttempt(device);
  delegate_.dialFailed(device);
}

bool PeerSessions::seeksResponder(const network::DeviceID& device, const core::Uuid& id,
                                  std::span<const uint8_t> key) const {
  assertOnRuntimeQueue(queue_);
  // A data session goes to the key its contact's control session proved, whichever contact of
  // the device that is.
  if (const auto data = dataDials_.find(id); data != dataDials_.end()) {
    return std::ranges::equal(data->second, key);
  }
  // That device would take the dial for a new session of ours and drop the one it has. So
  // would the holder of a key kept apart from the device's own contact, in session under that
  // contact: the dial is for the device's own.
  const auto own = network::DeviceContact::ownOf(device);
  for (const auto& [other, session] : table_.all()) {
    const auto& peer = session->peer();
    if (other != id && !session->closed() && peer && peer->contact != own &&
        std::ranges::equal(peer->publicKey, key)) {
      return false;
    }
  }
  const auto attempt = table_.attempts().find(device);
  if (attempt == table_.attempts().end() || attempt->second.connectionID != id) return true;
  const auto fingerprint = VEProtocol::fingerprint(key);
  std::span<const network::PeerRoute> routes;
  if (const auto* peer = directory_.find(device.text())) routes = peer->routes;
  return fingerprint && attempt->second.seeks(*fingerprint, routes, uptime());
}

void PeerSessions::routeFailed(const network::DeviceID& device, const core::Uuid& id) {
  assertOnRuntimeQueue(queue_);
  if (const auto route = dialledRoute(device, id)) delegate_.missedRoute(device, *route);
}

std::optional<network::PeerRoute> PeerSessions::dialledRoute(const network::DeviceID& device,
                                                             const core::Uuid& id) const {
  assertOnRuntimeQueue(queue_);
  const auto attempt = table_.attempts().find(device);
  if (attempt == table_.attempts().end() || attempt->second.connectionID != id ||
      attempt->second.provesKey) {
    return std::nullopt;
  }
  return attempt->second.dialling;
}

bool PeerSessions::isDialling(const network::DeviceID& device) const {
  assertOnRuntimeQueue(queue_);
  return table_.isConnecting(device);
}

bool PeerSessions::dialWaitsOn(const network::DeviceID& device, const core::Uuid& id) const {
  assertOnRuntimeQueue(queue_);
  const auto found = table_.attempts().find(device);
  return found != table_.attempts().end() && found->second.connectionID == id;
}

void PeerSessions::cancelDial(const network::DeviceID& device) {
  assertOnRuntimeQueue(queue_);
  const auto* attempt = table_.attempt(device);
  if (!attempt) return;
  const auto connectionID = attempt->connectionID;
  table_.endAttempt(device);
  if (!connectionID) return;
  if (const auto session = table_.find(*connectionID)) {
    session->assertOnQueue();
    session->close(network::closedFailure());
  }
}

std::optional<network::PeerRoute> PeerSessions::earlierVersionsDataRoute(
    const network::DeviceContact& contact, const platform::Endpoint& endpoint,
    const network::AuthenticatedPeer& proved) const {
  assertOnRuntimeQueue(queue_);
  std::optional<network::PeerRoute> route;
  if (const auto peer = directory_.peers().find(contact.device().text());
      peer != directory_.peers().end()) {
    route = network::PeerDirectory::matchInbound(endpoint, false, peer->second.routes, uptime());
  }
  // No route of the device's at the session's address under the key the session proved: the
  // process listens at the port its HELLO's announcement named. So it is for a contact kept
  // apart, whose announcements give way to the session of the device's own contact.
  if (route && route->process.second != VEProtocol::fingerprint(proved.publicKey)) route.reset();
  if (!route && proved.port != 0) {
    route = network::PeerRoute(endpoint.host_text(), proved.port, {}, uptime(), 0);
  }
  return route;
}

PeerSessions::Session PeerSessions::openDataSession(const network::DeviceContact& contact) {
  assertOnRuntimeQueue(queue_);
  const auto refuse = [] {
    return transfer::ContentFailure(transfer::ContentFailure::Case::access);
  };
  const auto identity = delegate_.identity();
  if (!identity) throw refuse();
  const auto controlID = table_.activeID(contact);
  const auto controlSession = controlID ? table_.find(*controlID) : nullptr;
  if (!controlSession || controlSession->closed() || !controlSession->peer()) throw refuse();
  const auto& controlConnection = controlSession->connection();
  const auto endpoint = controlConnection->endpoint();
  if (!endpoint) throw refuse();
  const auto& proved = *controlSession->peer();
  // Where the contact's process takes connections, from what proved itself: the port our dial
  // reached, or the one its HELLO named inside the channel its key secured. Announcements say
  // nothing of it: anyone may copy one naming another port.
  std::optional<network::PeerRoute> route;
  if (const auto port = table_.dialled(*controlID) ? endpoint->port : proved.listeningPort) {
    route = network::PeerRoute(endpoint->host_text(), *port, {}, uptime(), 0);
  } else {
    route = earlierVersionsDataRoute(contact, *endpoint, proved);
  }
  if (!route) throw refuse();
  auto connection =
      network::SecureConnection::dial(route->host, route->port, identity, VEProtocol::kPurposeData,
                                      queue_, budget_, controlConnection.get());
  // Sought before the session is made: its handshake may reach the responder's key at once.
  const auto id = connection->id();
  dataDials_.insert_or_assign(id, controlSession->peer()->publicKey);
  auto session = delegate_.attach(std::move(connection), contact.device());
  if (!session) {
    dataDials_.erase(id);
    throw refuse();
  }
  return session;
}

}  // namespace velmorine::runtime
