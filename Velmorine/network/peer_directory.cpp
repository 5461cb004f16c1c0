#include "Velmorine/network/peer_directory.h"

#include <algorithm>
#include <set>

namespace velmorine::network {

namespace {

bool fresh(const PeerRoute& route, double now) { return now - route.lastSeen < kRouteFreshness; }

std::string host_and_port(const PeerRoute& route) {
  return route.host + ":" + std::to_string(route.port);
}

}  // namespace

bool DiscoveredPeer::isPresent(double now) const {
  if (contacted) return true;
  return std::any_of(routes.begin(), routes.end(), [now](const PeerRoute& route) {
    return now - route.lastSeen < kPeerPresence;
  });
}

bool PeerDirectory::upsert(const VEAnnouncement& announcement, const std::string& host,
                           const std::string& interface, const std::function<void()>& stored,
                           double now) {
  const auto& key = announcement.deviceID();
  auto found = peers.find(key);
  // A new device always gets stored once it has a place (its route list is empty), so the
  // place is made before anything else.
  if (found == peers.end() && !makeRoom(key, host, now)) return false;

  DiscoveredPeer entry =
      found != peers.end()
          ? found->second
          : DiscoveredPeer{announcement, {}, false, now, host, PeerStanding::announced};

  // A new process (or a new key under the same process) starts its routes afresh, so its
  // restarted sequence is not mistaken for a stale one.
  const bool reset = entry.announcement.nonce() != announcement.nonce() ||
                     entry.announcement.fingerprint() != announcement.fingerprint();
  if (reset) entry.routes.clear();

  const auto port = static_cast<uint16_t>(announcement.port());
  auto route = std::find_if(entry.routes.begin(), entry.routes.end(), [&](const PeerRoute& r) {
    return r.host == host && r.port == port && r.interface == interface;
  });
  if (route != entry.routes.end()) {
    if (route->sequence >= announcement.sequence() && now - route->lastSeen < kSequenceHold) {
      return false;
    }
    *route = PeerRoute{host, port, interface, now, announcement.sequence()};
  } else {
    if (entry.routes.size() >= kMaximumRoutesPerPeer) return false;
    entry.routes.push_back(PeerRoute{host, port, interface, now, announcement.sequence()});
  }

  entry.announcement = announcement;
  entry.lastHeard = now;
  entry.source = host;
  entry.standing = currentStanding(key);
  std::optional<Indexed> previous;
  if (found != peers.end()) {
    previous = Indexed{found->second.lastHeard, found->second.standing, found->second.source};
    found->second = std::move(entry);
  } else {
    peers.emplace(key, std::move(entry));
  }
  noteHearing(key, previous);
  if (stored) stored();
  return reset;
}

PeerStanding PeerDirectory::currentStanding(const std::string& deviceID) const {
  return standingOf ? standingOf(deviceID) : PeerStanding::announced;
}

void PeerDirectory::noteHearing(const std::string& deviceID,
                                const std::optional<Indexed>& previous) {
  if (previous) {
    byStanding_[static_cast<size_t>(previous->standing)].erase({previous->lastHeard, deviceID});
    if (const auto old = bySource_.find(previous->source); old != bySource_.end()) {
      sourceEntries_ -= old->second.erase({previous->lastHeard, deviceID});
      if (old->second.empty()) bySource_.erase(old);
    }
  }
  const auto& peer = peers.at(deviceID);
  byStanding_[static_cast<size_t>(peer.standing)].emplace(peer.lastHeard, deviceID);
  sourceEntries_ += bySource_[peer.source].emplace(peer.lastHeard, deviceID).second ? 1 : 0;
  size_t indexed = sourceEntries_;
  for (const auto& hearings : byStanding_) indexed = std::max(indexed, hearings.size());
  if (indexed > 2 * peers.size() + 64) reindex();
}

void PeerDirectory::reindex() {
  for (auto& hearings : byStanding_) hearings.clear();
  bySource_.clear();
  for (const auto& [id, peer] : peers) {
    byStanding_[static_cast<size_t>(peer.standing)].emplace(peer.lastHeard, id);
    bySource_[peer.source].emplace(peer.lastHeard, id);
  }
  sourceEntries_ = peers.size();
}

void PeerDirectory::restand(const std::string& deviceID, PeerStanding standing) {
  auto& peer = peers.at(deviceID);
  byStanding_[static_cast<size_t>(peer.standing)].erase({peer.lastHeard, deviceID});
  peer.standing = standing;
  byStanding_[static_cast<size_t>(standing)].emplace(peer.lastHeard, deviceID);
}

void PeerDirectory::evict(const std::string& deviceID) {
  const auto peer = peers.find(deviceID);
  if (peer == peers.end()) return;
  const Hearing hearing{peer->second.lastHeard, deviceID};
  byStanding_[static_cast<size_t>(peer->second.standing)].erase(hearing);
  if (const auto source = bySource_.find(peer->second.source); source != bySource_.end()) {
    sourceEntries_ -= source->second.erase(hearing);
    if (source->second.empty()) bySource_.erase(source);
  }
  peers.erase(peer);
}

std::optional<std::string> PeerDirectory::weakest(Hearings& hearings, PeerStanding standing) {
  for (auto it = hearings.begin(); it != hearings.end();) {
    const auto [heard, id] = *it;
    const auto peer = peers.find(id);
    if (peer == peers.end() || peer->second.lastHeard != heard ||
        peer->second.standing != standing) {
      it = hearings.erase(it);  // pruned by the owner, or heard again since
      continue;
    }
    const PeerStanding now = currentStanding(id);
    if (now == standing) return id;
    ++it;
    restand(id, now);  // only ever touches another set, so `it` stays good
  }
  return std::nullopt;
}

bool PeerDirectory::makeRoom(const std::string& deviceID, const std::string& host, double now) {
  auto report = [&](PlaceShortage shortage, bool refused) {
    if (onShortage) onShortage(deviceID, host, shortage, refused);
  };

  // The sender's own places first: one address cannot take more, whatever the rest holds.
  if (const auto mine = bySource_.find(host); mine != bySource_.end()) {
    size_t held = 0;
    std::optional<std::pair<PeerStanding, Hearing>> candidate;
    for (auto it = mine->second.begin(); it != mine->second.end();) {
      const auto peer = peers.find(it->second);
      if (peer == peers.end() || peer->second.lastHeard != it->first ||
          peer->second.source != host) {
        it = mine->second.erase(it);
        --sourceEntries_;
        continue;
      }
      ++held;
      const PeerStanding current = currentStanding(it->second);
      if (current != peer->second.standing) restand(it->second, current);
      if (current != PeerStanding::kept && (!candidate || current < candidate->first)) {
        candidate = std::pair(current, *it);
      }
      ++it;
    }
    if (mine->second.empty()) bySource_.erase(mine);
    if (held >= kMaximumPeersPerAddress) {
      if (!candidate) {
        report(PlaceShortage::address, true);
        return false;
      }
      evict(candidate->second.second);
      report(PlaceShortage::address, false);
      return true;
    }
  }
  if (peers.size() < maximumPeers) return true;

  for (int pass = 0; pass < 2; ++pass) {
    for (const auto standing : {PeerStanding::announced, PeerStanding::pinned}) {
      if (const auto id = weakest(byStanding_[static_cast<size_t>(standing)], standing)) {
        evict(*id);
        report(PlaceShortage::directory, false);
        return true;
      }
    }
    if (pass > 0 || (keptRecheckedAt_ && now - *keptRecheckedAt_ < kKeptRecheckInterval)) break;
    keptRecheckedAt_ = now;
    // Kept entries whose reason to stay lapsed since they were last heard (a session ended)
    // are filed where they now belong; the rest stay.
    auto& kept = byStanding_[static_cast<size_t>(PeerStanding::kept)];
    for (auto it = kept.begin(); it != kept.end();) {
      const auto [heard, id] = *it;
      const auto peer = peers.find(id);
      if (peer == peers.end() || peer->second.lastHeard != heard ||
          peer->second.standing != PeerStanding::kept) {
        it = kept.erase(it);
        continue;
      }
      ++it;
      if (const PeerStanding current = currentStanding(id); current != PeerStanding::kept) {
        restand(id, current);
      }
    }
  }
  report(PlaceShortage::directory, true);
  return false;
}

void PeerDirectory::updateInterfaces(const std::vector<DiscoveryInterface>& newInterfaces) {
  std::set<std::string> kept;
  for (const auto& old : interfaces) {
    const bool still_there = std::any_of(
        newInterfaces.begin(), newInterfaces.end(), [&](const DiscoveryInterface& current) {
          return current.name == old.name && current.index == old.index &&
                 current.address == old.address;
        });
    if (still_there) kept.insert(old.name);
  }
  for (auto& [id, peer] : peers) {
    std::erase_if(peer.routes,
                  [&](const PeerRoute& route) { return !kept.contains(route.interface); });
  }
  interfaces = newInterfaces;
}

void PeerDirectory::clearRoutes() {
  interfaces.clear();
  for (auto& [id, peer] : peers) peer.routes.clear();
}

std::optional<PeerRoute> PeerDirectory::matchInbound(
    const std::optional<platform::Endpoint>& endpoint, bool portMustMatch,
    const std::vector<PeerRoute>& routes, double now) {
  if (!endpoint) return std::nullopt;
  const std::string host = endpoint->host_text();
  const PeerRoute* best = nullptr;
  for (const auto& route : routes) {
    if (route.host != host || !fresh(route, now)) continue;
    if (portMustMatch && route.port != endpoint->port) continue;
    if (best == nullptr || route.lastSeen > best->lastSeen ||
        (route.lastSeen == best->lastSeen && route.sequence > best->sequence)) {
      best = &route;
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

PeerRouteAttempt::PeerRouteAttempt(const std::vector<PeerRoute>& routes, double now) {
  std::set<std::string> dialled;
  for (const auto& route : routes) {
    if (!fresh(route, now)) continue;
    if (!dialled.insert(host_and_port(route)).second) continue;
    remaining.push_back(route);
  }
}

std::optional<PeerRoute> PeerRouteAttempt::next(
    const std::optional<std::vector<PeerRoute>>& currentRoutes, double now) {
  while (!remaining.empty()) {
    PeerRoute candidate = remaining.front();
    remaining.erase(remaining.begin());
    if (currentRoutes) {
      const auto current = std::find_if(
          currentRoutes->begin(), currentRoutes->end(),
          [&](const PeerRoute& r) { return r.host == candidate.host && r.port == candidate.port; });
      if (current == currentRoutes->end()) continue;  // dropped since the attempt began
      candidate = *current;
    }
    if (fresh(candidate, now)) return candidate;
  }
  return std::nullopt;
}

}  // namespace velmorine::network
