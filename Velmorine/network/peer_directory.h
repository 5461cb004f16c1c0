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
// Places one sender address may hold for devices the user does not know, whichever address its
// entries were first heard from. A
// machine shared by a few accounts, or a few virtual machines behind one address, fit; filling
// the directory takes 64 addresses.
inline constexpr size_t kMaximumPeersPerAddress = 8;
// How often a full directory of contacts and kept entries asks each of them again whether it
// still is: a flood of new devices then costs a lookup of every entry once a second, not once a
// datagram, and a place that lapsed (a session ended, a trust forgotten) opens within the
// second.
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
  // The user's contact (verified, or sent a text or a file, or a transfer accepted from it):
  // holds its place while heard within the presence window, and gives way to a stranger only
  // after every announced and pinned entry once it is away.
  contact,
  kept,  // in a live session: never given up
};

// Why a new device found no place.
enum class PlaceShortage {
  directory,  // the directory is full
  address,    // its sender address holds all the places it may
};

struct DiscoveredPeer {
  VEAnnouncement announcement;
  std::vector<PeerRoute> routes;  // at most 16, in the order first heard
  bool contacted = false;         // set through markContacted; kept across rewrites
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

// The directory keeps its entries and the indexes over them together: every change goes through
// one of its operations, so the places each sender address holds are counted exactly.
class PeerDirectory {
 public:
  // Records an announcement heard from `host` on `interface`. True when the peer's process
  // changed (nonce, or fingerprint under the same nonce), which empties its routes. A full
  // route list and a stale sequence (one heard within a second of a higher or equal one on the
  // same route) refuse silently.
  //
  // Places. No sender address holds more than 8 entries, whether an entry is new or was heard
  // before from another address; the directory holds at most `maximumPeers`. A device that
  // needs a place where there is none takes that of the weakest entry at its address, or in a
  // full directory that of the weakest anywhere: announced before pinned, then a contact not
  // heard within the presence window, each the least recently heard first. A device the owner
  // ranks a contact or kept may also take a contact's place that is still heard, and goes over
  // its address's cap when live sessions hold every place there; a kept entry never goes. So
  // invented devices, pinned or not, can neither keep a real device out nor hold a place for
  // ever, and the user's contacts always find one. When no place can be had the announcement
  // is refused and `onShortage` says why; it also runs when a place had to be
  // taken. `stored` runs once after the entry was written, never on a refusal.
  bool upsert(const VEAnnouncement& announcement, const std::string& host,
              const std::string& interface, const std::function<void()>& stored, double now);

  // Drops every route heard on an interface that is gone or changed its index or address.
  void updateInterfaces(const std::vector<DiscoveryInterface>& newInterfaces);

  // Networking stopped: no interfaces and no routes; peers and announcements stay.
  void clearRoutes();

  // A control session to the device became ready: it stays listed while places are free.
  void markContacted(const std::string& deviceID);
  // Removes the entries `drop` picks; `prune` those no longer present at `now`.
  void removeIf(const std::function<bool(const std::string& deviceID, const DiscoveredPeer&)>& drop);
  void prune(double now);

  const std::map<std::string, DiscoveredPeer>& peers() const { return peers_; }
  const DiscoveredPeer* find(const std::string& deviceID) const;
  // The entries whose place is counted for `host`.
  size_t placesHeldBy(const std::string& host) const;

  // The fresh route of `routes` that a connected endpoint belongs to: same host (and port,
  // when `portMustMatch`); the latest heard wins, then the higher sequence, then list order.
  static std::optional<PeerRoute> matchInbound(const std::optional<platform::Endpoint>& endpoint,
                                               bool portMustMatch,
                                               const std::vector<PeerRoute>& routes, double now);

  std::vector<DiscoveryInterface> interfaces;  // the list last applied
  size_t maximumPeers = kMaximumPeers;
  // Set by the owner: how firmly a device keeps its entry. Unset, every device is announced.
  std::function<PeerStanding(const std::string& deviceID)> standingOf;
  // Set by the owner: a device (`deviceID`, heard from `host`) met a shortage of places;
  // `refused` when its announcement was not stored for it.
  std::function<void(const std::string& deviceID, const std::string& host, PlaceShortage shortage,
                     bool refused)>
      onShortage;

 private:
  using Hearing = std::pair<double, std::string>;  // (last hearing, device)
  using Hearings = std::set<Hearing>;

  // Frees one place at `host` for `deviceID` (new there, of standing `standing`), and one in
  // the directory when `newDevice`; false (after reporting) when none can be had.
  bool makeRoom(const std::string& deviceID, const std::string& host, PeerStanding standing,
                bool newDevice, double now);
  // The weakest entry of the whole directory that gives way to a device of `standing`, asking
  // the owner again as it goes; entries found out of date are filed anew.
  std::optional<std::string> weakestAnywhere(PeerStanding standing, double now);
  // Asks the owner again about every entry filed as a contact or kept, at most once a second.
  void recheckStrongEntries(double now);
  PeerStanding currentStanding(const std::string& deviceID) const;
  void file(const std::string& deviceID);
  void unfile(const std::string& deviceID);
  void restand(const std::string& deviceID, PeerStanding standing);
  void evict(const std::string& deviceID);

  std::map<std::string, DiscoveredPeer> peers_;  // by announced device identifier
  // (last hearing, device) of every entry by the standing it was last filed under, and by its
  // sender address, least recent first: a flood of new devices into a full directory costs a
  // logarithmic step each, not a scan of every entry. Every entry is in exactly one set of each.
  std::array<Hearings, 4> byStanding_;
  std::map<std::string, Hearings> bySource_;
  std::optional<double> strongRecheckedAt_;
};

}  // namespace velmorine::network
