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
  const auto found = peers_.find(key);
  const bool newDevice = found == peers_.end();

  DiscoveredPeer entry = newDevice ? DiscoveredPeer{announcement, {}, false, now, host,
                                                    PeerStanding::announced}
                                   : found->second;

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

  // Only an announcement that will be written needs a place: a new device, or one heard now
  // from another address than the one its place is counted for.
  const PeerStanding standing = currentStanding(key);
  if ((newDevice || found->second.source != host) &&
      !makeRoom(key, host, standing, newDevice, now)) {
    return false;
  }

  entry.announcement = announcement;
  entry.lastHeard = now;
  entry.source = host;
  entry.standing = standing;
  if (newDevice) {
    peers_.emplace(key, std::move(entry));
  } else {
    unfile(key);
    found->second = std::move(entry);
  }
  file(key);
  if (stored) stored();
  return reset;
}

const DiscoveredPeer* PeerDirectory::find(const std::string& deviceID) const {
  const auto found = peers_.find(deviceID);
  return found == peers_.end() ? nullptr : &found->second;
}

size_t PeerDirectory::placesHeldBy(const std::string& host) const {
  const auto found = bySource_.find(host);
  return found == bySource_.end() ? 0 : found->second.size();
}

void PeerDirectory::markContacted(const std::string& deviceID) {
  if (const auto found = peers_.find(deviceID); found != peers_.end()) {
    found->second.contacted = true;
  }
}

void PeerDirectory::removeIf(
    const std::function<bool(const std::string& deviceID, const DiscoveredPeer&)>& drop) {
  std::vector<std::string> dropped;
  for (const auto& [id, peer] : peers_) {
    if (drop(id, peer)) dropped.push_back(id);
  }
  for (const auto& id : dropped) evict(id);
}

void PeerDirectory::prune(double now) {
  removeIf([now](const std::string&, const DiscoveredPeer& peer) { return !peer.isPresent(now); });
}

PeerStanding PeerDirectory::currentStanding(const std::string& deviceID) const {
  return standingOf ? standingOf(deviceID) : PeerStanding::announced;
}

void PeerDirectory::file(const std::string& deviceID) {
  const auto& peer = peers_.at(deviceID);
  byStanding_[static_cast<size_t>(peer.standing)].emplace(peer.lastHeard, deviceID);
  bySource_[peer.source].emplace(peer.lastHeard, deviceID);
}

void PeerDirectory::unfile(const std::string& deviceID) {
  const auto& peer = peers_.at(deviceID);
  const Hearing hearing{peer.lastHeard, deviceID};
  byStanding_[static_cast<size_t>(peer.standing)].erase(hearing);
  if (const auto source = bySource_.find(peer.source); source != bySource_.end()) {
    source->second.erase(hearing);
    if (source->second.empty()) bySource_.erase(source);
  }
}

void PeerDirectory::restand(const std::string& deviceID, PeerStanding standing) {
  auto& peer = peers_.at(deviceID);
  byStanding_[static_cast<size_t>(peer.standing)].erase({peer.lastHeard, deviceID});
  peer.standing = standing;
  byStanding_[static_cast<size_t>(standing)].emplace(peer.lastHeard, deviceID);
}

void PeerDirectory::evict(const std::string& deviceID) {
  if (!peers_.contains(deviceID)) return;
  unfile(deviceID);
  peers_.erase(deviceID);
}

namespace {

// Whether an entry of `standing`, last heard at `heard`, gives way to a device of `newcomer`.
bool givesWay(PeerStanding standing, double heard, PeerStanding newcomer, double now) {
  switch (standing) {
    case PeerStanding::announced:
    case PeerStanding::pinned:
      return true;
    case PeerStanding::contact:
      return newcomer >= PeerStanding::contact || now - heard >= kPeerPresence;
    case PeerStanding::kept:
      return false;
  }
  return false;
}

}  // namespace

std::optional<std::string> PeerDirectory::weakestAnywhere(PeerStanding newcomer, double now) {
  for (const auto filed : {PeerStanding::announced, PeerStanding::pinned, PeerStanding::contact}) {
    auto& hearings = byStanding_[static_cast<size_t>(filed)];
    for (auto it = hearings.begin(); it != hearings.end();) {
      const auto [heard, id] = *it;
      const PeerStanding current = currentStanding(id);
      ++it;
      if (current != filed) restand(id, current);  // only ever touches another set
      // Every weaker set was walked already, so one found weaker than where it was filed is
      // the weakest there is.
      if (current <= filed && givesWay(current, heard, newcomer, now)) return id;
      // The rest of the set was heard later still: no contact there is away either.
      if (current == filed && !givesWay(current, heard, newcomer, now)) break;
    }
  }
  return std::nullopt;
}

void PeerDirectory::recheckStrongEntries(double now) {
  if (strongRecheckedAt_ && now - *strongRecheckedAt_ < kKeptRecheckInterval) return;
  strongRecheckedAt_ = now;
  for (const auto filed : {PeerStanding::contact, PeerStanding::kept}) {
    std::vector<std::string> ids;
    for (const auto& [heard, id] : byStanding_[static_cast<size_t>(filed)]) ids.push_back(id);
    for (const auto& id : ids) {
      if (const PeerStanding current = currentStanding(id); current != filed) restand(id, current);
    }
  }
}

bool PeerDirectory::makeRoom(const std::string& deviceID, const std::string& host,
                             PeerStanding standing, bool newDevice, double now) {
  auto report = [&](PlaceShortage shortage, bool refused) {
    if (onShortage) onShortage(deviceID, host, shortage, refused);
  };

  // The sender's own places first: one address cannot take more, whatever the rest holds.
  if (const auto mine = bySource_.find(host);
      mine != bySource_.end() && mine->second.size() >= kMaximumPeersPerAddress) {
    std::optional<std::pair<PeerStanding, Hearing>> candidate;
    for (const auto& hearing : std::vector<Hearing>(mine->second.begin(), mine->second.end())) {
      const auto& id = hearing.second;
      const PeerStanding current = currentStanding(id);
      if (current != peers_.at(id).standing) restand(id, current);
      if (givesWay(current, hearing.first, standing, now) &&
          (!candidate || current < candidate->first)) {
        candidate = std::pair(current, hearing);
      }
    }
    if (candidate) {
      evict(candidate->second.second);
      report(PlaceShortage::address, false);
      return true;
    }
    // Sessions hold every place of the address, and may be a stranger's from another address
    // under announcements forged from this one: a device the user knows goes over the cap
    // rather than stay out. Only the user's contacts and live sessions can, so it stays bounded.
    if (standing < PeerStanding::contact) {
      report(PlaceShortage::address, true);
      return false;
    }
  }
  if (!newDevice || peers_.size() < maximumPeers) return true;

  auto id = weakestAnywhere(standing, now);
  if (!id) {
    // Contacts and kept entries whose reason to stay lapsed since they were last heard (a
    // session ended, a trust was forgotten) are filed where they now belong, and the place
    // found is used at once.
    recheckStrongEntries(now);
    id = weakestAnywhere(standing, now);
  }
  if (!id) {
    report(PlaceShortage::directory, true);
    return false;
  }
  evict(*id);
  report(PlaceShortage::directory, false);
  return true;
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
  for (auto& [id, peer] : peers_) {
    std::erase_if(peer.routes,
                  [&](const PeerRoute& route) { return !kept.contains(route.interface); });
  }
  interfaces = newInterfaces;
}

void PeerDirectory::clearRoutes() {
  interfaces.clear();
  for (auto& [id, peer] : peers_) peer.routes.clear();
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
