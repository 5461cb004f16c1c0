// Starting the runtime, starting and stopping networking, sleep and wake, and shutdown.

#include <gtest/gtest.h>
#include <sched.h>

#include <fstream>
#include <functional>
#include <regex>

#include "tests/Velmorine/runtime/history_seed.h"
#include "tests/Velmorine/runtime/runtime_fixture.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::runtime {
namespace {

using testing::RuntimeWorld;
using testing::TestRuntime;

class RuntimeStart : public ::testing::Test {
 protected:
  RuntimeWorld world;
};

// With default options the preferences keep networking off, so start() alone ends at
// "network.paused" with no local ID, no key fingerprint and port 0, while the preferences still
// carry the default display name.
TEST_F(RuntimeStart, WithNetworkingOffInThePreferencesItEndsPaused) {
  TestRuntime runtime(world);
  ASSERT_TRUE(runtime.start());
  runtime.settle();
  const auto& snapshot = runtime.latest();
  EXPECT_EQ(snapshot.status, "network.paused");
  EXPECT_FALSE(snapshot.enabled);
  EXPECT_FALSE(snapshot.localID);
  EXPECT_EQ(snapshot.localKeyFingerprint, "");
  EXPECT_EQ(snapshot.preferences.displayName, "Test Host");
  EXPECT_EQ(runtime.port(), 0);
}

// A second start() on a running runtime must be a no-op: the same store object, the same port and
// no new snapshot, so storage is not reopened and the listener is not rebuilt.
TEST_F(RuntimeStart, ASecondStartChangesNothing) {
  TestRuntime runtime(world);
  ASSERT_TRUE(runtime.startNetworking());
  runtime.settle();
  // The store pointer is read through onQueue, the way every test here reads inside(runtime)
  // state, and kept for comparison after the second start.
  const auto store = runtime.onQueue([&] { return inside(runtime).store; });
  const auto port = runtime.port();
  const size_t published = runtime.snapshots.size();

  runtime->start();
  runtime.settle();
  EXPECT_EQ(runtime.snapshots.size(), published);
  EXPECT_EQ(runtime.onQueue([&] { return inside(runtime).store; }), store);
  EXPECT_EQ(runtime.port(), port);
}

// The second runtime is given the first one's folder, so it meets a store already held by a
// running instance and must stop at "storage.alreadyRunning" without touching the first.
TEST_F(RuntimeStart, ASecondInstanceOnTheSameFolderReportsAlreadyRunning) {
  TestRuntime first(world);
  ASSERT_TRUE(first.startNetworking());
  TestRuntime second(world, testing::RuntimeOptions().withFolder(first.folder()));
  ASSERT_TRUE(second.start());
  second.settle();

  const auto& snapshot = second.latest();
  EXPECT_EQ(snapshot.status, "storage.alreadyRunning");
  EXPECT_FALSE(snapshot.enabled);
  // Without a store the snapshot shows the default preferences, the device named after the
  // computer.
  EXPECT_EQ(snapshot.preferences.displayName, "Test Host");
  EXPECT_FALSE(snapshot.preferences.networkEnabled);

  // Nothing can turn networking on.
  second->setNetworkEnabled(true);
  second.settle();
  EXPECT_FALSE(second.latest().enabled);
  // Port 0 means no listener was made for the second instance.
  EXPECT_EQ(second.port(), 0);
  // The first instance runs on.
  EXPECT_TRUE(first.latest().enabled);
}

// A store journal that cannot be read, that continues another document or that would undo the
// user's decisions is set aside and said, each by its own diagnostic, and the start goes on.
TEST_F(RuntimeStart, AStoreJournalItCannotApplyIsSetAsideAndTheStoreOpens) {
  // name labels the case in SCOPED_TRACE, prepare writes the bad journal at the path it is given
  // before the runtime starts, and diagnostic is the one diagnostic expected exactly once.
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& journal)> prepare;
    const char* diagnostic;
  };
  const std::vector<Case> cases = {
      {"unreadable", [](const auto& journal) { std::filesystem::create_directory(journal); },
       "store.journalSetAside"},
      {"of another document",
       [](const auto& journal) {
         // A pin written for a document other than the one the store opens (there is none).
         const auto device = core::Uuid::random();
         store::TrustChange pin;
         pin.records.emplace(device.to_string(),
                             store::TrustRecord{device, store::Bytes(32, 1), false, false});
         // The header binds the journal to generation 0 and the digest of the document "{}", while
         // the folder holds no document at all, so the journal continues a document the store does
         // not open.
         std::ofstream(journal) << store::journalHeaderLine(0, store::documentDigest("{}"))
                                << store::encodeTrustChangeLine(pin);
       },
       "store.journalOfAnotherDocument"},
      {"of an earlier version, undoing a block",
       [](const auto& journal) {
         // The document says the user blocked the device; the journal, naming the document's
         // generation only, unblocks it.
         const auto device = core::Uuid::random();
         store::StoreDocument document;
         document.trust[device.to_string()] =
             store::TrustRecord{device, store::Bytes(32, 1), false, true};
         // journal.parent_path() is the store folder, so this writes the document the store will
         // open, with the device blocked, next to the journal.
         std::ofstream(journal.parent_path() / store::LocalStore::kDocumentName)
             << store::encodeStoreDocument(document);
         store::TrustChange unblock;
         unblock.records.emplace(device.to_string(),
                                 store::TrustRecord{device, store::Bytes(32, 1), false, false});
         // This header names the generation only and carries no digest; the unblock record it
         // holds would reverse the block stored in the document, which is what makes it contradict
         // the user's decisions.
         std::ofstream(journal) << store::journalHeaderLine(0, std::nullopt)
                                << store::encodeTrustChangeLine(unblock);
       },
       "store.journalContradictsDecisions"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    velmorine::testing::TemporaryFolder place;
    // Each case gets a fresh folder, so no journal or set-aside file from one case can leak into
    // the next.
    test.prepare(place.path() / store::LocalStore::kJournalName);
    TestRuntime runtime(world, testing::RuntimeOptions().withFolder(place.path()));
    ASSERT_TRUE(runtime.start());
    runtime.settle();
    // Setting a journal aside does not stop the store opening: the start still ends paused rather
    // than with a storage failure.
    EXPECT_EQ(runtime.latest().status, "network.paused");
    EXPECT_EQ(runtime.latest().setAsideJournals.size(), 1u);
    // All three diagnostics are checked for every case: the expected one must be counted once and
    // the other two zero, so a case that raised an extra diagnostic also fails.
    for (const char* diagnostic : {"store.journalSetAside", "store.journalOfAnotherDocument",
                                   "store.journalContradictsDecisions"}) {
      EXPECT_EQ(runtime.diagnosticCount(diagnostic),
                std::string_view(diagnostic) == test.diagnostic ? 1u : 0u)
          << diagnostic;
    }
    // The journal is kept on disk, renamed with the set-aside prefix and the suffix "1", rather
    // than deleted.
    EXPECT_TRUE(std::filesystem::exists(
        place.path() / (std::string(store::LocalStore::kJournalSetAsidePrefix) + "1")));
  }
}

// A history the program cannot open: one that a later version wrote is told as such, any other
// as storage the program cannot use. Networking does not start without it, and whoever asks again
// hears the same; the file stays as it was.
struct UnopenedHistory {
  const char* name;
  const char* statement;  // run on a history of this version before the start
  // The status expected in the snapshot, both after the start and after asking for networking.
  const char* status;
};

class RuntimeWithUnopenedHistory : public RuntimeStart,
                                   public ::testing::WithParamInterface<UnopenedHistory> {};

// The history's raw bytes are read before the start and again after shutdown; equal bytes show the
// runtime neither migrated nor rewrote a history it refused.
TEST_P(RuntimeWithUnopenedHistory, SaysWhyAndLeavesTheFileAsItWas) {
  velmorine::testing::TemporaryFolder place;
  testing::openSeedHistory(place.path())->execute(GetParam().statement);
  const auto file = place.path() / testing::kHistoryFileName;
  const auto contents = [&] {
    // Binary mode keeps every byte as stored, so the before and after strings compare the exact
    // file.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = contents();

  TestRuntime runtime(world, testing::RuntimeOptions().withFolder(place.path()));
  ASSERT_TRUE(runtime.start());
  runtime.settle();
  EXPECT_EQ(runtime.latest().status, GetParam().status);
  // Asking for networking again must not retry the open: enabled stays false, the status is
  // unchanged and no port is taken.
  runtime->setNetworkEnabled(true);
  runtime.settle();
  EXPECT_FALSE(runtime.latest().enabled);
  EXPECT_EQ(runtime.latest().status, GetParam().status);
  EXPECT_EQ(runtime.port(), 0);
  // Shutting down first means the final read sees the file after the runtime has let go of it.
  ASSERT_TRUE(runtime.shutdown());
  EXPECT_EQ(contents(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Histories, RuntimeWithUnopenedHistory,
    ::testing::Values(
        UnopenedHistory{"OfALaterVersion", "PRAGMA user_version=1000", "storage.newerHistory"},
        UnopenedHistory{"WithANegativeVersion", "PRAGMA user_version=-1", "storage.unavailable"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(RuntimeStart, EveryNetworkStartHasANewNonceUnderTheSameLocalID) {
  TestRuntime runtime(world);
  ASSERT_TRUE(runtime.startNetworking());
  const std::string localID = runtime.id();
  // std::regex_match needs the whole string to match, so the value must be exactly 64 lowercase
  // hex characters.
  const std::regex hex64("[0-9a-f]{64}");
  std::set<std::string> nonces;
  for (int run = 0; run < 3; ++run) {
    // Every run after the first turns networking off, waits for the snapshot showing it off, then
    // turns it back on and waits for "network.searching", so each run is a new network start.
    if (run > 0) {
      runtime->setNetworkEnabled(false);
      ASSERT_TRUE(runtime.waitForSnapshot([](const auto& s) { return !s.enabled; }));
      runtime->setNetworkEnabled(true);
      ASSERT_TRUE(runtime.waitForSnapshot(
          [](const auto& s) { return s.enabled && s.status == "network.searching"; }));
    }
    const std::string nonce = runtime.onQueue([&] { return inside(runtime).nonce; });
    EXPECT_TRUE(std::regex_match(nonce, hex64)) << nonce;
    nonces.insert(nonce);
    EXPECT_EQ(runtime.id(), localID);
    // The snapshot shows the device's own key for its owner to read out: its fingerprint.
    EXPECT_EQ(runtime.latest().localKeyFingerprint,
              runtime.onQueue([&] { return inside(runtime).identity->fingerprint(); }));
    EXPECT_TRUE(std::regex_match(runtime.latest().localKeyFingerprint, hex64));
  }
  // Three runs give three distinct nonces; any repeated nonce would leave the set smaller.
  EXPECT_EQ(nonces.size(), 3u);
  // Stopped networking keeps no nonce but its local ID.
  runtime->setNetworkEnabled(false);
  ASSERT_TRUE(runtime.waitForSnapshot([](const auto& s) { return !s.enabled; }));
  EXPECT_EQ(runtime.onQueue([&] { return inside(runtime).nonce; }), "");
  EXPECT_EQ(runtime.id(), localID);
}

// Two suspends stop networking only once: the generation moves by exactly one, a single snapshot
// is published, and both completions run after it, each seeing published + 1 snapshots.
TEST_F(RuntimeStart, SuspendingTwiceStopsNetworkingOnce) {
  TestRuntime runtime(world);
  ASSERT_TRUE(runtime.startNetworking());
  const uint64_t generation = runtime.onQueue([&] { return inside(runtime).generation; });
  const size_t published = runtime.snapshots.size();

  // Each is told when networking has stopped, after the snapshot that shows it stopped.
  std::vector<size_t> pausedAfter;
  runtime->suspend([&] { pausedAfter.push_back(runtime.snapshots.size()); });
  runtime->suspend([&] { pausedAfter.push_back(runtime.snapshots.size()); });
  runtime.settle();
  EXPECT_EQ(pausedAfter, (std::vector<size_t>{published + 1, published + 1}));
  EXPECT_EQ(runtime.onQueue([&] { return inside(runtime).generation; }), generation + 1);
  ASSERT_EQ(runtime.snapshots.size(), published + 1);
  EXPECT_FALSE(runtime.latest().enabled);
  EXPECT_EQ(runtime.latest().status, "network.paused");
  EXPECT_EQ(runtime.port(), 0);

  runtime->resume();
  EXPECT_TRUE(runtime.waitForSnapshot(
      [](const auto& s) { return s.enabled && s.status == "network.searching"; }));
}

// A resume with no suspension pending must leave networking running as it was: same generation,
// same port, no snapshot.
TEST_F(RuntimeStart, ResumingWithoutASuspensionDoesNothing) {
  TestRuntime runtime(world);
  ASSERT_TRUE(runtime.startNetworking());
  runtime.settle();
  const uint64_t generation = runtime.onQueue([&] { return inside(runtime).generation; });
  const auto port = runtime.port();
  const size_t published = runtime.snapshots.size();

  runtime->resume();
  runtime.settle();
  EXPECT_EQ(runtime.snapshots.size(), published);
  EXPECT_EQ(runtime.onQueue([&] { return inside(runtime).generation; }), generation);
  EXPECT_EQ(runtime.port(), port);
}

// With networking already off, suspend and resume have nothing to stop or restart; resume still
// clears the suspended flag, and no snapshot is published.
TEST_F(RuntimeStart, ResumingWithNetworkingOffClearsTheSuspensionAndPublishesNothing) {
  TestRuntime runtime(world);
  ASSERT_TRUE(runtime.start());
  runtime->suspend();
  runtime.settle();
  const size_t published = runtime.snapshots.size();

  runtime->resume();
  runtime.settle();
  EXPECT_FALSE(runtime.onQueue([&] { return inside(runtime).lifecycle.suspended(); }));
  EXPECT_EQ(runtime.snapshots.size(), published);
}

// Enabling networking while suspended is stored in the preferences (networkEnabled is true) but
// not acted on; only the resume starts networking.
TEST_F(RuntimeStart, WhileSuspendedTurningNetworkingOnWaitsForTheWake) {
  TestRuntime runtime(world);
  ASSERT_TRUE(runtime.start());
  runtime->suspend();
  runtime->setNetworkEnabled(true);
  runtime.settle();
  EXPECT_FALSE(runtime.latest().enabled);
  EXPECT_TRUE(runtime.latest().preferences.networkEnabled);

  runtime->resume();
  EXPECT_TRUE(runtime.waitForSnapshot([](const auto& s) { return s.enabled; }));
}

TEST_F(RuntimeStart, TheReadyListenerOfAStoppedRunChangesNothing) {
  TestRuntime runtime(world);
  ASSERT_TRUE(runtime.start());
  // The listener's ready report of the first run arrives after the second request stopped it.
  runtime->setNetworkEnabled(true);
  runtime->setNetworkEnabled(false);
  runtime.settle();
  // No service of the stopped run is left on the world's link, and no snapshot ever showed it
  // searching.
  EXPECT_TRUE(world.link.services().empty());
  EXPECT_EQ(runtime.latest().status, "network.paused");
  for (const auto& snapshot : runtime.snapshots) EXPECT_NE(snapshot.status, "network.searching");
}

// Uses the same fixture, so shutdown tests get a fresh RuntimeWorld and are reported under their
// own suite name.
class RuntimeShutdown : public RuntimeStart {};

// Without a device identity networking stays off and nothing listens.
struct IdentityFault {
  const char* name;
  // Changes the options before the runtime is built, to make loading or creating the identity
  // fail.
  std::function<void(testing::RuntimeOptions&)> arm;
};

class RuntimeIdentityFault : public RuntimeStart,
                             public ::testing::WithParamInterface<IdentityFault> {};

TEST_P(RuntimeIdentityFault, LeavesNetworkingOffAsIdentityUnavailable) {
  testing::RuntimeOptions options;
  // A fresh in-memory keychain per case keeps each fault to that case alone.
  options.withKeychain(std::make_shared<testing::MemoryIdentityKeychain>());
  GetParam().arm(options);
  TestRuntime runtime(world, options);
  ASSERT_TRUE(runtime.start());
  runtime->setNetworkEnabled(true);
  // The status alone is not enough: the checks after it also require no key fingerprint, port 0
  // and no listener object.
  ASSERT_TRUE(runtime.waitForSnapshot(
      [](const RuntimeSnapshot& s) { return s.status == "identity.unavailable"; }));
  EXPECT_FALSE(runtime.latest().enabled);
  EXPECT_EQ(runtime.latest().localKeyFingerprint, "");
  EXPECT_EQ(runtime.port(), 0);
  EXPECT_FALSE(runtime.onQueue([&] { return inside(runtime).listener != nullptr; }));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RuntimeIdentityFault,
    ::testing::Values(IdentityFault{"UnreadableKeychainItem",
                                    [](testing::RuntimeOptions& options) {
                                      // Stores a short item in the keychain that the test expects
                                      // cannot be read as an identity.
                                      const std::vector<uint8_t> garbage{1, 2, 3, 4, 5};
                                      options.keychain->add(garbage);
                                    }},
                      IdentityFault{"RandomSourceFails",
                                    [](testing::RuntimeOptions& options) {
                                      // A random source reporting failure leaves no way to
                                      // generate a new identity.
                                      options.random = [](std::span<uint8_t>) { return false; };
                                    }}),
    [](const auto& test) { return std::string(test.param.name); });

// In a network namespace of its own whose every ephemeral port is taken, a runtime asked to
// start networking: whether it ends with "network.failed" and no listener.
bool networkFailsWithoutAFreePort() {
  // unshare(CLONE_NEWNET) gives this process a network namespace of its own; it needs privileges,
  // and any failed step returns false so the test fails rather than passes.
  if (::unshare(CLONE_NEWNET) != 0) return false;
  {
    // Inside the new namespace the ephemeral range is narrowed to two ports; a failed flush means
    // the range was not written.
    std::ofstream range("/proc/sys/net/ipv4/ip_local_port_range");
    range << "40000 40001";
    if (!range.flush()) return false;
  }
  std::vector<int> taken;
  // Both ports are bound and listening, and their descriptors are kept in taken, so no ephemeral
  // port is free when the runtime asks for one.
  for (const uint16_t port : {40000, 40001}) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 1) != 0) {
      return false;
    }
    taken.push_back(fd);
  }
  // The world and runtime are built only after the ports are taken, inside the same process.
  testing::RuntimeWorld world;
  TestRuntime runtime(world);
  if (!runtime.start()) return false;
  runtime->setNetworkEnabled(true);
  return runtime.waitForSnapshot([](const RuntimeSnapshot& s) {
    return s.status == "network.failed";
  }) && !runtime.latest().enabled &&
         !runtime.onQueue([&] { return inside(runtime).listener != nullptr; });
}

// Runs only as root. EXPECT_EXIT runs the check in a child process, so the namespace and
// port-range changes never reach the parent test process; the "threadsafe" style makes gtest start
// that child by re-running the test binary. Exit code 0 means every condition held.
TEST(RuntimeListener, ThatCannotBeMadeEndsInNetworkFailed_NeedsRootAndNamespaces) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace of its own";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(networkFailsWithoutAFreePort() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// Three requests while running: both completions run exactly once and in the order they were
// given, and the request without a completion adds nothing, even after a later settle.
TEST_F(RuntimeShutdown, TwoRequestsFinishOnceAndRunBothCompletionsInOrder) {
  TestRuntime runtime(world);
  ASSERT_TRUE(runtime.startNetworking());
  std::vector<int> completed;
  runtime->shutdown([&] { completed.push_back(1); });
  runtime->shutdown([&] { completed.push_back(2); });
  runtime->shutdown();  // without a completion
  ASSERT_TRUE(world.main.waitUntil([&] { return completed.size() == 2; }));
  EXPECT_EQ(completed, (std::vector<int>{1, 2}));
  runtime.settle();
  EXPECT_EQ(completed, (std::vector<int>{1, 2}));

  // The store and its lock are released; networking is gone.
  EXPECT_EQ(runtime.port(), 0);
  EXPECT_FALSE(runtime.onQueue([&] { return inside(runtime).store != nullptr; }));
  // Opening a LocalStore on the same folder must not throw, which shows the lock was released.
  EXPECT_NO_THROW(store::LocalStore{runtime.folder()});

  // A request after the end only completes.
  const size_t published = runtime.snapshots.size();
  runtime->shutdown([&] { completed.push_back(3); });
  ASSERT_TRUE(world.main.waitUntil([&] { return completed.size() == 3; }));
  runtime.settle();
  EXPECT_EQ(runtime.snapshots.size(), published);
}

TEST_F(RuntimeShutdown, ARuntimeThatNeverStartedFinishes) {
  TestRuntime runtime(world);
  EXPECT_TRUE(runtime.shutdown());
}

// A shutdown requested before start wins: the start is ignored, no snapshot is ever published, and
// the folder's store can still be opened.
TEST_F(RuntimeShutdown, AStartAfterTheShutdownBeganDoesNothing) {
  TestRuntime runtime(world);
  bool done = false;
  runtime->shutdown([&] { done = true; });
  runtime->start();
  ASSERT_TRUE(world.main.waitUntil([&] { return done; }));
  runtime.settle();
  EXPECT_TRUE(runtime.snapshots.empty());
  EXPECT_NO_THROW(store::LocalStore{runtime.folder()});
}

// The delivery change exists only in the window's memory, so it reaches the history only through
// the write-back at shutdown. The reopened history must hold a payload that decodes to the same
// message, not marked unsettled.
TEST_F(RuntimeShutdown, LiveMessagesAreWrittenBackBeforeTheStoreCloses) {
  const std::string contact = testing::newID();
  TestRuntime runtime(world);
  ASSERT_TRUE(runtime.start());
  // A message whose delivery changed in memory only, as an acknowledgement would leave it.
  const auto message = testing::outgoingMessage(contact, MessageDelivery::acknowledged);
  runtime.onQueue([&] {
    inside(runtime).window.addMessage(message);
    inside(runtime).window.showContact(std::nullopt);
  });
  ASSERT_TRUE(runtime.shutdown());

  auto history = testing::openSeedHistory(runtime.folder());
  // The record is looked up by kind "message", the contact and the message's id.
  const auto stored = testing::storedRecord(*history, "message", contact, message.id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(decodeRuntimeMessage(stored->payload), message);
  EXPECT_FALSE(stored->unsettled);
}

}  // namespace
}  // namespace velmorine::runtime
