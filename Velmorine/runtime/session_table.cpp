/*
 * Tracks the runtime's sessions by connection UUID alongside per-session side maps: arrival order,
 * when each was last heard, whether it was dialled or superseded, the active session of each
 * contact, and the dial attempt under way for each device. add and remove keep the per-id maps in
 * step. Queries derive waiting handshakes, strangers and held places from those maps. activate
 * ends the attempts it settles, while supersede only marks the replaced id.
 */
#include "Velmorine/runtime/session_table.h"

#include <algorithm>
#include <utility>

namespace velmorine::runtime {

std::optional<std::string> SessionTable::remoteHost(const network::SecurePeerSession& session) {
  const auto& endpoint = session.connection()->endpoint();
  // A connection without an endpoint has no host to show.
  if (!endpoint) return std::nullopt;
  return endpoint->host_text();
}

// Adding an id again replaces the session and gives it a new arrival number, but a false `dialled`
// leaves an earlier mark in place. nextArrival_ only grows, and clear does not reset it.
void SessionTable::add(const core::Uuid& id, Session session, bool dialled) {
  sessions_[id] = std::move(session);
  arrival_[id] = nextArrival_++;
  if (dialled) dialled_.insert(id);
}

// Erases the id from every per-session map but not from active_ or attempts_, so a contact's
// active entry may still name a removed id; activeSession then finds no session and yields null.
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

// Counts any open session proven as exactly this contact, dialled or superseded ones included.
bool SessionTable::hasOpenAuthenticated(const network::DeviceContact& contact) const {
  return std::ranges::any_of(sessions_, [&](const auto& entry) {
    const auto& [id, session] = entry;
    return !session->closed() && session->peer() && session->peer()->contact == contact;
  });
}

// Unlike the overload above, any contact of the device matches, its own or one kept apart.
bool SessionTable::hasOpenAuthenticated(network::AnyContactOf device) const {
  return std::ranges::any_of(sessions_, [&](const auto& entry) {
    const auto& [id, session] = entry;
    return !session->closed() && session->peer() &&
           session->peer()->contact.device() == device.device;
  });
}

std::vector<WaitingHandshake> SessionTable::incomingHandshakes(
    const std::function<bool(const core::Uuid& id)>& kept) const {
  std::vector<WaitingHandshake> handshakes;
  for (const auto& [id, session] : sessions_) {
    // Waiting handshakes are open, not yet authenticated, and came in rather than being dialled.
    if (session->peer() || session->closed() || dialled_.contains(id)) continue;
    // at() cannot throw for an id in sessions_, because add sets its arrival together with the
    // session and remove erases both; the host is empty when no endpoint is known.
    handshakes.push_back({id, remoteHost(*session).value_or(""), arrival_.at(id), kept(id)});
  }
  return handshakes;
}

size_t SessionTable::placesHeld() const {
  size_t held = 0;
  // Authenticated sessions hold a place even when closed, and so do dialled ones whose attempt is
  // not asking for a key proof; each bool adds 0 or 1.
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
  // An unknown id is ignored, so removed sessions leave no heard entry behind.
  if (sessions_.contains(id)) heard_[id] = now;
}

std::vector<StrangerSession> SessionTable::strangerSessions(
    const std::function<bool(const network::DeviceContact& contact)>& isContact) const {
  std::vector<StrangerSession> strangers;
  for (const auto& [id, session] : sessions_) {
    const auto& peer = session->peer();
    // Strangers are open, authenticated, incoming sessions whose contact the caller does not count
    // as one.
    if (!peer || session->closed() || dialled_.contains(id) || isContact(peer->contact)) continue;
    const auto heard = heard_.find(id);
    // A session never heard from reports 0.0.
    strangers.push_back({id, peer->contact.device(), heard == heard_.end() ? 0.0 : heard->second});
  }
  return strangers;
}

std::optional<core::Uuid> SessionTable::activeID(const network::DeviceContact& contact) const {
  const auto found = active_.find(contact);
  if (found == active_.end()) return std::nullopt;
  return found->second;
}

std::optional<core::Uuid> SessionTable::activeID(network::AnyContactOf device) const {
  // A device's contacts sort together, its own first.
  const auto first = active_.lower_bound(network::DeviceContact::ownOf(device.device));
  // Returns the device's first active entry: its own contact's session when active, otherwise one
  // kept apart.
  if (first == active_.end() || first->first.device() != device.device) return std::nullopt;
  return first->second;
}

SessionTable::Session SessionTable::activeSession(const network::DeviceContact& contact) const {
  const auto id = activeID(contact);
  return id ? find(*id) : nullptr;
}

const network::AuthenticatedPeer* SessionTable::activePeer(
    const network::DeviceContact& contact) const {
  const auto session = activeSession(contact);
  // Null when the contact has no active session, its session is gone, or it has not authenticated.
  return session && session->peer() ? &*session->peer() : nullptr;
}

void SessionTable::activate(const network::DeviceContact& contact, const core::Uuid& id) {
  // An earlier active id for the contact is replaced, not kept.
  active_.insert_or_assign(contact, id);
  // The device's dial is for its own contact: one kept apart in session leaves it going.
  if (!contact.keptApart()) attempts_.erase(contact.device());
  // A dial of the device that reached the holder of a key kept apart: that dial is over too.
  std::erase_if(attempts_, [&](const auto& entry) { return entry.second.connectionID == id; });
}

void SessionTable::supersede(const network::DeviceContact& contact, const core::Uuid& replaced,
                             const core::Uuid& id) {
  // The replaced session stays in the table, only marked, until remove reports it as superseded.
  superseded_.insert(replaced);
  active_.insert_or_assign(contact, id);
}

network::PeerRouteAttempt* SessionTable::attempt(const network::DeviceID& device) {
  // The pointer aims into attempts_ and lasts until that device's entry is erased by activate or
  // clear.
  const auto found = attempts_.find(device);
  return found == attempts_.end() ? nullptr : &found->second;
}

void SessionTable::beginAttempt(const network::DeviceID& device,
                                network::PeerRouteAttempt attempt) {
  attempts_.insert_or_assign(device, std::move(attempt));
}

size_t SessionTable::proofDials() const {
  // Counts the attempts that carry a key to prove, whichever device they are for.
  return static_cast<size_t>(std::ranges::count_if(
      attempts_, [](const auto& entry) { return entry.second.provesKey.has_value(); }));
}

void SessionTable::clear() {
  // nextArrival_ is left as it is, so sessions added after a clear still arrive later than earlier
  // ones.
  sessions_.clear();
  arrival_.clear();
  heard_.clear();
  dialled_.clear();
  superseded_.clear();
  active_.clear();
  attempts_.clear();
}

}  // namespace velmorine::runtime
