/*
 * Tests staging, which copies a prepared batch's files into a folder named by the batch id under a
 * staging root, and reopening, which verifies that copy and reads from it after the user's files
 * are gone. Each fixture test prepares a batch from a nested folder and a loose file, stages it,
 * then checks the copy's names and permissions, the failures that leave no batch folder, the
 * checks made on reopening, and removal that refuses stray files. Large files are staged at sizes
 * around the 8 MiB piece, from another mount and onto a nearly full mount, the last two only where
 * private mounts can be made.
 */
#include "Velmorine/transfer/batch_staging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

#include "Velmorine/transfer/content_failure.h"
#include "Velmorine/transfer/content_limits.h"
#include "Velmorine/transfer/content_preparation.h"
#include "tests/Velmorine/transfer/content_failure_of.h"
#include "tests/Velmorine/transfer/content_files.h"
#include "tests/support/private_mounts.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::transfer {
namespace {

using Case = ContentFailure::Case;
using testing::failureOf;
using testing::patternBytes;
using testing::writeFile;

class Staging : public ::testing::Test {
 protected:
  testing::TemporaryFolder folder;
  std::filesystem::path sources = folder / "sources";
  ContentUrl stagingRoot = ContentUrl::file(folder / "outbox/staging", true);
  ContentCancellation cancellation;
  // One read chunk plus 99 bytes, so reading big.bin crosses a chunk boundary.
  std::vector<std::uint8_t> big = patternBytes(kReadChunkBytes + 99, 5);
  std::shared_ptr<PreparedBatch> batch;

  void SetUp() override {
    // The tree gives the batch a nested folder, a file larger than a chunk and an empty file, next
    // to a top-level note.
    std::filesystem::create_directories(sources / "album/inner");
    writeFile(sources / "album/inner/big.bin", big);
    writeFile(sources / "album/empty", "");
    writeFile(sources / "note.txt", "note");
    batch = prepareBatch(
        {ContentUrl::file(sources / "album", true), ContentUrl::file(sources / "note.txt")}, false,
        cancellation, {}, nullptr);
  }

  // The staged folder's name is the batch id's text directly under the staging root.
  std::filesystem::path batchFolder() const { return stagingRoot.path() / batch->id().to_string(); }

  // Reads one entry chunk by chunk until next returns nothing, using the test's own cancellation.
  std::vector<std::uint8_t> readAll(PreparedBatch& from, std::int64_t index) {
    auto reader = from.openReader(index);
    std::vector<std::uint8_t> bytes;
    while (auto chunk = reader->next(cancellation))
      bytes.insert(bytes.end(), chunk->begin(), chunk->end());
    return bytes;
  }
};

TEST_F(Staging, ACopyHoldsOneContentFilePerFileAndReopensToTheSameBytes) {
  const DurableBatchSource source = stageBatch(stagingRoot, *batch, cancellation);
  EXPECT_EQ(source.id, batch->id());
  EXPECT_EQ(source.entries, batch->entries());
  EXPECT_EQ(source.totalBytes, batch->totalBytes());
  // Two top-level items: the album folder and note.txt.
  EXPECT_EQ(source.topLevelCount, 2);

  std::set<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(batchFolder())) {
    names.insert(item.path().filename());
    // Each content file is owner read-write only, 0600; the batch folder and the root are 0700.
    EXPECT_EQ(testing::lstatOf(item.path()).st_mode & 07777, 0600u);
  }
  std::set<std::string> expected;
  for (const auto& entry : batch->entries()) {
    // Only file entries get a content file, named by entry index; directories and the empty folder
    // structure have none.
    if (!entry.directory) expected.insert("content-" + std::to_string(entry.index));
  }
  EXPECT_EQ(names, expected);
  EXPECT_EQ(testing::lstatOf(batchFolder()).st_mode & 07777, 0700u);
  EXPECT_EQ(testing::lstatOf(stagingRoot.path()).st_mode & 07777, 0700u);

  // The user's files may go away now: the reopened batch reads the copy.
  std::filesystem::remove_all(sources);
  // The sources are gone, so any bytes read now can only come from the staged copy.
  const auto reopened = reopenStagedBatch(source, stagingRoot, cancellation);
  EXPECT_EQ(reopened->id(), batch->id());
  for (const auto& entry : batch->entries()) {
    if (entry.directory) continue;
    const auto bytes = readAll(*reopened, entry.index);
    // Each file's bytes must hash to the digest recorded at preparation.
    EXPECT_EQ(testing::sha256Of(bytes), entry.sha256) << entry.path;
  }
}

TEST_F(Staging, AnExistingBatchFolderIsAConflictAndStaysUntouched) {
  std::filesystem::create_directories(batchFolder());
  writeFile(batchFolder() / "keep", "mine");
  // Staging refuses a folder that already exists, and the keep file it holds must survive
  // unchanged.
  EXPECT_EQ(failureOf([&] { stageBatch(stagingRoot, *batch, cancellation); }), Case::conflict);
  EXPECT_EQ(testing::readFile(batchFolder() / "keep"),
            (std::vector<std::uint8_t>{'m', 'i', 'n', 'e'}));
}

TEST_F(Staging, ASourceChangedBeforeCopyingLeavesNoBatchFolder) {
  // Waits until the clock has moved past the file's time, so the rewrite gets a different
  // modification time.
  testing::waitForClockPast(sources / "note.txt");
  writeFile(sources / "note.txt", "NOTE");
  // Staging reports changed and removes its own batch folder, but the staging root it created
  // stays.
  EXPECT_EQ(failureOf([&] { stageBatch(stagingRoot, *batch, cancellation); }), Case::changed);
  EXPECT_FALSE(std::filesystem::exists(batchFolder()));
  EXPECT_TRUE(std::filesystem::exists(stagingRoot.path()));
}

TEST_F(Staging, ALargeSourceRewrittenWithItsTimeKeptLeavesNoBatchFolder) {
  // The modification time is kept, so the change must be found without relying on the time.
  testing::rewriteKeepingModificationTime(sources / "album/inner/big.bin");
  EXPECT_EQ(failureOf([&] { stageBatch(stagingRoot, *batch, cancellation); }), Case::changed);
  EXPECT_FALSE(std::filesystem::exists(batchFolder()));
}

TEST_F(Staging, CancelledStagingLeavesNoBatchFolder) {
  // Cancelled before staging starts: the run ends as cancelled and leaves no batch folder.
  cancellation.cancel();
  EXPECT_EQ(failureOf([&] { stageBatch(stagingRoot, *batch, cancellation); }), Case::cancelled);
  EXPECT_FALSE(std::filesystem::exists(batchFolder()));
}

TEST_F(Staging, ReopeningRefusesACopyThatNoLongerMatches) {
  const DurableBatchSource source = stageBatch(stagingRoot, *batch, cancellation);
  // Finds big.bin's entry index to name its content file.
  const auto bigIndex = std::find_if(source.entries.begin(), source.entries.end(), [](auto& e) {
                          return e.path == "album/inner/big.bin";
                        })->index;
  const auto content = batchFolder() / ("content-" + std::to_string(bigIndex));

  // Three alterations one after another: one byte short, one bit flipped at offset 1000, then the
  // file removed; each reopening reports changed.
  std::filesystem::resize_file(content, big.size() - 1);
  EXPECT_EQ(failureOf([&] { reopenStagedBatch(source, stagingRoot, cancellation); }),
            Case::changed);
  auto flipped = big;
  flipped[1000] ^= 1;
  writeFile(content, flipped);
  EXPECT_EQ(failureOf([&] { reopenStagedBatch(source, stagingRoot, cancellation); }),
            Case::changed);
  std::filesystem::remove(content);
  EXPECT_EQ(failureOf([&] { reopenStagedBatch(source, stagingRoot, cancellation); }),
            Case::changed);

  DurableBatchSource broken = source;
  // A total one byte over the entries is refused as invalidManifest rather than changed.
  broken.totalBytes += 1;
  EXPECT_EQ(failureOf([&] { reopenStagedBatch(broken, stagingRoot, cancellation); }),
            Case::invalidManifest);
}

TEST_F(Staging, RemovalTakesOnlyContentFiles) {
  stageBatch(stagingRoot, *batch, cancellation);
  const auto names = [&] {
    std::set<std::string> found;
    for (const auto& item : std::filesystem::directory_iterator(batchFolder())) {
      found.insert(item.path().filename());
    }
    return found;
  };
  const auto staged = names();
  // A plain name, the bare prefix and the prefix with a non-numeric suffix each make removal fail
  // with io, and after taking the stray away the folder is still whole.
  for (const char* foreign : {"notes.txt", "content-", "content-abc"}) {
    writeFile(batchFolder() / foreign, "x");
    EXPECT_EQ(failureOf([&] { removeStagedBatch(batch->id(), stagingRoot); }), Case::io) << foreign;
    std::filesystem::remove(batchFolder() / foreign);
    EXPECT_EQ(names(), staged) << "left whole";
  }
  // With only content files left, removal takes the whole batch folder.
  removeStagedBatch(batch->id(), stagingRoot);
  EXPECT_FALSE(std::filesystem::exists(batchFolder()));
  // Already gone, or never made: nothing to do.
  EXPECT_NO_THROW(removeStagedBatch(batch->id(), stagingRoot));
  // A staging root that was never made is also nothing to do.
  EXPECT_NO_THROW(removeStagedBatch(batch->id(), ContentUrl::file(folder / "nowhere", true)));
}

// Large files are copied inside the kernel in pieces of 8 MiB and hashed from the copy; one
// that ends inside a piece, one that fills pieces exactly and one from another file system
// (which the kernel may refuse to copy, leaving it to the reader) all stage byte for byte.
std::vector<std::uint8_t> stagedBytesOf(const std::filesystem::path& sourceFolder,
                                        const std::filesystem::path& stagingFolder,
                                        std::size_t size) {
  const auto source = sourceFolder / "large.bin";
  writeFile(source, patternBytes(size, 11));
  ContentCancellation cancellation;
  // The file is prepared from sourceFolder and staged under stagingFolder, so the two folders may
  // sit on different file systems.
  auto batch = prepareBatch({ContentUrl::file(source)}, false, cancellation, {}, nullptr);
  const auto root = ContentUrl::file(stagingFolder, true);
  stageBatch(root, *batch, cancellation);
  // The copy is checked when it is opened again.
  EXPECT_NO_THROW(
      reopenStagedBatch(DurableBatchSource{batch->id(), batch->entries(), batch->totalBytes(), 1},
                        root, cancellation));
  // The lone file is entry 0, so its copy is content-0.
  return testing::readFile(stagingFolder / batch->id().to_string() / "content-0");
}

class StagingSizes : public ::testing::TestWithParam<std::size_t> {};

TEST_P(StagingSizes, ALargeFileStagesByteForByte) {
  testing::TemporaryFolder folder;
  EXPECT_EQ(stagedBytesOf(folder.path(), folder / "staging", GetParam()),
            patternBytes(GetParam(), 11));
}

// One byte over a read chunk; exactly two 8 MiB pieces, 16777216 bytes; one piece plus 12345
// bytes.
INSTANTIATE_TEST_SUITE_P(Pieces, StagingSizes,
                         ::testing::Values(kReadChunkBytes + 1, (8u << 20) * 2,
                                           (8u << 20) + 12345));

TEST(StagingAcrossFileSystems, ALargeFileStagesByteForByte_NeedsRootAndNamespaces) {
  testing::TemporaryFolder folder;
  std::string why;
  // The body runs in private mounts; why is filled when they or the mount can't be made, and the
  // test is then skipped.
  const bool ran = testing::in_private_mounts(
      [&] {
        // A 64 MB tmpfs under folder/other puts the source on another file system than the staging
        // folder.
        if (!testing::mount_here("tmpfs", folder / "other", "size=64m", 0, why)) return;
        const std::size_t size = (8u << 20) + 777;
        EXPECT_EQ(stagedBytesOf(folder / "other", folder / "staging", size),
                  patternBytes(size, 11));
      },
      why);
  if (!ran || !why.empty()) GTEST_SKIP() << why;
}

TEST(StagingOnAFullDisk, GivesDiskSpaceAndLeavesNoBatchFolder_NeedsRootAndNamespaces) {
  testing::TemporaryFolder folder;
  std::string why;
  const bool ran = testing::in_private_mounts(
      [&] {
        // A 256 KB tmpfs cannot hold the 1 MiB file, so staging must fail with diskSpace and
        // remove the partial batch folder.
        if (!testing::mount_here("tmpfs", folder / "small", "size=256k", 0, why)) return;
        writeFile(folder / "big.bin", patternBytes(1 << 20));
        ContentCancellation cancellation;
        auto batch =
            prepareBatch({ContentUrl::file(folder / "big.bin")}, false, cancellation, {}, nullptr);
        const ContentUrl root = ContentUrl::file(folder / "small/staging", true);
        EXPECT_EQ(failureOf([&] { stageBatch(root, *batch, cancellation); }), Case::diskSpace);
        EXPECT_FALSE(std::filesystem::exists(root.path() / batch->id().to_string()));
      },
      why);
  if (!ran || !why.empty()) GTEST_SKIP() << why;
}

}  // namespace
}  // namespace velmorine::transfer
