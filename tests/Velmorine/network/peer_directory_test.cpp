#include "Velmorine/network/peer_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Velmorine/network/network_status.h"
#include "Velmorine/network/secure_connection_failure.h"
#include "platform/net/endpoint.h"

namespace velmorine::network {
namespace {

const std::string kNonceA(64, 'a');
const std::string kNonceB(64, 'b');
const std::string kKeyA(64, 'c');
const std::string kKeyB(64, 'd');

std::string device(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

VEAnnouncement announcement(int n, uint64_t sequence, const std::string& nonce = kNonceA,
                            const std::string& key = kKeyA, uint16_t port = 40000) {
  protocol::DiscoveryAnnouncement record;
  record.wire_major = 2;
  record.device_id = *core::Uuid::parse(device(n));
  record.display_name_utf8 = "peer " + std::to_string(n);
  record.tcp_port = port;
  record.secure_channel = "velsecure-v1";
  record.public_key_fingerprint = key;
  record.process_nonce = nonce;
  record.sequence = sequence;
  record.platform = protocol::kPlatformLinux;
  return VEAnnouncement(record);
}

class PeerDirectoryTest : public ::testing::Test {
 protected:
  struct Shortage {
    PlaceShortage shortage;
    bool refused;
    friend bool operator==(const Shortage&, const Shortage&) = default;
  };

  // A directory that asks `standingOf` as the test sets it (every device announced unset), and
  // takes every device to be trusted with `trustedKey`.
  PeerDirectory make(size_t maximum = kMaximumPeers) {
    return PeerDirectory(
        [this](const std::string& id) {
          return standingOf ? standingOf(id) : PeerStanding::announced;
        },
        maximum, [this](const std::string&) { return trustedKey; });
  }
  // Records an announcement; counts those stored and notes the shortages met. True when the
  // process changed.
  bool hear(const VEAnnouncement& a, const std::string& host, const std::string& interface,
            double now) {
    const auto heard = directory_.hear(a, host, interface, now);
    if (heard.stored) ++stored_;
    if (heard.shortage) shortages_.push_back({*heard.shortage, !heard.stored});
    return heard.processChanged;
  }
  const DiscoveredPeer& peer(int n) { return directory_.peers().at(device(n)); }

  std::function<PeerStanding(const std::string&)> standingOf;
  std::optional<std::string> trustedKey;
  PeerDirectory directory_ = make();
  int stored_ = 0;
  std::vector<Shortage> shortages_;
};

TEST_F(PeerDirectoryTest, FirstHearingStoresPeerAndRoute) {
  EXPECT_FALSE(hear(announcement(1, 5), "10.0.0.2", "eth0", 100.0));
  EXPECT_EQ(stored_, 1);
  EXPECT_EQ(peer(1).announcement, announcement(1, 5));
  EXPECT_EQ(
      peer(1).routes,
      (std::vector<PeerRoute>{{"10.0.0.2", 40000, "eth0", 100.0, 5, false, {kNonceA, kKeyA}}}));
  EXPECT_FALSE(peer(1).contacted);
}

TEST_F(PeerDirectoryTest, StaleOrEqualSequenceOnARouteChangesNothing) {
  hear(announcement(1, 5), "10.0.0.2", "eth0", 100.0);
  for (uint64_t sequence : {5u, 4u}) {
    EXPECT_FALSE(hear(announcement(1, sequence), "10.0.0.2", "eth0", 100.5));
  }
  EXPECT_EQ(stored_, 1);
  EXPECT_EQ(peer(1).routes[0].lastSeen, 100.0);
}

// A forged datagram from the device's own address, under its process, with a sequence far
// ahead: the device's own announcements, lower, are held off only for a moment, so they are
// not refused from then on (and the device does not go offline while it announces).
TEST_F(PeerDirectoryTest, AHigherSequenceHoldsLowerOnesOffOnlyForAMoment) {
  struct Case {
    const char* label;
    double heardAfter;  // seconds after the forged datagram
    bool taken;
  };
  const std::vector<Case> cases = {
      {"a copy of the same moment", 0.0, false},
      {"just within the hold", kSequenceHold - 0.01, false},
      {"once the hold is over", kSequenceHold, true},
      {"the device's next announcement", 3.0, true},
  };
  for (const auto& c : cases) {
    directory_ = make();
    stored_ = 0;
    hear(announcement(1, 5), "10.0.0.2", "eth0", 100.0);
    hear(announcement(1, 1000), "10.0.0.2", "eth0", 101.0);
    EXPECT_FALSE(hear(announcement(1, 6), "10.0.0.2", "eth0", 101.0 + c.heardAfter)) << c.label;
    EXPECT_EQ(stored_, c.taken ? 3 : 2) << c.label;
    EXPECT_EQ(peer(1).routes.size(), 1u) << c.label;
    EXPECT_EQ(peer(1).routes[0].sequence, c.taken ? 6u : 1000u) << c.label;
    EXPECT_EQ(peer(1).announcement.sequence(), c.taken ? 6u : 1000u) << c.label;
    if (c.taken) {
      // Its stream goes on from there.
      EXPECT_FALSE(hear(announcement(1, 7), "10.0.0.2", "eth0", 104.5)) << c.label;
      EXPECT_EQ(peer(1).routes[0].sequence, 7u) << c.label;
    }
  }
}

TEST_F(PeerDirectoryTest, HigherSequenceRefreshesTheRouteInPlace) {
  hear(announcement(1, 5), "10.0.0.2", "eth0", 100.0);
  hear(announcement(1, 5), "10.0.1.2", "wlan0", 100.5);
  directory_.markContacted(device(1));
  EXPECT_FALSE(hear(announcement(1, 6), "10.0.0.2", "eth0", 103.0));
  ASSERT_EQ(peer(1).routes.size(), 2u);
  EXPECT_EQ(peer(1).routes[0],
            (PeerRoute{"10.0.0.2", 40000, "eth0", 103.0, 6, false, {kNonceA, kKeyA}}));
  EXPECT_EQ(peer(1).routes[1].lastSeen, 100.5);  // the other interface's route is untouched
  EXPECT_TRUE(peer(1).contacted);
  EXPECT_EQ(peer(1).announcement.sequence(), 6u);
}

// Another process or key heard from one of the device's addresses takes that address's route,
// its key set aside there; the device's routes from its other addresses stay as they were.
TEST_F(PeerDirectoryTest, NewProcessOrNewKeyTakesOnlyTheRouteOfItsAddress) {
  struct Case {
    std::string label;
    std::string nonce;
    std::string key;
    bool changed;
  };
  const std::vector<Case> cases = {
      {"new nonce", kNonceB, kKeyA, true},
      {"new nonce and key", kNonceB, kKeyB, true},
      {"same nonce, new key", kNonceA, kKeyB, true},
      {"same process", kNonceA, kKeyA, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PeerDirectory directory(nullptr);
    directory.hear(announcement(1, 50), "10.0.0.2", "eth0", 100.0);
    directory.hear(announcement(1, 50), "10.0.1.2", "wlan0", 100.0);
    // A restarted process counts from 1 again: lower than what is stored, and not held off.
    const auto heard =
        directory.hear(announcement(1, 1, c.nonce, c.key), "10.0.0.2", "eth0", 100.5);
    EXPECT_EQ(heard.processChanged, c.changed);
    EXPECT_EQ(heard.stored, c.changed) << "the same process's lower sequence is held off";
    const auto& routes = directory.peers().at(device(1)).routes;
    ASSERT_EQ(routes.size(), 2u);
    EXPECT_EQ(routes[0].process, (AnnouncedProcess{c.nonce, c.key}));
    EXPECT_EQ(routes[0].sequence, c.changed ? 1u : 50u);
    EXPECT_TRUE(routes[0].seeks(kKeyA, 105.0)) << "the earlier key stays the route's";
    EXPECT_EQ(routes[0].seeks(kKeyB, 105.0), c.key == kKeyB);
    EXPECT_EQ(routes[1],
              (PeerRoute{"10.0.1.2", 40000, "wlan0", 100.0, 50, false, {kNonceA, kKeyA}}));
    EXPECT_EQ(directory.peers().at(device(1)).announcement.nonce(), c.nonce);
  }
}

// A sender address of its own for device n.
std::string hostOf(int n) {
  return "10.1." + std::to_string(n / 256 % 256) + "." + std::to_string(n % 256);
}

// A full directory: device n heard at 100 + n from an address of its own, then device 1 heard
// again at 1000, so device 1 was stored first but device 2 is the least recently heard.
class FullPeerDirectoryTest : public PeerDirectoryTest {
 protected:
  void fill() {
    standingOf = nullptr;
    directory_ = make(512);
    for (int n = 1; n <= 512; ++n) hear(announcement(n, 1), hostOf(n), "eth0", 100.0 + n);
    hear(announcement(1, 2), hostOf(1), "eth0", 1000.0);
    stored_ = 0;
  }
  void protect(const std::set<int>& devices) {
    standingOf = [devices](const std::string& id) {
      const bool kept =
          std::any_of(devices.begin(), devices.end(), [&](int n) { return device(n) == id; });
      return kept ? PeerStanding::kept : PeerStanding::announced;
    };
  }
};

TEST_F(FullPeerDirectoryTest, NewDeviceReplacesTheLeastRecentlyHeardUnprotectedEntry) {
  struct Case {
    std::string label;
    std::optional<std::set<int>> protectedDevices;  // nothing: no predicate installed
    std::function<void(PeerDirectory&)> before;
    std::optional<int> replaced;  // nothing: the new device is refused
  };
  std::set<int> everyone;
  for (int n = 1; n <= 512; ++n) everyone.insert(n);
  const std::vector<Case> cases = {
      {"no predicate: the least recently heard, not the first stored", std::nullopt, nullptr, 2},
      {"nothing protected", std::set<int>{}, nullptr, 2},
      {"trusted or in session entries are passed over", std::set<int>{2, 3}, nullptr, 4},
      {"a refused stale announcement is no hearing", std::set<int>{},
       [](PeerDirectory& d) { d.hear(announcement(2, 1), hostOf(2), "eth0", 102.5); }, 2},
      {"cleared routes keep the last hearing", std::set<int>{},
       [](PeerDirectory& d) { d.clearRoutes(); }, 2},
      {"an entry the owner pruned is passed over", std::set<int>{},
       [](PeerDirectory& d) {
         d.removeIf([](const std::string& id, const auto&) { return id == device(2); });
         d.hear(announcement(600, 1), "10.0.0.2", "eth0", 1500.0);
       },
       3},
      {"every entry protected: refused", everyone, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fill();
    if (c.protectedDevices) protect(*c.protectedDevices);
    if (c.before) c.before(directory_);
    ASSERT_EQ(directory_.peers().size(), 512u);
    const int stored_before = stored_;

    EXPECT_FALSE(hear(announcement(513, 1), "10.0.0.3", "eth0", 2000.0));
    EXPECT_EQ(directory_.peers().size(), 512u);
    if (c.replaced) {
      EXPECT_EQ(stored_, stored_before + 1);
      EXPECT_TRUE(directory_.peers().contains(device(513)));
      EXPECT_FALSE(directory_.peers().contains(device(*c.replaced)));
      EXPECT_EQ(peer(513).routes,
                (std::vector<PeerRoute>{
                    {"10.0.0.3", 40000, "eth0", 2000.0, 1, false, {kNonceA, kKeyA}}}));
    } else {
      EXPECT_EQ(stored_, stored_before);
      EXPECT_FALSE(directory_.peers().contains(device(513)));
      EXPECT_TRUE(directory_.peers().contains(device(2)));
    }
    // Known devices are refreshed either way.
    EXPECT_FALSE(hear(announcement(7, 2), "10.0.0.2", "eth0", 2001.0));
    EXPECT_EQ(peer(7).lastHeard, 2001.0);
  }
}

// The owner prunes most entries again and again while new devices fill the places: the
// replacement still finds the least recently heard one.
TEST_F(FullPeerDirectoryTest, OwnerPrunesLeaveTheReplacementRight) {
  fill();
  double now = 2000.0;
  int next = 1000;
  for (int round = 0; round < 8; ++round) {
    directory_.removeIf([](const std::string& id, const auto&) { return id != device(1); });
    while (directory_.peers().size() < 512) {
      hear(announcement(next, 1), hostOf(next), "eth0", now);
      ++next;
      now += 1.0;
    }
  }
  hear(announcement(1, 3), hostOf(1), "eth0", now);
  const int oldest = next - 511;
  EXPECT_TRUE(directory_.peers().contains(device(oldest)));
  hear(announcement(next, 1), hostOf(next), "eth0", now + 1.0);
  EXPECT_EQ(directory_.peers().size(), 512u);
  EXPECT_FALSE(directory_.peers().contains(device(oldest)));
  EXPECT_TRUE(directory_.peers().contains(device(oldest + 1)));
  EXPECT_TRUE(directory_.peers().contains(device(1)));
}

// 512 forged announcements from invented devices, and a flood that goes on from one address:
// a real device still gets in, and once protected it stays whatever else is announced.
TEST_F(FullPeerDirectoryTest, ForgedFloodNeitherKeepsOutNorPushesOutARealDevice) {
  fill();
  constexpr int kReal = 100000;
  protect({kReal});
  hear(announcement(kReal, 1), "10.0.0.9", "eth0", 2000.0);
  ASSERT_TRUE(directory_.peers().contains(device(kReal)));
  for (int n = 1000; n < 1000 + 2 * 512; ++n) {
    hear(announcement(n, 1), "10.0.0.66", "eth0", 2000.0 + n);
  }
  EXPECT_EQ(directory_.peers().size(), 512u);
  EXPECT_TRUE(directory_.peers().contains(device(kReal)));
  EXPECT_TRUE(directory_.peers().contains(device(1000 + 2 * 512 - 1)));
}

// A small directory whose entries the test lays out: who is heard from where and when, and
// how firmly each is held.
class PlacesTest : public PeerDirectoryTest {
 protected:
  struct Entry {
    int n;
    std::string host;
    double heard;
    PeerStanding standing;
  };
  void lay(size_t maximum, const std::vector<Entry>& entries) {
    directory_ = make(maximum);
    standings_.clear();
    shortages_.clear();
    standingOf = [this](const std::string& id) {
      const auto found = standings_.find(id);
      return found == standings_.end() ? PeerStanding::announced : found->second;
    };
    for (const auto& entry : entries) {
      standings_[device(entry.n)] = entry.standing;
      hear(announcement(entry.n, 1), entry.host, "eth0", entry.heard);
    }
    ASSERT_EQ(directory_.peers().size(), entries.size());
  }

  static constexpr int kNewcomer = 999;
  std::map<std::string, PeerStanding> standings_;
};

TEST_F(PlacesTest, ANewDeviceTakesTheWeakestPlaceOfItsAddressOrOfTheDirectory) {
  using enum PeerStanding;
  const std::string a = "10.0.0.2";
  const std::string b = "10.0.0.3";
  auto fromA = [&](PeerStanding standing) {
    std::vector<Entry> entries;
    for (int n = 1; n <= 8; ++n) entries.push_back({n, a, 100.0 + n, standing});
    return entries;
  };
  struct Case {
    std::string label;
    size_t maximum = 512;
    std::vector<Entry> entries;
    std::map<int, PeerStanding> since = {};  // standings changed after the entries were heard
    std::function<void(PeerDirectory&)> before = nullptr;
    std::string newcomerHost;
    std::optional<int> replaced = std::nullopt;  // nothing: no place taken (stored, or refused)
    bool stored = true;
    std::vector<Shortage> reported = {};
  };
  std::vector<Entry> mixedA = fromA(pinned);
  mixedA[5].standing = announced;  // device 6
  mixedA[0].standing = kept;       // device 1, the least recently heard
  std::vector<Entry> fullOfA = fromA(pinned);
  fullOfA.push_back({9, b, 50.0, announced});
  // Four entries from addresses of their own, heard at 100, 50, 10 and 5.
  auto four = [](PeerStanding s1, PeerStanding s2, PeerStanding s3, PeerStanding s4) {
    return std::vector<Entry>{{1, "10.0.1.1", 100, s1},
                              {2, "10.0.1.2", 50, s2},
                              {3, "10.0.1.3", 10, s3},
                              {4, "10.0.1.4", 5, s4}};
  };
  // The eight of A heard again at 950 + n, the least recently heard first; those of `proven`
  // proved in a handshake from `from` beforehand.
  auto reheardProven = [&](std::set<int> proven, std::string from) {
    return [proven, from, a](PeerDirectory& d) {
      for (int n = 1; n <= 8; ++n) {
        if (proven.contains(n)) {
          d.prove(core::Uuid::random(), device(n), kNonceA, kKeyA,
                  platform::Endpoint{asio::ip::make_address(from), 50123}, false, 900.0);
        }
        d.hear(announcement(n, 2), a, "eth0", 950.0 + n);
      }
    };
  };
  const Shortage directoryTaken{PlaceShortage::directory, false};
  const Shortage directoryRefused{PlaceShortage::directory, true};
  const Shortage addressTaken{PlaceShortage::address, false};
  const Shortage addressRefused{PlaceShortage::address, true};
  const std::vector<Case> cases = {
      {.label = "announced goes before pinned, however recently heard",
       .maximum = 4,
       .entries = four(pinned, announced, pinned, kept),
       .newcomerHost = b,
       .replaced = 2,
       .reported = {directoryTaken}},
      {.label = "pinned next, the least recently heard",
       .maximum = 4,
       .entries = four(pinned, pinned, kept, kept),
       .newcomerHost = b,
       .replaced = 2,
       .reported = {directoryTaken}},
      {.label = "kept never goes: refused",
       .maximum = 4,
       .entries = four(kept, kept, kept, kept),
       .newcomerHost = b,
       .stored = false,
       .reported = {directoryRefused}},
      {.label = "a kept entry whose session ended since it was heard may go",
       .maximum = 4,
       .entries = four(kept, kept, kept, kept),
       .since = {{2, pinned}},
       .newcomerHost = b,
       .replaced = 2,
       .reported = {directoryTaken}},
      {.label = "an announced entry verified since it was heard stays",
       .maximum = 4,
       .entries = four(announced, announced, announced, announced),
       .since = {{4, kept}, {3, kept}},
       .newcomerHost = b,
       .replaced = 2,
       .reported = {directoryTaken}},
      {.label = "an address's ninth device takes its own weakest place, though there is room",
       .entries = mixedA,
       .newcomerHost = a,
       .replaced = 6,
       .reported = {addressTaken}},
      {.label = "a device that proved itself from its address goes after those proven elsewhere",
       .entries = fromA(pinned),
       .before = reheardProven({1}, a),
       .newcomerHost = a,
       .replaced = 2,
       .reported = {addressTaken}},
      {.label = "a device proven from another address holds no place ahead",
       .entries = fromA(pinned),
       .before = reheardProven({1}, b),
       .newcomerHost = a,
       .replaced = 1,
       .reported = {addressTaken}},
      {.label = "among devices all proven from the address the least recently heard goes",
       .entries = fromA(pinned),
       .before = reheardProven({1, 2, 3, 4, 5, 6, 7, 8}, a),
       .newcomerHost = a,
       .replaced = 1,
       .reported = {addressTaken}},
      {.label = "a device proven from its address but no longer heard there goes as any other",
       .entries = fromA(pinned),
       .before =
           [&](PeerDirectory& d) {
             d.prove(core::Uuid::random(), device(1), kNonceA, kKeyA,
                     platform::Endpoint{asio::ip::make_address(a), 50123}, false, 101.0);
             for (int n = 2; n <= 8; ++n) d.hear(announcement(n, 2), a, "eth0", 950.0 + n);
           },
       .newcomerHost = a,
       .replaced = 1,
       .reported = {addressTaken}},
      {.label = "an address whose eight places are kept is refused, though there is room",
       .entries = fromA(kept),
       .newcomerHost = a,
       .stored = false,
       .reported = {addressRefused}},
      {.label = "another address is not held back by a full one",
       .entries = fromA(kept),
       .newcomerHost = b},
      {.label = "a full address in a full directory gives up its own place, not another's",
       .maximum = 9,
       .entries = fullOfA,
       .newcomerHost = a,
       .replaced = 1,
       .reported = {addressTaken}},
      {.label = "a device heard since from elsewhere no longer holds its old address's place",
       .entries = fromA(pinned),
       .before = [&](PeerDirectory& d) { d.hear(announcement(3, 2), b, "eth0", 300.0); },
       .newcomerHost = a},
      {.label = "an entry the owner pruned holds no place",
       .entries = fromA(kept),
       .before =
           [](PeerDirectory& d) {
             d.removeIf([](const std::string& id, const auto&) { return id == device(4); });
           },
       .newcomerHost = a},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    lay(c.maximum, c.entries);
    for (const auto& [n, standing] : c.since) standings_[device(n)] = standing;
    if (c.before) c.before(directory_);
    const auto before = directory_.peers();

    hear(announcement(kNewcomer, 1), c.newcomerHost, "eth0", 1000.0);
    EXPECT_EQ(directory_.peers().contains(device(kNewcomer)), c.stored);
    EXPECT_EQ(shortages_, c.reported);
    for (const auto& [id, entry] : before) {
      EXPECT_EQ(directory_.peers().contains(id), !c.replaced || id != device(*c.replaced)) << id;
    }
    EXPECT_LE(directory_.peers().size(), c.maximum);
  }
}

// Many invented identities, each pinned, announced from one address: they hold eight places,
// so a device never seen and one the user kept still get in and keep theirs.
TEST_F(PlacesTest, APinnedFloodFromOneAddressHoldsOnlyItsOwnPlaces) {
  lay(512, {});
  const std::string hostile = "10.0.0.66";
  for (int n = 1; n <= 1000; ++n) standings_[device(n)] = PeerStanding::pinned;
  standings_[device(5001)] = PeerStanding::kept;
  double now = 100.0;
  for (int round = 0; round < 2; ++round) {
    for (int n = 1; n <= 1000; ++n) hear(announcement(n, 1 + round), hostile, "eth0", now++);
    if (round == 0) {
      hear(announcement(5000, 1), "10.0.0.7", "eth0", now++);
      hear(announcement(5001, 1), "10.0.0.8", "eth0", now++);
    }
  }
  EXPECT_EQ(directory_.peers().size(), 10u);
  EXPECT_TRUE(directory_.peers().contains(device(5000)));
  EXPECT_TRUE(directory_.peers().contains(device(5001)));
  for (int n = 993; n <= 1000; ++n) EXPECT_TRUE(directory_.peers().contains(device(n))) << n;
  EXPECT_FALSE(shortages_.empty());
}

// Every place kept: a flood of new devices asks each kept entry again once a second, not once a
// datagram, and a place that lapsed opens within that second.
TEST_F(PlacesTest, AFullDirectoryOfKeptEntriesIsAskedAgainOnceASecond) {
  using enum PeerStanding;
  std::vector<Entry> entries;
  for (int n = 1; n <= 64; ++n) entries.push_back({n, hostOf(n), 100.0 + n, kept});
  lay(64, entries);
  size_t asked = 0;  // about the entries held; a newcomer is asked about itself once
  standingOf = [this, &asked](const std::string& id) {
    if (directory_.find(id) != nullptr) ++asked;
    return standings_.at(id);
  };
  auto newcomer = [&](int n, double now) {
    standings_[device(n)] = announced;
    hear(announcement(n, 1), hostOf(n), "eth0", now);
    return directory_.peers().contains(device(n));
  };

  EXPECT_FALSE(newcomer(1000, 1000.0));
  EXPECT_EQ(asked, 64u);
  for (int n = 1001; n <= 1500; ++n) EXPECT_FALSE(newcomer(n, 1000.0 + (n - 1000) * 0.001));
  EXPECT_EQ(asked, 64u) << "the flood within the second asks nobody";

  standings_[device(7)] = pinned;  // its session ended
  EXPECT_FALSE(newcomer(2000, 1000.9));
  EXPECT_TRUE(newcomer(2001, 1001.0));
  EXPECT_FALSE(directory_.peers().contains(device(7)));
  EXPECT_EQ(directory_.peers().size(), 64u);
}

// Where the user's contacts stand: one still heard holds its place against a stranger, one away
// gives it up after every stranger's; a device the user knows takes any place but a kept one.
// And a place found while the owner is asked again is used at once.
TEST_F(PlacesTest, TheUsersContactsGetAPlaceAndHoldItWhileHeard) {
  using enum PeerStanding;
  const std::string a = "10.0.0.2";
  // Four entries from addresses of their own, heard at 100, 95, 90 and 85.
  auto four = [](PeerStanding s1, PeerStanding s2, PeerStanding s3, PeerStanding s4) {
    return std::vector<Entry>{{1, "10.0.1.1", 100, s1},
                              {2, "10.0.1.2", 95, s2},
                              {3, "10.0.1.3", 90, s3},
                              {4, "10.0.1.4", 85, s4}};
  };
  auto fromA = [&](PeerStanding standing) {
    std::vector<Entry> entries;
    for (int n = 1; n <= 8; ++n) entries.push_back({n, a, 100.0 + n, standing});
    return entries;
  };
  struct Case {
    std::string label;
    size_t maximum = 4;
    std::vector<Entry> entries;
    PeerStanding newcomer = announced;
    std::string newcomerHost = "10.0.0.9";
    double now;
    std::map<int, PeerStanding> since = {};
    std::function<void()> before = nullptr;
    std::optional<int> replaced = std::nullopt;  // nothing: refused, unless over the cap
    std::vector<Shortage> reported = {};
    bool overCap = false;  // stored with no place taken, beyond its address's eight
  };
  auto fullOfAAndAnother = [&] {
    auto entries = fromA(kept);
    entries.push_back({9, "10.0.0.3", 50.0, contact});
    return entries;
  };
  const Shortage directoryTaken{PlaceShortage::directory, false};
  const Shortage directoryRefused{PlaceShortage::directory, true};
  const Shortage addressTaken{PlaceShortage::address, false};
  const Shortage addressRefused{PlaceShortage::address, true};
  const std::vector<Case> cases = {
      {.label = "contacts heard within the presence window hold their places",
       .entries = four(contact, contact, contact, contact),
       .now = 144.9,
       .reported = {directoryRefused}},
      {.label = "a contact away for the presence window gives its place to a stranger",
       .entries = four(contact, contact, contact, contact),
       .now = 145.0,
       .replaced = 4,
       .reported = {directoryTaken}},
      {.label = "an away contact goes only after every announced and pinned entry",
       .entries = four(pinned, contact, contact, kept),
       .now = 1000,
       .replaced = 1,
       .reported = {directoryTaken}},
      {.label = "a contact takes the place of the contact least recently heard",
       .entries = four(contact, contact, contact, contact),
       .newcomer = contact,
       .now = 120,
       .replaced = 4,
       .reported = {directoryTaken}},
      {.label = "a device in session takes a contact's place, never a kept one",
       .entries = four(kept, contact, kept, kept),
       .newcomer = kept,
       .now = 120,
       .replaced = 2,
       .reported = {directoryTaken}},
      {.label = "nobody takes a kept place",
       .entries = four(kept, kept, kept, kept),
       .newcomer = contact,
       .now = 120,
       .reported = {directoryRefused}},
      {.label = "a contact gets a place at an address its eight still heard contacts hold",
       .maximum = 512,
       .entries = fromA(contact),
       .newcomer = contact,
       .newcomerHost = a,
       .now = 120,
       .replaced = 1,
       .reported = {addressTaken}},
      {.label = "a stranger gets none there",
       .maximum = 512,
       .entries = fromA(contact),
       .newcomerHost = a,
       .now = 120,
       .reported = {addressRefused}},
      {.label = "a stranger gets the place of an address's contact once it is away",
       .maximum = 512,
       .entries = fromA(contact),
       .newcomerHost = a,
       .now = 161.5,
       .replaced = 1,
       .reported = {addressTaken}},
      {.label = "an address's eight sessions stay, and a contact gets a place over the cap",
       .maximum = 512,
       .entries = fromA(kept),
       .newcomer = contact,
       .newcomerHost = a,
       .now = 120,
       .overCap = true},
      {.label = "over the cap, in a full directory, it takes the weakest place anywhere",
       .maximum = 9,
       .entries = fullOfAAndAnother(),
       .newcomer = contact,
       .newcomerHost = a,
       .now = 120,
       .replaced = 9,
       .reported = {directoryTaken}},
      {.label = "a trust forgotten since the entry was filed pinned frees its place in the same "
                "second the kept entries were asked again",
       .entries = four(kept, kept, kept, kept),
       .now = 1000.5,
       .before =
           [this] {
             // Refused: the kept entries were just asked again.
             hear(announcement(500, 1), "10.0.0.5", "eth0", 1000.0);
             standings_[device(4)] = pinned;  // its session ended, and it announced
             hear(announcement(4, 2), "10.0.1.4", "eth0", 1000.2);
             standings_[device(4)] = announced;  // and its trust was forgotten
           },
       .replaced = 4,
       .reported = {directoryTaken}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    lay(c.maximum, c.entries);
    for (const auto& [n, standing] : c.since) standings_[device(n)] = standing;
    if (c.before) c.before();
    shortages_.clear();
    const auto before = directory_.peers();
    standings_[device(kNewcomer)] = c.newcomer;

    hear(announcement(kNewcomer, 1), c.newcomerHost, "eth0", c.now);
    EXPECT_EQ(directory_.find(device(kNewcomer)) != nullptr, c.replaced || c.overCap);
    EXPECT_EQ(shortages_, c.reported);
    for (const auto& [id, entry] : before) {
      EXPECT_EQ(directory_.find(id) != nullptr, !c.replaced || id != device(*c.replaced)) << id;
    }
  }
}

// An entry heard from another address moves its place there: the address's cap holds for it as
// for a new device, and a refused move leaves the entry as it was.
TEST_F(PlacesTest, AnEntryMovingToAFullAddressNeedsAPlaceThere) {
  using enum PeerStanding;
  const std::string a = "10.0.0.2";
  const std::string b = "10.0.0.3";
  constexpr int kMover = 9;
  auto fromA = [&](PeerStanding standing, PeerStanding mover) {
    std::vector<Entry> entries;
    for (int n = 1; n <= 8; ++n) entries.push_back({n, a, 100.0 + n, standing});
    entries.push_back({kMover, b, 100.0, mover});
    return entries;
  };
  struct Case {
    std::string label;
    std::vector<Entry> entries;
    std::function<void()> before = nullptr;
    std::optional<int> replaced = std::nullopt;  // nothing: the move is refused
    std::vector<Shortage> reported;
  };
  const std::vector<Case> cases = {
      {.label = "it takes the weakest place of the address it moves to",
       .entries = fromA(pinned, announced),
       .replaced = 1,
       .reported = {{PlaceShortage::address, false}}},
      {.label = "a stranger finds no place among still heard contacts, and stays where it was",
       .entries = fromA(contact, announced),
       .reported = {{PlaceShortage::address, true}}},
      {.label = "the user's contact does",
       .entries = fromA(contact, contact),
       .replaced = 1,
       .reported = {{PlaceShortage::address, false}}},
      {.label = "an announcement refused for a full route list takes no place",
       .entries = fromA(pinned, announced),
       .before =
           [this] {
             for (int i = 0; i < 15; ++i) {
               hear(announcement(kMover, 2), "10.0.2." + std::to_string(i), "eth0", 115.0);
             }
             hear(announcement(kMover, 3), "10.0.0.3", "eth0", 116.0);  // back at b
           },
       .reported = {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    lay(512, c.entries);
    if (c.before) c.before();
    shortages_.clear();
    const auto before = directory_.peers();

    hear(announcement(kMover, 9), a, "eth0", 120.0);
    EXPECT_EQ(shortages_, c.reported);
    EXPECT_LE(directory_.placesHeldBy(a), kMaximumPeersPerAddress);
    const auto* mover = directory_.find(device(kMover));
    ASSERT_NE(mover, nullptr);
    if (c.replaced) {
      EXPECT_EQ(mover->source, a);
      EXPECT_EQ(mover->lastHeard, 120.0);
      EXPECT_EQ(directory_.placesHeldBy(b), 0u);
    } else {
      EXPECT_EQ(mover->source, b);
      EXPECT_EQ(mover->routes, before.at(device(kMover)).routes);
      EXPECT_EQ(directory_.placesHeldBy(b), 1u);
    }
    for (const auto& [id, entry] : before) {
      EXPECT_EQ(directory_.find(id) != nullptr, !c.replaced || id != device(*c.replaced)) << id;
    }
  }
}

// Hundreds of identities admitted from one address and then announced from another: neither
// address holds more than its eight places, so a new device from either costs a few lookups,
// not one of every entry.
TEST_F(PlacesTest, IdentitiesMovedBetweenTwoAddressesHoldEightPlacesAtEach) {
  lay(512, {});
  const std::string admitting = "10.0.0.2";
  const std::string moving = "10.0.0.3";
  double now = 100.0;
  for (int n = 1; n <= 600; ++n) {
    standings_[device(n)] = PeerStanding::pinned;
    hear(announcement(n, 1), admitting, "eth0", now);
    hear(announcement(n, 2), moving, "eth0", now + 0.5);
    now += 1.0;
  }
  EXPECT_EQ(directory_.placesHeldBy(admitting), 0u);
  EXPECT_EQ(directory_.placesHeldBy(moving), kMaximumPeersPerAddress);
  EXPECT_EQ(directory_.peers().size(), kMaximumPeersPerAddress);

  size_t asked = 0;
  standingOf = [&](const std::string& id) {
    ++asked;
    return standings_.contains(id) ? standings_.at(id) : PeerStanding::announced;
  };
  hear(announcement(kNewcomer, 1), moving, "eth0", now);
  EXPECT_NE(directory_.find(device(kNewcomer)), nullptr);
  EXPECT_LE(asked, kMaximumPeersPerAddress + 1);
}

// Sixteen routes heard lately hold their places whatever is announced from a seventeenth
// address, another process or key included: nobody empties a device's routes by announcing.
TEST_F(PeerDirectoryTest, SeventeenthRouteIsRefusedWhileTheOthersAreFresh) {
  for (int i = 0; i < 16; ++i) {
    hear(announcement(1, 1), "10.0.0." + std::to_string(i + 2), "eth0", 100.0);
  }
  EXPECT_FALSE(hear(announcement(1, 2), "10.0.1.99", "eth0", 101.0));
  EXPECT_FALSE(hear(announcement(1, 1, kNonceB, kKeyB), "10.0.1.99", "eth0", 102.0));
  EXPECT_EQ(stored_, 16);
  EXPECT_EQ(peer(1).routes.size(), 16u);
  EXPECT_EQ(peer(1).announcement.sequence(), 1u);  // the refused announcements were not stored
  EXPECT_EQ(peer(1).announcement.nonce(), kNonceA);
}

TEST_F(PeerDirectoryTest, InterfaceUpdatesDropRoutesOfGoneOrChangedInterfaces) {
  const DiscoveryInterface eth0{"eth0", 2, 0x0100000a, std::nullopt};
  const DiscoveryInterface wlan0{"wlan0", 3, 0x0101000a, std::nullopt};
  // The first application drops every route: no interface was known before it.
  hear(announcement(1, 1), "10.0.0.2", "eth0", 100.0);
  directory_.updateInterfaces({eth0, wlan0});
  EXPECT_TRUE(peer(1).routes.empty());
  EXPECT_EQ(directory_.peers().size(), 1u);  // peers stay

  hear(announcement(1, 2), "10.0.0.2", "eth0", 101.0);
  hear(announcement(1, 2), "10.0.1.2", "wlan0", 101.0);
  // wlan0 changed its address; eth0 only its broadcast address, which does not count.
  auto eth0_with_broadcast = eth0;
  eth0_with_broadcast.broadcast = 0xff00000a;
  auto wlan0_moved = wlan0;
  wlan0_moved.address = 0x0201000a;
  directory_.updateInterfaces({eth0_with_broadcast, wlan0_moved});
  ASSERT_EQ(peer(1).routes.size(), 1u);
  EXPECT_EQ(peer(1).routes[0].interface, "eth0");

  directory_.clearRoutes();
  EXPECT_TRUE(directory_.interfaces().empty());
  EXPECT_TRUE(peer(1).routes.empty());
  EXPECT_EQ(directory_.peers().size(), 1u);
}

TEST_F(PeerDirectoryTest, PresenceLastsSixtySecondsOrWhileContacted) {
  hear(announcement(1, 1), "10.0.0.2", "eth0", 100.0);
  EXPECT_TRUE(peer(1).isPresent(159.9));
  EXPECT_FALSE(peer(1).isPresent(160.0));
  directory_.markContacted(device(1));
  EXPECT_TRUE(peer(1).isPresent(1000.0));
}

// Routes: one per sender address (its latest port), quiet ones give way to one newly heard,
// and those a handshake proved are dialled first and given up last.
TEST_F(PeerDirectoryTest, RoutesAreOnePerAddressAndQuietOnesGiveWay) {
  // A stranger sends copies of the device's announcement with other ports from its address.
  hear(announcement(1, 5), "10.0.0.2", "eth0", 100.0);
  for (uint16_t port = 40001; port <= 40015; ++port) {
    hear(announcement(1, 5, kNonceA, kKeyA, port), "10.0.0.66", "eth0", 100.0 + port / 1e5);
  }
  ASSERT_EQ(peer(1).routes.size(), 2u);
  EXPECT_EQ(peer(1).routes[1].host, "10.0.0.66");
  EXPECT_EQ(peer(1).routes[1].port, 40015);

  // Routes heard from fourteen more addresses fill the list; the device's own stays.
  for (int i = 0; i < 14; ++i) {
    hear(announcement(1, 5), "10.0.1." + std::to_string(i), "eth0", 101.0);
  }
  ASSERT_EQ(peer(1).routes.size(), kMaximumRoutesPerPeer);
  // The device moves while they are all fresh: refused as before.
  hear(announcement(1, 6), "10.0.9.9", "eth0", 105.0);
  EXPECT_FALSE(
      std::ranges::any_of(peer(1).routes, [](const PeerRoute& r) { return r.host == "10.0.9.9"; }));
  // The device still announces from its old address, the others went quiet: its move is
  // heard, in place of the route heard least recently.
  hear(announcement(1, 7), "10.0.0.2", "eth0", 108.0);
  EXPECT_FALSE(hear(announcement(1, 8), "10.0.9.9", "eth0", 111.0));
  ASSERT_EQ(peer(1).routes.size(), kMaximumRoutesPerPeer);
  EXPECT_EQ(peer(1).routes[1].host, "10.0.9.9");
  const auto order = PeerRouteAttempt(peer(1).routes).untried(std::nullopt, 111.0);
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0].host, "10.0.0.2");
  EXPECT_EQ(order[1].host, "10.0.9.9");
}

TEST_F(PeerDirectoryTest, ARouteAHandshakeProvedIsDialledFirstAndGivenUpLast) {
  for (int i = 0; i < 15; ++i)
    hear(announcement(1, 5), "10.0.1." + std::to_string(i), "eth0", 100.0);
  hear(announcement(1, 5), "10.0.0.2", "eth0", 100.0);
  const auto remote = platform::Endpoint{asio::ip::make_address("10.0.0.2"), 40000};
  EXPECT_FALSE(directory_.prove(core::Uuid::random(), device(1), kNonceA, kKeyA, remote,
                                /*dialled=*/true, 100.5));
  EXPECT_TRUE(peer(1).contacted);
  EXPECT_TRUE(peer(1).routes[15].proven);
  for (int i = 0; i < 15; ++i) {
    hear(announcement(1, 6), "10.0.1." + std::to_string(i), "eth0", 101.0);
  }
  const auto order = PeerRouteAttempt(peer(1).routes).untried(std::nullopt, 101.0);
  ASSERT_EQ(order.size(), 16u);
  EXPECT_EQ(order[0].host, "10.0.0.2") << "the proven route first, though heard earlier";

  // Everything went quiet; sixteen new addresses are heard: the proven route goes last.
  for (int i = 0; i < 15; ++i) {
    hear(announcement(1, 7), "10.0.2." + std::to_string(i), "eth0", 120.0);
  }
  EXPECT_TRUE(std::ranges::any_of(peer(1).routes, [](const PeerRoute& r) { return r.proven; }));
  hear(announcement(1, 7), "10.0.3.1", "eth0", 120.0);
  EXPECT_FALSE(std::ranges::any_of(peer(1).routes, [](const PeerRoute& r) { return r.proven; }));
}

// A HELLO is checked against an announcement of the very process and key it claims: whatever
// was announced last under its device, it waits for that one, and the next genuine one heard
// lets it through however much else came in between.
TEST_F(PeerDirectoryTest, AHelloIsCheckedAgainstTheProcessAndKeyItClaims) {
  const auto session = core::Uuid::random();
  const HelloClaim claim{device(1), kNonceA, kKeyA};
  // Never heard: it waits.
  auto check = directory_.checkHello(session, claim, 100.0);
  EXPECT_FALSE(check.against);
  EXPECT_FALSE(check.refused);
  // Announcements of other processes and keys from four addresses, and of a thousand made-up
  // devices from one of them after each, push out every hearing of the device's own.
  auto flood = [&](double at) {
    for (int n = 0; n < 4; ++n) {
      const std::string nonce(64, "0123"[n]);
      hear(announcement(1, 1, nonce, n % 2 ? kKeyA : kKeyB), "10.0.0." + std::to_string(60 + n),
           "eth0", at);
    }
    for (int n = 2; n < 1100; ++n) hear(announcement(n, 1), "10.0.0.63", "eth0", at);
  };
  flood(100.1);
  EXPECT_FALSE(directory_.checkHello(session, claim, 100.2).against);
  hear(announcement(1, 1), "10.0.0.2", "eth0", 100.3);
  flood(100.4);
  check = directory_.checkHello(session, claim, 100.5);
  ASSERT_TRUE(check.against);
  EXPECT_EQ(check.against->nonce(), kNonceA);
  EXPECT_EQ(check.against->fingerprint(), kKeyA);

  // Proven, the process answers its data sessions' HELLOs with nothing heard since.
  directory_.prove(session, device(1), kNonceA, kKeyA, std::nullopt, false, 100.6);
  flood(100.7);
  EXPECT_TRUE(directory_.checkHello(core::Uuid::random(), claim, 130.0).against);
  EXPECT_FALSE(
      directory_.checkHello(core::Uuid::random(), HelloClaim{device(1), kNonceB, kKeyA}, 130.0)
          .against);
}

TEST_F(PeerDirectoryTest, AHelloOfADeviceRefusedAPlaceIsRefusedAtOnce) {
  directory_ = make(1);
  standingOf = [](const std::string& id) {
    return id == device(1) ? PeerStanding::kept : PeerStanding::announced;
  };
  hear(announcement(1, 1), "10.0.0.2", "eth0", 100.0);
  hear(announcement(2, 1), "10.0.0.3", "eth0", 100.0);
  ASSERT_EQ(directory_.find(device(2)), nullptr);
  const auto check =
      directory_.checkHello(core::Uuid::random(), HelloClaim{device(2), kNonceB, kKeyA}, 101.0);
  EXPECT_TRUE(check.refused);
  EXPECT_EQ(check.report, "discovery.helloRefused");
  EXPECT_FALSE(
      directory_.checkHello(core::Uuid::random(), HelloClaim{device(2), kNonceB, kKeyA}, 102.0)
          .report)
      << "reported once a minute";
}

// Device 1's announcement of process A with key A (or those given), named `name`.
VEAnnouncement named(const std::string& name, uint64_t sequence, const std::string& nonce = kNonceA,
                     const std::string& key = kKeyA) {
  protocol::DiscoveryAnnouncement record;
  record.wire_major = 2;
  record.device_id = *core::Uuid::parse(device(1));
  record.display_name_utf8 = name;
  record.tcp_port = 40000;
  record.secure_channel = "velsecure-v1";
  record.public_key_fingerprint = key;
  record.process_nonce = nonce;
  record.sequence = sequence;
  return VEAnnouncement(record);
}

// While a session proves a process: announcements of other processes or keys change nothing,
// its own refresh its routes whatever sequence was forged ahead of them, and its name follows
// only what they agree on; what the session last agreed on is what is kept.
TEST_F(PeerDirectoryTest, WhatASessionProvedNoDatagramUndoes) {
  hear(named("Anna", 10), "10.0.0.2", "eth0", 100.0);
  const auto remote = platform::Endpoint{asio::ip::make_address("10.0.0.2"), 50123};
  directory_.prove(core::Uuid::random(), device(1), kNonceA, kKeyA, remote, /*dialled=*/false,
                   100.5);
  uint64_t sequence = 11;
  for (double at = 103.0; at <= 112.0; at += 3.0)
    hear(named("Anna", sequence++), "10.0.0.2", "eth0", at);
  EXPECT_EQ(directory_.vouchedName(device(1)), (VouchedName{kKeyA, "Anna", "unknown"}));

  const auto routes = peer(1).routes;
  for (const auto& [nonce, key] : {std::pair(kNonceB, kKeyA), std::pair(kNonceA, kKeyB)}) {
    const auto heard = directory_.hear(named("Forged", 1, nonce, key), "10.0.0.2", "eth0", 113.0);
    EXPECT_TRUE(heard.disagreesWithSession);
    EXPECT_FALSE(heard.stored);
  }
  EXPECT_EQ(peer(1).routes, routes);

  // Forged copies of its process from its address, another name, a sequence far ahead.
  for (double at = 113.0; at < 143.0; at += 0.2) {
    const bool own = static_cast<int>(at * 10 + 0.5) % 30 == 0;  // every three seconds
    hear(
        own ? named("Anna", sequence++) : named("Forged", 1000000 + static_cast<uint64_t>(at * 10)),
        "10.0.0.2", "eth0", at);
    EXPECT_EQ(directory_.vouchedName(device(1))->name, "Anna") << at;
    if (own) {
      EXPECT_EQ(peer(1).routes[0].sequence, sequence - 1) << "the device is never held off";
    }
  }
  EXPECT_EQ(peer(1).announcement.displayName(), "Anna");
  EXPECT_EQ(directory_.endProof(device(1), 200.0), (VouchedName{kKeyA, "Anna", "unknown"}));
  EXPECT_FALSE(directory_.vouchedName(device(1)));
}

// A session that proves a key kept apart from the device's own contact holds off every other
// announcement but those of that contact's key: the device stays findable, its routes beside
// the proven ones, whoever holds the key kept apart.
TEST_F(PeerDirectoryTest, AProofOfAKeyKeptApartYieldsOnlyToTheDevicesOwnKey) {
  const std::string ownKey(64, 'e');
  hear(named("Kept apart", 10, kNonceA, kKeyA), "10.0.0.2", "eth0", 100.0);
  const auto remote = platform::Endpoint{asio::ip::make_address("10.0.0.2"), 50123};
  directory_.prove(core::Uuid::random(), device(1), kNonceA, kKeyA, remote, /*dialled=*/false,
                   100.5, ownKey);
  struct Case {
    std::string key;
    std::string host;
    bool heard;
  };
  for (const auto& [key, host, heard] :
       {Case{kKeyB, "10.0.0.3", false}, Case{ownKey, "10.0.0.4", true}}) {
    SCOPED_TRACE(host);
    const auto result = directory_.hear(named("Device", 1, kNonceB, key), host, "eth0", 101.0);
    EXPECT_EQ(result.disagreesWithSession, !heard);
    EXPECT_EQ(result.stored, heard);
    const auto& routes = peer(1).routes;
    EXPECT_EQ(std::ranges::any_of(
                  routes,
                  [&](const PeerRoute& route) {
                    return route.host == host && route.process == AnnouncedProcess{kNonceB, key};
                  }),
              heard);
  }
  // The proven process's route stays, first to dial.
  EXPECT_TRUE(peer(1).routes.front().proven);
  EXPECT_EQ(peer(1).routes.front().host, "10.0.0.2");
}

// Copies of the process's announcement under another name, from its address, before the proof:
// the session vouches for no name until the device's own has been heard alone since, another
// session of the same process keeps the name agreed, and a session that ends with nothing
// agreed leaves nothing to keep.
TEST_F(PeerDirectoryTest, ANameHeardBeforeTheProofIsNeverAgreed) {
  const auto remote = platform::Endpoint{asio::ip::make_address("10.0.0.2"), 50123};
  uint64_t sequence = 10;
  auto hearing = [&](double at, double forgedUntil) {
    const bool own = static_cast<int>(at * 10 + 0.5) % 30 == 0;  // every three seconds
    if (own) {
      hear(named("Anna", sequence++), "10.0.0.2", "eth0", at);
    } else if (at < forgedUntil) {
      hear(named("Forged", 1000000 + static_cast<uint64_t>(at * 10)), "10.0.0.2", "eth0", at);
    }
  };
  for (double at = 95.0; at < 100.0; at += 0.2) hearing(at, 130.0);
  directory_.prove(core::Uuid::random(), device(1), kNonceA, kKeyA, remote, false, 100.0);
  EXPECT_TRUE(directory_.proves(device(1)));
  for (double at = 100.2; at < 110.0; at += 0.2) {
    hearing(at, 130.0);
    EXPECT_FALSE(directory_.vouchedName(device(1))) << at;
  }
  EXPECT_FALSE(directory_.endProof(device(1), 110.0)) << "nothing agreed, nothing to keep";

  // Proven again, and the forger falls quiet at 130: the device's own name once the conflict
  // is over, never before.
  directory_.prove(core::Uuid::random(), device(1), kNonceA, kKeyA, remote, false, 110.0);
  std::optional<double> agreedAt;
  for (double at = 110.2; at < 180.0; at += 0.2) {
    hearing(at, 130.0);
    const auto vouched = directory_.vouchedName(device(1));
    if (!vouched) continue;
    if (!agreedAt) agreedAt = at;
    EXPECT_EQ(vouched->name, "Anna") << at;
  }
  ASSERT_TRUE(agreedAt);
  EXPECT_GT(*agreedAt, 130.0 + ProcessAgreement::kNameSettle);
  directory_.prove(core::Uuid::random(), device(1), kNonceA, kKeyA, remote, true, 180.0);
  EXPECT_EQ(directory_.vouchedName(device(1)), (VouchedName{kKeyA, "Anna", "unknown"}))
      << "another session of the process";
}

// What the directory feeds the agreement: every announcement of the proven process, from any
// address and from before the proof, and what it heard goes on into a new session of the
// process after a link drop.
TEST_F(PeerDirectoryTest, EveryAnnouncementOfTheProcessTellsOfItsName) {
  struct NameCase {
    const char* label;
    const char* sessionHost;  // the session's other end
    const char* forgerHost;   // where copies under another name come from; none without
    std::optional<std::string> shown;
  };
  const std::vector<NameCase> cases = {
      {"no forger: shown as soon as proven", "10.0.0.2", nullptr, "Anna"},
      {"copies from another address dispute it", "10.0.0.2", "10.0.0.66", std::nullopt},
      {"a relay's session and its own copies name nothing", "10.0.0.66", "10.0.0.66", std::nullopt},
      {"a relay's session: the device's own from its address are not the session's", "10.0.0.66",
       nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PeerDirectory directory([](const std::string&) { return PeerStanding::announced; });
    uint64_t sequence = 10;
    uint64_t forgedSequence = 1000000;
    auto hearUntil = [&](double from, double to) {
      for (double at = from; at < to; at += 1.0) {
        if (static_cast<int>(at) % 3 == 0) {
          directory.hear(named("Anna", sequence++), "10.0.0.2", "eth0", at);
        } else if (c.forgerHost) {
          directory.hear(named("Forged", forgedSequence++), c.forgerHost, "eth0", at);
        }
      }
    };
    hearUntil(90.0, 100.0);
    const auto remote = platform::Endpoint{asio::ip::make_address(c.sessionHost), 50123};
    directory.prove(core::Uuid::random(), device(1), kNonceA, kKeyA, remote, false, 100.0);
    EXPECT_EQ(directory.undisputedName(device(1), 100.0), c.shown);
    hearUntil(100.0, 120.0);
    EXPECT_EQ(directory.undisputedName(device(1), 119.0), c.shown);
    EXPECT_EQ(directory.vouchedName(device(1)).has_value(), c.shown.has_value());

    // The link drops for a moment: the next session of the process goes on from it.
    const bool settled = directory.vouchedName(device(1)).has_value();
    directory.endProof(device(1), 120.0);
    directory.prove(core::Uuid::random(), device(1), kNonceA, kKeyA, remote, false, 121.0);
    EXPECT_EQ(directory.vouchedName(device(1)).has_value(), settled);
    EXPECT_EQ(directory.undisputedName(device(1), 121.0), c.shown);
  }
}

// A contact with no session: a stranger answers each of its announcements at once, from its own
// address, under a process it made up. The made-up process's routes go beside the proven one's,
// one per address however many processes it makes up, and are dialled after them. A restart is
// learnt when a handshake proves the new process.
TEST_F(PeerDirectoryTest, AProcessNoHandshakeProvedGoesBesideTheProvenOne) {
  const std::string kNonceC(64, 'e');
  hear(announcement(1, 5), "10.0.0.2", "eth0", 100.0);
  const auto dialled = platform::Endpoint{asio::ip::make_address("10.0.0.2"), 40000};
  directory_.prove(core::Uuid::random(), device(1), kNonceA, kKeyA, dialled, /*dialled=*/true,
                   100.5);
  directory_.endProof(device(1), 101.0);
  const auto provenFirst = [&](double now) {
    std::vector<std::string> order;
    for (const auto& route :
         PeerRouteAttempt(peer(1).routes, peer(1).provenProcess).untried(std::nullopt, now))
      order.push_back(route.host + ":" + std::to_string(route.port));
    return order;
  };

  uint64_t sequence = 6;
  for (double at = 103.0; at <= 112.0; at += 3.0) {
    hear(announcement(1, sequence++), "10.0.0.2", "eth0", at);
    // A nonce of its own each time, with its own port.
    const std::string madeUp(64, static_cast<char>('0' + static_cast<int>(at) % 10));
    hear(announcement(1, 1, madeUp, kKeyA, 41000), "10.0.0.66", "eth0", at + 0.01);
    EXPECT_EQ(provenFirst(at + 0.01),
              (std::vector<std::string>{"10.0.0.2:40000", "10.0.0.66:41000"}))
        << at;
  }
  EXPECT_TRUE(peer(1).routes[0].proven);

  // Made up at the device's own address, with another port: the device's route keeps its port.
  hear(announcement(1, 1, kNonceB, kKeyB, 41001), "10.0.0.2", "eth0", 112.5);
  EXPECT_EQ(provenFirst(112.5),
            (std::vector<std::string>{"10.0.0.2:40000", "10.0.0.66:41000", "10.0.0.2:41001"}));

  // The device restarts on another port: its new process goes beside as well, until a dial
  // over its route proves it; then the routes are its own. Announced with the key proven at that
  // address, it is tried before what was only announced elsewhere; the port announced there just
  // before is tried after the route's own while fresh.
  hear(announcement(1, 1, kNonceC, kKeyA, 40001), "10.0.0.2", "eth0", 113.0);
  EXPECT_EQ(provenFirst(113.0), (std::vector<std::string>{"10.0.0.2:40000", "10.0.0.2:40001",
                                                          "10.0.0.2:41001", "10.0.0.66:41000"}));
  const auto restarted = platform::Endpoint{asio::ip::make_address("10.0.0.2"), 40001};
  EXPECT_TRUE(directory_.prove(core::Uuid::random(), device(1), kNonceC, kKeyA, restarted,
                               /*dialled=*/true, 113.5));
  EXPECT_EQ(peer(1).announcement.nonce(), kNonceC);
  EXPECT_EQ(provenFirst(113.5), (std::vector<std::string>{"10.0.0.2:40001", "10.0.0.2:41001"}));
  EXPECT_TRUE(peer(1).routes[0].proven);
  directory_.endProof(device(1), 114.0);
  hear(announcement(1, 1, kNonceB, kKeyA, 41000), "10.0.0.66", "eth0", 114.5);
  EXPECT_EQ(provenFirst(114.5),
            (std::vector<std::string>{"10.0.0.2:40001", "10.0.0.2:41001", "10.0.0.66:41000"}));
}

// A stranger answers each of the device's announcements with a copy (its identifier, port and
// name, a process and key made up each time), from the device's own address or from another: a
// device never met, or one proven before that restarted on another port. Each address holds one
// route, the device's own is dialled, and the dial seeks the device's key there, never one
// nobody announced.
TEST_F(PeerDirectoryTest, CopiesUnderMadeUpKeysLeaveTheDevicesRouteSeekingItsKey) {
  struct Case {
    const char* label;
    const char* copier;
    bool provenBefore;
    size_t routes;                 // one an address, beside the proven one
    uint16_t copiesPortAfter = 0;  // how far the copies' port is from the device's
  };
  const std::string own = "10.0.0.2";
  const std::vector<Case> cases = {
      {"never met, copies from its address", "10.0.0.2", false, 1},
      {"never met, copies from another", "10.0.0.66", false, 2},
      {"restarted, copies from its address", "10.0.0.2", true, 2},
      {"restarted, copies from another", "10.0.0.66", true, 3},
      {"never met, copies from its address at another port", "10.0.0.2", false, 1, 1},
      {"restarted, copies from its address at another port", "10.0.0.2", true, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    directory_ = make();
    std::string nonce = kNonceA;
    uint16_t port = 40000;
    if (c.provenBefore) {
      hear(announcement(1, 1), own, "eth0", 80.0);
      directory_.prove(core::Uuid::random(), device(1), kNonceA, kKeyA,
                       platform::Endpoint{asio::ip::make_address(own), port}, /*dialled=*/true,
                       80.5);
      directory_.endProof(device(1), 81.0);
      nonce = kNonceB;
      port = 40001;
    }
    double now = 100.0;
    for (int round = 0; round < 6; ++round, now += 1.5) {
      hear(announcement(1, 10 + round, nonce, kKeyA, port), own, "eth0", now);
      const std::string madeUpKey(64, static_cast<char>('0' + round));
      const std::string madeUpNonce(64, static_cast<char>('a' + round));
      hear(announcement(1, 10 + round, madeUpNonce, madeUpKey, port + c.copiesPortAfter), c.copier,
           "eth0", now + 0.05);
    }
    EXPECT_EQ(peer(1).routes.size(), c.routes);
    PeerRouteAttempt attempt(peer(1).routes, peer(1).provenProcess);
    std::optional<PeerRoute> reached;
    while (const auto route = attempt.next(peer(1).routes, now)) {
      if (route->host == own && route->port == port) {
        reached = route;
        break;
      }
    }
    ASSERT_TRUE(reached) << "the device's route was not dialled";
    EXPECT_TRUE(attempt.seeks(kKeyA, peer(1).routes, now));
    EXPECT_FALSE(attempt.seeks(std::string(64, 'f'), peer(1).routes, now)) << "never announced";
    // The dial's proof leaves the device a route at the port it reached, for its data sessions.
    directory_.prove(core::Uuid::random(), device(1), nonce, kKeyA,
                     platform::Endpoint{asio::ip::make_address(own), port}, /*dialled=*/true, now);
    EXPECT_TRUE(std::ranges::any_of(peer(1).routes, [&](const PeerRoute& route) {
      return route.host == own && route.port == port && route.proven;
    }));
  }
}

// Copies of a device's announcements from twenty addresses, each under a key and a process made
// up for it once and heard about every 1.2 seconds, hold more addresses than the device has
// places for routes, while the device announces every 3 seconds from its address, or from a new
// one it moved to (a restart there). A dial tries a route every half second, each copy's missing
// the device. An address announced with the key the user's contact is trusted with takes a copy's
// place and is dialled first (after the proven address the device left, which the dial misses);
// a device never met, or met at another address, takes the place of a copy a dial missed, and the
// dial under way goes there next.
TEST_F(PeerDirectoryTest, CopiesFromTwentyAddressesLeaveTheDeviceADial) {
  struct Case {
    const char* label;
    bool trusted;       // the user's contact of the device is trusted with its key
    bool provenBefore;  // a dial proved the device at its first address
    bool moves;         // then it is heard only at a new address, under a new process
    size_t dials;       // at most the dial takes to reach it
  };
  const std::vector<Case> cases = {
      {"a contact after our restart", true, false, false, 1},
      {"a contact at a new address", true, true, true, 2},
      {"a device met at another address", false, true, true, 16},
      {"a device never met at a new address", false, false, true, 16},
  };
  const std::string first = "10.0.0.2", moved = "10.0.0.3";
  const auto copier = [](int n) { return "10.0.1." + std::to_string(n); };
  const auto madeUp = [](int n, char salt) {
    std::string hex(64, salt);
    hex[0] = "0123456789abcdef"[n % 16];
    hex[1] = "0123456789abcdef"[n / 16];
    return hex;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    trustedKey = c.trusted ? std::optional(kKeyA) : std::nullopt;
    directory_ = make();
    // Heard at its first address before the copies began, unless this device restarted since.
    if (c.provenBefore || c.moves) hear(announcement(1, 1), first, "eth0", 90.0);
    if (c.provenBefore) {
      directory_.prove(core::Uuid::random(), device(1), kNonceA, kKeyA,
                       platform::Endpoint{asio::ip::make_address(first), 40000},
                       /*dialled=*/true, 90.1);
      directory_.endProof(device(1), 90.2);
    }
    const std::string at = c.moves ? moved : first;
    const auto& nonce = c.moves ? kNonceB : kNonceA;
    uint64_t sequence = 2;
    int nextCopier = 0;
    // One step is a quarter of a second: four copies, the device every twelfth.
    const auto step = [&](double now, int index) {
      for (int n = 0; n < 4; ++n, nextCopier = (nextCopier + 1) % 20) {
        hear(announcement(1, sequence, madeUp(nextCopier, 'e'), madeUp(nextCopier, 'f')),
             copier(nextCopier), "eth0", now + n * 0.01);
      }
      if (index % 12 == 0) hear(announcement(1, ++sequence, nonce, kKeyA), at, "eth0", now + 0.05);
    };
    double now = 91.0;
    for (int index = 1; index <= 24; ++index, now += 0.25) step(now, index);

    PeerRouteAttempt attempt(peer(1).routes, peer(1).provenProcess, trustedKey);
    size_t dials = 0;
    bool reached = false;
    for (int index = 25; !reached && index <= 24 + 4 * 40; ++index, now += 0.25) {
      step(now, index);
      if (index % 2 != 0) continue;
      const auto route = attempt.next(peer(1).routes, now + 0.1);
      if (!route) continue;
      ++dials;
      reached = route->host == at && route->port == 40000;
      if (!reached) directory_.missed(device(1), route->host, route->port, now + 0.1);
    }
    EXPECT_TRUE(reached) << "after " << dials << " dials";
    EXPECT_LE(dials, c.dials);
    if (c.trusted) {
      // However long the copies go on, the address announced with the trusted key keeps its place.
      for (int index = 0; index < 40; ++index, now += 0.25) step(now, index);
      EXPECT_TRUE(std::ranges::any_of(peer(1).routes,
                                      [&](const PeerRoute& route) { return route.host == at; }));
    }
  }
}

// A responder at the device's address proved a key that nothing announced there now shows (its
// listener is up before its announcement, or copies pushed the key out): once the device
// announces it there, the route seeks it whatever else is announced, and the hearing says the
// dial may go again, once. A key the route sought already was refused for another reason, and a
// route at another port learnt nothing of it.
TEST_F(PeerDirectoryTest, AKeyAResponderProvedIsSoughtOnceTheDeviceAnnouncesIt) {
  const auto madeUp = [](int n) {
    return announcement(1, 5, std::string(64, static_cast<char>('0' + n)),
                        std::string(64, static_cast<char>('0' + n)));
  };
  hear(madeUp(0), "10.0.0.2", "eth0", 100.0);
  directory_.answered(device(1), "10.0.0.2", 40000, kKeyA, 100.2);
  directory_.answered(device(1), "10.0.0.2", 40001, kKeyB, 100.2);
  EXPECT_FALSE(peer(1).routes[0].seeks(kKeyA, 100.2));

  EXPECT_TRUE(directory_.hear(announcement(1, 6), "10.0.0.2", "eth0", 101.0).answersDial);
  for (int n = 1; n <= 6; ++n) hear(madeUp(n), "10.0.0.2", "eth0", 101.0 + n / 10.0);
  EXPECT_TRUE(peer(1).routes[0].seeks(kKeyA, 102.0));
  EXPECT_FALSE(directory_.hear(announcement(1, 7), "10.0.0.2", "eth0", 103.0).answersDial);
  EXPECT_FALSE(
      directory_.hear(announcement(1, 8, kNonceB, kKeyB), "10.0.0.2", "eth0", 103.5).answersDial)
      << "answered at another port";

  // Refused while the route sought it: announcing it again dials nothing.
  directory_.answered(device(1), "10.0.0.2", 40000, kKeyB, 104.0);
  hear(madeUp(7), "10.0.0.2", "eth0", 104.5);
  EXPECT_FALSE(
      directory_.hear(announcement(1, 9, kNonceB, kKeyB), "10.0.0.2", "eth0", 105.0).answersDial);

  // The route moves to another port: a responder's key learnt at the old one goes, and a key
  // announced there lately is sought there while fresh.
  hear(announcement(1, 10, kNonceB, kKeyB, 40002), "10.0.0.2", "eth0", 106.0);
  EXPECT_EQ(peer(1).routes[0].keys.otherPorts(40002, 106.0), std::vector<uint16_t>{40000});
  EXPECT_FALSE(peer(1).routes[0].seeks(kKeyA, 103.0 + kRouteFreshness));
}

// A device never proven, named by announcements under two processes: the name is disputed while
// both are heard, and for no longer than the hold after the last of the other; one process alone,
// or two under one name (a restart), dispute nothing.
TEST_F(PeerDirectoryTest, NamesHeardUnderTwoProcessesOfADeviceDisputeEachOther) {
  struct Case {
    const char* label;
    const char* otherName;  // announced under another process just after each of the device's
    double otherUntil;
    bool disputedAtEnd;
  };
  const double end = 130.0;
  const std::vector<Case> cases = {
      {"alone", nullptr, 0, false},
      {"another process under another name, still heard", "Forged", end, true},
      {"another process under another name, quiet for the hold", "Forged",
       end - ProcessAgreement::kConflictHold, false},
      {"another process under the same name", "Anna", end, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    directory_ = make();
    uint64_t sequence = 10;
    for (double at = 100.0; at <= end; at += 3.0) {
      hear(named("Anna", sequence++), "10.0.0.2", "eth0", at);
      if (c.otherName && at <= c.otherUntil) {
        hear(named(c.otherName, sequence + 5, kNonceB), "10.0.0.66", "eth0", at + 0.01);
        EXPECT_EQ(directory_.nameDisputed(device(1), at + 0.01), c.otherName != std::string("Anna"))
            << at;
      }
    }
    EXPECT_EQ(directory_.nameDisputed(device(1), end + 0.02), c.disputedAtEnd);
  }
}

PeerRoute route(std::string host, uint16_t port, std::string interface, double seen,
                uint64_t sequence = 1) {
  return {std::move(host), port, std::move(interface), seen, sequence};
}

TEST(PeerRouteAttempt, TriesFreshRoutesInOrderEachHostAndPortOnce) {
  const std::vector<PeerRoute> routes = {
      route("10.0.0.2", 40000, "eth0", 95.0),   // fresh
      route("10.0.0.2", 40000, "wlan0", 96.0),  // same host and port: dialled once
      route("10.0.0.9", 40000, "eth0", 89.0),   // 11 s old: stale
      route("10.0.0.3", 40000, "eth0", 90.5),   // 9.5 s old: fresh
  };
  PeerRouteAttempt attempt(routes);
  EXPECT_FALSE(attempt.connectionID);
  ASSERT_EQ(attempt.untried(std::nullopt, 100.0).size(), 2u);
  EXPECT_EQ(attempt.next(std::nullopt, 100.0), routes[0]);
  EXPECT_EQ(attempt.next(std::nullopt, 100.0), routes[3]);
  EXPECT_FALSE(attempt.next(std::nullopt, 100.0));
}

TEST(PeerRouteAttempt, NextUsesCurrentCopiesAndSkipsDroppedOrStaleRoutes) {
  const std::vector<PeerRoute> routes = {
      route("10.0.0.2", 40000, "eth0", 99.0),
      route("10.0.0.3", 40000, "eth0", 99.0),
      route("10.0.0.4", 40000, "eth0", 99.0),
  };
  PeerRouteAttempt attempt(routes);
  const std::vector<PeerRoute> current = {
      // 10.0.0.2 is gone; 10.0.0.3 was not heard again and is now stale.
      route("10.0.0.3", 40000, "eth0", 99.0),
      route("10.0.0.4", 40000, "wlan0", 108.0, 7),
  };
  EXPECT_EQ(attempt.next(current, 109.5), current[1]);
  EXPECT_FALSE(attempt.next(current, 109.5));
}

TEST(PeerDirectoryMatch, InboundEndpointFindsTheLatestFreshRouteOfItsHost) {
  const std::vector<PeerRoute> routes = {
      route("10.0.0.2", 40000, "eth0", 95.0, 3),  route("10.0.0.2", 40001, "wlan0", 97.0, 1),
      route("10.0.0.2", 40000, "wlan0", 97.0, 4), route("10.0.0.2", 40000, "usb0", 97.0, 4),
      route("10.0.0.3", 40000, "eth0", 99.0, 9),
  };
  const auto endpoint = [](const char* host, uint16_t port) {
    return std::optional<platform::Endpoint>(
        platform::Endpoint{asio::ip::make_address(host), port});
  };
  struct Case {
    std::string label;
    std::optional<platform::Endpoint> endpoint;
    bool portMustMatch;
    double now;
    std::optional<PeerRoute> expected;
  };
  const std::vector<Case> cases = {
      {"equal time: higher sequence, then list order", endpoint("10.0.0.2", 50000), false, 100.0,
       routes[2]},
      {"port must match", endpoint("10.0.0.2", 40001), true, 100.0, routes[1]},
      {"port must match, none does", endpoint("10.0.0.2", 40002), true, 100.0, std::nullopt},
      {"stale routes give nothing", endpoint("10.0.0.2", 40000), false, 107.0, std::nullopt},
      {"unknown host", endpoint("10.0.0.7", 40000), false, 100.0, std::nullopt},
      {"no endpoint", std::nullopt, false, 100.0, std::nullopt},
      {"IPv6 host never matches", endpoint("::1", 40000), false, 100.0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PeerDirectory::matchInbound(c.endpoint, c.portMustMatch, routes, c.now), c.expected)
        << c.label;
  }
}

TEST(NetworkStatusKey, FirstRuleThatAppliesWins) {
  struct Case {
    std::vector<DiscoveryIssue> issues;
    size_t interfaces;
    size_t channels;
    std::string key;
  };
  const DiscoveryIssue denied{"eth0", "bind", EACCES};
  const DiscoveryIssue not_permitted{"eth0", "multicast", EPERM};
  const DiscoveryIssue in_use{"eth0", "bind", EADDRINUSE};
  const std::vector<Case> cases = {
      {{denied}, 0, 0, "network.noInterfaces"},
      {{}, 0, 0, "network.noInterfaces"},
      {{denied}, 2, 2, "network.restricted"},
      {{in_use, not_permitted}, 2, 1, "network.restricted"},
      {{in_use}, 1, 0, "network.accessUnknown"},
      {{}, 1, 0, "network.accessUnknown"},
      {{in_use}, 2, 1, "network.partialFailure"},
      {{{"", "announcement", EINVAL}}, 1, 1, "network.partialFailure"},
      {{}, 2, 2, "network.searching"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(networkStatusKey(c.issues, c.interfaces, c.channels), c.key);
  }
}

TEST(SecureConnectionFailure, OnlyRoutesThatMissedTheDeviceAreWorthTheNextOne) {
  EXPECT_TRUE(SecureConnectionFailure::shouldTryNextRoute(
      SecureConnectionFailure::network(std::make_error_code(std::errc::connection_refused))));
  EXPECT_TRUE(SecureConnectionFailure::shouldTryNextRoute(SecureConnectionFailure::timeout()));
  // Another device answered there: the device sought may be on its next route.
  EXPECT_TRUE(
      SecureConnectionFailure::shouldTryNextRoute(SecureConnectionFailure::otherResponder()));
  for (const auto& failure :
       {SecureConnectionFailure::crypto(nullptr), SecureConnectionFailure::closed(),
        SecureConnectionFailure::capacity(), SecureConnectionFailure::truncated()}) {
    EXPECT_FALSE(SecureConnectionFailure::shouldTryNextRoute(failure)) << failure.what();
  }
  EXPECT_FALSE(SecureConnectionFailure::shouldTryNextRoute(std::runtime_error("network")));
}

}  // namespace
}  // namespace velmorine::network
