#include "Velmorine/runtime/session_table.h"

#include <algorithm>
#include <utility>

namespace velmorine::runtime {

std::optional<std::string> SessionTable::remoteHost(const network::SecurePeerSession& session) {
  const auto& endpoint = session.connection()->endpoint();
  if (!endpoint) return std::nullopt;
  return endpoint->host_text();
}

void SessionTable::add(const core::Uuid& id, Session session, bool dialled) {
  sessions_[id] = std::move(session);
  arrival_[id] = nextArrival_++;
  if (dialled) dialled_.insert(id);
}

SessionTable::Removed SessionTable::remove(const core::Uuid& id) {
  Removed removed;
  removed.dialled = dialled_.erase(id) > 0;
  removed.superseded = superseded_.erase(id) > 0;
  if (const auto found = sessions_.find(id); found != sessions_.end()) {
    removed.session = std::move(found->second);
    sessions_.erase(found);
  }
  arrival_.erase(id);
  heard_.erase(id);
  return removed;
}

SessionTable::Session SessionTable::find(const core::Uuid& id) const {
  const auto found = sessions_.find(id);
  return found == sessions_.end() ? nullptr : found->second;
}

bool SessionTable::hasOpenAuthenticated(const std::string& slot) const {
  for (const auto& [id, session] : sessions_) {
    if (!session->closed() && session->peer() && sessionSlot(*session->peer()) == slot) return true;
  }
  return false;
}

std::vector<WaitingHandshake> SessionTable::incomingHandshakes(
    const std::function<bool(const core::Uuid& id)>& kept) const {
  std::vector<WaitingHandshake> handshakes;
  for (const auto& [id, session] : sessions_) {
    if (session->peer() || session->closed() || dialled_.contains(id)) continue;
    handshakes.push_back({id, remoteHost(*session).value_or(""), arrival_.at(id), kept(id)});
  }
  return handshakes;
}

size_t SessionTable::placesHeld() const {
  size_t held = 0;
  for (const auto& [id, session] : sessions_) held += session->peer() || dialHoldsPlace(id);
  return held;
}

bool SessionTable::dialHoldsPlace(const core::Uuid& id) const {
  return dialled_.contains(id) && !asksProof(id);
}

bool SessionTable::asksProof(const core::Uuid& id) const {
  return std::ranges::any_of(attempts_, [&](const auto& entry) {
    return entry.second.provesKey && entry.second.connectionID == id;
  });
}

void SessionTable::heard(const core::Uuid& id, double now) {
  if (sessions_.contains(id)) heard_[id] = now;
}

std::vector<StrangerSession> SessionTable::strangerSessions(
    const std::function<bool(const std::string& deviceID)>& isContact) const {
  std::vector<StrangerSession> strangers;
  for (const auto& [id, session] : sessions_) {
    const auto& peer = session->peer();
    if (!peer || session->closed() || dialled_.contains(id) || isContact(peer->wireID)) continue;
    const auto heard = heard_.find(id);
    strangers.push_back({id, peer->wireID, heard == heard_.end() ? 0.0 : heard->second});
  }
  return strangers;
}

std::optional<core::Uuid> SessionTable::activeID(const std::string& peerID) const {
  const auto found = active_.find(peerID);
  if (found == active_.end()) return std::nullopt;
  return found->second;
}

SessionTable::Session SessionTable::activeSession(const std::string& peerID) const {
  const auto id = activeID(peerID);
  return id ? find(*id) : nullptr;
}

const network::AuthenticatedPeer* SessionTable::activePeer(const std::string& peerID) const {
  const auto session = activeSession(peerID);
  return session && session->peer() ? &*session->peer() : nullptr;
}

std::optional<core::Uuid> SessionTable::deviceActiveID(const std::string& deviceID) const {
  if (const auto own = activeID(deviceID)) return own;
  for (const auto& [slot, id] : active_) {
    const auto session = find(id);
    if (session && session->peer() && session->peer()->wireID == deviceID) return id;
  }
  return std::nullopt;
}

void SessionTable::activate(const std::string& peerID, const core::Uuid& id) {
  active_[peerID] = id;
  attempts_.erase(peerID);
  // A dial of the device that reached the holder of a key kept apart: that dial is over too.
  std::erase_if(attempts_, [&](const auto& entry) { return entry.second.connectionID == id; });
}

void SessionTable::supersede(const std::string& peerID, const core::Uuid& replaced,
                             const core::Uuid& id) {
  superseded_.insert(replaced);
  active_[peerID] = id;
}

network::PeerRouteAttempt* SessionTable::attempt(const std::string& peerID) {
  const auto found = attempts_.find(peerID);
  return found == attempts_.end() ? nullptr : &found->second;
}

void SessionTable::beginAttempt(const std::string& peerID, network::PeerRouteAttempt attempt) {
  attempts_.insert_or_assign(peerID, std::move(attempt));
}

bool SessionTable::hasConflict(const std::string& peerID) const {
  return conflictingKey(peerID) != nullptr;
}

const std::vector<uint8_t>* SessionTable::conflictingKey(const std::string& peerID) const {
  const auto found = conflicts_.find(peerID);
  if (found == conflicts_.end() || found->second.settled) return nullptr;
  return &found->second.waiting.newest();
}

std::vector<std::vector<uint8_t>> SessionTable::waitingKeys(const std::string& peerID) const {
  const auto found = conflicts_.find(peerID);
  if (found == conflicts_.end() || found->second.settled) return {};
  return found->second.waiting.keys();
}

void SessionTable::recordConflict(const std::string& peerID, std::vector<uint8_t> key,
                                  std::string host, store::Date when) {
  auto found = conflicts_.find(peerID);
  if (found != conflicts_.end() && found->second.settled) {
    conflicts_.erase(found);
    found = conflicts_.end();
  }
  if (found == conflicts_.end()) found = conflicts_.emplace(peerID, KeyConflict{}).first;
  // A key presented in answer to the proof's own dial does not hasten the next one: proofAsked
  // stays.
  found->second.waiting.prove(std::move(key), std::move(host));
  found->second.when = when;
}

bool SessionTable::holdKey(const std::string& peerID, const std::vector<uint8_t>& key) {
  const auto found = conflicts_.find(peerID);
  return found != conflicts_.end() && !found->second.settled && found->second.waiting.hold(key);
}

void SessionTable::recordClaim(const std::string& peerID, std::vector<uint8_t> key,
                               store::Date when) {
  if (hasConflict(peerID)) return;
  conflicts_[peerID] = KeyConflict{std::move(key), when, true, {}, std::nullopt};
}

void SessionTable::settleConflict(const std::string& peerID) {
  if (const auto found = conflicts_.find(peerID); found != conflicts_.end()) {
    if (found->second.settled) return;
    found->second.settled = true;
    found->second.key = found->second.waiting.newest();
    found->second.waiting = {};
  }
}

const SessionTable::KeyConflict* SessionTable::claimOf(const std::string& peerID) const {
  const auto found = conflicts_.find(peerID);
  return found == conflicts_.end() || !found->second.settled ? nullptr : &found->second;
}

std::vector<std::string> SessionTable::changedKeyDevices() const {
  std::vector<std::string> devices;
  for (const auto& [peerID, conflict] : conflicts_) {
    if (!conflict.settled) devices.push_back(peerID);
  }
  return devices;
}

bool SessionTable::takeProofTurn(const std::string& peerID, double now, double interval) {
  const auto found = conflicts_.find(peerID);
  if (found == conflicts_.end() || found->second.settled) return false;
  auto& asked = found->second.proofAsked;
  if (asked && now - *asked < interval) return false;
  asked = now;
  return true;
}

std::optional<double> SessionTable::proofAskedAt(const std::string& peerID) const {
  const auto found = conflicts_.find(peerID);
  return found == conflicts_.end() ? std::nullopt : found->second.proofAsked;
}

size_t SessionTable::proofDials() const {
  return static_cast<size_t>(std::ranges::count_if(
      attempts_, [](const auto& entry) { return entry.second.provesKey.has_value(); }));
}

void SessionTable::dismissClaim(const std::string& peerID) {
  if (claimOf(peerID) != nullptr) conflicts_.erase(peerID);
}

void SessionTable::boundStrangersConflicts(
    const std::string& recorded,
    const std::function<bool(const std::string& deviceID)>& isContact) {
  const auto keysOf = [](const KeyConflict& conflict) {
    return conflict.settled ? size_t{1} : conflict.waiting.size();
  };
  size_t held = 0;
  std::vector<std::pair<double, std::string>> strangers;  // (when, device)
  for (const auto& [peer, conflict] : conflicts_) {
    if (isContact(peer)) continue;
    held += keysOf(conflict);
    if (peer == recorded) continue;
    strangers.emplace_back(conflict.when.timeIntervalSinceReferenceDate, peer);
  }
  if (held <= kStrangersWaitingKeys) return;
  std::ranges::sort(strangers);
  for (const auto& [when, peer] : strangers) {
    if (held <= kStrangersWaitingKeys) break;
    const auto found = conflicts_.find(peer);
    held -= keysOf(found->second);
    conflicts_.erase(found);
  }
}

void SessionTable::clear() {
  sessions_.clear();
  arrival_.clear();
  heard_.clear();
  dialled_.clear();
  superseded_.clear();
  active_.clear();
  attempts_.clear();
}

}  // namespace velmorine::runtime
