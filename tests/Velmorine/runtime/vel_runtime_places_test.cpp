// Places in the runtime's peer directory: identities a device nearby pins by the dozen keep
// neither a device never seen nor a known contact out, and a directory that has no place left
// says so and turns the refused device's HELLO away at once.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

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
      runtime.onQueue([&] { inside(runtime).trustDesk->admit(DeviceID(id), key->publicKey()); });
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
    from->sendText(DeviceContact::ownOf(DeviceID(to.id())), text,
                   [&](std::optional<SendRejection> rejection) { result = rejection; });
    if (!world.main.waitUntil([&] { return result.has_value(); }) || *result) return false;
    return to.waitForSnapshot([&](const RuntimeSnapshot& s) {
      return std::any_of(s.messages.begin(), s.messages.end(),
                         [&](const RuntimeMessage& m) { return !m.outgoing && m.text == text; });
    });
  }
  // The runtime's directory, made again with `places` places.
  static void limitPlaces(TestRuntime& runtime, size_t places) {
    runtime.onQueue([&] {
      inside(runtime).directory = network::PeerDirectory(
          [&runtime](const std::string& id) { return inside(runtime).peerStanding(DeviceID(id)); },
          places);
    });
  }
  size_t placesOf(TestRuntime& runtime, const std::string& host) {
    return runtime.onQueue([&] {
      size_t held = 0;
      for (const auto& [id, peer] : inside(runtime).directory.peers()) held += peer.source == host;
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
  const testing::DataFolder data;
  const auto options = data.options();
  TestRuntime known(world);
  ASSERT_TRUE(known.startNetworking());
  {
    // The contact and the user exchanged messages in an earlier run: the user's reply made it
    // the user's contact.
    TestRuntime before(world, options);
    ASSERT_TRUE(before.startNetworking());
    ASSERT_TRUE(testing::connectPair(world, known, before));
    ASSERT_TRUE(chat(known, before, "from an earlier run"));
    ASSERT_TRUE(chat(before, known, "a reply"));
    pinIdentities(before, 40);
    ASSERT_TRUE(before.shutdown());
  }
  known->setNetworkEnabled(false);
  known.settle();

  TestRuntime runtime(world, options);
  ASSERT_TRUE(runtime.startNetworking());
  // A directory of eight places, so that the hostile address alone can fill it.
  limitPlaces(runtime, 8);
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

// Announcements say what their senders like, as often as they like: forty devices from one
// address taking one another's eight places, one device with a new process in every
// announcement, one with a new name in each. Once twenty changes a second built a snapshot at
// once, the others wait for the paced one; a snapshot each, at thousands of datagrams a second,
// left the runtime and the window no time for anything else.
TEST_F(RuntimePlaces, ChangesHeardInDiscoveryBuildATwentyASecondAtOnce) {
  struct Flood {
    const char* name;
    int devices;
    std::function<std::string(int)> nonce, displayName;
  };
  const std::vector<Flood> floods = {
      {"churning places", 40, [](int) { return std::string(64, 'e'); },
       [](int) { return std::string("Pinned"); }},
      {"new processes", 1,
       [](int i) {
         char nonce[65];
         std::snprintf(nonce, sizeof nonce, "%064x", i + 1);
         return std::string(nonce);
       },
       [](int) { return std::string("Restarting"); }},
      {"new names", 1, [](int) { return std::string(64, 'e'); },
       [](int i) { return "Name " + std::to_string(i); }},
  };
  constexpr int kDatagrams = 120;
  for (const auto& flood : floods) {
    TestRuntime runtime(world);
    ASSERT_TRUE(runtime.startNetworking());
    std::vector<std::pair<std::string, std::shared_ptr<VEIdentity>>> devices;
    for (int i = 0; i < flood.devices; ++i) {
      devices.push_back({testing::newID(), *VEIdentity::generate()});
    }
    // The main queue takes every snapshot as soon as it is published; the clock stands still.
    const size_t before = runtime.snapshots.size();
    for (int i = 0; i < kDatagrams; ++i) {
      const auto& [id, key] = devices[i % devices.size()];
      runtime.discovery()->hear(
          *VEProtocol::discoveryWithID(id, flood.displayName(i), key->fingerprint(), flood.nonce(i),
                                       4000, 15, i + 1),
          kHostile);
      runtime.settle();
    }
    EXPECT_LE(runtime.snapshots.size() - before,
              static_cast<size_t>(kImmediateDiscoverySnapshotsPerSecond))
        << flood.name;

    // The paced snapshot shows the last of it.
    world.advance(0.1);
    runtime.settle();
    const auto& [lastID, lastKey] = devices[(kDatagrams - 1) % devices.size()];
    const auto* shown = TestRuntime::peerIn(runtime.latest(), lastID);
    ASSERT_TRUE(shown) << flood.name;
    EXPECT_EQ(shown->name, flood.displayName(kDatagrams - 1)) << flood.name;
    EXPECT_LE(placesOf(runtime, kHostile), 8u) << flood.name;
  }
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
  limitPlaces(runtime, 1);
  ASSERT_TRUE(testing::connectPair(world, runtime, known));

  runtime.announce();
  stranger.announce();
  ASSERT_TRUE(runtime.waitForDiagnostic("discovery.directoryFull.refused"));
  ASSERT_TRUE(stranger.waitForSnapshot(
      [&](const RuntimeSnapshot& s) { return TestRuntime::peerIn(s, runtime.id()) != nullptr; }));
  stranger->connectPeer(DeviceID(runtime.id()));

  EXPECT_TRUE(runtime.waitForDiagnostic("discovery.helloRefused"));
  // No clock moves: only the refusal closes the stranger's session before the HELLO deadline.
  EXPECT_TRUE(stranger.waitForDiagnostic("control.closed"));
  EXPECT_TRUE(stranger.waitForSnapshot([&](const RuntimeSnapshot& s) {
    const auto* row = TestRuntime::peerIn(s, runtime.id());
    return row && !row->safetyCode;
  }));
  EXPECT_FALSE(runtime.peer(stranger.id()));
  EXPECT_TRUE(connected(runtime, known));

  stranger->connectPeer(DeviceID(runtime.id()));
  EXPECT_TRUE(stranger.waitForDiagnostic("control.closed", 2));
  EXPECT_EQ(runtime.diagnosticCount("discovery.helloRefused"), 1u);
}

}  // namespace
}  // namespace velmorine::runtime
