/*
 * Exercises AtomicReceive, which stages an incoming payload in a hidden .partial folder under the
 * destination D and exposes it under its final name by one rename at commit. Each test starts a
 * receive through the Payload helper and feeds files through beginFile, write and finishFile. It
 * then checks what is on disk, the journal, and which ContentFailure case a misuse or an altered
 * filesystem raises. The fixture skips when the ReceiveFolder is unusable and creates D before
 * each test. Several tests swap folders for links or rename D mid-receive to show that neither
 * writes nor cancel reach outside the stage.
 */
#include "Velmorine/transfer/atomic_receive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

#include "Velmorine/transfer/content_failure.h"
#include "tests/Velmorine/transfer/content_failure_of.h"
#include "tests/Velmorine/transfer/content_files.h"
#include "tests/Velmorine/transfer/receive_folder.h"
#include "tests/Velmorine/transfer/receive_payload.h"

namespace velmorine::transfer {
namespace {

using Case = ContentFailure::Case;
using testing::failureOf;
using testing::patternBytes;

// A fixed id, so the stage and final names below can be spelled out in full; both use its
// lowercase form.
const core::Uuid kId = *core::Uuid::parse("0A1B2C3D-4E5F-4A6B-9C7D-8E9FA0B1C2D3");

class Receive : public ::testing::Test {
 protected:
  testing::ReceiveFolder folder;
  std::filesystem::path D = folder / "D";
  // The leading dot hides the stage, and the .partial suffix marks it while the receive is in
  // progress.
  std::filesystem::path stage = D / ".velmorine-0a1b2c3d-4e5f-4a6b-9c7d-8e9fa0b1c2d3.partial";
  std::filesystem::path final = D / "Velmorine-0a1b2c3d-4e5f-4a6b-9c7d-8e9fa0b1c2d3";
  // Items are indexed 0 to 4 in this order. Folders carry no bytes, so only 2, 3 and 4 are files.
  // big.bin is 2 MiB plus 333 bytes, more than the 1 MiB a single write accepts.
  testing::Payload payload{{{"album", std::nullopt},
                            {"album/inner", std::nullopt},
                            {"album/inner/big.bin", patternBytes((1 << 20) * 2 + 333, 9)},
                            {"album/empty", std::vector<std::uint8_t>{}},
                            {"note.txt", patternBytes(100, 4)}}};

  // create_directories leaves an existing D alone; the receive creates the stage itself.
  void SetUp() override {
    if (!folder.usable()) GTEST_SKIP() << folder.why();
    std::filesystem::create_directories(D);
  }

  // Opens the receive with the fixture's payload and kId; tests that need a second receive pass
  // another id directly.
  std::unique_ptr<AtomicReceive> start(ReceiveServices services = {}) {
    return payload.receiveInto(D, kId, std::move(services));
  }

  // Lists only the direct children by name, so a test can check that nothing beyond the expected
  // entries is left.
  std::set<std::string> namesIn(const std::filesystem::path& path) const {
    std::set<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(path)) {
      names.insert(item.path().filename());
    }
    return names;
  }
};

TEST_F(Receive, LaysOutTheStageWithItsJournalAndFoldersBeforeAnyByte) {
  auto receive = start();
  // Only the stage is in D; the final name does not exist before commit.
  EXPECT_EQ(namesIn(D), (std::set<std::string>{stage.filename()}));
  EXPECT_EQ(namesIn(stage), (std::set<std::string>{"journal.json", "payload"}));
  // Folders are created up front, but no file is, not even the empty one.
  EXPECT_EQ(testing::treeOf(stage / "payload"),
            (std::map<std::string, std::optional<std::vector<std::uint8_t>>>{
                {"album", std::nullopt}, {"album/inner", std::nullopt}}));
  // Owner-only modes: 0700 for folders and 0600 for the journal, with the file-type bits masked
  // off by 07777.
  EXPECT_EQ(testing::lstatOf(stage).st_mode & 07777, 0700u);
  EXPECT_EQ(testing::lstatOf(stage / "payload/album").st_mode & 07777, 0700u);
  EXPECT_EQ(testing::lstatOf(stage / "journal.json").st_mode & 07777, 0600u);

  const store::ReceiveJournal& journal = receive->journal();
  const auto text = testing::readFile(stage / "journal.json");
  // The journal on disk already decodes to the value the receive holds, before any file byte
  // arrives.
  EXPECT_EQ(store::decodeReceiveJournal(store::FieldReader(
                store::Json::parse(std::string(text.begin(), text.end())), "journal")),
            journal);
  EXPECT_EQ(journal.schema, 1);
  EXPECT_EQ(journal.stageName, stage.filename());
  EXPECT_EQ(journal.finalName, final.filename());
  // Records the identities of D, the stage and payload, by inode and device number, as they were
  // at the start.
  EXPECT_EQ(journal.rootInode, testing::lstatOf(D).st_ino);
  EXPECT_EQ(store::linuxDevice(journal.rootDevice), testing::lstatOf(D).st_dev);
  EXPECT_EQ(journal.stageInode, testing::lstatOf(stage).st_ino);
  EXPECT_EQ(journal.payloadInode, testing::lstatOf(stage / "payload").st_ino);
  EXPECT_EQ(receive->finalURL(), ContentUrl::file(final, true));
}

TEST_F(Receive, CommitsByOneRenameAndLeavesOnlyTheJournalToCleanUp) {
  auto receive = start();
  payload.sendFiles(*receive);
  EXPECT_EQ(receive->receivedBytes(), payload.totalBytes);
  EXPECT_EQ(receive->commit(), ContentUrl::file(final, true));
  // Commit moves payload out of the stage and leaves only the journal behind.
  EXPECT_EQ(namesIn(stage), (std::set<std::string>{"journal.json"}));
  // The final folder has payload's inode, so it was renamed rather than copied.
  EXPECT_EQ(testing::lstatOf(final).st_ino, receive->journal().payloadInode);
  const auto tree = testing::treeOf(final);
  EXPECT_EQ(tree.at("album/inner/big.bin"), payload.bytes.at(2));
  EXPECT_EQ(tree.at("album/empty"), std::vector<std::uint8_t>{});
  EXPECT_EQ(tree.at("note.txt"), payload.bytes.at(4));
  EXPECT_EQ(testing::lstatOf(final / "note.txt").st_mode & 07777, 0600u);

  // A cancel after commit removes only the leftover stage and leaves the committed tree as it was.
  receive->cancel();
  EXPECT_EQ(namesIn(D), (std::set<std::string>{final.filename()}));
  receive->cancel();  // a second cancel does nothing
  EXPECT_EQ(testing::treeOf(final), tree);
}

// The file of 1 MiB plus 2 bytes needs two writes, and each refused write is tried before the
// accepted ones.
TEST_F(Receive, ChunkLimitsAndOrder) {
  payload = testing::Payload({{"big", patternBytes((1 << 20) + 2, 1)}});
  auto receive = start();
  const auto& data = payload.bytes.at(0);
  receive->beginFile(0);
  // Refused in turn: a chunk of 1 MiB + 1 bytes, offset 1 when 0 comes next, an empty chunk, and
  // an index other than the file that was begun.
  EXPECT_EQ(failureOf([&] { receive->write(0, 0, std::span(data).first((1 << 20) + 1)); }),
            Case::invalidManifest);
  EXPECT_EQ(failureOf([&] { receive->write(0, 1, std::span(data).first(10)); }),
            Case::invalidManifest);
  EXPECT_EQ(failureOf([&] { receive->write(0, 0, std::span(data).first(0)); }),
            Case::invalidManifest);
  EXPECT_EQ(failureOf([&] { receive->write(1, 0, std::span(data).first(10)); }),
            Case::invalidManifest);
  EXPECT_EQ(std::filesystem::file_size(stage / "payload/big"), 0u);  // nothing written
  receive->write(0, 0, std::span(data).first(1 << 20));              // exactly 1 MiB
  // subspan(1 MiB - 1) is 3 bytes, so a write at offset 1 MiB would end at 1 MiB + 3, one byte
  // past the size.
  EXPECT_EQ(failureOf([&] { receive->write(0, 1 << 20, std::span(data).subspan((1 << 20) - 1)); }),
            Case::invalidManifest);  // would end beyond the size
  // The last two bytes complete the file exactly.
  receive->write(0, 1 << 20, std::span(data).subspan(1 << 20));
  EXPECT_EQ(failureOf([&] { receive->beginFile(0); }), Case::invalidManifest);  // one at a time
  receive->finishFile(0);
  EXPECT_EQ(failureOf([&] { receive->beginFile(0); }), Case::invalidManifest);  // sealed
  EXPECT_NO_THROW(receive->commit());
}

TEST_F(Receive, OutOfOrderCallsAreRefused) {
  auto receive = start();
  // Index 0 is the album folder and cannot be begun; -1 and 5 lie outside the five items.
  EXPECT_EQ(failureOf([&] { receive->beginFile(0); }), Case::invalidManifest);  // a folder
  EXPECT_EQ(failureOf([&] { receive->beginFile(-1); }), Case::invalidManifest);
  EXPECT_EQ(failureOf([&] { receive->beginFile(5); }), Case::invalidManifest);
  // finishFile on a file that was never begun is reported as corrupt, not as invalidManifest.
  EXPECT_EQ(failureOf([&] { receive->finishFile(4); }), Case::corrupt);
  EXPECT_EQ(failureOf([&] { receive->commit(); }), Case::incomplete);
  // Files 2 and 3 are sent whole, so only note.txt is left incomplete.
  payload.sendFile(*receive, 2);
  payload.sendFile(*receive, 3);
  // The last file one byte short.
  const auto& note = payload.bytes.at(4);
  receive->beginFile(4);
  receive->write(4, 0, std::span(note).first(note.size() - 1));
  // The short file fails its finish as corrupt but stays in the stage, and commit still reports
  // incomplete.
  EXPECT_EQ(failureOf([&] { receive->finishFile(4); }), Case::corrupt);
  EXPECT_EQ(failureOf([&] { receive->commit(); }), Case::incomplete);
  EXPECT_TRUE(std::filesystem::exists(stage / "payload/note.txt"));

  // Cancel removes the whole stage, and afterwards every call is refused with the same case as
  // before.
  receive->cancel();
  EXPECT_FALSE(std::filesystem::exists(stage));
  EXPECT_EQ(failureOf([&] { receive->finishFile(4); }), Case::corrupt);
  EXPECT_EQ(failureOf([&] { receive->beginFile(4); }), Case::invalidManifest);
  EXPECT_EQ(failureOf([&] { receive->write(4, 0, std::span(note).first(1)); }),
            Case::invalidManifest);
}

TEST_F(Receive, AWrongDigestIsCorrupt) {
  auto bytes = payload.bytes.at(4);
  // Flipping one bit of byte 7 keeps the length right, so only the digest can reject the file.
  bytes[7] ^= 1;
  auto receive = start();
  receive->beginFile(4);
  receive->write(4, 0, bytes);
  EXPECT_EQ(failureOf([&] { receive->finishFile(4); }), Case::corrupt);
}

TEST_F(Receive, ASealedFileTouchedButUnchangedIsAcceptedAndAChangedOneIsNot) {
  auto receive = start();
  payload.sendFiles(*receive);
  const auto note = stage / "payload/note.txt";
  // Waits until the clock has moved on, so the new timestamps differ from those seen at sealing.
  testing::waitForClockPast(note);
  const timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
  // Sets both access and modification times to now without changing the bytes, and commit still
  // accepts the file.
  ASSERT_EQ(::utimensat(AT_FDCWD, note.c_str(), now, 0), 0);
  EXPECT_NO_THROW(receive->commit());

  // Another receive whose sealed file is rewritten in place.
  const core::Uuid other = core::Uuid::random();
  auto second = payload.receiveInto(D, other);
  payload.sendFiles(*second);
  const auto secondNote = D / (".velmorine-" + other.to_string() + ".partial") / "payload/note.txt";
  // The bytes change while the modification time is put back, and commit still reports changed.
  testing::rewriteKeepingModificationTime(secondNote);
  EXPECT_EQ(failureOf([&] { second->commit(); }), Case::changed);
}

TEST_F(Receive, ExistingFinalOrStageNamesAreConflictsAndStayUntouched) {
  // A final folder holding someone else's file makes start fail as a conflict and leaves D as it
  // was.
  std::filesystem::create_directories(final);
  testing::writeFile(final / "theirs", "x");
  EXPECT_EQ(failureOf([&] { start(); }), Case::conflict);
  EXPECT_EQ(namesIn(D), (std::set<std::string>{final.filename()}));
  std::filesystem::remove_all(final);

  // A leftover stage is a conflict too, and its content is kept.
  std::filesystem::create_directories(stage);
  testing::writeFile(stage / "left-by-a-crash", "x");
  EXPECT_EQ(failureOf([&] { start(); }), Case::conflict);
  EXPECT_EQ(namesIn(stage), (std::set<std::string>{"left-by-a-crash"}));
}

TEST_F(Receive, AFinalNameThatAppearsBeforeTheCommitIsAConflictAndKeepsTheStage) {
  auto receive = start();
  payload.sendFiles(*receive);
  // An empty folder appears at the final name. Commit refuses it rather than replacing it, and the
  // staged files remain.
  std::filesystem::create_directories(final);
  EXPECT_EQ(failureOf([&] { receive->commit(); }), Case::conflict);
  EXPECT_TRUE(std::filesystem::exists(stage / "payload/note.txt"));
  EXPECT_TRUE(std::filesystem::is_empty(final));
}

TEST_F(Receive, AStageReplacedByAnotherFolderIsNotRemoved) {
  auto receive = start();
  // The real stage is moved away and another folder takes its name; cancel leaves that folder and
  // its file alone.
  std::filesystem::rename(stage, D / "moved-stage");
  std::filesystem::create_directories(stage);
  testing::writeFile(stage / "someone-elses", "x");
  receive->cancel();
  EXPECT_TRUE(std::filesystem::exists(stage / "someone-elses"));
}

TEST_F(Receive, ADestinationRenamedMidReceiveFailsTheCommit) {
  auto receive = start();
  payload.sendFile(*receive, 2);
  // Renaming D carries the stage along with it.
  std::filesystem::rename(D, folder / "D-renamed");
  // Chunks still land, through the open descriptors.
  payload.sendFile(*receive, 3);
  payload.sendFile(*receive, 4);
  // D is no longer at its path, so commit fails as changed, and the staged data stays under the
  // renamed folder.
  EXPECT_EQ(failureOf([&] { receive->commit(); }), Case::changed);
  EXPECT_TRUE(
      std::filesystem::exists(folder / "D-renamed" / stage.filename() / "payload/note.txt"));
}

TEST_F(Receive, ALinkInPlaceOfAPayloadFolderTakesNothingOutside) {
  const auto outside = folder / "outside";
  std::filesystem::create_directories(outside);
  auto receive = start();
  // The real folder is moved aside and a link to outside takes its name, so sending big.bin fails
  // as access and writes nothing outside.
  std::filesystem::rename(stage / "payload/album/inner", stage / "payload/album/was-inner");
  std::filesystem::create_directory_symlink(outside, stage / "payload/album/inner");
  EXPECT_EQ(failureOf([&] { payload.sendFile(*receive, 2); }), Case::access);
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  // Cancel still removes the stage, and outside survives.
  receive->cancel();
  EXPECT_FALSE(std::filesystem::exists(stage));
  EXPECT_TRUE(std::filesystem::exists(outside));
}

TEST_F(Receive, LinksAtTheStageOrInsideItNeverLeadTheRemovalOutside) {
  const auto outside = folder / "outside";
  std::filesystem::create_directories(outside / "deep");
  testing::writeFile(outside / "deep/precious", "keep");
  const auto before = testing::treeOf(outside);

  // A link inside the stage: the link goes, what it points to stays.
  auto first = start();
  // A link added inside the stage: cancel removes the link but not what it points to.
  std::filesystem::create_directory_symlink(outside, stage / "payload/album/evil");
  first->cancel();
  EXPECT_FALSE(std::filesystem::exists(stage));
  EXPECT_EQ(testing::treeOf(outside), before);

  // The stage itself swapped for a link: nothing is removed.
  const core::Uuid other = core::Uuid::random();
  auto second = payload.receiveInto(D, other);
  const auto otherStage = D / (".velmorine-" + other.to_string() + ".partial");
  std::filesystem::rename(otherStage, D / "real-stage");
  // With a link now holding the stage's name, cancel leaves both the link and its target.
  std::filesystem::create_directory_symlink(outside, otherStage);
  second->cancel();
  EXPECT_TRUE(std::filesystem::is_symlink(otherStage));
  EXPECT_EQ(testing::treeOf(outside), before);
}

TEST_F(Receive, LinksAtTheFinalOrStageNameAreConflictsAndStayUntouched) {
  const auto outside = folder / "outside";
  std::filesystem::create_directories(outside);
  // A link at the final name is a conflict even though it points at an empty folder.
  std::filesystem::create_directory_symlink(outside, final);
  EXPECT_EQ(failureOf([&] { start(); }), Case::conflict);
  EXPECT_TRUE(std::filesystem::is_symlink(final));
  std::filesystem::remove(final);
  std::filesystem::create_directory_symlink(outside, stage);
  EXPECT_EQ(failureOf([&] { start(); }), Case::conflict);
  EXPECT_TRUE(std::filesystem::is_symlink(stage));
  EXPECT_TRUE(std::filesystem::is_empty(outside));
}

TEST_F(Receive, TheDeepestNestingThePathLimitAllowsGoesThrough) {
  // 511 nested one-letter folders and a file: a path of 1023 bytes.
  std::vector<testing::PayloadItem> items;
  std::string path;
  // 511 one-letter names and 510 slashes make 1021 bytes, and "/f" brings the path to 1023.
  for (int depth = 0; depth < 511; ++depth) {
    path += depth == 0 ? "a" : "/a";
    items.push_back({path, std::nullopt});
  }
  items.push_back({path + "/f", patternBytes(10)});
  ASSERT_EQ((path + "/f").size(), 1023u);
  payload = testing::Payload(items);
  auto receive = start();
  payload.sendFiles(*receive);
  // Commit succeeds, and the file reads back from full depth.
  EXPECT_EQ(receive->commit(), ContentUrl::file(final, true));
  EXPECT_EQ(testing::readFile(final / (path + "/f")), patternBytes(10));
}

TEST_F(Receive, ADestinationThatIsNotAFolderIsAnAccessFailure) {
  testing::writeFile(folder / "file", "x");
  // A destination that is a file and one that does not exist both fail as access.
  EXPECT_EQ(failureOf([&] { payload.receiveInto(folder / "file", kId); }), Case::access);
  EXPECT_EQ(failureOf([&] { payload.receiveInto(folder / "missing", kId); }), Case::access);
}

}  // namespace
}  // namespace velmorine::transfer
