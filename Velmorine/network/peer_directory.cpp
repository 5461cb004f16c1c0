#include "Velmorine/network/peer_directory.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace velmorine::network {

namespace {

std::string host_and_port(const PeerRoute& route) {
  return route.host + ":" + std::to_string(route.port);
}

// How firmly a route of `routes` keeps its place in a full list, weakest first: one only
// announced that a dial lately missed below one only announced.
int placeHeld(const PeerRoute& route, const std::vector<PeerRoute>& routes,
              const std::optional<std::string>& trustedKey, double now) {
  const RouteVouch vouch = vouchFor(route, routes, trustedKey, now);
  if (vouch == RouteVouch::announced && route.missedLately(now)) return -1;
  return static_cast<int>(vouch);
}

}  // namespace

RouteVouch vouchFor(const PeerRoute& route, const std::vector<PeerRoute>& routes,
                    const std::optional<std::string>& trustedKey, double now) {
  if (route.proven) return RouteVouch::proven;
  if (trustedKey && route.seeks(*trustedKey, now)) return RouteVouch::key;
  // A key a handshake proved at this address: the device's restart there, which no copy from
  // elsewhere can show.
  const bool provenHere = std::ranges::any_of(routes, [&](const PeerRoute& other) {
    return other.proven && other.host == route.host && other.process.second == route.process.second;
  });
  return provenHere ? RouteVouch::key : RouteVouch::announced;
}

bool DiscoveredPeer::isPresent(double now) const {
  if (contacted) return true;
  return std::any_of(routes.begin(), routes.end(), [now](const PeerRoute& route) {
    return now - route.lastSeen < kPeerPresence;
  });
}

bool DiscoveredPeer::hasFreshRoute(double now) const {
  return std::any_of(routes.begin(), routes.end(),
                     [now](const PeerRoute& route) { return route.isFresh(now); });
}

std::set<std::string> DiscoveredPeer::freshKeys(double now) const {
  std::set<std::string> keys;
  for (const auto& route : routes) {
    if (route.isFresh(now)) keys.insert(route.process.second);
    for (auto& key : route.keys.announcedLately(now)) keys.insert(std::move(key));
  }
  return keys;
}

PeerDirectory::PeerDirectory(StandingOf standingOf, size_t maximumPeers, TrustedKeyOf trustedKeyOf)
    : standingOf_(std::move(standingOf)),
      maximumPeers_(maximumPeers),
      trustedKeyOf_(std::move(trustedKeyOf)) {}

PeerRoute* PeerDirectory::admitRoute(DiscoveredPeer& entry, const PeerRoute& heard, bool holdStale,
                                     const std::optional<std::string>& trustedKey, double now) {
  auto& routes = entry.routes;
  // One route per sender address and interface: copies of a device's announcement with other
  // ports from one address take one place, the latest port. Beside a proven process's, one
  // more for whatever other process was heard there last.
  const auto ofProven = [&](const PeerRoute& r) { return entry.provenProcess == r.process; };
  auto route = std::find_if(routes.begin(), routes.end(), [&](const PeerRoute& r) {
    return r.host == heard.host && r.interface == heard.interface && ofProven(r) == ofProven(heard);
  });
  if (route != routes.end()) {
    if (holdStale && route->port == heard.port && route->process == heard.process &&
        route->sequence >= heard.sequence && now - route->lastSeen < kSequenceHold) {
      return nullptr;
    }
    // A responder's key holds for the port it answered at; the keys announced there lately
    // hold with their ports, so that a copy at another port leaves the device's dialled too.
    const bool samePort = route->port == heard.port;
    const bool proven = route->proven && samePort;
    RouteKeys keys = samePort ? std::move(route->keys) : route->keys.besideAnotherPort();
    if (!samePort || route->process.second != heard.process.second) {
      keys.setAside(route->process.second, route->port, route->lastSeen);
    }
    // A miss is the address's, whatever it announces next: copies may name a process, a key
    // and a port of their own each time.
    const auto missedAt = route->missedAt;
    *route = heard;
    route->proven = proven;
    route->keys = std::move(keys);
    route->missedAt = missedAt;
    return &*route;
  }
  PeerRoute newcomer = heard;
  newcomer.missedAt = entry.missed.at(heard.host, now);
  if (routes.size() < kMaximumRoutesPerPeer) {
    entry.missed.forget(heard.host);
    routes.push_back(std::move(newcomer));
    return &routes.back();
  }
  // A full list gives up a route gone quiet, else one that holds its place less firmly than the
  // newcomer would; of them the one held least firmly, the least recently heard first. A device
  // that moved is heard at its new address, routes that are heard keep their places against
  // their equals, and copies under keys made up take no place that something vouches for.
  const int newcomerHolds = placeHeld(newcomer, routes, trustedKey, now);
  auto weakest = routes.end();
  std::tuple<bool, int, double> weakestRank;
  for (auto r = routes.begin(); r != routes.end(); ++r) {
    const bool fresh = r->isFresh(now);
    const int holds = placeHeld(*r, routes, trustedKey, now);
    if (fresh && holds >= newcomerHolds) continue;
    const auto rank = std::tuple(fresh, holds, r->lastSeen);
    if (weakest == routes.end() || rank < weakestRank) {
      weakest = r;
      weakestRank = rank;
    }
  }
  if (weakest == routes.end()) return nullptr;
  // What a dial missed there stays missed should the address be heard again.
  if (weakest->missedLately(now)) entry.missed.note(weakest->host, *weakest->missedAt);
  entry.missed.forget(heard.host);
  *weakest = std::move(newcomer);
  return &*weakest;
}

PeerDirectory::Heard PeerDirectory::hear(const VEAnnouncement& announcement,
                                         const std::string& host, const std::string& interface,
                                         double now) {
  Heard heard = hearAnnouncement(announcement, host, interface, now);
  followName(announcement.deviceID(), heard.stored, now);
  return heard;
}

void PeerDirectory::followName(const std::string& deviceID, bool stored, double now) {
  const auto entry = peers_.find(deviceID);
  if (entry == peers_.end()) return;
  if (disputedAnywhere(deviceID, now)) {
    entry->second.nameUndisputed = false;
  } else if (stored) {
    entry->second.nameUndisputed = true;
  }
}

bool PeerDirectory::disputedAnywhere(const std::string& deviceID, double now) const {
  if (nameDisputed(deviceID, now)) return true;
  const auto proof = proofs_.find(deviceID);
  return proof != proofs_.end() && proof->second.names.inConflict(now);
}

PeerDirectory::Heard PeerDirectory::hearAnnouncement(const VEAnnouncement& announcement,
                                                     const std::string& host,
                                                     const std::string& interface, double now) {
  Heard heard;
  const auto& key = announcement.deviceID();
  auto proof = proofs_.find(key);
  const bool ofProof = proof != proofs_.end() && announcement.nonce() == proof->second.nonce &&
                       announcement.fingerprint() == proof->second.fingerprint;
  // Every announcement of the proven process tells of its name, whatever becomes of it below
  // (a sequence held off, no place): copies from other addresses only ever show a conflict.
  if (ofProof) {
    heard.nameAgreed = proof->second.names.heard(
        announcement.displayName(), announcement.sequence(), host == proof->second.host, now);
  }
  const bool yields = proof != proofs_.end() && proof->second.yieldsTo &&
                      *proof->second.yieldsTo == announcement.fingerprint();
  if (proof != proofs_.end() && !ofProof && !yields) {
    // What the session proved outranks any datagram: nobody can end its sessions and
    // transfers, empty its routes or rename it by announcing. Kept only for a HELLO of that
    // process, which is what proves a restart.
    processes_.heard(announcement, host, peers_.contains(key), now,
                     trustedKeyOf(key) == announcement.fingerprint());
    heard.disagreesWithSession = true;
    if (refused_.takeReport("discovery.disagreesWithSession", now, kDisagreementReportInterval)) {
      heard.report = "discovery.disagreesWithSession";
    }
    return heard;
  }

  const auto found = peers_.find(key);
  const bool newDevice = found == peers_.end();
  DiscoveredPeer entry =
      newDevice ? DiscoveredPeer{announcement, {},   false, now, host, PeerStanding::announced,
                                 std::nullopt, true, {}}
                : found->second;

  // A new process (or a new key under the same process) takes only the route of its address:
  // anyone can announce one, from the device's address or another, and the device's own routes
  // stay to be dialled. Its restarted sequence is not held off by the one it replaces.
  const AnnouncedProcess process{announcement.nonce(), announcement.fingerprint()};
  const bool processChanged =
      process != AnnouncedProcess{entry.announcement.nonce(), entry.announcement.fingerprint()};

  // A proven process's own announcements are never held off by a sequence that anyone could
  // have sent ahead of them from its address: what they say is weighed by its agreement.
  const auto port = static_cast<uint16_t>(announcement.port());
  // What vouches for a route is asked only when its place is at stake.
  const auto trustedKey = entry.routes.size() >= kMaximumRoutesPerPeer
                              ? trustedKeyOf(key)
                              : std::optional<std::string>();
  auto* route = admitRoute(
      entry, PeerRoute{host, port, interface, now, announcement.sequence(), false, process},
      !ofProof, trustedKey, now);
  if (!route) {
    noteHearing(announcement, host, !newDevice, now);
    return heard;
  }
  const bool answersDial = route->keys.announced(announcement.fingerprint());
  // The key a responder there proved is announced there now: no miss holds the dial back.
  if (answersDial) route->missedAt.reset();

  // Only an announcement that will be written needs a place: a new device, or one heard now
  // from another address than the one its place is counted for.
  const PeerStanding standing = currentStanding(key);
  if ((newDevice || found->second.source != host) &&
      !makeRoom(host, standing, newDevice, now, heard)) {
    refused_.note(key, now);
    noteHearing(announcement, host, !newDevice, now);
    return heard;
  }
  refused_.forget(key);

  bool agreed = true;
  if (proof != proofs_.end() && ofProof) {
    agreed = proof->second.names.settled() == announcement.displayName();
  }
  if (agreed) entry.announcement = announcement;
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
  noteHearing(announcement, host, true, now);
  heard.stored = true;
  heard.processChanged = processChanged;
  heard.answersDial = answersDial;
  return heard;
}

void PeerDirectory::noteHearing(const VEAnnouncement& announcement, const std::string& host,
                                bool kept, double now) {
  processes_.heard(announcement, host, kept, now,
                   kept && trustedKeyOf(announcement.deviceID()) == announcement.fingerprint());
  // A proven process's agreement heard it already.
  const auto proof = proofs_.find(announcement.deviceID());
  if (!kept || (proof != proofs_.end() && proof->second.nonce == announcement.nonce() &&
                proof->second.fingerprint == announcement.fingerprint())) {
    return;
  }
  // Before the process is kept, which may push out the least recently heard one.
  names_.named(announcement.deviceID(), announcement.nonce(), announcement.fingerprint(),
               announcement.displayName(), now);
  names_.heard(announcement.deviceID(), announcement.nonce(), announcement.fingerprint(),
               announcement.displayName(), announcement.sequence(), now);
}

PeerDirectory::HelloCheck PeerDirectory::checkHello(const core::Uuid& session,
                                                    const HelloClaim& claim, double now) {
  HelloCheck check;
  auto claims = [&](const VEAnnouncement& announcement) {
    return announcement.nonce() == claim.nonce && announcement.fingerprint() == claim.fingerprint;
  };
  // A data session of a process a live session proved needs no announcement again.
  if (const auto proof = proofs_.find(claim.deviceID);
      proof != proofs_.end() && claims(proof->second.announced)) {
    check.against = proof->second.announced;
    return check;
  }
  const auto entry = peers_.find(claim.deviceID);
  if (entry != peers_.end() && claims(entry->second.announcement)) {
    check.against = entry->second.announcement;
    return check;
  }
  // Whoever announced last under the device's identifier need not be the device: its own
  // announcement of the process it claims, lately heard or heard while the HELLO waits, is
  // the one to check against.
  check.against =
      processes_.find(claim.deviceID, claim.nonce, claim.fingerprint, std::nullopt, now);
  if (!check.against) check.against = processes_.awaited(session);
  if (check.against) return check;

  // A device refused a place may dial again and again: its HELLO goes at once, reported once
  // a minute, as the shortage itself is.
  if ((entry == peers_.end() && refused_.contains(claim.deviceID, now)) ||
      !processes_.wait(session, claim)) {
    check.refused = true;
    if (refused_.takeReport("discovery.helloRefused", now)) check.report = "discovery.helloRefused";
  }
  return check;
}

bool PeerDirectory::awaitsProvenProcess(const core::Uuid& session) const {
  const auto* claim = processes_.claimOf(session);
  if (!claim) return false;
  const auto entry = peers_.find(claim->deviceID);
  return entry != peers_.end() &&
         entry->second.provenProcess == std::pair(claim->nonce, claim->fingerprint);
}

bool PeerDirectory::prove(const core::Uuid& session, const std::string& deviceID,
                          const std::string& nonce, const std::string& fingerprint,
                          const std::optional<platform::Endpoint>& remote, bool dialled, double now,
                          std::optional<std::string> yieldsTo) {
  const auto awaited = processes_.awaited(session);
  processes_.settle(session);
  const std::string host = remote ? remote->host_text() : std::string();
  auto of = [&](const VEAnnouncement& announcement) {
    return announcement.nonce() == nonce && announcement.fingerprint() == fingerprint;
  };
  const auto found = peers_.find(deviceID);
  DiscoveredPeer* peer = found == peers_.end() ? nullptr : &found->second;

  // The announcement of the process and key it proved: from the address the session is on,
  // else the one its HELLO was checked against. Its name is not taken: anyone could have sent
  // it before the proof.
  std::optional<VEAnnouncement> announced;
  if (peer && of(peer->announcement) && peer->source == host) {
    announced = peer->announcement;
  } else if (remote) {
    announced = processes_.find(deviceID, nonce, fingerprint, host, now);
  }
  const bool fromHost = announced.has_value();
  if (!announced && peer && of(peer->announcement)) announced = peer->announcement;
  if (!announced) announced = processes_.find(deviceID, nonce, fingerprint, std::nullopt, now);
  if (!announced && awaited && of(*awaited)) announced = awaited;
  if (announced) {
    // Another session of the process it proved already keeps the name agreed since.
    auto proof = proofs_.find(deviceID);
    if (proof != proofs_.end() && proof->second.nonce == nonce &&
        proof->second.fingerprint == fingerprint) {
      if (proof->second.host != host) proof->second.names.proven();
      proof->second.host = host;
      proof->second.announced = *announced;
      proof->second.yieldsTo = std::move(yieldsTo);
    } else {
      // What was heard of the process before goes on: a conflict it showed still holds.
      auto names = names_.take(deviceID, nonce, fingerprint).value_or(ProcessAgreement{});
      names.proven();
      proof = proofs_
                  .insert_or_assign(deviceID, Proof{nonce, fingerprint, host, *announced,
                                                    std::move(names), std::move(yieldsTo)})
                  .first;
    }
    // The announcement the HELLO was checked against, when heard from the session's address,
    // vouches for its name from the start: no gap while the next one is on its way.
    if (fromHost) {
      proof->second.names.heard(announced->displayName(), announced->sequence(), true, now);
    }
  }
  if (!peer) return false;

  peer->contacted = true;
  const AnnouncedProcess proven{nonce, fingerprint};
  const bool another = peer->provenProcess && *peer->provenProcess != proven;
  peer->provenProcess = proven;
  bool marked = false;
  if (remote) peer->missed.forget(host);
  for (auto& route : peer->routes) {
    if (!remote || route.host != host) continue;
    // A dial proved the process at the route's port, whichever announced it; a session that
    // came in proves only the host, so only the process's own routes there.
    if (dialled ? route.port == remote->port : route.process == proven) {
      route.proven = true;
      route.missedAt.reset();
      route.process = proven;
      marked = true;
    }
  }
  if (dialled && remote && !marked) {
    // The dial reached the device at a port it announced there before a copy named another:
    // the route is the device's again, at that port.
    const auto earlier = std::ranges::find_if(peer->routes, [&](const PeerRoute& route) {
      return route.host == host && route.keys.heardAt(remote->port);
    });
    if (earlier != peer->routes.end()) {
      earlier->port = remote->port;
      earlier->proven = true;
      earlier->missedAt.reset();
      earlier->process = proven;
      earlier->keys = RouteKeys{};
    }
  }
  if (announced && (!of(peer->announcement) || another)) {
    // The entry was of another process, announced by anyone, or of the one a restart ended:
    // the proven one takes its place, with its own routes and those to the session's other end.
    peer->announcement = *announced;
    peer->nameUndisputed = !disputedAnywhere(deviceID, now);
    std::erase_if(peer->routes, [&](const PeerRoute& route) { return route.process != proven; });
  }
  return another;
}

bool PeerDirectory::proves(const std::string& deviceID) const { return proofs_.contains(deviceID); }

std::optional<std::string> PeerDirectory::provenKey(const std::string& deviceID) const {
  const auto proof = proofs_.find(deviceID);
  if (proof == proofs_.end()) return std::nullopt;
  return proof->second.fingerprint;
}

std::optional<VEAnnouncement> PeerDirectory::heardWith(const std::string& deviceID,
                                                       const std::string& fingerprint,
                                                       double now) const {
  const auto entry = peers_.find(deviceID);
  if (entry == peers_.end()) return std::nullopt;
  if (entry->second.announcement.fingerprint() == fingerprint) return entry->second.announcement;
  const PeerRoute* latest = nullptr;
  for (const auto& route : entry->second.routes) {
    if (route.isFresh(now) && route.process.second == fingerprint &&
        (!latest || route.lastSeen > latest->lastSeen)) {
      latest = &route;
    }
  }
  if (!latest) return std::nullopt;
  return processes_.find(deviceID, latest->process.first, fingerprint, std::nullopt, now);
}

std::optional<VouchedName> PeerDirectory::vouchedName(const std::string& deviceID) const {
  const auto proof = proofs_.find(deviceID);
  if (proof == proofs_.end() || !proof->second.names.settled()) return std::nullopt;
  return VouchedName{proof->second.fingerprint, *proof->second.names.settled(),
                     proof->second.announced.platform()};
}

std::optional<std::string> PeerDirectory::undisputedName(const std::string& deviceID,
                                                         double now) const {
  const auto proof = proofs_.find(deviceID);
  if (proof == proofs_.end()) return std::nullopt;
  return proof->second.names.undisputed(now);
}

bool PeerDirectory::nameDisputed(const std::string& deviceID, double now) const {
  const auto entry = peers_.find(deviceID);
  if (entry == peers_.end()) return false;
  if (names_.disputed(deviceID, now)) return true;
  const auto& announced = entry->second.announcement;
  const auto* names = names_.find(deviceID, announced.nonce(), announced.fingerprint());
  return names && names->inConflict(now);
}

bool PeerDirectory::nameDisputedAmong(
    const VEAnnouncement& announced,
    const std::function<bool(const std::string& fingerprint)>& counts, double now) const {
  const auto& deviceID = announced.deviceID();
  const auto* names = names_.find(deviceID, announced.nonce(), announced.fingerprint());
  if (names && names->inConflict(now)) return true;
  return names_.disputedAmong(deviceID, announced.nonce(), announced.fingerprint(),
                              announced.displayName(), counts, now);
}

std::optional<VouchedName> PeerDirectory::endProof(const std::string& deviceID, double now) {
  auto vouched = vouchedName(deviceID);
  const auto proof = proofs_.find(deviceID);
  if (proof == proofs_.end()) return vouched;
  // A new session of the process goes on from what its announcements told.
  if (peers_.contains(deviceID)) {
    proof->second.names.unproven();
    names_.put(deviceID, proof->second.nonce, proof->second.fingerprint,
               std::move(proof->second.names), now);
  }
  proofs_.erase(proof);
  return vouched;
}

std::map<std::string, VouchedName> PeerDirectory::endProofs() {
  std::map<std::string, VouchedName> names;
  for (const auto& [id, proof] : proofs_) {
    if (auto vouched = vouchedName(id)) names.emplace(id, std::move(*vouched));
  }
  proofs_.clear();
  return names;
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
  names_.prune(now);
  processes_.prune(now, [this](const std::string& deviceID) { return peers_.contains(deviceID); });
}

PeerStanding PeerDirectory::currentStanding(const std::string& deviceID) const {
  return standingOf_ ? standingOf_(deviceID) : PeerStanding::announced;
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
  names_.forget(deviceID);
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

bool PeerDirectory::makeRoom(const std::string& host, PeerStanding standing, bool newDevice,
                             double now, Heard& heard) {
  auto report = [&](PlaceShortage shortage, bool refused) {
    heard.shortage = shortage;
    std::string code =
        shortage == PlaceShortage::directory ? "discovery.directoryFull" : "discovery.addressFull";
    if (refused) code += ".refused";
    if (refused_.takeReport(code, now)) heard.report = code;
  };

  // The sender's own places first: one address cannot take more, whatever the rest holds.
  if (const auto mine = bySource_.find(host);
      mine != bySource_.end() && mine->second.size() >= kMaximumPeersPerAddress) {
    // Among equals, a device that proved itself in a handshake from this very address, and is
    // still heard from it, goes last: anyone can announce made-up devices from any address, but
    // only a device there can connect from it, so forgeries cannot push it out.
    auto provenHere = [&](const std::string& id) {
      return std::ranges::any_of(peers_.at(id).routes, [&](const PeerRoute& route) {
        return route.host == host && route.proven && now - route.lastSeen < kPeerPresence;
      });
    };
    std::optional<std::tuple<PeerStanding, bool, Hearing>> candidate;
    for (const auto& hearing : std::vector<Hearing>(mine->second.begin(), mine->second.end())) {
      const auto& id = hearing.second;
      const PeerStanding current = currentStanding(id);
      if (current != peers_.at(id).standing) restand(id, current);
      if (!givesWay(current, hearing.first, standing, now)) continue;
      const bool proven = provenHere(id);
      if (!candidate || std::pair(current, proven) <
                            std::pair(std::get<0>(*candidate), std::get<1>(*candidate))) {
        candidate = std::tuple(current, proven, hearing);
      }
    }
    if (candidate) {
      evict(std::get<2>(*candidate).second);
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
  if (!newDevice || peers_.size() < maximumPeers_) return true;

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

void PeerDirectory::answered(const std::string& deviceID, const std::string& host, uint16_t port,
                             const std::string& fingerprint, double now) {
  const auto found = peers_.find(deviceID);
  if (found == peers_.end()) return;
  auto& routes = found->second.routes;
  const auto there = [&](const PeerRoute& route) {
    return route.host == host && route.port == port;
  };
  // A route there that sought the key refused the responder for another reason: whoever holds
  // it is in session as another device, and announcing it again must not make us dial again.
  if (std::ranges::any_of(
          routes, [&](const PeerRoute& r) { return there(r) && r.seeks(fingerprint, now); })) {
    return;
  }
  for (auto& route : routes) {
    if (there(route)) route.keys.answered(fingerprint);
  }
}

void PeerDirectory::missed(const std::string& deviceID, const std::string& host, uint16_t port,
                           double now) {
  const auto found = peers_.find(deviceID);
  if (found == peers_.end()) return;
  auto& routes = found->second.routes;
  // A route there at another port now (another process heard there since) missed nothing.
  for (auto& route : routes) {
    if (route.host == host && route.port == port) route.missedAt = now;
  }
  if (std::ranges::none_of(routes, [&](const PeerRoute& route) { return route.host == host; })) {
    found->second.missed.note(host, now);
  }
}

std::optional<std::string> PeerDirectory::trustedKeyOf(const std::string& deviceID) const {
  return trustedKeyOf_ ? trustedKeyOf_(deviceID) : std::nullopt;
}

void PeerDirectory::updateInterfaces(const std::vector<DiscoveryInterface>& newInterfaces) {
  std::set<std::string> kept;
  for (const auto& old : interfaces_) {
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
  interfaces_ = newInterfaces;
}

void PeerDirectory::clearRoutes() {
  interfaces_.clear();
  for (auto& [id, peer] : peers_) {
    peer.routes.clear();
    peer.missed = {};
  }
  processes_.clear();
  names_.clear();
  refused_.clear();
}

std::optional<PeerRoute> PeerDirectory::matchInbound(
    const std::optional<platform::Endpoint>& endpoint, bool portMustMatch,
    const std::vector<PeerRoute>& routes, double now) {
  if (!endpoint) return std::nullopt;
  const std::string host = endpoint->host_text();
  const PeerRoute* best = nullptr;
  for (const auto& route : routes) {
    if (route.host != host || !route.isFresh(now)) continue;
    if (portMustMatch && route.port != endpoint->port) continue;
    if (best == nullptr || route.lastSeen > best->lastSeen ||
        (route.lastSeen == best->lastSeen && route.sequence > best->sequence)) {
      best = &route;
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

PeerRouteAttempt::PeerRouteAttempt(std::vector<PeerRoute> routes,
                                   std::optional<AnnouncedProcess> provenProcess,
                                   std::optional<std::string> trustedKey)
    : routes(std::move(routes)),
      provenProcess(std::move(provenProcess)),
      trustedKey(std::move(trustedKey)) {}

std::vector<PeerRoute> PeerRouteAttempt::untried(
    const std::optional<std::vector<PeerRoute>>& currentRoutes, double now) const {
  const auto& source = currentRoutes ? *currentRoutes : routes;
  // Best first, then in stored order: no dial missed it, the most vouched for, of the process
  // proven last.
  std::vector<std::tuple<bool, int, bool, size_t>> ordered;
  for (size_t at = 0; at < source.size(); ++at) {
    const auto& route = source[at];
    if (!route.isFresh(now) || (provesKey && !route.seeks(*provesKey, now))) continue;
    ordered.emplace_back(route.missedLately(now),
                         -static_cast<int>(vouchFor(route, source, trustedKey, now)),
                         provenProcess != route.process, at);
  }
  std::ranges::sort(ordered);
  std::vector<PeerRoute> untried;
  std::set<std::string> seen = dialled;
  for (const auto& entry : ordered) {
    const PeerRoute* route = &source[std::get<size_t>(entry)];
    if (seen.insert(host_and_port(*route)).second) untried.push_back(*route);
    // After it, the ports the route was lately announced with before a copy named another.
    for (const uint16_t port : route->keys.otherPorts(route->port, now)) {
      PeerRoute earlier = *route;
      earlier.port = port;
      if (seen.insert(host_and_port(earlier)).second) untried.push_back(std::move(earlier));
    }
  }
  return untried;
}

std::optional<PeerRoute> PeerRouteAttempt::next(
    const std::optional<std::vector<PeerRoute>>& currentRoutes, double now) {
  dialling.reset();
  dialledAgain = false;
  auto candidates = untried(currentRoutes, now);
  if (!candidates.empty()) {
    dialled.insert(host_and_port(candidates.front()));
    dialling = std::move(candidates.front());
  }
  const auto& source = currentRoutes ? *currentRoutes : routes;
  while (!dialling && !left.empty()) {
    const PeerRoute again = left.front();
    left.erase(left.begin());
    // Its current copy, still fresh; the port it was dialled at may be one set aside there.
    const auto current = std::ranges::find_if(source, [&](const PeerRoute& route) {
      if (route.host != again.host || !route.isFresh(now)) return false;
      const auto ports = route.keys.otherPorts(route.port, now);
      return route.port == again.port || std::ranges::find(ports, again.port) != ports.end();
    });
    if (current == source.end()) continue;
    dialling = *current;
    dialling->port = again.port;
    dialledAgain = true;
  }
  if (dialling) dialledAt = now;
  return dialling;
}

void PeerRouteAttempt::leave() {
  if (dialling && !dialledAgain) left.push_back(*dialling);
  dialling.reset();
}

bool PeerRouteAttempt::seeks(const std::string& fingerprint,
                             std::span<const PeerRoute> currentRoutes, double now) const {
  if (provesKey) return fingerprint == *provesKey;
  if (!dialling) return false;
  // What the route was announced with when dialled holds through the handshake. Routes of one
  // address and port on several interfaces, or beside a proven process's, are dialled once:
  // what any of them was announced with counts.
  return dialling->seeks(fingerprint, dialledAt) ||
         std::ranges::any_of(currentRoutes, [&](const PeerRoute& route) {
           return route.host == dialling->host && route.port == dialling->port &&
                  route.seeks(fingerprint, now);
         });
}

}  // namespace velmorine::network
