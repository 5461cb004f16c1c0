#pragma once

// The runtime's memory of what discovery heard, and the rules of what a datagram may change:
// for each announced device its latest announcement and the routes (sender address, announced
// port, receiving interface) it was heard on, with freshness, presence and the route order for
// dialling; what is kept aside for checking HELLOs; and what handshakes proved. Discovery says
// where a device may be reached and what it calls itself; only a handshake says who it is, so
// no datagram undoes what one proved. Confined to the runtime's queue; times are the system
// uptime in seconds, passed in by the caller.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Velmorine/network/announced_processes.h"
#include "Velmorine/network/discovery_service.h"
#include "Velmorine/network/hello_claim.h"
#include "Velmorine/network/missed_addresses.h"
#include "Velmorine/network/process_agreement.h"
#include "Velmorine/network/process_names.h"
#include "Velmorine/network/refused_places.h"
#include "Velmorine/network/route_keys.h"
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
// How long a route's sequence holds lower ones off: long enough for the copies of one
// announcement (multicast and broadcast) and datagrams the link reordered. Later, a lower
// sequence under the same process can only mean the higher one was not that process's own (a
// forged datagram), so it no longer keeps the device's own announcements out.
inline constexpr double kSequenceHold = 1.0;
inline constexpr double kPeerPresence = 60.0;
// How often announcements that disagree with what a live session proved are reported.
inline constexpr double kDisagreementReportInterval = 1.0;

// A device's process as announced: its nonce and key fingerprint.
using AnnouncedProcess = std::pair<std::string, std::string>;

struct PeerRoute {
  PeerRoute() = default;
  PeerRoute(std::string host, uint16_t port, std::string interface, double lastSeen,
            uint64_t sequence, bool proven = false, AnnouncedProcess process = {})
      : host(std::move(host)),
        port(port),
        interface(std::move(interface)),
        lastSeen(lastSeen),
        sequence(sequence),
        proven(proven),
        process(std::move(process)) {}

  std::string host;          // the sender's dotted IPv4 address as received
  uint16_t port = 0;         // the announced TCP port
  std::string interface;     // the interface the announcement arrived on
  double lastSeen = 0;       // uptime of the last accepted hearing
  uint64_t sequence = 0;     // announcement sequence of that hearing
  bool proven = false;       // a handshake over it proved the device
  AnnouncedProcess process;  // the process whose announcement was heard on it last
  // The other keys it was announced with lately, and what responders there proved; they hold
  // for its port.
  RouteKeys keys;
  // When a dial over it last reached no device it sought (missed_addresses.h): while that counts,
  // it is dialled after the routes no dial missed and, unless something vouches for it (see
  // PeerRouteAttempt), gives its place up to a newly heard address.
  std::optional<double> missedAt;

  // Heard within the last 10 seconds: worth dialling.
  bool isFresh(double now) const { return now - lastSeen < kRouteFreshness; }
  bool missedLately(double now) const { return missedAt && now - *missedAt < kMissHold; }
  // Whether a dial over it goes on with a responder that proved the key `fingerprint`: that of
  // its process while it is fresh, or one its other keys hold (RouteKeys::seeks).
  bool seeks(const std::string& fingerprint, double now) const {
    return (isFresh(now) && process.second == fingerprint) || keys.seeks(fingerprint, now);
  }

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
  // At most 16, in the order first heard; one per sender address and interface.
  std::vector<PeerRoute> routes;
  bool contacted = false;  // set through markContacted; kept across rewrites
  // Uptime of the last accepted announcement; kept by the directory. Unlike the routes it
  // survives route clearing, so a full directory can always tell which entry was heard least
  // recently.
  double lastHeard = 0;
  // The sender address of the last accepted announcement: the one its place is counted for.
  std::string source;
  // The standing the owner gave when last asked; the directory asks again before acting on it.
  PeerStanding standing = PeerStanding::announced;
  // The process a handshake last proved; outlives its session.
  std::optional<AnnouncedProcess> provenProcess;
  // Whether the announcement's name was heard while nothing disputed the device's name, and
  // nothing has since: a name heard only while a dispute lasted (a copy's, or the device's own)
  // is not shown once the dispute is over, until heard again with nothing disputing it.
  bool nameUndisputed = true;
  // Addresses a dial lately missed that hold no route now.
  MissedAddresses missed;

  // Contacted, or heard on some route within the last 60 seconds.
  bool isPresent(double now) const;
  // Heard on some route within the last 10 seconds.
  bool hasFreshRoute(double now) const;
  // The keys announced on its routes within their freshness, each once: the process's of a
  // fresh route and the others a route heard lately (RouteKeys). Which contact of the device
  // each speaks for is the owner's to say.
  std::set<std::string> freshKeys(double now) const;
};

// What vouches for a route of a device, weakest first.
enum class RouteVouch {
  announced,  // only heard
  // Announced with the key the user's contact of the device is trusted with, or with one a
  // handshake proved at that address: copies under made-up keys carry neither.
  key,
  proven,  // a handshake over it proved the device
};

// What vouches for `route`, one of `routes` (the device's), when the device's own contact is
// trusted with the key of fingerprint `trustedKey`.
RouteVouch vouchFor(const PeerRoute& route, const std::vector<PeerRoute>& routes,
                    const std::optional<std::string>& trustedKey, double now);

// The routes of one dialling attempt, tried one after another, each host and port once: the
// fresh routes (heard within 10 seconds), those no dial missed lately first, and of those the
// ones proven, then those announced with a key that vouches for the device, then the rest; among
// equals those of the process a handshake last proved (`provenProcess`), otherwise in stored
// order. After a route, the ports it was lately announced with before a copy named another. The
// routes are the device's at each step, so that an address heard while the dial goes on, the
// device's after a move among them, is tried too.
struct PeerRouteAttempt {
  // `routes` are the device's as the attempt begins; `trustedKey` the fingerprint of the key its
  // own contact is trusted with.
  explicit PeerRouteAttempt(std::vector<PeerRoute> routes,
                            std::optional<AnnouncedProcess> provenProcess = std::nullopt,
                            std::optional<std::string> trustedKey = std::nullopt);

  // The fresh routes of `currentRoutes` (the device's routes now; when none are given, those it
  // began with) not dialled yet, in the order they are dialled. For a key proof, only those that
  // seek the key.
  std::vector<PeerRoute> untried(const std::optional<std::vector<PeerRoute>>& currentRoutes,
                                 double now) const;
  // The next route worth dialling, as `currentRoutes` has it now: the first untried one, else
  // one the dial left unanswered (`leave`), dialled once more if still fresh; nothing when none
  // is left. It is the route dialled from then on (`dialling`).
  std::optional<PeerRoute> next(const std::optional<std::vector<PeerRoute>>& currentRoutes,
                                double now);
  // The dial leaves the route it is on, unanswered, for another: unless it was already left
  // once, it is dialled again when no route is left untried.
  void leave();

  // Whether the dial goes on with a responder on the route dialled now that proved the key
  // `fingerprint`: for a key proof, the trusted key alone; otherwise any key the device was
  // lately announced with at that address and port, as the route was when dialled or as the
  // device's routes are now (`currentRoutes`), so that the device is found under whichever key
  // of its own it announced, whatever else was announced there meanwhile.
  bool seeks(const std::string& fingerprint, std::span<const PeerRoute> currentRoutes,
             double now) const;

  std::vector<PeerRoute> routes;  // the device's as the attempt began
  std::optional<AnnouncedProcess> provenProcess;
  std::optional<std::string> trustedKey;
  std::set<std::string> dialled;           // the host and port of each route dialled
  std::vector<PeerRoute> left;             // left unanswered, to dial once more
  std::optional<PeerRoute> dialling;       // the route `next` gave last
  bool dialledAgain = false;               // and it was one left before
  double dialledAt = 0;                    // when it gave it
  std::optional<core::Uuid> connectionID;  // set by the runtime
  // Set by the runtime: the dial only asks a device whose key changed to prove the key it is
  // trusted with, of this fingerprint.
  std::optional<std::string> provesKey;
};

// The name a live session vouches for: its process's agreed name, heard from its address, with
// the platform that process announced.
struct VouchedName {
  std::string fingerprint;
  std::string name;
  std::string platform;

  friend bool operator==(const VouchedName&, const VouchedName&) = default;
};

// The directory keeps its entries and the indexes over them together: every change goes through
// one of its operations, so the places each sender address holds are counted exactly.
class PeerDirectory {
 public:
  // How firmly the owner keeps a device's entry, asked whenever a place is at stake.
  using StandingOf = std::function<PeerStanding(const std::string& deviceID)>;
  // The fingerprint of the key the user's contact of the device (the one under its own
  // identifier) is trusted with, if any: asked when a route's place is at stake.
  using TrustedKeyOf = std::function<std::optional<std::string>(const std::string& deviceID)>;

  explicit PeerDirectory(StandingOf standingOf, size_t maximumPeers = kMaximumPeers,
                         TrustedKeyOf trustedKeyOf = {});

  // What hearing one announcement did, for the owner to act on.
  struct Heard {
    bool stored = false;  // the entry was written (new peer, new or refreshed route)
    // Another process or key than the entry's: it takes only the route of its own address, and
    // once a handshake proved a process of the device, goes beside that process's routes.
    bool processChanged = false;
    // It names another process or key than a live session proved, and changed nothing.
    bool disagreesWithSession = false;
    // The announcements of the process a live session proves agreed on a new name.
    bool nameAgreed = false;
    // It announced, on a route, the key a responder there proved to a dial that did not seek
    // it (`answered`): the device may be dialled again.
    bool answersDial = false;
    std::optional<PlaceShortage> shortage;  // a place had to be taken, or none was had
    std::optional<std::string> report;      // a diagnostic due now (paced)
  };
  // Records an announcement heard from `host` on `interface`.
  //
  // Routes. One sender address holds one route on an interface, its latest port, of the process
  // heard there last; the other keys announced there lately stay the route's (RouteKeys), and
  // the device's other routes stay as they were, so that copies of its announcements under
  // made-up processes and keys, from its address or another, take no route of its away. A
  // stale sequence (one heard within a second of a higher or equal one on the same route)
  // refuses silently. A new route in a full list takes the place of a route not heard within
  // its freshness, the least vouched for first (RouteVouch; one a dial lately missed before one
  // only announced), else of a fresh one vouched for less than itself: one announced with the
  // key the user's contact is trusted with, or with one a handshake proved at its address, takes
  // the place of one only announced, and one only announced that of one a dial lately missed. A
  // route proven, or announced with such a key, so never makes way for copies under keys made
  // up, and a device heard at a new address among copies from more addresses than it has places
  // finds one once dials missed them; none such refuses it.
  //
  // Places. No sender address holds more than 8 entries, whether an entry is new or was heard
  // before from another address; the directory holds at most `maximumPeers`. A device that
  // needs a place where there is none takes that of the weakest entry at its address, or in a
  // full directory that of the weakest anywhere: announced before pinned, then a contact not
  // heard within the presence window, each the least recently heard first; at its address, one
  // that a handshake proved from that address and that is still heard there goes last of its
  // standing, so made-up devices announced from a device's address cannot push it out. A device
  // the owner ranks a contact or kept may also take a contact's place that is still heard, and
  // goes over its address's cap when live sessions hold every place there; a kept entry never
  // goes. So invented devices, pinned or not, can neither keep a real device out nor hold a
  // place for ever, and the user's contacts always find one.
  //
  // Proofs. While a session proves a device's process, announcements of another process or
  // key change nothing (kept aside only for a HELLO of theirs, which is what proves a
  // restart); those of the process refresh its routes whatever their sequence, and its name
  // follows what they agree on (ProcessAgreement), heard from any address, before the proof
  // as after it. Once a handshake proved a process, another process that none proved (a
  // restart, or one a stranger made up) never takes its routes: its routes go beside them, one
  // per sender address and interface, to be dialled after them, until a handshake proves it.
  Heard hear(const VEAnnouncement& announcement, const std::string& host,
             const std::string& interface, double now);

  // What a HELLO is checked against. `against` is the announcement of the very process and key
  // it claims: the one a live session proved, the entry's, one lately heard, or one heard since
  // the HELLO began to wait. Without one it waits (`wait`), asked again until its deadline;
  // a device lately refused a place, or too many HELLOs waiting, refuse it at once.
  struct HelloCheck {
    std::optional<VEAnnouncement> against;
    bool refused = false;
    std::optional<std::string> report;  // a diagnostic due now (paced)
  };
  HelloCheck checkHello(const core::Uuid& session, const HelloClaim& claim, double now);
  // The HELLO of `session` was decided, or its session closed.
  void helloSettled(const core::Uuid& session) { processes_.settle(session); }
  // Whether the HELLO of `session` waits for an announcement of the process and key a handshake
  // last proved for the device it claims: only that device can have sent it.
  bool awaitsProvenProcess(const core::Uuid& session) const;

  // The control session `session` proved the device's process `nonce` and key `fingerprint`,
  // its other end at `remote` (whose port is the route's when `dialled`); its HELLO is
  // settled. The device is contacted, the routes to that end proven. True when a handshake had
  // proved another process of the device before: the one under way with us is gone.
  // `yieldsTo`: the proof is of a key kept apart from the device's own contact, whose key has this
  // fingerprint; announcements with that key are heard as if no session proved the device, so
  // that the holder of a key kept apart keeps none of the device's own routes from it.
  bool prove(const core::Uuid& session, const std::string& deviceID, const std::string& nonce,
             const std::string& fingerprint, const std::optional<platform::Endpoint>& remote,
             bool dialled, double now, std::optional<std::string> yieldsTo = std::nullopt);
  // The device has no live session any more: the name its session last settled on, to keep.
  std::optional<VouchedName> endProof(const std::string& deviceID, double now);
  // Networking stopped: every proof ends; the names they agreed on, by device.
  std::map<std::string, VouchedName> endProofs();
  // Whether a live session proves the device.
  bool proves(const std::string& deviceID) const;
  // The fingerprint of the key the live session that proves the device proved; none without.
  std::optional<std::string> provenKey(const std::string& deviceID) const;
  // The device's announcement with the key `fingerprint`: its entry's when it has that key, else
  // the latest heard on a fresh route of that key; none when none was.
  std::optional<VEAnnouncement> heardWith(const std::string& deviceID,
                                          const std::string& fingerprint, double now) const;
  // The name the live session of the device vouches for, to keep: none until its
  // announcements settled on one (ProcessAgreement).
  std::optional<VouchedName> vouchedName(const std::string& deviceID) const;
  // The name of the device's live session that nothing disputes now, to show at once; none
  // while its announcements conflict or none was heard from the session's address.
  std::optional<std::string> undisputedName(const std::string& deviceID, double now) const;
  // Whether the announcements of the process the device's entry names conflict now.
  bool nameDisputed(const std::string& deviceID, double now) const;
  // Whether the name `announced` carries is disputed now: by copies of its own process, or by
  // another process of the device, of a key `counts` takes, heard lately under another name.
  bool nameDisputedAmong(const VEAnnouncement& announced,
                         const std::function<bool(const std::string& fingerprint)>& counts,
                         double now) const;

  // A responder at `host` and `port`, dialled as the device, proved the key `fingerprint`,
  // which the dial did not seek: once the device announces that key there, the route seeks it
  // and `hear` says the dial may go again. Nothing changes where the route sought the key (the
  // responder was refused for another reason) or the device has no such route.
  void answered(const std::string& deviceID, const std::string& host, uint16_t port,
                const std::string& fingerprint, double now);

  // A dial of the device at `host` and `port` reached no device it sought: nothing answered in
  // time, or a listener there proved a key not announced there. Its route there, whatever it
  // announces next, is dialled after the others and gives its place up to a newly heard address,
  // for kMissHold or until a handshake proves the device there; so does the address, should it
  // hold no route now.
  void missed(const std::string& deviceID, const std::string& host, uint16_t port, double now);
  // The owner's answer of TrustedKeyOf.
  std::optional<std::string> trustedKeyOf(const std::string& deviceID) const;

  // Drops every route heard on an interface that is gone or changed its index or address.
  void updateInterfaces(const std::vector<DiscoveryInterface>& newInterfaces);

  // Networking stopped: no interfaces, routes, hearings or refusals; peers, announcements and
  // waiting HELLOs stay.
  void clearRoutes();

  // A control session to the device became ready: it stays listed while places are free.
  void markContacted(const std::string& deviceID);
  // Removes the entries `drop` picks; `prune` those no longer present at `now`, and what went
  // stale of the hearings kept for HELLOs.
  void removeIf(
      const std::function<bool(const std::string& deviceID, const DiscoveredPeer&)>& drop);
  void prune(double now);

  const std::map<std::string, DiscoveredPeer>& peers() const { return peers_; }
  const DiscoveredPeer* find(const std::string& deviceID) const;
  const std::vector<DiscoveryInterface>& interfaces() const { return interfaces_; }
  // The entries whose place is counted for `host`.
  size_t placesHeldBy(const std::string& host) const;

  // The fresh route of `routes` that a connected endpoint belongs to: same host (and port,
  // when `portMustMatch`); the latest heard wins, then the higher sequence, then list order.
  static std::optional<PeerRoute> matchInbound(const std::optional<platform::Endpoint>& endpoint,
                                               bool portMustMatch,
                                               const std::vector<PeerRoute>& routes, double now);

 private:
  using Hearing = std::pair<double, std::string>;  // (last hearing, device)
  using Hearings = std::set<Hearing>;

  // What a live session proved of a device.
  struct Proof {
    std::string nonce;
    std::string fingerprint;
    std::string host;          // the session's other end
    VEAnnouncement announced;  // the announcement its HELLO was checked against
    ProcessAgreement names;
    // The fingerprint whose announcements it does not hold off (`prove`).
    std::optional<std::string> yieldsTo;
  };

  // Writes the route of a hearing into the entry's routes: the route written, or none when
  // refused (stale or no room). `trustedKey` as TrustedKeyOf answers for the entry, asked when
  // the routes are full.
  static PeerRoute* admitRoute(DiscoveredPeer& entry, const PeerRoute& heard, bool holdStale,
                               const std::optional<std::string>& trustedKey, double now);
  // Frees one place at `host` for a device (new there, of standing `standing`), and one in
  // the directory when `newDevice`; false when none can be had. Says what it met in `heard`.
  bool makeRoom(const std::string& host, PeerStanding standing, bool newDevice, double now,
                Heard& heard);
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
  // What `hear` does, but for following the entry's name.
  Heard hearAnnouncement(const VEAnnouncement& announcement, const std::string& host,
                         const std::string& interface, double now);
  // After a hearing of the device (`stored` when its entry was written): whether its entry's
  // name was heard with nothing disputing it.
  void followName(const std::string& deviceID, bool stored, double now);
  // Whether anything heard lately disputes the device's name, its proven process's included.
  bool disputedAnywhere(const std::string& deviceID, double now) const;
  // Keeps a hearing for HELLO checks and, for a process no session proves, for its name.
  void noteHearing(const VEAnnouncement& announcement, const std::string& host, bool kept,
                   double now);

  StandingOf standingOf_;
  size_t maximumPeers_;
  TrustedKeyOf trustedKeyOf_;
  std::vector<DiscoveryInterface> interfaces_;   // the list last applied
  std::map<std::string, DiscoveredPeer> peers_;  // by announced device identifier
  // (last hearing, device) of every entry by the standing it was last filed under, and by its
  // sender address, least recent first: a flood of new devices into a full directory costs a
  // logarithmic step each, not a scan of every entry. Every entry is in exactly one set of each.
  std::array<Hearings, 4> byStanding_;
  std::map<std::string, Hearings> bySource_;
  std::optional<double> strongRecheckedAt_;
  AnnouncedProcesses processes_;
  // What the announcements of each kept device's unproven processes told of their names.
  ProcessNames names_;
  RefusedPlaces refused_;
  // By device, while a live session proves it; as many as the owner's sessions.
  std::map<std::string, Proof> proofs_;
};

}  // namespace velmorine::network
