// Places in the runtime's peer directory: identities a device nearby pins by the dozen keep
// neither a device never seen nor a known contact out, and a directory that has no place left
// says so and turns the refused device's HELLO away at once.

#include <gtest/gtest.h>

#include "tests/Velmorine/runtime/history_seed.h"
#include "tests/Velmorine/runtime/runtime_fixture.h"

namespace velmorine::runtime {
namespace {

using testing::RuntimeWorld;
using testing::TestRuntime;

const std::string kHostile = "10.9.9.9";

class RuntimePlaces : public ::testing::Test {
 protected:
  // Identities a hostile device made, each of which handshook once (so its key is pinned) and
  // now only announces, all from one address.
  void pinIdentities(TestRuntime& runtime, int count) {
    for (int i = 0; i < count; ++i) {
      const auto key = *VEIdentity::generate();
      const std::string id = testing::newID();
      runtime.onQueue([&] { inside(runtime).trust->admit(id, key->publicKey()); });
      hostile.push_back({id, key});
    }
  }
  // Every hostile identity announces once more.
  void flood(TestRuntime& runtime) {
    ++round;
    auto discovery = runtime.discovery();
    for (const auto& [id, key] : hostile) {
      discovery->hear(*VEProtocol::discoveryWithID(id, "Pinned", key->fingerprint(),
                                                   std::string(64, 'e'), 4000, 15, round),
                      kHostile);
    }
    runtime.settle();
  }
  // `from` sends a text to `to`; true once `to` shows it.
  bool chat(TestRuntime& from, TestRuntime& to, const std::string& text) {
    std::optional<std::optional<SendRejection>> result;
    from->sendText(WireID(to.id()), text, std::nullopt,
                   [&](std::optional<SendRejection> rejection) { result = rejection; });
    if (!world.main.waitUntil([&] { return result.has_value(); }) || *result) return false;
    return to.waitForSnapshot([&](const RuntimeSnapshot& s) {
      return std::any_of(s.messages.begin(), s.messages.end(),
                         [&](const RuntimeMessage& m) { return !m.outgoing && m.text == text; });
    });
  }
  size_t placesOf(TestRuntime& runtime, const std::string& host) {
    return runtime.onQueue([&] {
      size_t held = 0;
      for (const auto& [id, peer] : inside(runtime).directory.peers) held += peer.source == host;
      return held;
    });
  }
  bool connected(TestRuntime& a, TestRuntime& b) {
    const auto* row = a.peer(b.id());
    return row && row->safetyCode;
  }

  RuntimeWorld world;
  std::vector<std::pair<std::string, std::shared_ptr<VEIdentity>>> hostile;
  uint64_t round = 0;
};

TEST_F(RuntimePlaces, PinnedIdentitiesFromOneAddressLetNewAndKnownDevicesIn) {
  velmorine::testing::TemporaryFolder folder;
  const auto keychain = std::make_shared<testing::MemoryIdentityKeychain>();
  const auto options = testing::RuntimeOptions().withFolder(folder.path()).withKeychain(keychain);
  TestRuntime known(world);
  ASSERT_TRUE(known.startNetworking());
  {
    // The contact and the user exchanged a message in an earlier run.
    TestRuntime before(world, options);
    ASSERT_TRUE(before.startNetworking());
    ASSERT_TRUE(testing::connectPair(world, known, before));
    ASSERT_TRUE(chat(known, before, "from an earlier run"));
    pinIdentities(before, 40);
    ASSERT_TRUE(before.shutdown());
  }
  known->setNetworkEnabled(false);
  known.settle();

  TestRuntime runtime(world, options);
  ASSERT_TRUE(runtime.startNetworking());
  // A directory of eight places, so that the hostile address alone can fill it.
  runtime.onQueue([&] { inside(runtime).directory.maximumPeers = 8; });
  flood(runtime);
  EXPECT_EQ(placesOf(runtime, kHostile), 8u);
  EXPECT_TRUE(runtime.waitForDiagnostic("discovery.addressFull"));

  TestRuntime stranger(world);
  ASSERT_TRUE(stranger.startNetworking());
  ASSERT_TRUE(testing::connectPair(world, stranger, runtime));
  EXPECT_TRUE(runtime.waitForDiagnostic("discovery.directoryFull"));
  flood(runtime);

  known->setNetworkEnabled(true);
  ASSERT_TRUE(known.waitOnQueue([&] { return inside(known).discovery != nullptr; }));
  ASSERT_TRUE(testing::connectPair(world, known, runtime));
  flood(runtime);

  EXPECT_TRUE(connected(runtime, stranger));
  EXPECT_TRUE(connected(runtime, known));
  EXPECT_TRUE(chat(stranger, runtime, "first words"));
  EXPECT_TRUE(chat(known, runtime, "back again"));
  EXPECT_TRUE(chat(runtime, known, "welcome back"));
  EXPECT_EQ(runtime.diagnosticCount("discovery.directoryFull.refused"), 0u);
}

// Forty devices announced from one address take one another's eight places with every
// datagram. Each change waits for the next paced snapshot instead of building one of its own,
// which at thousands of datagrams a second left the runtime no time for anything else.
TEST_F(RuntimePlaces, DevicesChurningTheirAddressesPlacesWaitForThePacedSnapshot) {
  TestRuntime runtime(world);
  ASSERT_TRUE(runtime.startNetworking());
  for (int i = 0; i < 40; ++i) hostile.push_back({testing::newID(), *VEIdentity::generate()});
  flood(runtime);
  ASSERT_EQ(placesOf(runtime, kHostile), 8u);

  // The main queue takes every snapshot as soon as it is published; the clock stands still.
  const size_t before = runtime.snapshots.size();
  ++round;
  for (const auto& [id, key] : hostile) {
    runtime.discovery()->hear(*VEProtocol::discoveryWithID(id, "Pinned", key->fingerprint(),
                                                           std::string(64, 'e'), 4000, 15, round),
                              kHostile);
    runtime.settle();
  }
  EXPECT_LE(runtime.snapshots.size() - before, 1u);

  world.advance(0.1);
  runtime.settle();
  ASSERT_GT(runtime.snapshots.size(), before);
  size_t shown = 0;
  for (const auto& [id, key] : hostile) shown += TestRuntime::peerIn(runtime.latest(), id) != nullptr;
  EXPECT_EQ(shown, 8u);
  EXPECT_TRUE(TestRuntime::peerIn(runtime.latest(), hostile.back().first));
}

// The only place is held by a contact in session: a device never seen is refused a place, and
// its HELLO is turned away at once rather than left waiting while the device believes itself
// connected. Dialling again is turned away again, and reported only once in the minute.
TEST_F(RuntimePlaces, AHelloOfADeviceRefusedAPlaceClosesAtOnce) {
  TestRuntime runtime(world);
  TestRuntime known(world);
  TestRuntime stranger(world);
  ASSERT_TRUE(runtime.startNetworking());
  ASSERT_TRUE(known.startNetworking());
  ASSERT_TRUE(stranger.startNetworking());
  runtime.onQueue([&] { inside(runtime).directory.maximumPeers = 1; });
  ASSERT_TRUE(testing::connectPair(world, runtime, known));

  runtime.announce();
  stranger.announce();
  ASSERT_TRUE(runtime.waitForDiagnostic("discovery.directoryFull.refused"));
  ASSERT_TRUE(stranger.waitForSnapshot(
      [&](const RuntimeSnapshot& s) { return TestRuntime::peerIn(s, runtime.id()) != nullptr; }));
  stranger->connectPeer(WireID(runtime.id()));

  EXPECT_TRUE(runtime.waitForDiagnostic("discovery.helloRefused"));
  // No clock moves: only the refusal closes the stranger's session before the HELLO deadline.
  EXPECT_TRUE(stranger.waitForDiagnostic("control.closed"));
  EXPECT_TRUE(stranger.waitForSnapshot([&](const RuntimeSnapshot& s) {
    const auto* row = TestRuntime::peerIn(s, runtime.id());
    return row && !row->safetyCode;
  }));
  EXPECT_FALSE(runtime.peer(stranger.id()));
  EXPECT_TRUE(connected(runtime, known));

  stranger->connectPeer(WireID(runtime.id()));
  EXPECT_TRUE(stranger.waitForDiagnostic("control.closed", 2));
  EXPECT_EQ(runtime.diagnosticCount("discovery.helloRefused"), 1u);
}

}  // namespace
}  // namespace velmorine::runtime
