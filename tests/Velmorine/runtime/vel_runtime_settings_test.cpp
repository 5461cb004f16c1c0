// Settings: networking on and off, preferences, the device name, hidden transfers and the
// device-list reset.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/Velmorine/runtime/history_seed.h"
#include "tests/Velmorine/runtime/runtime_fixture.h"

namespace velmorine::runtime {
namespace {

using testing::RuntimeWorld;
using testing::TestRuntime;

class RuntimeSettings : public ::testing::Test {
 protected:
  // Runs an operation that reports through a completion and gives its result.
  bool complete(const std::function<void(VelRuntime::Completion)>& operation) {
    // An optional tells "completion not called yet" apart from a completion that reported false,
    // so the wait can tell whether the operation answered at all.
    std::optional<bool> result;
    operation([&](bool done) { result = done; });
    // If the completion never arrives, this expectation fails and value_or(false) below returns
    // false, so the test fails cleanly and does not throw from value().
    EXPECT_TRUE(world.main.waitUntil([&] { return result.has_value(); }));
    return result.value_or(false);
  }

  // Declared before runtime so that members are built in order: the world exists before the
  // runtime that is constructed on it.
  RuntimeWorld world;
  TestRuntime runtime{world};
};

struct FlipCase {
  const char* name;
  bool networking;
};

class RuntimePreferences : public RuntimeSettings,
                           public ::testing::WithParamInterface<FlipCase> {};

// The update callback flips networkEnabled, yet the checks expect networking to match how the
// runtime was started, so a preferences update must never switch networking.
TEST_P(RuntimePreferences, ChangingThemNeverFlipsNetworking) {
  ASSERT_TRUE(GetParam().networking ? runtime.startNetworking() : runtime.start());
  // The generation is read on the runtime's own queue; an equal value afterwards shows that the
  // update did not restart the runtime.
  const uint64_t generation = runtime.onQueue([&] { return inside(runtime).generation; });
  runtime->updatePreferences([](store::AppPreferences& preferences) {
    preferences.networkEnabled = !preferences.networkEnabled;
    preferences.appearance = "dark";
  });
  runtime.settle();
  EXPECT_EQ(runtime.latest().preferences.networkEnabled, GetParam().networking);
  // The appearance change in the same update is kept, so only the networking flag is held back,
  // not the whole update.
  EXPECT_EQ(runtime.latest().preferences.appearance, "dark");
  EXPECT_EQ(runtime.latest().enabled, GetParam().networking);
  EXPECT_EQ(runtime.onQueue([&] { return inside(runtime).generation; }), generation);
}

INSTANTIATE_TEST_SUITE_P(States, RuntimePreferences,
                         ::testing::Values(FlipCase{"NetworkingOn", true},
                                           FlipCase{"NetworkingOff", false}),
                         [](const ::testing::TestParamInfo<FlipCase>& row) {
                           return std::string(row.param.name);
                         });

// A display name of only spaces and a tab is rejected for the whole update: the status turns to
// the storage error and even the appearance change is discarded.
TEST_F(RuntimeSettings, ADisplayNameThatIsNoNameFailsTheUpdate) {
  ASSERT_TRUE(runtime.start());
  const auto before = runtime.latest().preferences;
  runtime->updatePreferences([](store::AppPreferences& preferences) {
    preferences.displayName = " \t ";
    preferences.appearance = "dark";
  });
  runtime.settle();
  EXPECT_EQ(runtime.latest().status, "storage.unavailable");
  EXPECT_EQ(runtime.latest().preferences, before);
}

// Surrounding spaces are trimmed ("  Studio  " becomes "Studio"), the name becomes the custom name
// with the hint dismissed, and exactly one new announcement is sent.
TEST_F(RuntimeSettings, ADisplayNameBecomesTheCustomName) {
  ASSERT_TRUE(runtime.startNetworking());
  const size_t sent = runtime.discovery()->sent().size();
  runtime->updatePreferences(
      [](store::AppPreferences& preferences) { preferences.displayName = "  Studio  "; });
  runtime.settle();
  const auto& preferences = runtime.latest().preferences;
  EXPECT_EQ(preferences.displayName, "Studio");
  ASSERT_TRUE(preferences.deviceNaming);
  EXPECT_EQ(preferences.deviceNaming->customName, "Studio");
  EXPECT_TRUE(preferences.deviceNaming->hintDismissed);
  // Peers hear the new name at once.
  ASSERT_EQ(runtime.discovery()->sent().size(), sent + 1);
  EXPECT_EQ(testing::lastAnnouncement(runtime)->displayName(), "Studio");
}

TEST_F(RuntimeSettings, RefreshingAnUnchangedDeviceNameWritesAndPublishesNothing) {
  ASSERT_TRUE(runtime.startNetworking());
  // Settling first lets startup writes finish, so the baseline stat reflects the document as it
  // stands.
  runtime.settle();
  const auto document = runtime.folder() / store::LocalStore::kDocumentName;
  struct stat before {};
  ASSERT_EQ(::stat(document.c_str(), &before), 0);
  const size_t published = runtime.snapshots.size();
  const size_t sent = runtime.discovery()->sent().size();

  runtime->refreshDeviceName();
  runtime.settle();
  struct stat after {};
  ASSERT_EQ(::stat(document.c_str(), &after), 0);
  // An unchanged inode and nanosecond modification time show that the document was neither
  // replaced nor rewritten by a refresh with no new name.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(runtime.snapshots.size(), published);
  EXPECT_EQ(runtime.discovery()->sent().size(), sent);

  // A new computer name is written, announced and published.
  runtime.setComputerName("Workshop");
  runtime->refreshDeviceName();
  runtime.settle();
  EXPECT_EQ(runtime.latest().preferences.displayName, "Workshop");
  EXPECT_EQ(runtime.discovery()->sent().size(), sent + 1);
  // The written document is read back as raw text, and the quoted new name is searched for in it.
  std::ifstream written(document);
  const std::string text{std::istreambuf_iterator<char>(written), {}};
  EXPECT_NE(text.find("\"Workshop\""), std::string::npos);
}

// Renaming to nothing clears the custom name and falls back to the computer name the fixture
// reports ("Test Host"), without using the fallback name.
TEST_F(RuntimeSettings, RenamingWithoutANameReturnsToTheAutomaticName) {
  ASSERT_TRUE(runtime.start());
  EXPECT_TRUE(complete([&](auto done) { runtime->renameDevice("Atelier", done); }));
  // The snapshot comes no later than the completion.
  EXPECT_EQ(runtime.latest().preferences.displayName, "Atelier");
  EXPECT_TRUE(complete([&](auto done) { runtime->renameDevice(std::nullopt, done); }));
  EXPECT_EQ(runtime.latest().preferences.displayName, "Test Host");
  EXPECT_FALSE(runtime.latest().preferences.deviceNaming->customName);
  EXPECT_FALSE(runtime.latest().deviceNameUsesFallback);

  // A name made only of a newline is refused with false, and the earlier name stays.
  EXPECT_FALSE(complete([&](auto done) { runtime->renameDevice("\n", done); }));
  EXPECT_EQ(runtime.latest().preferences.displayName, "Test Host");
}

TEST_F(RuntimeSettings, WithoutAComputerNameTheFallbackNameIsUsed) {
  runtime.setComputerName(std::nullopt);
  ASSERT_TRUE(runtime.start());
  EXPECT_TRUE(runtime.latest().deviceNameUsesFallback);
  // rfind with position 0 only matches at the start, so this checks that the fallback name begins
  // with the fixed prefix.
  EXPECT_EQ(runtime.latest().preferences.displayName.rfind("Computer · ", 0), 0u)
      << runtime.latest().preferences.displayName;
}

// The runtime is never started here, so there is no store, and each of the three operations
// reports false through its completion.
TEST_F(RuntimeSettings, OperationsWithoutAStoreFail) {
  EXPECT_FALSE(complete([&](auto done) { runtime->renameDevice("Atelier", done); }));
  EXPECT_FALSE(complete([&](auto done) { runtime->resetDevices(done); }));
  EXPECT_FALSE(complete([&](auto done) { runtime->hideEndedTransfers({}, done); }));
}

// While broken is alive, store writes fail; switching networking off then fails, and the runtime
// stays enabled with a non-zero listening port.
TEST_F(RuntimeSettings, AFailedNetworkingSwitchLeavesNetworkingAsItWas) {
  ASSERT_TRUE(runtime.startNetworking());
  testing::BrokenStoreWrites broken(runtime.folder());
  runtime->setNetworkEnabled(false);
  runtime.settle();
  EXPECT_EQ(runtime.latest().status, "storage.unavailable");
  EXPECT_TRUE(runtime.latest().enabled);
  EXPECT_NE(runtime.port(), 0);
}

// A committed transfer is seeded into a separate folder before start, so the runtime loads it as
// an ended transfer. With an empty argument, hiding still moves it into the dismissed list.
TEST_F(RuntimeSettings, HidingEndedTransfersListsThemAsDismissed) {
  velmorine::testing::TemporaryFolder folder;
  const std::string contact = testing::newID();
  const auto ended = testing::transferOf(contact, transfer::TransferState::committed);
  testing::saveSeedRecords(*testing::openSeedHistory(folder.path()), {testing::recordOf(ended)});
  TestRuntime seeded(world, testing::RuntimeOptions().withFolder(folder.path()));
  ASSERT_TRUE(seeded.start());
  EXPECT_TRUE(seeded.latest().dismissedTransfers.empty());
  EXPECT_TRUE(complete([&](auto done) { seeded->hideEndedTransfers({}, done); }));
  EXPECT_FALSE(seeded.latest().dismissedTransfers.empty());
}

// Each test starts with two sets of devices. One is a connected peer. The other is an idle device
// that the runtime only hears through discovery and never connects to.
class RuntimeDeviceReset : public RuntimeSettings {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtime.startNetworking());
    ASSERT_TRUE(peer.startNetworking());
    ASSERT_TRUE(testing::connectPair(world, runtime, peer));
    runtime.discovery()->hear(*VEProtocol::discoveryWithID(idleID, "Idle", idle->fingerprint(),
                                                           std::string(64, 'a'), 4100, 15, 1));
    // The fixture waits until the heard device shows up in a snapshot, so the tests start from a
    // list that holds both peers.
    ASSERT_TRUE(runtime.waitForSnapshot(
        [&](const RuntimeSnapshot& s) { return TestRuntime::peerIn(s, idleID) != nullptr; }));
  }

  TestRuntime peer{world};
  // The dereference assumes that identity generation succeeds.
  const std::shared_ptr<VEIdentity> idle = *VEIdentity::generate();
  const std::string idleID = testing::newID();
};

// A reset drops the idle device but keeps the connected peer with its safety code, and sends
// exactly one announcement.
TEST_F(RuntimeDeviceReset, KeepsPeersInUseAndHidesTheRest) {
  const size_t sent = runtime.discovery()->sent().size();
  EXPECT_TRUE(complete([&](auto done) { runtime->resetDevices(done); }));
  EXPECT_TRUE(runtime.peer(peer.id()));
  EXPECT_TRUE(runtime.peer(peer.id())->safetyCode);
  EXPECT_FALSE(runtime.peer(idleID));
  EXPECT_EQ(runtime.discovery()->sent().size(), sent + 1);
  // The connected peer is still recorded in hiddenHistoricalPeers, even though it stays listed
  // while in use.
  const auto hidden = runtime.onQueue([&] {
    return inside(runtime).store->document().hiddenHistoricalPeers.value_or(
        std::set<std::string>{});
  });
  EXPECT_TRUE(hidden.contains(peer.id()));
  // Nothing is forgotten: the trust record stays.
  EXPECT_TRUE(
      runtime.onQueue([&] { return inside(runtime).store->document().trust.contains(peer.id()); }));
  // The idle peer comes back with its next announcement.
  runtime.discovery()->hear(*VEProtocol::discoveryWithID(idleID, "Idle", idle->fingerprint(),
                                                         std::string(64, 'a'), 4100, 15, 2));
  // The repeated announcement differs from the first only in its last argument; hearing it lists
  // the idle device again.
  EXPECT_TRUE(runtime.waitForSnapshot(
      [&](const RuntimeSnapshot& s) { return TestRuntime::peerIn(s, idleID) != nullptr; }));
}

// When the write fails, the reset reports false and leaves both peers and the hidden set
// unchanged.
TEST_F(RuntimeDeviceReset, AResetThatCannotWriteChangesNothing) {
  testing::BrokenStoreWrites broken(runtime.folder());
  EXPECT_FALSE(complete([&](auto done) { runtime->resetDevices(done); }));
  // Marking a snapshot as due forces a fresh publication, so the checks below read the state after
  // the failed reset and not an older snapshot.
  runtime.onQueue([&] { inside(runtime).snapshots.markDue(); });
  runtime.settle();
  EXPECT_TRUE(runtime.peer(idleID));
  EXPECT_TRUE(runtime.peer(peer.id()));
  // The hidden set is read from the store document on the runtime's queue, and it must not contain
  // the connected peer.
  EXPECT_FALSE(runtime.onQueue([&] {
    return inside(runtime)
        .store->document()
        .hiddenHistoricalPeers.value_or(std::set<std::string>{})
        .contains(peer.id());
  }));
}

}  // namespace
}  // namespace velmorine::runtime
