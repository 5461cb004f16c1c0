// Two runtimes in one process, over loopback TCP: a batch offered through the runtime arrives,
// and the runtime keeps its books on it: the history rows, the store's pending receives and
// received index, and what a later start finds when those books could not be written.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <future>
#include <utility>

#include "Velmorine/transfer/content_preparation.h"
#include "tests/Velmorine/runtime/history_seed.h"
#include "tests/Velmorine/runtime/runtime_fixture.h"
#include "tests/Velmorine/transfer/content_files.h"
#include "tests/Velmorine/transfer/receive_folder.h"

namespace velmorine::runtime {
namespace {

namespace fs = std::filesystem;
using testing::DataFolder;
using testing::RuntimeOptions;
using testing::RuntimeWorld;
using testing::TestRuntime;
using transfer::TransferState;

const transfer::RuntimeTransfer* transferIn(
    const RuntimeSnapshot& snapshot,
    const std::function<bool(const transfer::RuntimeTransfer&)>& match) {
  for (const auto& transfer : snapshot.transfers) {
    if (match(transfer)) return &transfer;
  }
  return nullptr;
}

std::shared_ptr<transfer::PreparedBatch> prepared(const fs::path& path) {
  transfer::ContentCancellation cancellation;
  return transfer::prepareBatch({transfer::ContentUrl::file(path, fs::is_directory(path))}, false,
                                cancellation, {}, nullptr);
}

class RuntimeTransfers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!files.usable()) GTEST_SKIP() << files.why();
    fs::create_directories(files / "source" / "Album" / "inner");
    velmorine::testing::writeFile(files / "source" / "Album" / "a.bin",
                                  velmorine::testing::patternBytes(300000, 1));
    velmorine::testing::writeFile(files / "source" / "Album" / "inner" / "b.bin",
                                  velmorine::testing::patternBytes(10, 2));
    fs::create_directories(destination);
  }

  void connect(TestRuntime& sender, TestRuntime& receiver) {
    ASSERT_TRUE(sender.startNetworking());
    ASSERT_TRUE(receiver.startNetworking());
    ASSERT_TRUE(testing::connectPair(world, sender, receiver));
  }

  // Offers the album; the sender's identifier of it.
  std::string offer(TestRuntime& sender, TestRuntime& receiver) {
    std::optional<std::expected<std::string, transfer::ContentFailure::Case>> result;
    sender->offerBatch(prepared(files / "source" / "Album"),
                       DeviceContact::ownOf(DeviceID(receiver.id())),
                       [&](auto offered) { result = offered; });
    EXPECT_TRUE(world.main.waitUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(result && result->has_value());
    return result && *result ? **result : std::string();
  }
  // Waits for the receiver's pending offer and accepts it; its identifier.
  std::string acceptIncoming(TestRuntime& receiver) {
    std::string id;
    EXPECT_TRUE(receiver.waitForSnapshot([&](const RuntimeSnapshot& snapshot) {
      const auto* pending = transferIn(snapshot, [](const auto& transfer) {
        return !transfer.outgoing && transfer.state == TransferState::pending;
      });
      if (pending) id = pending->id;
      return pending != nullptr;
    }));
    receiver->acceptTransfer(TransferID(id), destination);
    return id;
  }
  bool reaches(TestRuntime& runtime, const std::string& id, TransferState state) {
    return runtime.waitForSnapshot([&](const RuntimeSnapshot& snapshot) {
      return transferIn(snapshot, [&](const auto& transfer) {
               return transfer.id == id && transfer.state == state;
             }) != nullptr;
    });
  }
  // Hands the album to the sender's attachment outbox; the completion's failure, if any, and the
  // batch's identifier.
  std::pair<std::optional<transfer::ContentFailure::Case>, std::string> sendFiles(
      TestRuntime& sender, const std::string& peerID) {
    const auto batch = prepared(files / "source" / "Album");
    bool done = false;
    std::optional<transfer::ContentFailure::Case> failure;
    sender->sendFiles(batch, DeviceContact::ownOf(DeviceID(peerID)), [&](auto result) {
      failure = result;
      done = true;
    });
    EXPECT_TRUE(world.main.waitUntil([&] { return done; }));
    return {failure, batch->id().to_string()};
  }
  // Hands the album to the sender's attachment outbox for a receiver in session and waits until
  // the engine offered it; the batch's identifier, empty when it was refused.
  std::string offeredBatch(TestRuntime& sender, TestRuntime& receiver) {
    const auto [failure, id] = sendFiles(sender, receiver.id());
    EXPECT_EQ(failure, std::nullopt);
    EXPECT_TRUE(reaches(sender, id, TransferState::offered));
    return failure ? std::string() : id;
  }
  // The sender's outbox row of batch `id`, settled ones too.
  std::optional<store::ConversationOutboxEntry> outboxRow(TestRuntime& runtime,
                                                          const std::string& id) {
    return runtime.onQueue([&]() -> std::optional<store::ConversationOutboxEntry> {
      store::ConversationOutboxQuery query;
      query.kind = "transfer";
      query.allStates = true;
      for (auto& row : inside(runtime).history->pendingOutboxEntries(query)) {
        if (row.record.id == id) return row;
      }
      return std::nullopt;
    });
  }
  store::StoreDocument document(TestRuntime& runtime) {
    return runtime.onQueue([&] { return inside(runtime).store->document(); });
  }
  // A receive on a runtime of `data` whose commit fails after its rename (the process might as
  // well have died there), that runtime shut down; `received` names it.
  void receiveFailingAfterTheRename(const DataFolder& data, std::string& received) {
    TestRuntime a(world);
    RuntimeOptions options = data.options();
    options.receiveCheckpoint = [](std::string_view point) {
      if (point == "commit.renamed")
        throw transfer::ContentFailure(transfer::ContentFailure::Case::io);
    };
    TestRuntime b(world, options);
    connect(a, b);
    offer(a, b);
    received = acceptIncoming(b);
    ASSERT_TRUE(reaches(b, received, TransferState::failed));
    b.settle();
    ASSERT_TRUE(b.shutdown());
  }

  // A slow disk: the engine's file work waits behind it until it catches up, however the test
  // ends, before the runtime goes.
  class BusyDisk {
   public:
    explicit BusyDisk(TestRuntime& runtime) {
      runtime.onQueue([&] {
        inside(inside(runtime).transfers()).io->async([wait = gate_.get_future().share()] {
          wait.wait();
        });
      });
    }
    ~BusyDisk() { catchUp(); }
    void catchUp() {
      if (std::exchange(busy_, false)) gate_.set_value();
    }

   private:
    std::promise<void> gate_;
    bool busy_ = true;
  };

  velmorine::testing::ReceiveFolder files;
  fs::path destination = files / "destination";
  RuntimeWorld world;
};

TEST_F(RuntimeTransfers, OfferedBatchArrivesAndTheReceiverIndexesIt) {
  TestRuntime a(world), b(world);
  connect(a, b);
  const std::string sent = offer(a, b);
  const std::string received = acceptIncoming(b);
  ASSERT_TRUE(reaches(b, received, TransferState::committed));
  ASSERT_TRUE(reaches(a, sent, TransferState::committed));
  EXPECT_EQ(
      velmorine::testing::readFile(destination / ("Velmorine-" + received) / "Album" / "a.bin"),
      velmorine::testing::patternBytes(300000, 1));

  const auto stored = document(b);
  ASSERT_EQ(stored.received.size(), 1u);
  EXPECT_EQ(stored.received[0].transferID.to_string(), received);
  EXPECT_TRUE(!stored.pendingReceives || stored.pendingReceives->empty());
  // The last destination used becomes the default one.
  EXPECT_TRUE(stored.preferences.destinationBookmark.has_value());
  // Both histories hold the ended transfer.
  b.onQueue([&] {
    const auto row = inside(b).window.historyTransfers().find(
        transferKey(*transferIn(b.latest(), [&](auto& t) { return t.id == received; })));
    ASSERT_NE(row, inside(b).window.historyTransfers().end());
    EXPECT_EQ(row->second.state, TransferState::committed);
  });
}

// b dialled a, so that a's session with b came in; a then hears b's own announcement (its
// process and key) copied naming another port, from b's address, so that the copy is what a heard
// of b last: a port nothing listens at, or one that takes connections and never answers. a's files
// to b still go to the port b's process takes connections at, as b's HELLO said, and commit; as
// they do with no copy.
struct CopiedPortCase {
  const char* name;
  int copy;  // 0 none, 1 at a port nothing listens at, 2 at one that never answers
};

class RuntimeDataPortUnderCopies : public RuntimeTransfers,
                                   public ::testing::WithParamInterface<CopiedPortCase> {};

TEST_P(RuntimeDataPortUnderCopies, IsTheOneTheContactsHelloNamed) {
  TestRuntime a(world), b(world);
  connect(b, a);
  testing::RefusingPort nobody;
  testing::SilentPort silent;
  if (GetParam().copy != 0) {
    const auto announced = testing::lastAnnouncement(b);
    ASSERT_TRUE(announced);
    const uint16_t port = GetParam().copy == 1 ? nobody.port() : silent.port();
    a.discovery()->hear(testing::announcementLike(*announced, port, announced->sequence() + 1));
    a.settle();
    ASSERT_EQ(a.onQueue([&] { return inside(a).directory.find(b.id())->routes.front().port; }),
              port);
  }
  const std::string sent = offer(a, b);
  const std::string received = acceptIncoming(b);
  EXPECT_TRUE(reaches(b, received, TransferState::committed));
  EXPECT_TRUE(reaches(a, sent, TransferState::committed));
}

INSTANTIATE_TEST_SUITE_P(Copies, RuntimeDataPortUnderCopies,
                         ::testing::Values(CopiedPortCase{"None", 0},
                                           CopiedPortCase{"AtAPortNothingListensAt", 1},
                                           CopiedPortCase{"AtAPortThatNeverAnswers", 2}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(RuntimeTransfers, FullReceivedIndexLetsItsOldestEntryGo) {
  TestRuntime a(world), b(world);
  connect(a, b);
  const auto filler = b.onQueue([&] {
    std::vector<store::ReceiveIndexEntry> full;
    for (size_t i = 0; i < store::LocalStore::kMaximumReceivedEntries; ++i) {
      full.push_back({core::Uuid::random(), {1, 2, 3}, store::Date{static_cast<double>(i)}});
    }
    inside(b).store->update([&](store::StoreDocument& document) { document.received = full; });
    return full;
  });
  offer(a, b);
  const std::string received = acceptIncoming(b);
  ASSERT_TRUE(reaches(b, received, TransferState::committed));
  const auto stored = document(b);
  ASSERT_EQ(stored.received.size(), store::LocalStore::kMaximumReceivedEntries);
  EXPECT_EQ(stored.received.front().transferID, filler[1].transferID);
  EXPECT_EQ(stored.received.back().transferID.to_string(), received);
  EXPECT_NE(b.latest().status, "storage.unavailable");
}

// The commit's bookkeeping fails after the rename: the folder stays, the sender still hears of
// the commit, and the next start finds the journal and indexes the folder.
TEST_F(RuntimeTransfers, CommitWhoseRecordFailsIsIndexedAtTheNextStart) {
  DataFolder data;
  std::unique_ptr<testing::BrokenStoreWrites> broken;
  std::string received;
  {
    TestRuntime a(world);
    RuntimeOptions options = data.options();
    // Once the payload is verified, every later write of the store fails.
    options.receiveCheckpoint = [&](std::string_view point) {
      if (point == "commit.verified" && !broken) {
        broken = std::make_unique<testing::BrokenStoreWrites>(data.folder.path());
      }
    };
    TestRuntime b(world, options);
    connect(a, b);
    const std::string sent = offer(a, b);
    received = acceptIncoming(b);
    ASSERT_TRUE(reaches(b, received, TransferState::committed));
    ASSERT_TRUE(reaches(a, sent, TransferState::committed));
    EXPECT_TRUE(b.waitForSnapshot(
        [](const RuntimeSnapshot& snapshot) { return snapshot.status == "storage.unavailable"; }));
    EXPECT_EQ(document(b).pendingReceives->size(), 1u);
    EXPECT_TRUE(fs::is_directory(destination / ("Velmorine-" + received)));
  }
  broken->mend();
  TestRuntime restarted(world, data.options());
  ASSERT_TRUE(restarted.start());
  ASSERT_TRUE(restarted.waitOnQueue([&] {
    return inside(restarted).store && inside(restarted).store->document().received.size() == 1;
  }));
  const auto stored = document(restarted);
  EXPECT_EQ(stored.received[0].transferID.to_string(), received);
  EXPECT_TRUE(!stored.pendingReceives || stored.pendingReceives->empty());
  EXPECT_FALSE(restarted.latest().recoveryNeeded);
}

// The commit itself fails after its rename (the process might as well have died there): the
// transfer fails, the folder stays and the next start indexes it.
TEST_F(RuntimeTransfers, CommitFailingAfterItsRenameIsIndexedAtTheNextStart) {
  DataFolder data;
  std::string received;
  ASSERT_NO_FATAL_FAILURE(receiveFailingAfterTheRename(data, received));
  EXPECT_TRUE(fs::is_directory(destination / ("Velmorine-" + received) / "Album"));
  TestRuntime restarted(world, data.options());
  ASSERT_TRUE(restarted.start());
  ASSERT_TRUE(restarted.waitOnQueue([&] {
    return inside(restarted).store && inside(restarted).store->document().received.size() == 1;
  }));
  EXPECT_EQ(document(restarted).received[0].transferID.to_string(), received);
  // Nothing but the received folder is left in the destination.
  for (const auto& item : fs::directory_iterator(destination)) {
    EXPECT_EQ(item.path().filename().string(), "Velmorine-" + received);
  }
}

// A receive interrupted after its rename, and the runtime that starts again over it on a slow
// disk: the recovery's file work waits behind other work until the disk catches up. It is started
// as a user would, without waiting for the recovery.
class SlowDiskRestart : public RuntimeTransfers {
 protected:
  void SetUp() override {
    RuntimeTransfers::SetUp();
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(receiveFailingAfterTheRename(data, received));
    restarting = std::make_unique<TestRuntime>(world, data.options());
    disk = std::make_unique<BusyDisk>(*restarting);
    (*restarting)->start();
  }

  DataFolder data;
  std::string received;
  std::unique_ptr<TestRuntime> restarting;
  std::unique_ptr<BusyDisk> disk;
};

// The start publishes and networking runs and keeps its sessions meanwhile; the recovery lands
// when the disk catches up.
TEST_F(SlowDiskRestart, ARecoveryOnASlowDiskHoldsUpNeitherTheStartNorItsNetworking) {
  TestRuntime& restarted = *restarting;
  ASSERT_TRUE(restarted.waitOnQueue([&] {
    return inside(restarted).lifecycle.networking() && inside(restarted).discovery != nullptr;
  }));
  restarted.settle();
  ASSERT_EQ(restarted.latest().status, "network.searching");
  EXPECT_FALSE(restarted.latest().recoveryNeeded);
  TestRuntime peer(world);
  ASSERT_TRUE(peer.startNetworking());
  ASSERT_TRUE(testing::connectPair(world, peer, restarted));
  const uint64_t generation = restarted.onQueue([&] { return inside(restarted).generation; });
  const size_t closed = restarted.diagnosticCount("control.closed");

  disk->catchUp();
  ASSERT_TRUE(restarted.waitOnQueue(
      [&] { return inside(restarted).store->document().received.size() == 1; }));
  restarted.settle();
  EXPECT_EQ(document(restarted).received[0].transferID.to_string(), received);
  EXPECT_FALSE(restarted.latest().recoveryNeeded);
  EXPECT_EQ(restarted.latest().status, "network.searching");
  EXPECT_EQ(restarted.onQueue([&] { return inside(restarted).generation; }), generation);
  EXPECT_EQ(restarted.diagnosticCount("control.closed"), closed);
  EXPECT_TRUE(restarted.onQueue([&] {
    return inside(restarted).sessionTable.isActive(
        network::DeviceContact::ownOf(DeviceID(peer.id())));
  }));
}

// A newer attempt of the same transfer writes its journal while the start still settles the
// interrupted one: the start's recovery forgets only the journal it worked on, and the newer
// receive, under way, waits for no decision.
TEST_F(SlowDiskRestart, ANewerAttemptsJournalOutlivesTheStartsRecoveryOfTheOldOne) {
  TestRuntime& restarted = *restarting;
  ASSERT_TRUE(restarted.waitOnQueue([&] { return inside(restarted).store != nullptr; }));
  const auto interrupted = document(restarted).pendingReceives;
  ASSERT_TRUE(interrupted && interrupted->size() == 1u);
  const auto& [key, old] = *interrupted->begin();
  store::PendingReceive newer = old;
  newer.journal.stageInode += 1;
  newer.journal.payloadInode += 1;
  restarted.onQueue([&] {
    inside(restarted).store->update(
        [&](store::StoreDocument& document) { (*document.pendingReceives)[key] = newer; });
  });

  disk->catchUp();
  ASSERT_TRUE(restarted.waitOnQueue(
      [&] { return inside(restarted).store->document().received.size() == 1; }));
  restarted.settle();
  const auto stored = document(restarted);
  EXPECT_EQ(stored.received[0].transferID.to_string(), received);
  ASSERT_TRUE(stored.pendingReceives && stored.pendingReceives->contains(key));
  EXPECT_EQ(stored.pendingReceives->at(key).journal, newer.journal);
  EXPECT_FALSE(restarted.latest().recoveryNeeded);
}

TEST_F(RuntimeTransfers, SentFilesGoThroughTheOutboxAndItsRowSettlesOnCommit) {
  TestRuntime a(world), b(world);
  connect(a, b);
  const auto [failure, id] = sendFiles(a, b.id());
  ASSERT_EQ(failure, std::nullopt);
  const std::string received = acceptIncoming(b);
  ASSERT_TRUE(reaches(b, received, TransferState::committed));
  ASSERT_TRUE(reaches(a, id, TransferState::committed));
  EXPECT_EQ(
      velmorine::testing::readFile(destination / ("Velmorine-" + received) / "Album" / "a.bin"),
      velmorine::testing::patternBytes(300000, 1));
  const auto row = outboxRow(a, id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->state, store::ConversationOutboxState::delivered);
  EXPECT_FALSE(row->record.unsettled);
  // Listed once, with the outbox's copy; its staging folder goes once it is delivered.
  int listed = 0;
  for (const auto& transfer : a.latest().transfers) listed += transfer.id == id;
  EXPECT_EQ(listed, 1);
  EXPECT_TRUE(a.waitOnQueue([&] { return !fs::exists(a.folder() / "attachment-outbox" / id); }));
}

// The outbox writes its batches' rows itself: a payload the runtime read at the start is not
// kept as what such a row holds once the outbox has moved it on.
TEST_F(RuntimeTransfers, NoStalePayloadIsCachedForARowTheOutboxWrites) {
  const DataFolder data;
  const auto options = data.options();
  TestRuntime b(world);
  std::string id;
  {
    TestRuntime a(world, options);
    connect(a, b);
    const auto [failure, sent] = sendFiles(a, b.id());
    ASSERT_EQ(failure, std::nullopt);
    id = sent;
    ASSERT_TRUE(reaches(a, id, TransferState::offered));
    ASSERT_TRUE(a.shutdown());
  }
  TestRuntime a(world, options);
  ASSERT_TRUE(a.startNetworking());
  ASSERT_TRUE(testing::connectPair(world, a, b));
  const std::string key =
      a.onQueue([&] { return transferKey(*inside(a).attachmentOutbox().transfer(id)); });
  a->retryTransfer(TransferID(id));
  ASSERT_TRUE(reaches(a, id, TransferState::offered));
  const auto row = outboxRow(a, id);
  ASSERT_TRUE(row);
  a.onQueue([&] {
    const auto* cached = inside(a).window.savedPayload(key);
    EXPECT_TRUE(cached == nullptr || *cached == row->record.payload);
  });
}

// The history copy of a transfer the engine runs (not the outbox's) as its state and progress
// change: progress at most once a second, a new state at once.
TEST_F(RuntimeTransfers, ProgressIsWrittenOnceASecondAndANewStateAtOnce) {
  TestRuntime runtime(world);
  ASSERT_TRUE(runtime.start());
  auto transfer = testing::transferOf(testing::newID(), TransferState::transferring);
  transfer.outgoing = false;
  const auto save = [&](TransferState state, uint64_t bytes) {
    transfer.state = state;
    transfer.bytes = bytes;
    runtime.onQueue([&] { inside(runtime).saveTransferState(transfer, false); });
  };
  const auto stored = [&] {
    return runtime.onQueue([&] {
      const auto page =
          inside(runtime).history->loadRecords(transfer.contact.id(), std::nullopt, 10, false);
      const auto record =
          std::ranges::find(page.records, transfer.id, &store::ConversationHistoryRecord::id);
      EXPECT_NE(record, page.records.end());
      const auto read = transfer::decodeRuntimeTransferPayload(record->payload);
      return std::make_pair(read.state, read.bytes);
    });
  };
  save(TransferState::transferring, 100);
  EXPECT_EQ(stored(), std::make_pair(TransferState::transferring, uint64_t{100}));
  world.advance(0.4);
  save(TransferState::transferring, 200);
  EXPECT_EQ(stored(), std::make_pair(TransferState::transferring, uint64_t{100}));
  world.advance(0.1);
  save(TransferState::committed, 300);
  EXPECT_EQ(stored(), std::make_pair(TransferState::committed, uint64_t{300}));
  world.advance(0.9);
  save(TransferState::committed, 400);
  EXPECT_EQ(stored(), std::make_pair(TransferState::committed, uint64_t{300}));
  world.advance(0.1);
  save(TransferState::committed, 500);
  EXPECT_EQ(stored(), std::make_pair(TransferState::committed, uint64_t{500}));
}

// How much of a transfer of many items the history keeps, by what it is: an incoming offer is
// its summary until our user accepts it (a peer that offers large manifests and cancels them
// costs a small row each time), and stays one when nobody did.
struct KeptItems {
  const char* name;
  bool outgoing;
  TransferState state;
  bool located;  // the receive was given a place to arrive
  std::size_t items;
};

class HistoryKeepsOfATransfer : public RuntimeTransfers,
                                public ::testing::WithParamInterface<KeptItems> {};

TEST_P(HistoryKeepsOfATransfer, ItsItemsOrItsSummary) {
  TestRuntime runtime(world);
  ASSERT_TRUE(runtime.start());
  auto transfer = testing::transferOf(testing::newID(), GetParam().state);
  transfer.outgoing = GetParam().outgoing;
  if (GetParam().located) transfer.location = "file:///received/Velmorine-1";
  for (int i = 0; i < 40; ++i) {
    transfer.items.push_back({{i, "Photos/" + std::to_string(i) + ".jpg", false, 1,
                               "2026-01-01T00:00:00.000Z", std::nullopt},
                              std::nullopt});
  }
  transfer.itemCount = 40;
  const auto stored = runtime.onQueue([&] {
    inside(runtime).saveTransferState(transfer, true);
    const auto page =
        inside(runtime).history->loadRecords(transfer.contact.id(), std::nullopt, 10, false);
    const auto record =
        std::ranges::find(page.records, transfer.id, &store::ConversationHistoryRecord::id);
    EXPECT_NE(record, page.records.end());
    return transfer::decodeRuntimeTransferPayload(record->payload);
  });
  EXPECT_EQ(stored.items.size(), GetParam().items);
  EXPECT_EQ(stored.itemCount, 40);
}

INSTANTIATE_TEST_SUITE_P(
    States, HistoryKeepsOfATransfer,
    ::testing::Values(
        KeptItems{"incomingOfferArriving", false, TransferState::offering, false,
                  transfer::kSummaryItems},
        KeptItems{"incomingOfferPending", false, TransferState::pending, false,
                  transfer::kSummaryItems},
        KeptItems{"incomingOfferCancelledUnanswered", false, TransferState::cancelled, false,
                  transfer::kSummaryItems},
        KeptItems{"incomingOfferAccepted", false, TransferState::accepting, false, 40},
        KeptItems{"incomingReceiveUnderWay", false, TransferState::transferring, true, 40},
        KeptItems{"incomingReceiveCancelled", false, TransferState::cancelled, true, 40},
        KeptItems{"outgoingOfferWaiting", true, TransferState::offering, false, 40}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(RuntimeTransfers, RetiringAnotherAttemptsJournalLeavesTheStoredOne) {
  TestRuntime runtime(world);
  ASSERT_TRUE(runtime.start());
  store::ReceiveJournal journal;
  journal.transferID = core::Uuid::random();
  const std::string id = journal.transferID.to_string();
  journal.stageName = ".velmorine-" + id + ".partial";
  journal.finalName = "Velmorine-" + id;
  journal.rootInode = 1;
  journal.stageInode = 2;
  journal.payloadInode = 3;
  std::string key = id;
  std::ranges::transform(key, key.begin(), [](unsigned char c) { return std::toupper(c); });
  runtime.onQueue([&] {
    inside(runtime).store->update([&](store::StoreDocument& document) {
      document.pendingReceives.emplace();
      (*document.pendingReceives)[key] = {journal, {1, 2, 3}};
    });
  });
  auto another = journal;
  another.stageInode = 9;
  runtime.onQueue([&] { inside(runtime).retireReceiveJournal(another); });
  EXPECT_TRUE(document(runtime).pendingReceives->contains(key));
  runtime.onQueue([&] { inside(runtime).retireReceiveJournal(journal); });
  EXPECT_FALSE(document(runtime).pendingReceives->contains(key));
}

// One row per transfer: the outbox's copy over the engine's over the history's, in history
// order, and those the history has not seen yet after them, oldest first.
TEST_F(RuntimeTransfers, RowsTakeTheNewestCopyOfEachTransferInHistoryOrder) {
  velmorine::testing::TemporaryFolder folder;
  const std::string contact = testing::newID();
  const auto queued = testing::transferOf(contact, TransferState::queued);
  const auto ended = testing::transferOf(contact, TransferState::failed);
  {
    auto history = testing::openSeedHistory(folder.path());
    // Never offered here (networking stays off), so its source is never read.
    history->enqueue(testing::recordOf(queued), testing::peerKey(), history->epoch(contact),
                     std::vector<uint8_t>{'{', '}'});
    testing::saveSeedRecords(*history, {testing::recordOf(ended)});
  }
  TestRuntime runtime(world, RuntimeOptions().withFolder(folder.path()));
  ASSERT_TRUE(runtime.start());
  const auto rows = runtime.onQueue([&] {
    const auto run = [&](transfer::RuntimeTransfer copy, std::string name, double createdAt) {
      copy.name = std::move(name);
      copy.state = TransferState::offered;
      copy.createdAt = store::Date{createdAt};
      auto work = std::make_shared<transfer::TransferWork>(copy, "x", std::vector<uint8_t>{}, 0);
      work->wireID = core::Uuid::random().to_string();
      inside(inside(runtime).transfers()).insertWork(work);
    };
    run(queued, "engine", 800000000);
    run(ended, "engine", 800000000);
    run(testing::transferOf(contact, TransferState::queued), "later", 800000002);
    run(testing::transferOf(contact, TransferState::queued), "earlier", 800000001);
    return inside(runtime).transferRows();
  });
  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& row : rows) listed.emplace_back(row.id, row.name);
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0], std::make_pair(queued.id, std::string("Photos")));
  EXPECT_EQ(listed[1], std::make_pair(ended.id, std::string("engine")));
  EXPECT_EQ(listed[2].second, "earlier");
  EXPECT_EQ(listed[3].second, "later");
}

TEST_F(RuntimeTransfers, FilesAreRefusedWhileNetworkingIsOff) {
  TestRuntime a(world);
  ASSERT_TRUE(a.start());
  const auto [failure, id] = sendFiles(a, "6f1c0b6e-2d4a-4c1e-9a51-3f0d2b7c8e10");
  EXPECT_EQ(failure, transfer::ContentFailure::Case::access);
  EXPECT_FALSE(fs::exists(a.folder() / "attachment-outbox" / id));
}

TEST_F(RuntimeTransfers, ClearingAConversationForgetsItsBatches) {
  TestRuntime a(world), b(world);
  connect(a, b);
  const auto [failure, id] = sendFiles(a, b.id());
  ASSERT_EQ(failure, std::nullopt);
  bool cleared = false;
  a->clearConversation(DeviceContact::ownOf(DeviceID(b.id())),
                       [&](bool result) { cleared = result; });
  ASSERT_TRUE(world.main.waitUntil([&] { return cleared; }));
  EXPECT_FALSE(outboxRow(a, id));
  EXPECT_FALSE(a.onQueue([&] { return inside(a).attachmentOutbox().transfer(id).has_value(); }));
  EXPECT_TRUE(a.waitOnQueue([&] { return !fs::exists(a.folder() / "attachment-outbox" / id); }));
}

// The window reads from the snapshot which queued batches an earlier one holds back, as the
// outbox that holds them answers: one queued behind a batch whose peer went while it was being
// sent, until the user cancels that one.
TEST_F(RuntimeTransfers, TheSnapshotCarriesTheBatchesAFailedOneHoldsBack) {
  TestRuntime a(world), b(world);
  connect(a, b);
  const std::string first = offeredBatch(a, b);
  ASSERT_FALSE(first.empty());
  const auto [secondFailure, second] = sendFiles(a, b.id());
  ASSERT_EQ(secondFailure, std::nullopt);
  ASSERT_TRUE(b.shutdown());
  EXPECT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& snapshot) {
    return snapshot.heldBatches == std::set<std::string>{second};
  }));
  a->cancelTransfer(TransferID(first));
  EXPECT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& snapshot) {
    return snapshot.heldBatches.empty() && transferIn(snapshot, [&](const auto& transfer) {
             return transfer.id == first && transfer.state == TransferState::cancelled;
           });
  }));
}

// The outbox moves its rows through the history part: a move the history refuses reaches the
// outbox's step and its caller, so the row, the outbox's copy and its staged folder stay as they
// were and the engine hears nothing; a move the history takes cancels the batch everywhere.
class BatchCancel : public RuntimeTransfers, public ::testing::WithParamInterface<bool> {};

TEST_P(BatchCancel, EndsAsTheHistoryTakesTheMove) {
  const bool historyRefuses = GetParam();
  TestRuntime a(world), b(world);
  connect(a, b);
  const std::string id = offeredBatch(a, b);
  ASSERT_FALSE(id.empty());
  const auto before = outboxRow(a, id);
  ASSERT_TRUE(before);
  if (historyRefuses) a.onQueue([&] { inside(a).history->execute("PRAGMA query_only=1"); });

  a->cancelTransfer(TransferID(id));
  a.settle();
  a.onQueue([&] { inside(a).history->execute("PRAGMA query_only=0"); });

  const auto after = outboxRow(a, id);
  ASSERT_TRUE(after);
  const auto [held, running] = a.onQueue([&] {
    std::optional<TransferState> engines;
    for (const auto& transfer : inside(a).transfers().transfers()) {
      if (transfer.id == id) engines = transfer.state;
    }
    return std::pair(inside(a).attachmentOutbox().transfer(id).value().state, engines);
  });
  if (historyRefuses) {
    EXPECT_EQ(after, before);
    EXPECT_EQ(held, TransferState::offered);
    EXPECT_EQ(running, TransferState::offered);
    EXPECT_TRUE(fs::exists(a.folder() / "attachment-outbox" / id));
  } else {
    EXPECT_EQ(after->state, store::ConversationOutboxState::cancelled);
    EXPECT_EQ(held, TransferState::cancelled);
    EXPECT_NE(running, TransferState::offered);
  }
}

INSTANTIATE_TEST_SUITE_P(History, BatchCancel, ::testing::Bool(),
                         [](const auto& row) { return row.param ? "Refuses" : "Takes"; });

// The history's failure stays told until a write goes through: a report the outbox settles
// against the copy it holds writes nothing, and a move of the batch's row does.
TEST_F(RuntimeTransfers, OnlyABatchWriteThatWentThroughEndsTheHistorysFailure) {
  TestRuntime a(world), b(world);
  connect(a, b);
  const std::string id = offeredBatch(a, b);
  ASSERT_FALSE(id.empty());
  const auto unavailable = [&] { return a.onQueue([&] { return inside(a).historyUnavailable; }); };
  a.onQueue([&] {
    inside(a).historyUnavailable = true;
    inside(a).saveLive(false);
  });
  EXPECT_TRUE(unavailable()) << "a report that wrote nothing ended the failure";

  a->cancelTransfer(TransferID(id));
  ASSERT_TRUE(reaches(a, id, TransferState::cancelled));
  EXPECT_FALSE(unavailable());
}

TEST_F(RuntimeTransfers, RecoveryIntoTheMovedDestinationSettlesItAndAnotherFolderDoesNot) {
  DataFolder data;
  std::string received;
  ASSERT_NO_FATAL_FAILURE(receiveFailingAfterTheRename(data, received));
  // The user moved the destination while the program was away.
  const fs::path moved = files / "moved";
  fs::rename(destination, moved);
  const fs::path other = files / "other";
  fs::create_directories(other);
  TestRuntime restarted(world, data.options());
  ASSERT_TRUE(restarted.start());
  ASSERT_TRUE(restarted.waitForSnapshot(
      [](const RuntimeSnapshot& snapshot) { return snapshot.recoveryNeeded; }));

  restarted->recoverReceives(other);
  // The engine's file work, queued after the recovery's, ends after it.
  bool flushed = false;
  restarted.onQueue([&] { inside(restarted).transfers().flush([&] { flushed = true; }); });
  ASSERT_TRUE(restarted.waitOnQueue([&] { return flushed; }));
  restarted.settle();
  EXPECT_TRUE(restarted.latest().recoveryNeeded);
  EXPECT_EQ(document(restarted).pendingReceives->size(), 1u);

  restarted->recoverReceives(moved);
  ASSERT_TRUE(restarted.waitForSnapshot(
      [](const RuntimeSnapshot& snapshot) { return !snapshot.recoveryNeeded; }));
  const auto stored = document(restarted);
  ASSERT_EQ(stored.received.size(), 1u);
  EXPECT_EQ(stored.received[0].transferID.to_string(), received);
  EXPECT_TRUE(!stored.pendingReceives || stored.pendingReceives->empty());
  EXPECT_TRUE(fs::is_directory(moved / ("Velmorine-" + received) / "Album"));
}

TEST_F(RuntimeTransfers, DeclineAndCancelReachTheEngine) {
  TestRuntime a(world), b(world);
  connect(a, b);
  const std::string first = offer(a, b);
  std::string incoming;
  ASSERT_TRUE(b.waitForSnapshot([&](const RuntimeSnapshot& snapshot) {
    const auto* pending = transferIn(
        snapshot, [](const auto& transfer) { return transfer.state == TransferState::pending; });
    if (pending) incoming = pending->id;
    return pending != nullptr;
  }));
  b->declineTransfer(TransferID(incoming));
  ASSERT_TRUE(reaches(a, first, TransferState::rejected));

  const std::string second = offer(a, b);
  a->cancelTransfer(TransferID(second));
  EXPECT_TRUE(reaches(a, second, TransferState::cancelled));
}

TEST_F(RuntimeTransfers, DataSessionForAPeerWithoutControlSessionIsRefusedWithoutDialling) {
  TestRuntime a(world);
  ASSERT_TRUE(a.startNetworking());
  const auto outcome = a.onQueue([&] {
    const size_t before = inside(a).sessionTable.size();
    try {
      inside(a).sessions.openDataSession(
          network::DeviceContact::ownOf(DeviceID("00000000-0000-4000-8000-0000000000bb")));
    } catch (const transfer::ContentFailure& failure) {
      return std::pair(failure.failure(), inside(a).sessionTable.size() - before);
    }
    return std::pair(transfer::ContentFailure::Case::io, inside(a).sessionTable.size() - before);
  });
  EXPECT_EQ(outcome.first, transfer::ContentFailure::Case::access);
  EXPECT_EQ(outcome.second, 0u);
}

}  // namespace
}  // namespace velmorine::runtime
