// The history gives the pages its deleted rows leave back to the file system, a bounded step at
// a time, and a file made before it did so is converted once, when that is quick.

#include <chrono>
#include <filesystem>

#include "tests/Velmorine/store/history/history_fixture.h"
#include "tests/Velmorine/store/history/small_journal_vfs.h"

namespace velmorine::store {
namespace {

using namespace testing;

constexpr const char* kOlderSchema =
    "CREATE TABLE records(seq INTEGER PRIMARY KEY AUTOINCREMENT,kind TEXT NOT NULL,peer TEXT "
    "NOT NULL,id TEXT NOT NULL,payload BLOB NOT NULL,unsettled INTEGER NOT NULL,receipt "
    "BLOB,UNIQUE(kind,peer,id));"
    "CREATE INDEX peer_order ON records(peer,seq);"
    "CREATE INDEX unfinished ON records(unsettled,seq);"
    "CREATE TABLE metadata(name TEXT PRIMARY KEY,payload BLOB NOT NULL);"
    "CREATE TABLE epochs(peer TEXT PRIMARY KEY,generation INTEGER NOT NULL);"
    "PRAGMA user_version=1;";

// An older file holding `rows` transfers of 64 KiB each.
void makeOlderFile(const std::filesystem::path& file, int rows) {
  RawDatabase raw(file);
  raw.exec(kOlderSchema);
  raw.exec("BEGIN");
  for (int id = 0; id < rows; ++id) {
    raw.exec("INSERT INTO records(kind,peer,id,payload,unsettled) VALUES('transfer','" +
             peerText(1) + "','" + itemText(static_cast<uint64_t>(id)) + "',randomblob(65536),0)");
  }
  raw.exec("COMMIT");
}

std::string autoVacuum(const std::filesystem::path& file) {
  RawDatabase raw(file);
  return raw.value("PRAGMA auto_vacuum");
}

int64_t pageCount(ConversationHistory& history) {
  return *history.queryInteger("PRAGMA page_count", {});
}

// Rows of 256 KiB each, some 4 MiB in all.
void saveLargeRows(ConversationHistory& history, uint64_t peer) {
  history.inImmediateTransaction([&] {
    for (uint64_t id = 0; id < 16; ++id) {
      history.saveRecords({transfer(peer, id, std::string(256 << 10, 'x'))}, {});
    }
  });
}

TEST(HistoryFreePages, ANewFileLetsItsFreePagesGo) {
  TemporaryFolder folder;
  { ConversationHistory history(folder.historyFile()); }
  RawDatabase raw(folder.historyFile());
  EXPECT_EQ(raw.value("PRAGMA auto_vacuum"), "2");
}

TEST(HistoryFreePages, AnOlderFileIsConvertedOnceAndKeepsItsRecords) {
  TemporaryFolder folder;
  {
    RawDatabase raw(folder.historyFile());
    raw.exec(kOlderSchema);
    raw.exec("INSERT INTO records(kind,peer,id,payload,unsettled) VALUES('message','" +
             peerText(1) + "','" + itemText(7) + "',X'6869',0)");
    ASSERT_EQ(raw.value("PRAGMA auto_vacuum"), "0");
  }
  {
    ConversationHistory history(folder.historyFile());
    const auto page = history.loadRecords(std::nullopt, std::nullopt, 10, false);
    ASSERT_EQ(page.records.size(), 1u);
    EXPECT_EQ(page.records[0], message(1, 7, "hi"));
  }
  {
    RawDatabase raw(folder.historyFile());
    EXPECT_EQ(raw.value("PRAGMA auto_vacuum"), "2");
    EXPECT_EQ(raw.value("PRAGMA integrity_check"), "ok");
  }
  // Converted, the file is opened as it is.
  const auto converted = fileBytes(folder.historyFile());
  { ConversationHistory again(folder.historyFile()); }
  EXPECT_EQ(fileBytes(folder.historyFile()), converted);
}

TEST(HistoryFreePages, AConversionThatFailedForWantOfSpaceIsNotTriedAtTheNextOpening) {
  TemporaryFolder folder;
  makeOlderFile(folder.historyFile(), 32);  // 2 MiB of rows
  // Room for the journal of a small write, not for the rewrite of every row.
  SmallJournalVfs volume(256 << 10);
  {
    ConversationHistory history(folder.historyFile());
    EXPECT_EQ(history.loadTransferRecords(std::nullopt, 100).records.size(), 32u);
  }
  EXPECT_GT(volume.refusedWrites(), 0);
  EXPECT_EQ(autoVacuum(folder.historyFile()), "0");

  const auto before = volume.journalsOpened();
  const auto refused = volume.refusedWrites();
  { ConversationHistory again(folder.historyFile()); }
  EXPECT_EQ(volume.journalsOpened(), before);
  EXPECT_EQ(volume.refusedWrites(), refused);
  EXPECT_EQ(autoVacuum(folder.historyFile()), "0");

  // Once the wait after the failure is over, and the room is there, it is converted.
  volume.setRoom(int64_t{1} << 40);
  {
    RawDatabase raw(folder.historyFile());
    const auto longAgo = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count() -
                         ConversationHistory::kConversionRetrySeconds - 60;
    raw.exec(std::string("UPDATE metadata SET payload=CAST('") + std::to_string(longAgo) +
             "' AS BLOB) WHERE name='" + ConversationHistory::kConversionFailedMetadata + "'");
  }
  {
    ConversationHistory history(folder.historyFile());
    EXPECT_EQ(history.loadTransferRecords(std::nullopt, 100).records.size(), 32u);
  }
  EXPECT_EQ(autoVacuum(folder.historyFile()), "2");
  RawDatabase raw(folder.historyFile());
  EXPECT_EQ(raw.value("PRAGMA integrity_check"), "ok");
}

TEST(HistoryFreePages, AnOlderFileWithMoreRowsThanAQuickRewriteOpensWithoutOne) {
  TemporaryFolder folder;
  makeOlderFile(folder.historyFile(),
                static_cast<int>(ConversationHistory::kQuickConversionBytes / 65536) + 8);
  {
    ConversationHistory history(folder.historyFile());
    EXPECT_EQ(history.loadTransferRecords(std::nullopt, 1).records.size(), 1u);
  }
  EXPECT_EQ(autoVacuum(folder.historyFile()), "0");
  // Its rows deleted, the next opening's rewrite is quick, and made.
  {
    ConversationHistory history(folder.historyFile());
    history.inImmediateTransaction([&] { history.clearConversation(peerText(1)); });
  }
  { ConversationHistory again(folder.historyFile()); }
  EXPECT_EQ(autoVacuum(folder.historyFile()), "2");
}

TEST(HistoryFreePages, TheFileShrinksInBoundedStepsOnceRowsAreDeleted) {
  TemporaryFolder folder;
  ConversationHistory history(folder.historyFile());
  saveLargeRows(history, 1);
  saveLargeRows(history, 2);
  const int64_t full = pageCount(history);
  EXPECT_EQ(history.freePages(), 0);
  EXPECT_EQ(history.reclaimFreePages(100), 0);

  history.inImmediateTransaction([&] { history.clearConversation(peerText(1)); });
  const int64_t freed = history.freePages();
  ASSERT_GT(freed, 1000);
  // Deleting alone gives nothing back: the pages wait inside the file.
  EXPECT_EQ(pageCount(history), full);

  EXPECT_EQ(history.reclaimFreePages(100), 100);
  EXPECT_EQ(pageCount(history), full - 100);
  EXPECT_EQ(history.freePages(), freed - 100);
  EXPECT_EQ(history.reclaimFreePages(freed), freed - 100);
  EXPECT_EQ(history.freePages(), 0);
  // The pointer-map pages that tracked the freed ones may go with them.
  const int64_t left = pageCount(history);
  EXPECT_LE(left, full - freed);
  EXPECT_GT(left, full / 3);
  const auto pageSize = *history.queryInteger("PRAGMA page_size", {});
  EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(folder.historyFile())),
            left * pageSize);
  // What stays is whole.
  EXPECT_EQ(history.loadRecords(peerText(2), std::nullopt, 200, false).records.size(), 16u);
  EXPECT_EQ(history.queryInteger("SELECT count(*) FROM records WHERE peer=?", {peerText(1)}), 0);
}

}  // namespace
}  // namespace velmorine::store
