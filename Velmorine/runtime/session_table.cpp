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

size_t SessionTable::proofDials() const {
  return static_cast<size_t>(std::ranges::count_if(
      attempts_, [](const auto& entry) { return entry.second.provesKey.has_value(); }));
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
