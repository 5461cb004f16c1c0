// The runtime's heartbeat and its side of discovery: announcements, the five-second work,
// pruning, callbacks of a stopped run, and what a peer's new process resets.

#include <gtest/gtest.h>
#include <net/if.h>

#include "tests/Velmorine/runtime/history_seed.h"
#include "tests/Velmorine/runtime/runtime_fixture.h"

namespace velmorine::runtime {
namespace {

using testing::RuntimeWorld;
using testing::TestRuntime;

// Fixture for the discovery tests: world is declared before runtime because runtime{world} binds
// to it and members are built in declaration order; device and deviceID stand for the one remote
// peer whose announcements the tests inject.
class RuntimeDiscovery : public ::testing::Test {
 protected:
  // An ASSERT here ends the test before its body, so every test body starts with networking up and
  // runtime.discovery() non-null.
  void SetUp() override { ASSERT_TRUE(runtime.startNetworking()); }

  // Another device's announcement heard now, with a route to `port`.
  void hear(uint16_t port, const std::string& nonce = std::string(64, 'a')) {
    // The pre-increment makes the first injected announcement carry sequence 1 and each later one
    // a higher number; only port and nonce vary between callers.
    runtime.discovery()->hear(*VEProtocol::discoveryWithID(deviceID, "Peer", device->fingerprint(),
                                                           nonce, port, 15, ++sequence));
    // Returning only once a published snapshot lists the peer lets callers advance the clocks
    // knowing the route was recorded at the current time.
    ASSERT_TRUE(runtime.waitForSnapshot(
        [&](const RuntimeSnapshot& s) { return TestRuntime::peerIn(s, deviceID) != nullptr; }));
  }
  // Moves the clocks; the heartbeat runs once if a beat fell due.
  void advance(double seconds) {
    world.advance(seconds);
    // Settling after the clock move lets any beat that fell due finish its work before the caller
    // reads state.
    runtime.settle();
  }
  // Returns the announcement sequence of one datagram the runtime sent; the dereference assumes
  // the datagram parses.
  static uint64_t sequenceOf(const std::vector<uint8_t>& datagram) {
    return VEProtocol::parseDiscovery(datagram, "00000000-0000-4000-8000-0000000000aa")->sequence();
  }

  RuntimeWorld world;
  TestRuntime runtime{world};
  const std::shared_ptr<VEIdentity> device = *VEIdentity::generate();
  const std::string deviceID = testing::newID();
  // Last sequence handed to an injected announcement; starts at zero so the first hear() sends 1.
  uint64_t sequence = 0;
};

// Two announcements number 1 and 2; after networking is switched off and on, a new discovery
// object sends 3. The counter therefore belongs to the runtime, not to the discovery run, and the
// announcement also carries the runtime's current nonce, port and display name.
TEST_F(RuntimeDiscovery, TheAnnouncementSequenceStartsAtOneAndRunsOnAcrossRestarts) {
  runtime.announce();
  runtime.announce();
  auto first = runtime.discovery();
  const auto sent = first->sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sequenceOf(sent[0]), 1u);
  EXPECT_EQ(sequenceOf(sent[1]), 2u);

  runtime->setNetworkEnabled(false);
  runtime->setNetworkEnabled(true);
  // The restart happens on the runtime's queue, so the test polls there until the new discovery
  // object exists before calling announce().
  ASSERT_TRUE(runtime.waitOnQueue([&] { return inside(runtime).discovery != nullptr; }));
  auto second = runtime.discovery();
  // A distinct object proves a new run, so the 3 checked below cannot come from the old object's
  // counter.
  ASSERT_NE(second, first);
  runtime.announce();
  ASSERT_EQ(second->sent().size(), 1u);
  EXPECT_EQ(sequenceOf(second->sent()[0]), 3u);
  const auto announced = VEProtocol::parseDiscovery(second->sent()[0], testing::newID());
  EXPECT_EQ(announced->nonce(), runtime.onQueue([&] { return inside(runtime).nonce; }));
  EXPECT_EQ(announced->port(), runtime.port());
  EXPECT_EQ(announced->displayName(), "Test Host");
}

// The first beat at start+1 runs the work and sets the next due time to
// start+1+kOutboxPumpInterval; beats at 2 to 5 seconds leave it alone, and the beat at 6 runs it
// again and moves it to start+6+kOutboxPumpInterval.
TEST_F(RuntimeDiscovery, TheFiveSecondWorkRunsOnTheFirstBeatThenEveryFiveSeconds) {
  auto due = [&] {
    return runtime.onQueue([&] { return inside(runtime).reminderSchedule.nextDial(); });
  };
  const double start = world.clock->now();
  advance(1);
  EXPECT_EQ(due(), start + 1 + kOutboxPumpInterval);
  for (int beat = 2; beat <= 5; ++beat) {
    advance(1);
    EXPECT_EQ(due(), start + 1 + kOutboxPumpInterval) << beat;
  }
  advance(1);
  EXPECT_EQ(due(), start + 6 + kOutboxPumpInterval);
  // Stopping and starting networking does not bring it forward.
  runtime->setNetworkEnabled(false);
  runtime->setNetworkEnabled(true);
  runtime.settle();
  advance(1);
  EXPECT_EQ(due(), start + 6 + kOutboxPumpInterval);
}

// routeAge is how far the clocks move after the peer is heard; dialled is whether the session
// table then shows a connection attempt to it.
struct ReminderDialCase {
  const char* name;
  double routeAge;
  bool dialled;
};

class RuntimeReminderDial : public RuntimeDiscovery,
                            public ::testing::WithParamInterface<ReminderDialCase> {};

TEST_P(RuntimeReminderDial, NeedsARouteHeardWithinTenSeconds) {
  testing::SilentPort silent;
  hear(silent.port());
  runtime.onQueue([&] {
    inside(runtime).reminderOutbox.file(
        reminders::ReminderOutbox::Item{DeviceContact::ownOf(DeviceID(deviceID)),
                                        device->publicKey(),
                                        world.clock->now() + 100,
                                        {},
                                        {}});
  });
  advance(GetParam().routeAge);
  EXPECT_EQ(runtime.onQueue(
                [&] { return inside(runtime).sessionTable.isConnecting(DeviceID(deviceID)); }),
            GetParam().dialled);
  // Either way the wake-up waits on.
  EXPECT_EQ(runtime.latest().waitingReminderPeers, std::set<std::string>{deviceID});
}

// The third argument names each instance after its row, for example
// Ages/RuntimeReminderDial.NeedsARouteHeardWithinTenSeconds/Fresh.
INSTANTIATE_TEST_SUITE_P(Ages, RuntimeReminderDial,
                         ::testing::Values(ReminderDialCase{"Fresh", 9.9, true},
                                           ReminderDialCase{"TenSeconds", 10.0, false}),
                         [](const ::testing::TestParamInfo<ReminderDialCase>& row) {
                           return std::string(row.param.name);
                         });

struct PruneCase {
  const char* name;
  double silence;
  bool present;
};

class RuntimePruning : public RuntimeDiscovery, public ::testing::WithParamInterface<PruneCase> {};

// A peer known only from an announcement on port 4100 is still present after 59.9 s of silence and
// gone at 60.0 s, from both the published snapshot and the runtime's directory.
TEST_P(RuntimePruning, DropsAPeerNeverContactedAfterAMinuteOfSilence) {
  hear(4100);
  advance(GetParam().silence);
  EXPECT_EQ(runtime.peer(deviceID) != nullptr, GetParam().present);
  EXPECT_EQ(runtime.onQueue([&] { return inside(runtime).directory.peers().contains(deviceID); }),
            GetParam().present);
}

INSTANTIATE_TEST_SUITE_P(Silences, RuntimePruning,
                         ::testing::Values(PruneCase{"JustUnderAMinute", 59.9, true},
                                           PruneCase{"AMinute", 60.0, false}),
                         [](const ::testing::TestParamInfo<PruneCase>& row) {
                           return std::string(row.param.name);
                         });

// Unlike the pruning cases, this peer was connected once, so 61 s of silence leaves it listed,
// only marked offline.
TEST_F(RuntimeDiscovery, APeerOnceContactedIsKept) {
  TestRuntime peer(world);
  ASSERT_TRUE(peer.startNetworking());
  ASSERT_TRUE(testing::connectPair(world, runtime, peer));
  const std::string peerID = peer.id();
  peer->setNetworkEnabled(false);
  // The wait ends once the snapshot row for the peer has no safety code, the point at which the
  // test treats the runtime as having seen the peer stop.
  ASSERT_TRUE(runtime.waitForSnapshot([&](const RuntimeSnapshot& s) {
    const auto* row = TestRuntime::peerIn(s, peerID);
    return row && !row->safetyCode;
  }));
  advance(61);
  ASSERT_TRUE(runtime.peer(peerID));
  EXPECT_FALSE(runtime.peer(peerID)->online);
}

// Callbacks still arriving at the discovery object of a stopped run are called on the runtime's
// queue, as real ones would be, and must leave no trace: no snapshot, no status change, no peer,
// no sequence use and no diagnostic.
TEST_F(RuntimeDiscovery, CallbacksOfAStoppedRunChangeNothing) {
  auto old = runtime.discovery();
  runtime->setNetworkEnabled(false);
  runtime->setNetworkEnabled(true);
  ASSERT_TRUE(runtime.waitOnQueue([&] { return inside(runtime).discovery != nullptr; }));
  // The baselines are read after settling so the restart's own snapshots and status are not
  // counted as effects of the old callbacks.
  runtime.settle();
  const auto status = runtime.latest().status;
  const size_t published = runtime.snapshots.size();
  const uint64_t announced = runtime.onQueue([&] { return inside(runtime).sequence; });

  const auto datagram = *VEProtocol::discoveryWithID(deviceID, "Peer", device->fingerprint(),
                                                     std::string(64, 'a'), 4100, 15, 1);
  runtime.onQueue([&] {
    old->onDatagram(datagram, "127.0.0.1", "lo");
    old->onStatus({network::DiscoveryIssue{"lo", "bind", 13}}, 0, 0);
    old->onInterfacesChanged({});
    EXPECT_FALSE(old->makeAnnouncement());
  });
  runtime.settle();
  EXPECT_EQ(runtime.snapshots.size(), published);
  EXPECT_EQ(runtime.latest().status, status);
  EXPECT_FALSE(runtime.peer(deviceID));
  EXPECT_EQ(runtime.onQueue([&] { return inside(runtime).sequence; }), announced);
  EXPECT_EQ(runtime.diagnosticCount("discovery.interfacesChanged"), 0u);
}

// A report with issues and non-zero counts shows as a partial failure, the same issues with both
// counts zero as no interfaces, and stopping networking shows paused and drops the issues.
TEST_F(RuntimeDiscovery, TheStatusFollowsWhatDiscoveryReports) {
  const std::vector<network::DiscoveryIssue> issues{{"eth0", "join", 19}};
  runtime.onQueue([&] { runtime.discovery()->onStatus(issues, 2, 1); });
  runtime.settle();
  EXPECT_EQ(runtime.latest().status, "network.partialFailure");
  EXPECT_EQ(runtime.latest().issues, issues);
  runtime.onQueue([&] { runtime.discovery()->onStatus(issues, 0, 0); });
  runtime.settle();
  EXPECT_EQ(runtime.latest().status, "network.noInterfaces");
  // Stopping forgets them.
  runtime->setNetworkEnabled(false);
  runtime.settle();
  EXPECT_EQ(runtime.latest().status, "network.paused");
  EXPECT_TRUE(runtime.latest().issues.empty());
}

struct InterfaceCase {
  const char* name;
  bool loopbackListed;
  bool sessionKept;
};

class RuntimeInterfaces : public RuntimeDiscovery,
                          public ::testing::WithParamInterface<InterfaceCase> {};

// With a connected pair, a new interface list is reported once either way; the session survives
// only when the list still holds loopback, otherwise it is closed and the table empties.
TEST_P(RuntimeInterfaces, ASessionOffTheNewInterfacesCloses) {
  TestRuntime peer(world);
  ASSERT_TRUE(peer.startNetworking());
  ASSERT_TRUE(testing::connectPair(world, runtime, peer));
  std::vector<network::DiscoveryInterface> interfaces;
  if (GetParam().loopbackListed) {
    // The address goes in network byte order via htonl, and the index is looked up by name so the
    // entry matches the host's loopback.
    interfaces.push_back({"lo", ::if_nametoindex("lo"), htonl(INADDR_LOOPBACK), std::nullopt});
  }
  runtime.onQueue([&] { runtime.discovery()->onInterfacesChanged(interfaces); });
  runtime.settle();
  EXPECT_EQ(runtime.diagnosticCount("discovery.interfacesChanged"), 1u);
  EXPECT_EQ(runtime.diagnosticCount("control.closed"), GetParam().sessionKept ? 0u : 1u);
  EXPECT_EQ(runtime.onQueue([&] { return inside(runtime).sessionTable.size(); }),
            GetParam().sessionKept ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Lists, RuntimeInterfaces,
                         ::testing::Values(InterfaceCase{"LoopbackStays", true, true},
                                           InterfaceCase{"LoopbackGone", false, false}),
                         [](const ::testing::TestParamInfo<InterfaceCase>& row) {
                           return std::string(row.param.name);
                         });

// An announcement of a new process proves no restart: what waits for the peer waits on.
TEST(RuntimeReset, AnAnnouncedNewProcessSettlesNoMessage) {
  RuntimeWorld world;
  velmorine::testing::TemporaryFolder folder;
  const auto device = *VEIdentity::generate();
  const std::string deviceID = testing::newID();
  const auto durable = testing::outgoingMessage(deviceID, MessageDelivery::queued);
  // The durable message is written to the history before the runtime opens it, so it comes back as
  // loaded state, not live state.
  testing::enqueueSeed(*testing::openSeedHistory(folder.path()), durable);

  TestRuntime runtime(world, testing::RuntimeOptions().withFolder(folder.path()));
  ASSERT_TRUE(runtime.startNetworking());
  // Both announcements carry sequence 1 and differ only in nonce; the changed nonce is what the
  // runtime reports as discovery.processChanged.
  auto hear = [&](const std::string& nonce) {
    runtime.discovery()->hear(
        *VEProtocol::discoveryWithID(deviceID, "Peer", device->fingerprint(), nonce, 4100, 15, 1));
  };
  hear(std::string(64, 'a'));
  const auto volatileMessage = testing::outgoingMessage(deviceID, MessageDelivery::queued);
  auto sending = testing::outgoingMessage(deviceID, MessageDelivery::sending);
  // These two exist only in the runtime's window, so a reset of per-peer state would have to reach
  // them there rather than through the history.
  runtime.onQueue([&] {
    inside(runtime).window.addMessage(volatileMessage);
    inside(runtime).window.addMessage(sending);
  });
  hear(std::string(64, 'b'));
  ASSERT_TRUE(runtime.waitForDiagnostic("discovery.processChanged"));
  runtime.settle();
  // Delivery states are gathered by message ID from the snapshot published after the process
  // change has been handled.
  std::map<std::string, MessageDelivery> deliveries;
  for (const auto& message : runtime.latest().messages) deliveries[message.id] = message.delivery;
  // Each of the three keeps its delivery state, queued or sending, whether it came from the
  // history or was only held in memory.
  EXPECT_EQ(deliveries[durable.id], MessageDelivery::queued);
  EXPECT_EQ(deliveries[volatileMessage.id], MessageDelivery::queued);
  EXPECT_EQ(deliveries[sending.id], MessageDelivery::sending);
}

}  // namespace
}  // namespace velmorine::runtime
