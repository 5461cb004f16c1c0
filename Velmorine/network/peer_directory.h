#pragma once

// The runtime's memory of what discovery heard: for each announced device its latest
// announcement and the routes (sender address, announced port, receiving interface) it was
// heard on, with freshness, presence and the route order for dialling. A plain value confined
// to the runtime's queue; times are the system uptime in seconds, passed in by the caller.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Velmorine/network/discovery_service.h"
#include "native/protocol/uuid.h"
#include "native/protocol/ve_announcement.h"
#include "platform/net/endpoint.h"

namespace velmorine::network {

inline constexpr size_t kMaximumPeers = 512;
// New devices one sender address may hold places for. A machine shared by a few accounts, or a
// few virtual machines behind one address, fit; filling the directory takes 64 addresses.
inline constexpr size_t kMaximumPeersPerAddress = 8;
// How often a full directory of kept entries asks each of them again whether it still is: a
// flood of new devices then costs a lookup of every entry once a second, not once a datagram,
// and a place that lapsed (a session ended) opens within the second.
inline constexpr double kKeptRecheckInterval = 1.0;
inline constexpr size_t kMaximumRoutesPerPeer = 16;
inline constexpr double kRouteFreshness = 10.0;
// How long a route's sequence holds lower ones off: long enough for the copies of one
// announcement (multicast and broadcast) and datagrams the link reordered. Later, a lower
// sequence under the same process can only mean the higher one was not that process's own (a
// forged datagram), so it no longer keeps the device's own announcements out.
inline constexpr double kSequenceHold = 1.0;
inline constexpr double kPeerPresence = 60.0;

struct PeerRoute {
  std::string host;       // the sender's dotted IPv4 address as received
  uint16_t port = 0;      // the announced TCP port
  std::string interface;  // the interface the announcement arrived on
  double lastSeen = 0;    // uptime of the last accepted hearing
  uint64_t sequence = 0;  // announcement sequence of that hearing

  friend bool operator==(const PeerRoute&, const PeerRoute&) = default;
};

// How firmly a device keeps its place when a new one needs it, weakest first.
enum class PeerStanding {
  announced,  // only heard: nothing the user would miss
  pinned,     // its key was trusted on first use, nothing more
  kept,       // verified, exchanged something with the user, or in session: never given up
};

// Why a new device found no place.
enum class PlaceShortage {
  directory,  // the directory is full
  address,    // its sender address holds all the places it may
};

struct DiscoveredPeer {
  VEAnnouncement announcement;
  std::vector<PeerRoute> routes;  // at most 16, in the order first heard
  bool contacted = false;         // set by the runtime; kept across rewrites
  // Uptime of the last accepted announcement; kept by the directory. Unlike the routes it
  // survives route clearing, so a full directory can always tell which entry was heard least
  // recently.
  double lastHeard = 0;
  // The sender address of the last accepted announcement: the one its place is counted for.
  std::string source;
  // The standing the owner gave when last asked; the directory asks again before acting on it.
  PeerStanding standing = PeerStanding::announced;

  // Contacted, or heard on some route within the last 60 seconds.
  bool isPresent(double now) const;
};

// The routes of one dialling attempt, tried one after another.
struct PeerRouteAttempt {
  // The fresh routes (heard within 10 seconds), in stored order, each host and port once.
  PeerRouteAttempt(const std::vector<PeerRoute>& routes, double now);

  // The next route still worth dialling, taking its current copy from `currentRoutes` when
  // given (a route no longer among them is skipped), or nothing when none is left.
  std::optional<PeerRoute> next(const std::optional<std::vector<PeerRoute>>& currentRoutes,
                                double now);

  std::vector<PeerRoute> remaining;
  std::optional<core::Uuid> connectionID;  // set by the runtime
};

struct PeerDirectory {
  // Records an announcement heard from `host` on `interface`. True when the peer's process
  // changed (nonce, or fingerprint under the same nonce), which empties its routes. A full
  // route list and a stale sequence (one heard within a second of a higher or equal one on the
  // same route) refuse silently. A new device needs a place: when `host`
  // already holds 8 entries it takes the place of one of those, and in a full directory that
  // of any entry; the weakest standing goes first, then the least recently heard, and a kept
  // entry never goes. So forged announcements from invented devices, pinned or not, can
  // neither keep a real device out nor push out one the user has. When no place can be had
  // the device is refused and `onShortage` says why; it also runs when a place had to be
  // taken. `stored` runs once after the entry was written, never on a refusal.
  bool upsert(const VEAnnouncement& announcement, const std::string& host,
              const std::string& interface, const std::function<void()>& stored, double now);

  // Drops every route heard on an interface that is gone or changed its index or address.
  void updateInterfaces(const std::vector<DiscoveryInterface>& newInterfaces);

  // Networking stopped: no interfaces and no routes; peers and announcements stay.
  void clearRoutes();

  // The fresh route of `routes` that a connected endpoint belongs to: same host (and port,
  // when `portMustMatch`); the latest heard wins, then the higher sequence, then list order.
  static std::optional<PeerRoute> matchInbound(const std::optional<platform::Endpoint>& endpoint,
                                               bool portMustMatch,
                                               const std::vector<PeerRoute>& routes, double now);

  std::map<std::string, DiscoveredPeer> peers;  // by announced device identifier
  std::vector<DiscoveryInterface> interfaces;   // the list last applied
  size_t maximumPeers = kMaximumPeers;
  // Set by the owner: how firmly a device keeps its entry. Unset, every device is announced.
  std::function<PeerStanding(const std::string& deviceID)> standingOf;
  // Set by the owner: a new device (`deviceID`, heard from `host`) met a shortage of places;
  // `refused` when it was not stored for it.
  std::function<void(const std::string& deviceID, const std::string& host, PlaceShortage shortage,
                     bool refused)>
      onShortage;

 private:
  using Hearing = std::pair<double, std::string>;  // (last hearing, device)
  using Hearings = std::set<Hearing>;

  // Frees one place for a new device from `host`; false (after reporting) when none can be had.
  bool makeRoom(const std::string& deviceID, const std::string& host, double now);
  // The first entry of `hearings` whose current standing is `standing`, least recent first;
  // index entries found out of date on the way are dropped or moved.
  std::optional<std::string> weakest(Hearings& hearings, PeerStanding standing);
  PeerStanding currentStanding(const std::string& deviceID) const;
  // Replaces the index entries of the peer's previous hearing, if any, by those of its
  // current one.
  struct Indexed {
    double lastHeard;
    PeerStanding standing;
    std::string source;
  };
  void noteHearing(const std::string& deviceID, const std::optional<Indexed>& previous);
  // Files the peer's index entries under its standing as of now.
  void restand(const std::string& deviceID, PeerStanding standing);
  void evict(const std::string& deviceID);
  void reindex();

  // (last hearing, device) of every stored device by standing, least recent first, and the
  // same by sender address, so that a flood of new devices into a full directory costs a
  // logarithmic step each, not a scan of every entry. Entries are added only by `upsert`,
  // while the owner prunes `peers` directly: an index entry whose peer is gone is dropped when
  // met, and the indexes are rebuilt once such entries outnumber the peers.
  std::array<Hearings, 3> byStanding_;
  std::map<std::string, Hearings> bySource_;
  size_t sourceEntries_ = 0;  // across every set of bySource_
  std::optional<double> keptRecheckedAt_;
};

}  // namespace velmorine::network
