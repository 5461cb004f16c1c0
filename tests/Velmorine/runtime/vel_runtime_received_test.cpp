// The received-files index as the user acts on it: forgetting an item, relinking a moved
// folder, opening the "Received" folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <expected>
#include <fstream>

#include "platform/bookmarks/bookmarks.h"
#include "tests/Velmorine/runtime/runtime_fixture.h"

namespace velmorine::runtime {
namespace {

namespace fs = std::filesystem;
using testing::RuntimeWorld;
using testing::TestRuntime;
using Case = transfer::ContentFailure::Case;

enum class Operation { forget, relink, open };

// What is done to the surroundings before the operation runs.
enum class Arrangement {
  plain,
  unlistedTransfer,  // acts on a transfer without an index entry
  upperCaseName,     // relinks a folder named with the upper-case identifier
  linkedFolder,      // relinks a symbolic link of the right name to the moved folder
  plainFile,         // relinks a file of the right name
  missingFolder,     // relinks a path where nothing is
  relativePath,      // relinks a relative path
  brokenStore,       // every write of the store fails
  notStarted,        // the store is not open
  shuttingDown,      // the runtime shuts down before the operation runs
  linkedReceived,    // "Received" in the data folder is a symbolic link to another folder
};

struct ReceivedCase {
  const char* name;
  Operation operation;
  Arrangement setup;
  bool succeeds;
  // The status afterwards; empty: as before.
  const char* status = "";
};

class RuntimeReceived : public ::testing::TestWithParam<ReceivedCase> {
 protected:
  // The four identifiers sit at distinct places in the seeded index; kTarget is parsed from text
  // mixing upper- and lower-case hex digits, and kUnlisted is never written to the index, so
  // operations on it find no entry.
  const core::Uuid kKept1 = *core::Uuid::parse("11111111-1111-4111-8111-111111111111");
  const core::Uuid kTarget = *core::Uuid::parse("2222AAAA-2222-4222-8222-22222222BBBB");
  const core::Uuid kKept2 = *core::Uuid::parse("33333333-3333-4333-8333-333333333333");
  const core::Uuid kUnlisted = *core::Uuid::parse("44444444-4444-4444-8444-444444444444");
  // The two commit dates differ by 500, so a relink can show which one it keeps: the target
  // appears at both dates, and the success case expects the earlier one on every rewritten entry.
  const store::Date kFirstCommit{800000000};
  const store::Date kLaterCommit{800000500};

  // The prefix is exactly ten characters long, which relinkPath relies on when it puts the prefix
  // back after upper-casing the whole name.
  static std::string folderName(const core::Uuid& id) { return "Velmorine-" + id.to_string(); }

  // The index: the target twice (once committed earlier), between two other transfers, each
  // with its folder under `downloads`.
  void seedIndex() {
    // The resulting order is kKept1, kTarget@first, kKept2, kTarget@later; the forget and relink
    // checks index into this order by position.
    std::vector<store::ReceiveIndexEntry> entries;
    for (const auto& [id, at] :
         {std::pair{kKept1, kFirstCommit}, std::pair{kTarget, kFirstCommit},
          std::pair{kKept2, kFirstCommit}, std::pair{kTarget, kLaterCommit}}) {
      const fs::path folder = downloads / folderName(id);
      // kTarget comes round twice: the second pass finds its folder already made and rewrites the
      // same photo.jpg, so both target entries bookmark one folder.
      fs::create_directories(folder);
      std::ofstream(folder / "photo.jpg") << "bytes";
      entries.push_back({id, platform::create_bookmark(folder, false), at});
    }
    // The index is written straight into the store document on the runtime's queue, bypassing the
    // operations under test, so the starting state does not depend on them.
    runtime.onQueue([&] {
      inside(runtime).store->update(
          [&](store::StoreDocument& document) { document.received = entries; });
    });
    runtime->removeReceivedRecord(TransferID(kUnlisted.to_string()));  // publishes the seeded index
    runtime.settle();
  }

  // Reading on the runtime's queue orders the read after every operation queued before it.
  std::vector<store::ReceiveIndexEntry> stored() {
    return runtime.onQueue([&] { return inside(runtime).store->document().received; });
  }

  // Order and duplicates are kept, so a comparison also checks where entries sit and that both
  // target entries are present.
  static std::vector<core::Uuid> ids(const std::vector<store::ReceiveIndexEntry>& entries) {
    std::vector<core::Uuid> result;
    for (const auto& entry : entries) result.push_back(entry.transferID);
    return result;
  }

  // The folder the relink is given, after the target's folder was moved into "moved".
  fs::path relinkPath(Arrangement setup) {
    // Every arrangement first moves the target's folder into "moved", so its original path under
    // downloads no longer exists when the relink runs.
    const fs::path moved = downloads / "moved";
    fs::create_directories(moved);
    const fs::path folder = moved / folderName(kTarget);
    fs::rename(downloads / folderName(kTarget), folder);
    std::string upper = folderName(kTarget);
    // Upper-casing the whole name also turns the prefix into "VELMORINE-"; replacing the first ten
    // characters restores "Velmorine-", so only the identifier part changes case.
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    upper.replace(0, 10, "Velmorine-");
    switch (setup) {
      // A real folder with the expected name pattern exists here, so the only thing that can fail
      // is finding kUnlisted in the index.
      case Arrangement::unlistedTransfer:
        fs::create_directories(moved / folderName(kUnlisted));
        return moved / folderName(kUnlisted);
      case Arrangement::upperCaseName:
        fs::rename(folder, moved / upper);
        return moved / upper;
      // The link points at the genuine moved folder; the table expects failure, so reaching the
      // right folder through a link is not enough.
      case Arrangement::linkedFolder:
        fs::create_directories(downloads / "links");
        fs::create_directory_symlink(folder, downloads / "links" / folderName(kTarget));
        return downloads / "links" / folderName(kTarget);
      case Arrangement::plainFile:
        fs::create_directories(downloads / "files");
        std::ofstream(downloads / "files" / folderName(kTarget)) << "not a folder";
        return downloads / "files" / folderName(kTarget);
      case Arrangement::missingFolder:
        return downloads / "gone" / folderName(kTarget);
      // Relative to downloads this would name the real moved folder, yet the table expects
      // failure.
      case Arrangement::relativePath:
        return fs::path("moved") / folderName(kTarget);
      // The plain and brokenStore arrangements hand over the genuine moved folder.
      default:
        return folder;
    }
  }

  // The operation is started with a callback that stores its value, and the main queue is waited
  // on until that value arrives; if the wait gives up, a failure is recorded and nullopt is
  // returned.
  template <typename Result, typename Operation>
  std::optional<Result> complete(Operation operation) {
    std::optional<Result> result;
    operation([&](Result value) { result.emplace(std::move(value)); });
    EXPECT_TRUE(world.main.waitUntil([&] { return result.has_value(); }));
    return result;
  }

  void forget(const ReceivedCase& row);
  void relink(const ReceivedCase& row);
  void open(const ReceivedCase& row);

  // Members are constructed in declaration order, so world exists before runtime is built from it,
  // and runtime is destroyed first.
  velmorine::testing::TemporaryFolder downloads;
  RuntimeWorld world;
  TestRuntime runtime{world};
};

void RuntimeReceived::forget(const ReceivedCase& row) {
  // Without a started runtime nothing has ever been published, and the forget must publish nothing
  // either.
  if (row.setup == Arrangement::notStarted) {
    runtime->removeReceivedRecord(TransferID(kTarget.to_string()));
    runtime.settle();
    EXPECT_TRUE(runtime.snapshots.empty());
    return;
  }
  const auto before = stored();
  const size_t published = runtime.snapshots.size();
  runtime->removeReceivedRecord(
      TransferID((row.setup == Arrangement::unlistedTransfer ? kUnlisted : kTarget).to_string()));
  runtime.settle();
  // A snapshot follows in every case, and the received files stay where they are.
  EXPECT_GT(runtime.snapshots.size(), published);
  EXPECT_TRUE(fs::exists(downloads / folderName(kTarget) / "photo.jpg"));
  const auto after = stored();
  // Both target entries go, and the other two keep their order and content: after[0] is kKept1 and
  // after[1] is what before[2] held, kKept2.
  if (row.succeeds) {
    EXPECT_EQ(ids(after), (std::vector{kKept1, kKept2}));
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[2]);
  } else {
    // Unchanged covers two cases: the unlisted transfer has nothing to remove, and with the broken
    // store the write never lands.
    EXPECT_EQ(after, before);
  }
  // The published snapshot must mirror the store, whether or not the forget took effect.
  EXPECT_EQ(ids(runtime.latest().received), ids(after));
}

void RuntimeReceived::relink(const ReceivedCase& row) {
  const auto before = stored();
  const fs::path folder = relinkPath(row.setup);
  std::optional<testing::BrokenStoreWrites> broken;
  // The guard is held in an optional so that it lasts across the relink call; it is mended before
  // the index is read back.
  if (row.setup == Arrangement::brokenStore) broken.emplace(runtime.folder());
  const size_t published = runtime.snapshots.size();
  const auto id = row.setup == Arrangement::unlistedTransfer ? kUnlisted : kTarget;
  // The identifier as the interface may hold it, upper-case.
  std::string idText = id.to_string();
  // Passing an upper-case identifier while the success case expects entry.transferID to equal
  // kTarget checks that the lookup does not depend on letter case.
  std::transform(idText.begin(), idText.end(), idText.begin(), ::toupper);
  // The outer optional says the callback came; the inner one is empty when the relink failed.
  const auto result = complete<std::optional<store::ReceiveIndexEntry>>(
      [&](auto done) { runtime->relinkReceivedFolder(folder, TransferID(idText), done); });
  ASSERT_TRUE(result);
  runtime.settle();
  if (broken) broken->mend();
  if (!row.succeeds) {
    // Nothing written, nothing published, no reason given.
    EXPECT_FALSE(*result);
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(runtime.snapshots.size(), published);
    return;
  }
  ASSERT_TRUE(*result);
  const auto& entry = **result;
  EXPECT_EQ(entry.transferID, kTarget);
  // The target was committed at kFirstCommit and again at kLaterCommit; the rewritten entry
  // carries kFirstCommit, and below it replaces both positions 1 and 3.
  EXPECT_EQ(entry.committedAt, kFirstCommit);
  const auto resolved = platform::resolve_bookmark(entry.containerBookmark);
  EXPECT_FALSE(resolved.stale);
  EXPECT_EQ(resolved.path, folder);
  // Every entry of the transfer now holds the new one; the others are untouched.
  const auto after = stored();
  ASSERT_EQ(ids(after), ids(before));
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1], entry);
  EXPECT_EQ(after[2], before[2]);
  EXPECT_EQ(after[3], entry);
  EXPECT_GT(runtime.snapshots.size(), published);
  EXPECT_EQ(runtime.latest().received, after);
}

void RuntimeReceived::open(const ReceivedCase& row) {
  using Opened = std::expected<fs::path, Case>;
  // Each call issues a fresh open and waits for its result, so the second open below is a separate
  // request.
  const auto openOnce = [&] {
    return complete<Opened>([&](auto done) { runtime->openReceivedFolder(done); });
  };
  const fs::path received = runtime.folder() / "Received";
  // The link is placed where "Received" belongs before any open runs, so the open must deal with
  // an existing link rather than create a folder.
  if (row.setup == Arrangement::linkedReceived) {
    fs::create_directories(downloads / "elsewhere");
    fs::create_directory_symlink(downloads / "elsewhere", received);
  }
  // Shutdown is requested before the open is issued, so the open arrives while the runtime is
  // stopping.
  if (row.setup == Arrangement::shuttingDown) runtime->shutdown();
  const auto first = openOnce();
  ASSERT_TRUE(first);
  if (!row.succeeds) {
    ASSERT_FALSE(first->has_value());
    // Every failing open row, whether linked, not started or shutting down, reports the access
    // case.
    EXPECT_EQ(first->error(), Case::access);
    if (row.setup == Arrangement::linkedReceived) {
      // Nothing may have been created through the link.
      EXPECT_TRUE(fs::is_empty(downloads / "elsewhere"));
    }
    return;
  }
  ASSERT_TRUE(first->has_value()) << static_cast<int>(first->error());
  EXPECT_EQ(**first, received);
  struct stat status {};
  // lstat does not follow links, so a link at this path would fail the directory check instead of
  // passing as its target; the mask keeps the permission and special bits, which must equal 0700.
  ASSERT_EQ(::lstat(received.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  // Opened again: the same folder, made only once (what it holds stays).
  std::ofstream(received / "kept") << "x";
  const auto second = openOnce();
  ASSERT_TRUE(second && second->has_value());
  EXPECT_EQ(**second, received);
  EXPECT_TRUE(fs::exists(received / "kept"));
}

TEST_P(RuntimeReceived, ActsOnTheIndexAsTheRowSays) {
  const auto& row = GetParam();
  // The notStarted rows skip both start and seeding, so no store is open when the operation runs.
  if (row.setup != Arrangement::notStarted) {
    ASSERT_TRUE(runtime.start());
    seedIndex();
  }
  // The status is captured before the operation; it stays empty when nothing has been published
  // yet.
  const std::string status = runtime.snapshots.empty() ? "" : runtime.latest().status;
  switch (row.operation) {
    case Operation::forget:
      if (row.setup == Arrangement::brokenStore) {
        // The write failure lasts only for the scope of this forget call.
        testing::BrokenStoreWrites broken(runtime.folder());
        forget(row);
      } else {
        forget(row);
      }
      break;
    case Operation::relink:
      relink(row);
      break;
    case Operation::open:
      open(row);
      break;
  }
  if (!runtime.snapshots.empty() && row.setup != Arrangement::notStarted) {
    // A non-empty row status replaces the earlier one: the forget with a broken store must show
    // "storage.unavailable", while the relink with a broken store must leave the status as it was.
    EXPECT_EQ(runtime.latest().status, *row.status ? std::string(row.status) : status);
  }
}

// Each row's name becomes its test name, so names must be unique and made only of identifier
// characters.
INSTANTIATE_TEST_SUITE_P(
    Operations, RuntimeReceived,
    ::testing::Values(ReceivedCase{"ForgetRemovesEveryEntryOfTheTransferInOrder", Operation::forget,
                                   Arrangement::plain, true},
                      ReceivedCase{"ForgetOfAnUnlistedTransferWritesNothing", Operation::forget,
                                   Arrangement::unlistedTransfer, false},
                      ReceivedCase{"ForgetWithoutAStoreDoesNothing", Operation::forget,
                                   Arrangement::notStarted, false},
                      ReceivedCase{"ForgetThatCannotBeStoredReportsStorage", Operation::forget,
                                   Arrangement::brokenStore, false, "storage.unavailable"},
                      ReceivedCase{"RelinkOfTheLowerCaseFolderKeepsTheCommitDate",
                                   Operation::relink, Arrangement::plain, true},
                      ReceivedCase{"RelinkOfAnUpperCaseFolderFails", Operation::relink,
                                   Arrangement::upperCaseName, false},
                      ReceivedCase{"RelinkOfAnUnlistedTransferFails", Operation::relink,
                                   Arrangement::unlistedTransfer, false},
                      ReceivedCase{"RelinkOfALinkToTheFolderFails", Operation::relink,
                                   Arrangement::linkedFolder, false},
                      ReceivedCase{"RelinkOfAFileFails", Operation::relink, Arrangement::plainFile,
                                   false},
                      ReceivedCase{"RelinkOfAMissingFolderFails", Operation::relink,
                                   Arrangement::missingFolder, false},
                      ReceivedCase{"RelinkOfARelativePathFails", Operation::relink,
                                   Arrangement::relativePath, false},
                      ReceivedCase{"RelinkThatCannotBeStoredFailsQuietly", Operation::relink,
                                   Arrangement::brokenStore, false},
                      ReceivedCase{"OpenTwiceGivesTheSameFolderMadeOnce", Operation::open,
                                   Arrangement::plain, true},
                      ReceivedCase{"OpenRefusesALinkedReceivedFolder", Operation::open,
                                   Arrangement::linkedReceived, false},
                      ReceivedCase{"OpenBeforeTheStoreIsOpenFails", Operation::open,
                                   Arrangement::notStarted, false},
                      ReceivedCase{"OpenWhileShuttingDownFails", Operation::open,
                                   Arrangement::shuttingDown, false}),
    [](const ::testing::TestParamInfo<ReceivedCase>& row) { return std::string(row.param.name); });

// What a tool watching the runtime reads of its store: nothing before the store is open, then
// the receive index the store holds and the rows its history has written.
TEST(RuntimeStoreSummary, GivesTheReceiveIndexTheStoreHolds) {
  RuntimeWorld world;
  TestRuntime runtime(world);
  // Before start the summary reports the store as not open.
  EXPECT_FALSE(runtime.onQueue([&] { return runtime->storeSummary(); }).open) << "not started";
  ASSERT_TRUE(runtime.start());
  const std::vector<core::Uuid> ids{core::Uuid::random(), core::Uuid::random()};
  // The baseline is taken after start, so history changes made while starting are not counted.
  const int64_t changesBefore =
      runtime.onQueue([&] { return runtime->storeSummary(); }).historyChanges;
  runtime.onQueue([&] {
    inside(runtime).store->update([&](store::StoreDocument& document) {
      // Entries carry empty bookmarks and dates; the summary is expected to list only their
      // identifiers, in the order they were pushed.
      for (const auto& id : ids) document.received.push_back({id, {}, {}});
    });
    const std::vector<uint8_t> payload{1, 2, 3};
    // This single metadata write is the one history change that the count below expects.
    inside(runtime).history->setMetadata("watched", payload);
  });
  std::optional<StoreSummary> read;
  // readStore answers through its callback; settle lets it run before the summary is checked.
  runtime->readStore([&](StoreSummary summary) { read = std::move(summary); });
  runtime.settle();
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->open);
  EXPECT_EQ(read->received, ids);
  EXPECT_TRUE(read->pendingReceives.empty());
  EXPECT_EQ(read->historyChanges, changesBefore + 1);
}

}  // namespace
}  // namespace velmorine::runtime
