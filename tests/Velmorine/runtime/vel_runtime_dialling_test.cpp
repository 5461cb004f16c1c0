// Dialling a peer: its fresh routes one after another, the next one at once after a network
// failure, none after a failure that another route would repeat; a dial that reaches another
// device than the one sought goes no further than the handshake's second message.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/Velmorine/runtime/history_seed.h"
#include "tests/Velmorine/runtime/runtime_fixture.h"

namespace velmorine::runtime {
namespace {

using testing::RuntimeWorld;
using testing::TestRuntime;

class RuntimeDialling : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(a.startNetworking());
    ASSERT_TRUE(b.startNetworking());
    // b knows a, so that a's HELLO is accepted; a learns b's routes only from the test.
    a.announce();
    ASSERT_TRUE(b.waitForSnapshot(
        [&](const RuntimeSnapshot& s) { return TestRuntime::peerIn(s, a.id()) != nullptr; }));
    bID = b.id();
    fingerprint = b.onQueue([&] { return inside(b).identity->fingerprint(); });
    nonce = b.onQueue([&] { return inside(b).nonce; });
  }

  // b's announcement with `port` reaches a, heard on an interface of its own: each port is a
  // route of its own (one address holds one route an interface).
  void routeTo(uint16_t port) {
    a.discovery()->hear(
        *VEProtocol::discoveryWithID(bID, "B", fingerprint, nonce, port, 15, ++sequence),
        "127.0.0.1", "lo" + std::to_string(routeCount));
    const size_t routes = ++routeCount;
    ASSERT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& s) {
      const auto* peer = TestRuntime::peerIn(s, bID);
      return peer && peer->routes.size() == routes;
    }));
  }
  bool reached() {
    const auto* peer = a.peer(bID);
    return peer && peer->safetyCode.has_value();
  }
  bool attemptOver() {
    return a.onQueue([&] { return !inside(a).sessionTable.isConnecting(DeviceID(bID)); });
  }
  // b's own announcement, at its port, heard by a from `host`.
  void heardFromB(const std::string& host = "127.0.0.1") {
    a.discovery()->hear(
        *VEProtocol::discoveryWithID(bID, "B", fingerprint, nonce, b.port(), 15, ++sequence), host,
        "lo");
  }
  // A copy of it from `host` under a process and key made up for it.
  void copyOfB(const std::string& host) {
    const std::string madeUp = VEIdentity::generate().value()->fingerprint();
    a.discovery()->hear(*VEProtocol::discoveryWithID(bID, "B", madeUp, std::string(64, 'e'),
                                                     b.port(), 15, sequence),
                        host, "lo");
  }

  RuntimeWorld world;
  TestRuntime a{world};
  TestRuntime b{world};
  std::string bID, fingerprint, nonce;
  uint64_t sequence = 0;
  size_t routeCount = 0;
};

TEST_F(RuntimeDialling, RefusedRoutesAreFollowedByTheNextAtOnce) {
  testing::RefusingPort first, second;
  routeTo(first.port());
  routeTo(second.port());
  routeTo(b.port());
  a->connectPeer(DeviceID(bID));
  // The clock stands still: each next route is dialled as soon as the last one failed.
  ASSERT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot&) { return reached(); }));
  EXPECT_EQ(a.diagnosticCount("control.closed"), 2u);
  EXPECT_TRUE(attemptOver());
}

TEST_F(RuntimeDialling, AFailedHandshakeEndsTheAttempt) {
  testing::SilentPort impostor;
  routeTo(impostor.port());
  routeTo(b.port());
  a->connectPeer(DeviceID(bID));
  // Whoever listens there answers the handshake with noise.
  const int accepted = impostor.acceptOne();
  ASSERT_GE(accepted, 0);
  ASSERT_TRUE(testing::SilentPort::answerWithNoise(accepted));
  ASSERT_TRUE(a.waitOnQueue([&] { return !inside(a).sessionTable.isConnecting(DeviceID(bID)); }));
  a.settle();
  EXPECT_EQ(a.diagnosticCount("control.closed"), 1u);
  EXPECT_EQ(a.diagnosticCount("control.ready"), 0u);
  EXPECT_FALSE(reached());
  EXPECT_TRUE(b.onQueue([&] { return inside(b).sessionTable.all().empty(); }));
  ::close(accepted);
}

struct StaleCase {
  const char* name;
  bool refreshed;  // the second route was heard again while the first was tried
  bool reached;
};

class RuntimeStaleRoute : public RuntimeDialling,
                          public ::testing::WithParamInterface<StaleCase> {};

TEST_P(RuntimeStaleRoute, IsSkippedWhenItsLastAnnouncementIsTenSecondsOld) {
  testing::SilentPort silent;
  routeTo(silent.port());
  routeTo(b.port());
  a->connectPeer(DeviceID(bID));
  ASSERT_TRUE(a.waitOnQueue([&] { return inside(a).sessionTable.isConnecting(DeviceID(bID)); }));
  if (GetParam().refreshed) {
    world.advance(5);
    a.discovery()->hear(
        *VEProtocol::discoveryWithID(bID, "B", fingerprint, nonce, b.port(), 15, ++sequence),
        "127.0.0.1", "lo1");
    a.settle();
    world.advance(5);
  } else {
    world.advance(10);
  }
  // The silent route's handshake ran out of time; the next route is fresh or not.
  if (GetParam().reached) {
    EXPECT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot&) { return reached(); }));
  } else {
    ASSERT_TRUE(a.waitOnQueue([&] { return !inside(a).sessionTable.isConnecting(DeviceID(bID)); }));
    a.settle();
    EXPECT_FALSE(reached());
    EXPECT_TRUE(b.onQueue([&] { return inside(b).sessionTable.all().empty(); }));
  }
  EXPECT_EQ(a.diagnosticCount("control.closed"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Routes, RuntimeStaleRoute,
                         ::testing::Values(StaleCase{"HeardAgain", true, true},
                                           StaleCase{"TenSecondsOld", false, false}),
                         [](const ::testing::TestParamInfo<StaleCase>& row) {
                           return std::string(row.param.name);
                         });

TEST_F(RuntimeDialling, OneAttemptAtATime) {
  testing::SilentPort silent;
  routeTo(silent.port());
  a->connectPeer(DeviceID(bID));
  a->connectPeer(DeviceID(bID));
  ASSERT_TRUE(a.waitOnQueue([&] { return inside(a).sessionTable.isConnecting(DeviceID(bID)); }));
  a.settle();
  EXPECT_EQ(a.onQueue([&] { return inside(a).sessionTable.size(); }), 1u);
}

TEST_F(RuntimeDialling, APeerWithoutFreshRoutesGetsNoDial) {
  testing::SilentPort silent;
  routeTo(silent.port());
  world.advance(10);
  a->connectPeer(DeviceID(bID));
  a.settle();
  EXPECT_FALSE(a.onQueue([&] { return inside(a).sessionTable.isConnecting(DeviceID(bID)); }));
  EXPECT_TRUE(a.onQueue([&] { return inside(a).sessionTable.all().empty(); }));
}

TEST_F(RuntimeDialling, APeerIsOnlineOnlyOnceItsHandshakeIsDoneAndOnlyWithItsKey) {
  const auto key = b.onQueue([&] { return inside(b).identity->publicKey(); });
  testing::SilentPort silent;
  routeTo(silent.port());
  a->connectPeer(DeviceID(bID));
  ASSERT_TRUE(a.waitOnQueue([&] { return inside(a).sessionTable.size() == 1; }));
  const auto own = network::DeviceContact::ownOf(DeviceID(bID));
  EXPECT_FALSE(a.onQueue([&] { return inside(a).peerOnline(own, key); }));
  // The silent route runs out of time; the next attempt reaches the peer.
  world.advance(10);
  ASSERT_TRUE(a.waitOnQueue([&] { return !inside(a).sessionTable.isConnecting(DeviceID(bID)); }));
  a.discovery()->hear(
      *VEProtocol::discoveryWithID(bID, "B", fingerprint, nonce, b.port(), 15, ++sequence));
  a.settle();
  a->connectPeer(DeviceID(bID));
  ASSERT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot&) { return reached(); }));
  EXPECT_TRUE(a.onQueue([&] { return inside(a).peerOnline(own, key); }));
  EXPECT_FALSE(a.onQueue([&] { return inside(a).peerOnline(own, testing::peerKey(9)); }));
}

TEST_F(RuntimeDialling, APeerWithAKeyConflictIsNeitherDialledNorGivenBatches) {
  routeTo(b.port());
  a.onQueue([&] {
    inside(a).keyDecisions.recordConflict(DeviceID(bID), testing::peerKey(9), "", store::Date{});
  });
  a->connectPeer(DeviceID(bID));
  a.settle();
  EXPECT_TRUE(a.onQueue([&] {
    return inside(a).sessionTable.attempts().empty() && inside(a).sessionTable.all().empty();
  }));
  const auto own = network::DeviceContact::ownOf(DeviceID(bID));
  EXPECT_FALSE(a.onQueue([&] { return inside(a).attachmentAllowed(own); }));
  EXPECT_TRUE(a.onQueue([&] {
    return inside(a).attachmentAllowed(network::DeviceContact(DeviceID(bID), testing::newID()));
  })) << "a contact kept apart keeps its own key, and goes on";
  a.onQueue([&] { inside(a).keyDecisions.resolveConflict(DeviceID(bID)); });
  EXPECT_TRUE(a.onQueue([&] { return inside(a).attachmentAllowed(own); }));
}

// The shared output budget is full: the handshake's first write is refused with `capacity`,
// which another route would only repeat.
TEST_F(RuntimeDialling, ACapacityFailureEndsTheAttemptWithoutTryingTheNextRoute) {
  testing::SilentPort next;
  routeTo(b.port());
  routeTo(next.port());
  const size_t all = network::NetworkOutputBudget::kCapacity;
  ASSERT_TRUE(a.onQueue([&] { return inside(a).sessions.outputBudget()->reserve(all); }));
  a->connectPeer(DeviceID(bID));
  ASSERT_TRUE(a.waitOnQueue([&] { return !inside(a).sessionTable.isConnecting(DeviceID(bID)); }));
  a.settle();
  EXPECT_FALSE(reached());
  EXPECT_TRUE(a.onQueue([&] { return inside(a).sessionTable.all().empty(); }));
  EXPECT_EQ(next.acceptOne(std::chrono::milliseconds(0)), -1);
  a.onQueue([&] { inside(a).sessions.outputBudget()->giveBack(all); });
}

// A made-up identity X is announced at b's own address and port, so that a's dial to X reaches
// b, in session with a: as a key proof for X (pinned, then another key presented in its name), or
// as a dial of X announced with b's key or with a key nobody holds. a learns b's key from b's
// handshake message and sends no more: b never completes a session with a for it, so its own
// session with a, and the texts over it, stay as they were.
enum class OtherDial { keyProof, announcedWithItsKey, announcedWithAMadeUpKey };

struct OtherResponderCase {
  const char* name;
  OtherDial dial;
};

class RuntimeOtherResponder : public RuntimeDialling,
                              public ::testing::WithParamInterface<OtherResponderCase> {};

TEST_P(RuntimeOtherResponder, LeavesThatDevicesSessionAsItWas) {
  ASSERT_TRUE(testing::connectPair(world, a, b));
  const std::string aID = a.id();
  const auto before = b.onQueue([&] {
    return inside(b).sessionTable.activeID(network::DeviceContact::ownOf(DeviceID(aID)));
  });
  ASSERT_TRUE(before);
  const size_t replacedBefore = b.diagnosticCount("control.replaced");
  const size_t closedBefore = b.diagnosticCount("control.closed");

  const std::string xID = testing::newID();
  const auto xKey = *VEIdentity::generate();
  std::string announced = xKey->fingerprint();
  if (GetParam().dial == OtherDial::announcedWithItsKey) announced = fingerprint;
  if (GetParam().dial != OtherDial::announcedWithAMadeUpKey) {
    a.onQueue([&] { inside(a).trustDesk->admit(DeviceID(xID), xKey->publicKey()); });
  }
  a.discovery()->hear(
      *VEProtocol::discoveryWithID(xID, "X", announced, std::string(64, 'e'), b.port(), 15, 1));
  a.settle();
  if (GetParam().dial == OtherDial::keyProof) {
    a.onQueue([&] {
      inside(a).keyDecisions.recordConflict(DeviceID(xID), testing::peerKey(9), "", store::Date{});
    });
    // The key proofs are asked for on the five-second work.
    for (int second = 0; second < 6 && !a.onQueue([&] {
           return inside(a).keyDecisions.proofAskedAt(DeviceID(xID)).has_value();
         });
         ++second) {
      world.advance(1);
      a.settle();
    }
    ASSERT_TRUE(
        a.onQueue([&] { return inside(a).keyDecisions.proofAskedAt(DeviceID(xID)).has_value(); }));
  } else {
    a->connectPeer(DeviceID(xID));
  }

  // The dial reached b and ended there, in its handshake.
  ASSERT_TRUE(b.waitForDiagnostic("control.closed", closedBefore + 1));
  ASSERT_TRUE(a.waitOnQueue([&] { return !inside(a).sessionTable.isConnecting(DeviceID(xID)); }));
  b.settle();
  EXPECT_EQ(b.diagnosticCount("control.replaced"), replacedBefore);
  EXPECT_EQ(b.onQueue([&] {
    return inside(b).sessionTable.activeID(network::DeviceContact::ownOf(DeviceID(aID)));
  }),
            before);
  EXPECT_EQ(a.diagnosticCount("control.ready"), 1u) << "only a's first session with b";
  EXPECT_EQ(testing::sendAnswered(world, a, bID, "still here"), std::nullopt);
  EXPECT_TRUE(testing::textArrives(b, a, "and so am I"));
  EXPECT_EQ(b.onQueue([&] {
    return inside(b).sessionTable.activeID(network::DeviceContact::ownOf(DeviceID(aID)));
  }),
            before);
}

INSTANTIATE_TEST_SUITE_P(Dials, RuntimeOtherResponder,
                         ::testing::Values(OtherResponderCase{"AKeyProof", OtherDial::keyProof},
                                           OtherResponderCase{"AnnouncedWithItsKey",
                                                              OtherDial::announcedWithItsKey},
                                           OtherResponderCase{"AnnouncedWithAMadeUpKey",
                                                              OtherDial::announcedWithAMadeUpKey}),
                         [](const auto& row) { return std::string(row.param.name); });

// b announces, and a stranger answers at once with a copy (b's identifier, port and name, a
// process and key it made up), from b's own address or from one that nobody answers at, so that
// the copy is the last a heard of b when it dials: a's dial still reaches b under b's own key,
// and b's next announcement lets its HELLO through.
struct CopiedAnnouncementCase {
  const char* name;
  const char* from;
};

class RuntimeCopiedAnnouncement : public RuntimeDialling,
                                  public ::testing::WithParamInterface<CopiedAnnouncementCase> {};

TEST_P(RuntimeCopiedAnnouncement, LeavesTheDialToTheDevice) {
  const std::string aID = a.id();
  heardFromB();
  copyOfB(GetParam().from);
  a.settle();
  a->connectPeer(DeviceID(bID));
  // b completed the handshake: a went past its second message.
  ASSERT_TRUE(b.waitForSnapshot([&](const RuntimeSnapshot& s) {
    const auto* row = TestRuntime::peerIn(s, aID);
    return row && row->safetyCode.has_value();
  }));
  // b's HELLO waits for an announcement of its process, which the copy from its address took
  // the place of: b's next one.
  heardFromB();
  a.settle();
  world.advance(network::SecurePeerSession::kHelloRetry);
  EXPECT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot&) { return reached(); }));
  EXPECT_EQ(a.diagnosticCount("control.closed"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Copies, RuntimeCopiedAnnouncement,
    ::testing::Values(CopiedAnnouncementCase{"FromTheDevicesAddress", "127.0.0.1"},
                      // TEST-NET-1: never dialled, as the device's own route goes first.
                      CopiedAnnouncementCase{"FromAnotherAddress", "192.0.2.1"}),
    [](const auto& row) { return std::string(row.param.name); });

// a heard b's address and port only in a copy under a made-up key: its dial finds b's listener
// under a key nobody announced there and stops before its last handshake message. Once b
// announces that key there, a dials again by itself and reaches b.
TEST_F(RuntimeDialling, AListenerUnderAKeyNotYetAnnouncedIsDialledAgainOnceItIs) {
  copyOfB("127.0.0.1");
  a.settle();
  a->connectPeer(DeviceID(bID));
  ASSERT_TRUE(a.waitForDiagnostic("control.closed"));
  ASSERT_TRUE(a.waitOnQueue([&] { return !inside(a).sessionTable.isConnecting(DeviceID(bID)); }));
  a.settle();
  EXPECT_FALSE(reached());
  heardFromB();
  EXPECT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot&) { return reached(); }));
}

// b's key is trusted at a and another key waits in its name; a copy under a made-up key is the
// last a heard at b's address and port. The dial that asks b to prove its trusted key still finds
// the route b announced it on, and the proof settles the change.
TEST_F(RuntimeDialling, AKeyProofFindsTheDeviceBehindACopy) {
  const auto bKey = b.onQueue([&] { return inside(b).identity->publicKey(); });
  a.onQueue([&] {
    inside(a).trustDesk->admit(DeviceID(bID), bKey);
    inside(a).keyDecisions.recordConflict(DeviceID(bID), testing::peerKey(9), "", store::Date{});
  });
  heardFromB();
  copyOfB("127.0.0.1");
  a.settle();
  // The proofs are asked for on the five-second work; b announces meanwhile, as it would.
  for (int second = 0;
       second < 6 && a.onQueue([&] { return inside(a).keyDecisions.hasConflict(DeviceID(bID)); });
       ++second) {
    world.advance(1);
    heardFromB();
    copyOfB("127.0.0.1");
    a.settle();
  }
  EXPECT_TRUE(a.waitOnQueue([&] { return !inside(a).keyDecisions.hasConflict(DeviceID(bID)); }));
  EXPECT_TRUE(a.onQueue([&] {
    return inside(a).trustDesk->keptClaimOf(DeviceContact::ownOf(DeviceID(bID))) != nullptr;
  }));
}

// The plain case of a dial that finds a key it did not trust: b comes back with a new key and
// announces it, and a's dial, on the route announced with the new key, completes its handshake
// and shows the change for the user to decide.
TEST(RuntimeDialledKeyChange, IsShownWhereTheNewKeyWasAnnounced) {
  RuntimeWorld world;
  TestRuntime a(world);
  ASSERT_TRUE(a.startNetworking());
  const auto bKeychain = std::make_shared<testing::MemoryIdentityKeychain>();
  std::string bID;
  {
    TestRuntime b(world, testing::RuntimeOptions().withKeychain(bKeychain));
    ASSERT_TRUE(b.startNetworking());
    ASSERT_TRUE(testing::connectPair(world, a, b));
    bID = b.id();
  }
  ASSERT_TRUE(a.waitOnQueue([&] {
    return !inside(a).sessionTable.isActive(network::DeviceContact::ownOf(DeviceID(bID)));
  }));
  TestRuntime b(world, testing::RuntimeOptions().withKeychain(testing::rekeyed(*bKeychain)));
  ASSERT_TRUE(b.startNetworking());
  const std::string newKey = b.onQueue([&] { return inside(b).identity->fingerprint(); });
  b.announce();
  a.settle();
  a->connectPeer(DeviceID(bID));
  EXPECT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& s) {
    const auto* row = TestRuntime::peerIn(s, bID);
    return row && row->keyChanged && row->waitingKeys == std::vector{newKey};
  }));
}

// A local port whose listener has no room for another connection: a dial there is never taken,
// its first segment dropped, as at an address where nothing is.
class FullPort : public testing::RefusingPort {
 public:
  FullPort() {
    ::listen(fd_, 0);
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Full once the filler waits to be accepted.
    pollfd entry{fd_, POLLIN, 0};
    ::poll(&entry, 1, static_cast<int>(testing::kPatience.count()));
  }
  ~FullPort() { ::close(filler_); }
  FullPort(const FullPort&) = delete;
  FullPort& operator=(const FullPort&) = delete;

 private:
  int filler_ = -1;
};

// a's dial is on a route that takes no connection, or takes it and never answers the handshake;
// b is heard on a route of its own from the start, or only once the dial began, or not at all.
// Once the dead route's patience is out, long before its handshake's deadline, the dial leaves it
// for b's; without another route it waits on. A route that took no connection counts as missed.
struct PatienceCase {
  const char* name;
  bool connects;  // the dead route takes the connection
  int bHeard;     // b's own route: 0 never, 1 from the start, 2 once the dial began
  double waited;  // how long the test's clock moves on
  bool reached;
};

class RuntimeDialPatience : public RuntimeDialling,
                            public ::testing::WithParamInterface<PatienceCase> {};

TEST_P(RuntimeDialPatience, LeavesADeadRouteForOneTheDeviceIsHeardOn) {
  const auto& c = GetParam();
  testing::SilentPort silent;
  FullPort full;
  const uint16_t dead = c.connects ? silent.port() : full.port();
  routeTo(dead);
  if (c.bHeard == 1) routeTo(b.port());
  a->connectPeer(DeviceID(bID));
  ASSERT_TRUE(a.waitOnQueue([&] { return inside(a).sessionTable.size() == 1; }));
  if (c.connects) {
    ASSERT_TRUE(a.waitOnQueue([&] {
      const auto& [id, session] = *inside(a).sessionTable.all().begin();
      session->assertOnQueue();
      return session->connection()->connected();
    }));
  }
  if (c.bHeard == 2) routeTo(b.port());
  a.settle();  // the dial's timer is set on the clock as it stands
  world.advance(c.waited);
  if (c.reached) {
    EXPECT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot&) { return reached(); }));
    EXPECT_EQ(a.diagnosticCount("control.closed"), 1u);
  } else {
    a.settle();
    EXPECT_FALSE(reached());
    EXPECT_TRUE(a.onQueue([&] {
      return inside(a).sessionTable.isConnecting(DeviceID(bID)) &&
             inside(a).sessionTable.size() == 1;
    })) << "the dial waits on the dead route";
  }
  const bool missed = a.onQueue([&] {
    return std::ranges::any_of(inside(a).directory.find(bID)->routes, [&](const auto& route) {
      return route.port == dead && route.missedAt.has_value();
    });
  });
  EXPECT_EQ(missed, c.reached && !c.connects);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, RuntimeDialPatience,
    ::testing::Values(PatienceCase{"NoConnection", false, 1, kUnreachedPatience, true},
                      PatienceCase{"NoHandshake", true, 1, kUnansweredPatience, true},
                      PatienceCase{"NoHandshakeYet", true, 1, kUnreachedPatience, false},
                      PatienceCase{"NoHandshakeAndTheDeviceHeardSince", true, 2,
                                   kUnansweredPatience, true},
                      PatienceCase{"NoConnectionAndNoOtherRoute", false, 0, 5.0, false}),
    [](const auto& row) { return std::string(row.param.name); });

// Copies of b's announcements from twenty addresses, each under a key and a process made up for
// it, hold more addresses than a keeps routes of b for, and none answers as b. a's dial still
// reaches b: b, a's contact, after a restarts; b, a's contact or never met, come back at another
// address (and port). a dials until it reaches b, hearing b once between dials: its contact at
// the first dial, a device never met at the second, once the first missed the copies.
struct CopiersCase {
  const char* name;
  bool contact;  // a and b were in session
  bool moves;    // b comes back at another address; else a restarts
  int dials;
};

class RuntimeCopiesFromTwentyAddresses : public ::testing::TestWithParam<CopiersCase> {
 protected:
  void SetUp() override {
    a.emplace(world, ours.options());
    ASSERT_TRUE(a->startNetworking());
    ASSERT_TRUE(b.startNetworking());
    bID = b.id();
    for (int n = 0; n < 20; ++n) {
      const auto identity = *VEIdentity::generate();
      copiers.push_back({"127.0.0." + std::to_string(10 + n), identity->fingerprint(),
                         std::string(64, "0123456789abcdef"[n % 16])});
    }
  }
  bool reached() {
    const auto* peer = a->peer(bID);
    return peer && peer->safetyCode.has_value();
  }
  // b's announcement, as b would send it now, heard by a from `host`.
  void heardFrom(const std::string& host) {
    const auto [key, nonce] =
        b.onQueue([&] { return std::pair(inside(b).identity->fingerprint(), inside(b).nonce); });
    a->discovery()->hear(
        *VEProtocol::discoveryWithID(bID, "B", key, nonce, b.port(), 15, ++sequence), host, "lo");
  }
  // The copies, then b's announcement from `host`, then the copies again.
  void heardAmongCopies(const std::string& host) {
    const auto copies = [&] {
      for (const auto& copier : copiers) {
        a->discovery()->hear(*VEProtocol::discoveryWithID(bID, "B", copier.key, copier.nonce,
                                                          nobody.port(), 15, sequence),
                             copier.host, "lo");
      }
    };
    copies();
    heardFrom(host);
    copies();
    a->settle();
  }

  struct Copier {
    std::string host, key, nonce;
  };
  RuntimeWorld world;
  testing::DataFolder ours;
  std::optional<TestRuntime> a;
  TestRuntime b{world};
  std::string bID;
  std::vector<Copier> copiers;
  testing::RefusingPort nobody;
  uint64_t sequence = 100;
};

TEST_P(RuntimeCopiesFromTwentyAddresses, KeepNoDialFromTheDevice) {
  const auto& c = GetParam();
  if (c.contact) {
    ASSERT_TRUE(testing::connectPair(world, *a, b));
  } else {
    ASSERT_TRUE(testing::introduce(world, *a, b));
  }
  if (c.moves) {
    // b goes and comes back on a port of its own: its first address and port answer no more.
    b->setNetworkEnabled(false);
    ASSERT_TRUE(a->waitOnQueue([&] { return !inside(*a).sessions.isEngaged(DeviceID(bID)); }));
    b->setNetworkEnabled(true);
    ASSERT_TRUE(b.waitOnQueue(
        [&] { return inside(b).lifecycle.networking() && inside(b).discovery != nullptr; }));
  } else {
    ASSERT_TRUE(a->shutdown());
    a.reset();
    a.emplace(world, ours.options());
    ASSERT_TRUE(a->startNetworking());
    a->announce();  // b takes the HELLO of a's new process
    b.settle();
  }
  const std::string at = c.moves ? "127.0.0.50" : "127.0.0.1";
  int dials = 0;
  while (dials < 3 && !reached()) {
    heardAmongCopies(at);
    (*a)->connectPeer(DeviceID(bID));
    ++dials;
    // b announces again, as it does every three seconds: a HELLO of b's that waits for it, its
    // last hearing pushed out by the copies, goes on.
    a->settle();
    heardFrom(at);
    world.advance(network::SecurePeerSession::kHelloRetry);
    ASSERT_TRUE(
        a->waitOnQueue([&] { return !inside(*a).sessionTable.isConnecting(DeviceID(bID)); }));
    a->settle();
  }
  EXPECT_TRUE(reached());
  EXPECT_LE(dials, c.dials);
}

INSTANTIATE_TEST_SUITE_P(Copies, RuntimeCopiesFromTwentyAddresses,
                         ::testing::Values(CopiersCase{"ContactAfterOurRestart", true, false, 1},
                                           CopiersCase{"ContactAtANewAddress", true, true, 1},
                                           CopiersCase{"NeverMetAtANewAddress", false, true, 2}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(RuntimeDialling, NothingIsDialledWhileNetworkingIsOff) {
  routeTo(b.port());
  a->setNetworkEnabled(false);
  a->connectPeer(DeviceID(bID));
  a.settle();
  EXPECT_TRUE(a.onQueue([&] {
    return inside(a).sessionTable.attempts().empty() && inside(a).sessionTable.all().empty();
  }));
}

}  // namespace
}  // namespace velmorine::runtime
