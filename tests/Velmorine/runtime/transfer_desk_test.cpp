// The transfer part alone: the recovery of interrupted receives, which settles them at start and
// where the user says, and forgets only the journals it worked on.

#include "Velmorine/runtime/transfer_desk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Velmorine/store/history/conversation_history.h"
#include "Velmorine/store/local_store.h"
#include "Velmorine/store/local_store_error.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/uptime_clock.h"
#include "tests/Velmorine/runtime/history_part.h"
#include "tests/Velmorine/runtime/transfer_desk_test_peer.h"
#include "tests/Velmorine/transfer/receive_folder.h"
#include "tests/Velmorine/transfer/receive_payload.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::runtime {
namespace {

using network::DeviceContact;
using network::DeviceID;

namespace fs = std::filesystem;
using platform::SerialQueue;

// A transfer part on a queue its test runs, the engine's file work on another one the test runs
// when it chooses, over a store and a history of its own; what the part asks of the runtime is
// answered here.
class TransferPart : public ::testing::Test {
 protected:
  TransferPart() {
    snapshots.emplace(
        queue, [](std::function<void()>) {}, testing::publishingAlone(queue, [this] {
          RuntimeSnapshot snapshot;
          snapshot.recoveryNeeded = desk->awaitsRecovery();
          published.push_back(snapshot.recoveryNeeded);
          return snapshot;
        }));
    history.emplace(queue, *snapshots, [](const std::string&) {});
    sessions.emplace(queue, clock, directory, keys, PeerSessions::Delegate{});

    TransferDesk::Services services;
    services.mainQueue = [](std::function<void()>) {};
    services.uptime = clock;
    services.wallClock = [] {
      return std::chrono::system_clock::time_point{} + std::chrono::hours(1);
    };
    services.random = [](std::span<uint8_t>) { return false; };
    services.outboxFolder = data.path() / "attachment-outbox";
    services.fileQueue = [this] {
      auto made =
          std::make_unique<SerialQueue>("test.transfer.files", clock, SerialQueue::Runner::caller);
      files = made.get();
      return made;
    };
    TransferDesk::Delegate delegate;
    delegate.owned = [] { return true; };
    delegate.localID = [] { return std::nullopt; };
    delegate.usersContact = [](const DeviceContact&) { return false; };
    delegate.roomForOffer = [](const DeviceContact&) { return true; };
    delegate.store = [this] { return store; };
    delegate.againstStore = [this](std::string_view,
                                   const std::function<void(store::LocalStore&)>& step) {
      if (!store || storeRefuses) return false;
      step(*store);
      return true;
    };
    delegate.storageFailed = [this] { ++storageFailures; };
    delegate.recipientKey = [](const DeviceContact&) { return std::nullopt; };
    delegate.allowed = [](const network::DeviceContact&) { return false; };
    delegate.remind = [](const DeviceContact&, const std::vector<uint8_t>&, const std::string&) {};
    delegate.diagnose = [](const std::string&) {};
    desk.emplace(queue, std::move(services), *sessions, *snapshots, *history, std::move(delegate));
  }

  ~TransferPart() override {
    queue.sync([&] {
      desk->tearDown();
      history->close();
    });
  }

  void SetUp() override {
    if (!folder.usable()) GTEST_SKIP() << folder.why();
    store = std::make_shared<store::LocalStore>(data.path());
    queue.sync([&] {
      history->open(std::make_shared<store::ConversationHistory>(data.path() / "history.sqlite"));
    });
    fs::create_directories(destination);
  }

  // Runs `step` on the part's queue, then whatever it left ready there.
  void onQueue(const std::function<void()>& step) {
    queue.sync(step);
    queue.run_ready();
  }
  // The engine's file work queued so far runs, then what it answered on the part's queue.
  void diskCatchesUp() {
    ASSERT_NE(files, nullptr);
    files->run_ready();
    queue.run_ready();
  }

  // A receive of `id` accepted into `into` and left there as the process ended: its stage, and
  // its journal as the part recorded it; with `committed`, one that got as far as its commit.
  store::ReceiveJournal interruptedReceive(const core::Uuid& id, const fs::path& into,
                                           bool committed = false) {
    auto receive = payload.receiveInto(into, id);
    const auto journal = receive->journal();
    onQueue([&] { inside(*desk).recordJournal(journal, transfer::ContentUrl::file(into, true)); });
    if (committed) {
      payload.sendFile(*receive, 1);
      receive->commit();
    }
    return journal;
  }
  std::optional<store::ReceiveJournal> storedJournal(const core::Uuid& id) const {
    const auto& pending = store->document().pendingReceives;
    if (!pending) return std::nullopt;
    const auto found = pending->find(keyOf(id));
    if (found == pending->end()) return std::nullopt;
    return found->second.journal;
  }
  bool indexed(const core::Uuid& id) const {
    for (const auto& entry : store->document().received) {
      if (entry.transferID == id) return true;
    }
    return false;
  }
  bool awaitsRecovery() {
    bool awaits = false;
    queue.sync([&] { awaits = desk->awaitsRecovery(); });
    return awaits;
  }
  static std::string keyOf(const core::Uuid& id) {
    std::string key = id.to_string();
    for (auto& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return key;
  }
  static fs::path stageOf(const fs::path& folder, const core::Uuid& id) {
    return folder / (".velmorine-" + id.to_string() + ".partial");
  }

  velmorine::testing::ReceiveFolder folder;
  velmorine::testing::TemporaryFolder data;
  fs::path destination = folder / "destination";
  velmorine::testing::Payload payload{
      {{"docs", std::nullopt}, {"docs/a.txt", velmorine::testing::patternBytes(5000, 2)}}};
  core::Uuid id = core::Uuid::random();

  std::shared_ptr<platform::ManualUptimeClock> clock =
      std::make_shared<platform::ManualUptimeClock>(1000.0);
  RuntimeQueue queue{RuntimeQueueTestKey::key(), "test.transfers", clock,
                     SerialQueue::Runner::caller};
  SerialQueue* files = nullptr;
  network::PeerDirectory directory{[](const std::string&) { return network::PeerStanding{}; }};
  std::optional<SnapshotPublisher> snapshots;
  std::optional<HistoryDesk> history;
  KeyDecisions keys{
      {.isContact = [](const DeviceContact&) { return false; },
       .trustedBefore = [](const DeviceID&, const std::vector<uint8_t>&) { return false; }}};
  std::optional<PeerSessions> sessions;
  std::shared_ptr<store::LocalStore> store;
  bool storeRefuses = false;
  int storageFailures = 0;
  // Whether each snapshot built said a receive waits for the user's decision.
  std::vector<bool> published;
  std::optional<TransferDesk> desk;
};

// What the start makes of one interrupted receive, by what the process left behind.
struct Interrupted {
  const char* name;
  bool committed;
  bool destinationMoved;
  // The outcome: the committed folder indexed, the journal left for the user's decision.
  bool indexed;
  bool awaitsDecision;
};

void PrintTo(const Interrupted& row, std::ostream* out) { *out << row.name; }

class StartRecovery : public TransferPart, public ::testing::WithParamInterface<Interrupted> {};

TEST_P(StartRecovery, SettlesWhatItCanAndLeavesTheRestForTheUser) {
  const auto journal = interruptedReceive(id, destination, GetParam().committed);
  const fs::path moved = folder / "moved";
  if (GetParam().destinationMoved) fs::rename(destination, moved);

  std::optional<bool> reported;
  onQueue([&] { desk->recoverAtStart([&](bool awaits) { reported = awaits; }); });
  EXPECT_FALSE(reported);
  diskCatchesUp();

  EXPECT_EQ(reported, GetParam().awaitsDecision);
  EXPECT_EQ(awaitsRecovery(), GetParam().awaitsDecision);
  ASSERT_FALSE(published.empty());
  EXPECT_EQ(published.back(), GetParam().awaitsDecision);
  EXPECT_EQ(indexed(id), GetParam().indexed);
  EXPECT_EQ(storedJournal(id), GetParam().awaitsDecision ? std::optional(journal) : std::nullopt);
  EXPECT_EQ(fs::exists(stageOf(moved, id)), GetParam().destinationMoved);
  EXPECT_FALSE(fs::exists(stageOf(destination, id)));
  EXPECT_EQ(storageFailures, 0);
}

INSTANTIATE_TEST_SUITE_P(
    LeftBehind, StartRecovery,
    ::testing::Values(Interrupted{"aStage", false, false, false, false},
                      Interrupted{"aCommittedFolder", true, false, true, false},
                      Interrupted{"aStageWhoseDestinationMoved", false, true, false, true}),
    [](const auto& test) { return std::string(test.param.name); });

// A newer attempt of the same transfer is accepted (elsewhere: the old stage still holds its
// name here) while a recovery of the old one runs: the old stage goes, the newer journal and
// stage stay, and the newer receive, under way, waits for no decision.
class NewerAttempt : public TransferPart, public ::testing::WithParamInterface<bool> {};

TEST_P(NewerAttempt, MadeWhileARecoveryRunsKeepsItsJournal) {
  const bool userDecides = GetParam();
  interruptedReceive(id, destination);
  fs::path settledIn = destination;
  if (userDecides) {
    settledIn = folder / "moved";
    fs::rename(destination, settledIn);
    onQueue([&] { desk->recoverAtStart({}); });
    diskCatchesUp();
    ASSERT_TRUE(awaitsRecovery());
  }

  std::optional<bool> reported;
  onQueue([&] {
    if (userDecides) {
      desk->recoverInto(settledIn);
    } else {
      desk->recoverAtStart([&](bool awaits) { reported = awaits; });
    }
  });
  const fs::path elsewhere = folder / "elsewhere";
  fs::create_directories(elsewhere);
  const auto newer = interruptedReceive(id, elsewhere);
  diskCatchesUp();

  EXPECT_EQ(storedJournal(id), newer);
  EXPECT_FALSE(awaitsRecovery());
  if (!userDecides) {
    EXPECT_EQ(reported, false);
  }
  EXPECT_FALSE(fs::exists(stageOf(settledIn, id)));
  EXPECT_TRUE(fs::exists(stageOf(elsewhere, id)));
  EXPECT_FALSE(indexed(id));
}

INSTANTIATE_TEST_SUITE_P(Recoveries, NewerAttempt, ::testing::Values(false, true),
                         [](const auto& test) {
                           return std::string(test.param ? "whereTheUserSays" : "atStart");
                         });

// A receive that waits for the user's decision is taken out by a newer attempt's journal: the
// user's recovery leaves the newer receive alone.
TEST_F(TransferPart, ANewerAttemptTakesItsReceiveOutOfTheDecision) {
  interruptedReceive(id, destination);
  const fs::path moved = folder / "moved";
  fs::rename(destination, moved);
  onQueue([&] { desk->recoverAtStart({}); });
  diskCatchesUp();
  ASSERT_TRUE(awaitsRecovery());

  const fs::path elsewhere = folder / "elsewhere";
  fs::create_directories(elsewhere);
  const auto newer = interruptedReceive(id, elsewhere);
  EXPECT_FALSE(awaitsRecovery());
  onQueue([&] { desk->recoverInto(elsewhere); });
  if (files) diskCatchesUp();
  EXPECT_EQ(storedJournal(id), newer);
  EXPECT_TRUE(fs::exists(stageOf(elsewhere, id)));
}

// The outcome cannot be written: every journal stays as it was for the next start, nothing is
// indexed, and no decision is asked for yet.
struct Unwritable {
  const char* name;
  bool storeClosed;  // else the store refuses the write
  int storageFailures;
};

void PrintTo(const Unwritable& row, std::ostream* out) { *out << row.name; }

class UnwrittenRecovery : public TransferPart, public ::testing::WithParamInterface<Unwritable> {};

TEST_P(UnwrittenRecovery, LeavesEveryJournal) {
  const auto journal = interruptedReceive(id, destination, true);
  std::optional<bool> reported;
  onQueue([&] { desk->recoverAtStart([&](bool awaits) { reported = awaits; }); });
  const auto opened = store;
  if (GetParam().storeClosed) {
    store.reset();
  } else {
    storeRefuses = true;
  }
  diskCatchesUp();
  store = opened;

  EXPECT_FALSE(reported);
  EXPECT_EQ(storageFailures, GetParam().storageFailures);
  EXPECT_EQ(storedJournal(id), journal);
  EXPECT_FALSE(indexed(id));
  EXPECT_FALSE(awaitsRecovery());
}

INSTANTIATE_TEST_SUITE_P(Stores, UnwrittenRecovery,
                         ::testing::Values(Unwritable{"refusingTheWrite", false, 1},
                                           Unwritable{"closedMeanwhile", true, 0}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace velmorine::runtime
