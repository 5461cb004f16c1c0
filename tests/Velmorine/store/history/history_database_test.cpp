#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "Velmorine/store/history/history_schema.h"
#include "tests/Velmorine/store/history/history_fixture.h"

namespace velmorine::store {
namespace {

using namespace testing;
using Failure = ConversationHistoryFailure;

// Collects every schema object's name except SQLite's own sqlite_ ones, so set equality checks the
// exact list.
std::set<std::string> schemaObjects(const std::filesystem::path& file) {
  RawDatabase raw(file);
  std::set<std::string> names;
  for (const auto& row :
       raw.rows("SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'")) {
    names.insert(row.front());
  }
  return names;
}

// The schema's statements by object name.
std::map<std::string, std::string> schemaText(const std::filesystem::path& file) {
  RawDatabase raw(file);
  std::map<std::string, std::string> text;
  // Keeps each object's full CREATE text, so an upgraded file only equals a fresh one if every
  // statement is written the same way.
  for (const auto& row : raw.rows("SELECT name,sql FROM sqlite_master")) text[row[0]] = row[1];
  return text;
}

// When the variable is unset, the path falls under a relative folder with that literal name, so
// the cause shows in the failing path.
std::filesystem::path testdataFile(const std::string& name) {
  const char* folder = std::getenv("VELMORINE_TESTDATA_DIR");
  return std::filesystem::path(folder != nullptr ? folder : "VELMORINE_TESTDATA_DIR unset") / name;
}

// A version this program does not know yet.
std::string laterVersion() {
  // With a current version of N this sets N+1, which the open must refuse as newer.
  return "PRAGMA user_version=" + std::to_string(history::currentSchemaVersion() + 1);
}

// lstat reports a symbolic link's own mode rather than its target's; the mask keeps the
// permission, setuid, setgid and sticky bits.
mode_t fileMode(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0);
  return status.st_mode & 07777;
}

// The inner scope closes ConversationHistory before RawDatabase reads the file. The expected set
// names all 17 objects, so adding or renaming one means updating this list.
TEST(HistoryDatabase, NewFileTakesEveryStepOfTheSchema) {
  TemporaryFolder folder;
  { ConversationHistory history(folder.historyFile()); }
  EXPECT_EQ(schemaObjects(folder.historyFile()),
            (std::set<std::string>{"records", "peer_order", "unfinished", "metadata", "epochs",
                                   "message_outbox", "attachment_sources", "message_receipts",
                                   "outbox_pending", "transfer_order", "addressed_peers",
                                   "addressed_by_insert", "addressed_by_update", "peer_keep",
                                   "kept_by_insert", "kept_by_update", "kept_by_delete"}));
  RawDatabase raw(folder.historyFile());
  EXPECT_EQ(raw.value("PRAGMA user_version"), std::to_string(history::currentSchemaVersion()));
}

// A file the first release wrote (tests/testdata/history): its schema comes to what a new file
// has, and everything in it reads as before.
TEST(HistoryDatabase, FileOfTheFirstVersionComesUpToDateAndKeepsEverything) {
  TemporaryFolder folder;
  // The fresh file made beside it is the reference the upgraded schema must equal statement for
  // statement.
  std::filesystem::copy_file(testdataFile("history/version-1.sqlite"), folder.historyFile());
  TemporaryFolder fresh;
  { ConversationHistory made(fresh.historyFile()); }

  ConversationHistory history(folder.historyFile());
  EXPECT_EQ(schemaText(folder.historyFile()), schemaText(fresh.historyFile()));
  RawDatabase raw(folder.historyFile());
  EXPECT_EQ(raw.value("PRAGMA user_version"), std::to_string(history::currentSchemaVersion()));
  EXPECT_EQ(raw.value("PRAGMA integrity_check"), "ok");

  const std::string contact = "9eee0000-0000-4000-8000-000000000001";
  const std::string stranger = "9eee0000-0000-4000-8000-000000000002";
  const std::string sender = "9eee0000-0000-4000-8000-000000000003";
  EXPECT_EQ(history.peers(), (std::vector<std::string>{contact, stranger, sender}));
  EXPECT_EQ(history.peersTheUserAddressed(), (std::vector<std::string>{contact, sender}));
  // What is kept of each is counted from the rows there.
  const auto row = raw.rows(
      "SELECT count(*),sum(length(payload)+ifnull(length(receipt),0)+512) FROM records WHERE "
      "peer='" +
      stranger + "'")[0];
  // Bytes are counted as payload length plus receipt length (zero when absent) plus 512 per row.
  // For example, a row with a 100-byte payload and no receipt counts 612.
  EXPECT_EQ(history.kept(stranger), (ConversationHistory::Kept{.records = std::stoll(row[0]),
                                                               .bytes = std::stoll(row[1])}));
  // With no peer given, the count spans every peer and equals the eight rows the page below
  // returns.
  EXPECT_EQ(history.kept(std::nullopt).records, 8);
  const ConversationHistoryPage page = history.loadRecords(std::nullopt, std::nullopt, 200, false);
  EXPECT_EQ(page.records.size(), 8u);
  EXPECT_TRUE(page.skipped.empty());
  EXPECT_EQ(history.loadTransferRecords(std::nullopt, 10).records.size(), 2u);
  // The text still queued, and the one delivered, with their recipient's key.
  const auto pending = history.pendingOutboxEntries({.kind = "message"});
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].record.id, "17e40000-0000-4000-8000-000000000003");
  EXPECT_EQ(pending[0].recipientKey, key32(0x51));
  // allStates adds the delivered entry to the one still pending, giving 2.
  EXPECT_EQ(history.pendingOutboxEntries({.kind = "message", .allStates = true}).size(), 2u);
  // A received text comes again: the receipt kept says it is the same one.
  auto again = page.records[1];
  ASSERT_EQ(again.id, "17e40000-0000-4000-8000-000000000002");
  // Storing a receipt again for a record already kept inserts nothing and reports the existing
  // sequence, 2.
  EXPECT_EQ(history.storeReceipt(again, "receipt-of-reply", 0, key32(0x51)),
            (StoredReceipt{.inserted = false, .sequence = 2}));
  EXPECT_EQ(history.epoch("9eee0000-0000-4000-8000-000000000004"), 1);
  // Hidden transfer names are written as the peer identifier, a colon, then the transfer's id.
  EXPECT_EQ(history.hiddenTransferNames(),
            (std::set<std::string>{sender + ":17e40000-0000-4000-8000-000000000201"}));
  EXPECT_TRUE(history.metadataPayload("settings").has_value());
}

// Every row of every table, each table's rows sorted: what two files hold, to compare.
std::map<std::string, std::vector<std::vector<std::string>>> contents(
    const std::filesystem::path& file) {
  // Rows are sorted per table so the comparison does not depend on the order SELECT * returns them
  // in.
  RawDatabase raw(file);
  std::map<std::string, std::vector<std::vector<std::string>>> tables;
  for (const auto& table : raw.rows("SELECT name FROM sqlite_master WHERE type='table'")) {
    auto rows = raw.rows("SELECT * FROM \"" + table[0] + "\"");
    std::ranges::sort(rows);
    tables[table[0]] = std::move(rows);
  }
  return tables;
}

// What a program writes to a file of any version: a text to a new peer (which addresses it), a
// stranger's text with its receipt, an offer the user accepted (which addresses its sender), a
// stranger's text that grew and one deleted. Nothing here un-addresses a peer, which a file
// remembers only from version 3 on.
void writeRows(RawDatabase& raw) {
  // The statements go straight to the tables, so only the file's own triggers of that version
  // react to them.
  raw.exec("INSERT INTO records(kind,peer,id,payload,unsettled) VALUES('message','" + peerText(5) +
           "','" + itemText(501) + "','{\"outgoing\":true,\"text\":\"hello\"}',0)");
  raw.exec("INSERT INTO records(kind,peer,id,payload,unsettled,receipt) VALUES('message','" +
           peerText(6) + "','" + itemText(601) +
           "','{\"outgoing\":false,\"text\":\"hi\"}',0,X'0102030405')");
  raw.exec("INSERT INTO records(kind,peer,id,payload,unsettled) VALUES('transfer','" + peerText(7) +
           "','" + itemText(701) + "','{\"outgoing\":false,\"state\":\"committed\"}',0)");
  // A shared tail, so prefixing "SELECT max" or "SELECT min" makes "(SELECT max(seq) FROM records
  // WHERE peer='…' AND kind='message')", which picks peer 2's newest or oldest text.
  const std::string strangersTexts =
      "(seq) FROM records WHERE peer='" + peerText(2) + "' AND kind='message')";
  raw.exec(
      "UPDATE records SET payload='{\"outgoing\":false,\"text\":\"a longer text\"}' "
      "WHERE seq=(SELECT max" +
      strangersTexts);
  // The oldest of peer 2's texts goes; the newest one was lengthened just above.
  raw.exec("DELETE FROM records WHERE seq=(SELECT min" + strangersTexts);
}

// A file of each older version, with rows written while it had that version (so that no later
// step's trigger saw them), comes to the schema of a new file and holds exactly what a current
// file holds after the same writes. Version 0 is an empty file.
class HistoryOfAnOlderVersion : public ::testing::TestWithParam<int64_t> {};

TEST_P(HistoryOfAnOlderVersion, ComesToWhatACurrentFileWithTheSameRowsHolds) {
  // For version 3, say, steps[1] and steps[2] run on the version-1 copy, user_version becomes 3
  // and the rows are written. The current file is the same copy, fully upgraded first and then
  // given the same writes.
  const int64_t version = GetParam();
  TemporaryFolder folder;
  TemporaryFolder current;
  TemporaryFolder fresh;
  { ConversationHistory made(fresh.historyFile()); }
  // Version 0 compares an empty file against a file ConversationHistory made itself, with no rows
  // written to either.
  if (version == 0) {
    { RawDatabase empty(folder.historyFile()); }
    { ConversationHistory made(current.historyFile()); }
  } else {
    // The file the first version wrote, taken to `version` as that program would have.
    std::filesystem::copy_file(testdataFile("history/version-1.sqlite"), folder.historyFile());
    {
      RawDatabase raw(folder.historyFile());
      const auto steps = history::schemaSteps();
      for (int64_t step = 1; step < version; ++step) {
        for (const char* statement : steps[static_cast<size_t>(step)].statements) {
          raw.exec(statement);
        }
      }
      raw.exec("PRAGMA user_version=" + std::to_string(version));
      writeRows(raw);
    }
    std::filesystem::copy_file(testdataFile("history/version-1.sqlite"), current.historyFile());
    { ConversationHistory upToDate(current.historyFile()); }
    RawDatabase raw(current.historyFile());
    // Written after the upgrade, so every current trigger sees these rows; the older file must
    // reach the same contents through its upgrade steps.
    writeRows(raw);
  }

  ConversationHistory history(folder.historyFile());
  EXPECT_EQ(schemaText(folder.historyFile()), schemaText(fresh.historyFile()));
  EXPECT_EQ(contents(folder.historyFile()), contents(current.historyFile()));
  RawDatabase raw(folder.historyFile());
  EXPECT_EQ(raw.value("PRAGMA user_version"), std::to_string(history::currentSchemaVersion()));
  EXPECT_EQ(raw.value("PRAGMA integrity_check"), "ok");
  // Peers 1 and 3 come from the version-1 file; 5 (addressed by an outgoing text) and 7 (by an
  // accepted offer) come from writeRows. Stranger 6 stays out.
  if (version > 0) {
    EXPECT_EQ(history.peersTheUserAddressed(),
              (std::vector<std::string>{peerText(1), peerText(3), peerText(5), peerText(7)}));
  }
}

// The range's end is excluded, so this runs versions 0 to current-1, named like "From2".
INSTANTIATE_TEST_SUITE_P(Versions, HistoryOfAnOlderVersion,
                         ::testing::Range<int64_t>(0, history::currentSchemaVersion()),
                         [](const auto& test) { return "From" + std::to_string(test.param); });

// A step that fails leaves the file at the version it had, none of the step's statements kept.
TEST(HistoryDatabase, FailedStepLeavesTheFileAsItWas) {
  TemporaryFolder folder;
  std::filesystem::copy_file(testdataFile("history/version-1.sqlite"), folder.historyFile());
  {
    RawDatabase raw(folder.historyFile());
    // Version 1 without its later tables, and a view where one of them goes: the step that adds
    // them fails at the outbox's index, after it made other tables.
    raw.exec("DROP TABLE attachment_sources");
    raw.exec("DROP TABLE message_outbox");
    raw.exec("CREATE VIEW message_outbox AS SELECT 1 AS seq");
  }
  const std::vector<char> before = fileBytes(folder.historyFile());
  EXPECT_TRUE(failsWith([&] { ConversationHistory history(folder.historyFile()); },
                        Failure::storage(SQLITE_ERROR)));
  // Byte equality shows that none of the tables the step created before its index failed reached
  // the file.
  EXPECT_EQ(fileBytes(folder.historyFile()), before);
  EXPECT_FALSE(schemaObjects(folder.historyFile()).contains("attachment_sources"));
}

// The write happens inside the caller's transaction; reopening a file already at the current
// version must run no step and touch no page.
TEST(HistoryDatabase, ReopeningAnUpToDateFileChangesNoByte) {
  TemporaryFolder folder;
  {
    ConversationHistory history(folder.historyFile());
    history.execute("BEGIN IMMEDIATE");
    history.saveRecords({message(1, 1)}, {});
    history.execute("COMMIT");
  }
  std::vector<char> before = fileBytes(folder.historyFile());
  { ConversationHistory again(folder.historyFile()); }
  EXPECT_EQ(fileBytes(folder.historyFile()), before);
}

TEST(HistoryDatabase, OlderVersionOneFileGainsTheAddedTablesAndKeepsItsRecords) {
  TemporaryFolder folder;
  {
    RawDatabase raw(folder.historyFile());
    // A version-1 schema without the outbox, attachment and receipt tables, so the open must add
    // them while keeping the one row.
    raw.exec(
        "CREATE TABLE records(seq INTEGER PRIMARY KEY AUTOINCREMENT,kind TEXT NOT NULL,peer TEXT "
        "NOT NULL,id TEXT NOT NULL,payload BLOB NOT NULL,unsettled INTEGER NOT NULL,receipt "
        "BLOB,UNIQUE(kind,peer,id));"
        "CREATE INDEX peer_order ON records(peer,seq);"
        "CREATE INDEX unfinished ON records(unsettled,seq);"
        "CREATE TABLE metadata(name TEXT PRIMARY KEY,payload BLOB NOT NULL);"
        "CREATE TABLE epochs(peer TEXT PRIMARY KEY,generation INTEGER NOT NULL);"
        "PRAGMA user_version=1;");
    raw.exec("INSERT INTO records(kind,peer,id,payload,unsettled) VALUES('message','" +
             peerText(1) + "','" + itemText(7) + "',X'6869',0)");
  }
  ConversationHistory history(folder.historyFile());
  EXPECT_TRUE(schemaObjects(folder.historyFile()).contains("message_receipts"));
  ConversationHistoryPage page = history.loadRecords(std::nullopt, std::nullopt, 10, false);
  ASSERT_EQ(page.records.size(), 1u);
  // The raw blob inserted above must read back as the record message(1, 7, "hi") builds.
  EXPECT_EQ(page.records[0], message(1, 7, "hi"));
}

TEST(HistoryDatabase, FileWithoutThePendingOutboxIndexGainsItAndKeepsItsRows) {
  TemporaryFolder folder;
  std::filesystem::copy_file(testdataFile("history/version-1.sqlite"), folder.historyFile());
  {
    // As version 1 was before the index: one row delivered, one pending.
    RawDatabase raw(folder.historyFile());
    raw.exec("DROP INDEX outbox_pending");
  }
  ConversationHistory history(folder.historyFile());
  RawDatabase raw(folder.historyFile());
  // The recreated index must be partial, over rows with state below 4, exactly as a fresh file has
  // it.
  EXPECT_EQ(raw.value("SELECT sql FROM sqlite_master WHERE name='outbox_pending'"),
            "CREATE INDEX outbox_pending ON message_outbox(seq) WHERE state<4");
  EXPECT_EQ(raw.value("PRAGMA integrity_check"), "ok");
  std::vector<ConversationOutboxEntry> pending = history.pendingOutboxEntries({.kind = "message"});
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].record.id, "17e40000-0000-4000-8000-000000000003");
  EXPECT_EQ(history.pendingOutboxEntries({.kind = "message", .allStates = true}).size(), 2u);
}

// Files this version must not touch: the open fails and every byte stays.
struct ForeignFile {
  const char* name;
  // Run in order on a new empty file before ConversationHistory opens it.
  std::vector<std::string> setup;  // statements run on a fresh file
  Failure expected;
};

class HistoryForeignFile : public ::testing::TestWithParam<ForeignFile> {};

TEST_P(HistoryForeignFile, IsRefusedUnchanged) {
  TemporaryFolder folder;
  {
    RawDatabase raw(folder.historyFile());
    for (const std::string& statement : GetParam().setup) raw.exec(statement);
  }
  std::vector<char> before = fileBytes(folder.historyFile());
  EXPECT_TRUE(
      failsWith([&] { ConversationHistory history(folder.historyFile()); }, GetParam().expected));
  EXPECT_EQ(fileBytes(folder.historyFile()), before);
}

// A table or view with no version set is foreign; a version above the current one is newer whether
// or not tables exist; a negative version is incompatible rather than treated as older.
INSTANTIATE_TEST_SUITE_P(
    Files, HistoryForeignFile,
    ::testing::Values(
        ForeignFile{
            "UnversionedTable", {"CREATE TABLE notes(body TEXT)"}, Failure::incompatibleSchema()},
        ForeignFile{
            "UnversionedView", {"CREATE VIEW numbers AS SELECT 1"}, Failure::incompatibleSchema()},
        ForeignFile{"NewerVersion",
                    {"CREATE TABLE records(seq INTEGER PRIMARY KEY)", laterVersion()},
                    Failure::newerSchema()},
        ForeignFile{"NewerVersionWithoutTables", {laterVersion()}, Failure::newerSchema()},
        ForeignFile{"NegativeVersion", {"PRAGMA user_version=-1"}, Failure::incompatibleSchema()}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A history with enough rows to span many pages of the file.
void fillHistory(const std::filesystem::path& file, int count) {
  // 400 rows with 300-byte payloads cycle over peers 1 to 3 (index % 3) with ids 0 to 399, filling
  // many pages.
  ConversationHistory history(file);
  std::vector<ConversationHistoryRecord> records;
  for (int index = 0; index < count; ++index) {
    records.push_back(message(1 + index % 3, static_cast<uint64_t>(index), std::string(300, 'm')));
  }
  history.execute("BEGIN IMMEDIATE");
  history.saveRecords(records, {});
  history.execute("COMMIT");
}

// Damage done to a good history file, and what opening it must give.
struct DamagedFile {
  const char* name;
  void (*damage)(std::vector<char>& bytes);
  Failure expected;
};

class HistoryDamagedFile : public ::testing::TestWithParam<DamagedFile> {};

TEST_P(HistoryDamagedFile, FailsWithoutOverwritingWhatIsLeft) {
  TemporaryFolder folder;
  fillHistory(folder.historyFile(), 400);
  std::vector<char> bytes = fileBytes(folder.historyFile());
  GetParam().damage(bytes);
  writeFile(folder.historyFile(), bytes);

  EXPECT_TRUE(
      failsWith([&] { ConversationHistory history(folder.historyFile()); }, GetParam().expected));
  // The file must hold exactly the damaged bytes written, so the failed open repaired or rewrote
  // nothing.
  EXPECT_EQ(fileBytes(folder.historyFile()), bytes);
  // Assumes historyFile() is conversation-history-v2.sqlite; no rollback journal may be left
  // beside it.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "conversation-history-v2.sqlite-journal"));
}

INSTANTIATE_TEST_SUITE_P(
    Damage, HistoryDamagedFile,
    ::testing::Values(
        DamagedFile{"NotADatabase",
                    [](std::vector<char>& bytes) { std::fill(bytes.begin(), bytes.end(), 'x'); },
                    Failure::storage(SQLITE_NOTADB)},
        DamagedFile{"HeaderOverwritten",
                    [](std::vector<char>& bytes) { std::fill_n(bytes.begin(), 16, '\0'); },
                    Failure::storage(SQLITE_NOTADB)},
        DamagedFile{"TruncatedToHalf",
                    [](std::vector<char>& bytes) { bytes.resize(bytes.size() / 2); },
                    Failure::storage(SQLITE_CORRUPT)},
        DamagedFile{"TruncatedInsideTheHeader", [](std::vector<char>& bytes) { bytes.resize(60); },
                    Failure::storage(SQLITE_CORRUPT)},
        DamagedFile{"SchemaPageScrambled",
                    [](std::vector<char>& bytes) {
                      // Scrambles the rest of the first page past the 100-byte header, taking the
                      // page size as 4096, where sqlite_master's entries live.
                      std::fill(bytes.begin() + 100, bytes.begin() + 4096, '\x5a');
                    },
                    Failure::storage(SQLITE_CORRUPT)}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(HistoryDatabase, DamagedTablePagesFailReadsAndWritesWithoutChangingTheFile) {
  TemporaryFolder folder;
  TemporaryFolder empty;
  { ConversationHistory schemaOnly(empty.historyFile()); }
  // The pages of an empty history: the header, the schema and the tables' first pages.
  const auto schemaBytes = static_cast<std::ptrdiff_t>(fileBytes(empty.historyFile()).size());
  fillHistory(folder.historyFile(), 400);
  std::vector<char> bytes = fileBytes(folder.historyFile());
  // Every page the rows added scrambled, the file's length kept.
  std::fill(bytes.begin() + schemaBytes, bytes.end(), '\x5a');
  writeFile(folder.historyFile(), bytes);

  // The open succeeds because the header and schema pages are intact; only reading or writing the
  // row pages fails.
  ConversationHistory history(folder.historyFile());
  EXPECT_TRUE(failsWith([&] { history.loadRecords(std::nullopt, std::nullopt, 200, false); },
                        Failure::storage(SQLITE_CORRUPT)));
  EXPECT_TRUE(
      failsWith([&] { history.enqueue(message(1, 99999, "new", true), key32(1), 0, std::nullopt); },
                Failure::storage(SQLITE_CORRUPT)));
  // The failed enqueue left no partial write behind.
  EXPECT_EQ(fileBytes(folder.historyFile()), bytes);
}

TEST(HistoryDatabase, SymbolicLinkAsTheFileIsRefusedAndItsTargetLeftAlone) {
  TemporaryFolder folder;
  std::filesystem::path target = folder.path() / "elsewhere.sqlite";
  fillHistory(target, 3);
  ::chmod(target.c_str(), 0644);
  std::vector<char> before = fileBytes(target);
  std::filesystem::create_symlink(target, folder.historyFile());

  EXPECT_TRUE(failsWith([&] { ConversationHistory history(folder.historyFile()); },
                        Failure::storage(SQLITE_CANTOPEN)));
  EXPECT_EQ(fileBytes(target), before);
  EXPECT_EQ(fileMode(target), 0644u);
}

TEST(HistoryDatabase, DanglingSymbolicLinkCreatesNothing) {
  TemporaryFolder folder;
  std::filesystem::path target = folder.path() / "missing.sqlite";
  // Through a dangling link, the open must not create the missing target.
  std::filesystem::create_symlink(target, folder.historyFile());
  EXPECT_TRUE(failsWith([&] { ConversationHistory history(folder.historyFile()); },
                        Failure::storage(SQLITE_CANTOPEN)));
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(HistoryDatabase, FolderReachedThroughALinkIsFine) {
  TemporaryFolder folder;
  std::filesystem::create_directory(folder.path() / "real");
  std::filesystem::create_directory_symlink(folder.path() / "real", folder.path() / "link");
  { ConversationHistory history(folder.path() / "link" / "conversation-history-v2.sqlite"); }
  EXPECT_TRUE(
      std::filesystem::is_regular_file(folder.path() / "real" / "conversation-history-v2.sqlite"));
}

TEST(HistoryDatabase, CreatesMissingFoldersPrivateAndTheFileWithMode0600) {
  TemporaryFolder folder;
  std::filesystem::path file = folder.path() / "a" / "b" / "conversation-history-v2.sqlite";
  { ConversationHistory history(file); }
  // Each created level gets 0700, not just the deepest.
  EXPECT_EQ(fileMode(folder.path() / "a"), 0700u);
  EXPECT_EQ(fileMode(folder.path() / "a" / "b"), 0700u);
  EXPECT_EQ(fileMode(file), 0600u);
}

TEST(HistoryDatabase, ExistingFileGetsMode0600) {
  TemporaryFolder folder;
  fillHistory(folder.historyFile(), 1);
  ASSERT_EQ(::chmod(folder.historyFile().c_str(), 0644), 0);
  { ConversationHistory history(folder.historyFile()); }
  EXPECT_EQ(fileMode(folder.historyFile()), 0600u);
}

TEST(HistoryDatabase, FolderThatIsAFileFailsWithItsErrno) {
  TemporaryFolder folder;
  writeFile(folder.path() / "plain", {'x'});
  // Both a plain file as the direct parent and one further up must fail.
  for (const std::filesystem::path& file :
       {folder.path() / "plain" / "conversation-history-v2.sqlite",
        folder.path() / "plain" / "deeper" / "conversation-history-v2.sqlite"}) {
    try {
      ConversationHistory history(file);
      ADD_FAILURE() << "opened " << file;
    } catch (const std::filesystem::filesystem_error& error) {
      EXPECT_EQ(error.code(), std::error_code(ENOTDIR, std::generic_category())) << file;
    }
  }
}

TEST(HistoryDatabase, StatementFailuresCarrySQLiteResults) {
  TemporaryFolder folder;
  ConversationHistory history(folder.historyFile());
  // An empty or comment-only text compiles to no statement, which is reported as a failure
  // carrying SQLITE_OK.
  EXPECT_TRUE(failsWith([&] { history.execute(""); }, Failure::storage(SQLITE_OK)));
  EXPECT_TRUE(failsWith([&] { history.execute("-- nothing"); }, Failure::storage(SQLITE_OK)));
  EXPECT_TRUE(failsWith([&] { history.execute("SELEKT 1"); }, Failure::storage(SQLITE_ERROR)));
  EXPECT_TRUE(
      failsWith([&] { history.execute("INSERT INTO metadata(name,payload) VALUES('a',NULL)"); },
                Failure::storage(SQLITE_CONSTRAINT)));
  EXPECT_TRUE(failsWith(
      [&] {
        // Binding two values to a statement with one parameter gives SQLITE_RANGE.
        history.queryInteger("SELECT ?", {"a", "b"});
      },
      Failure::storage(SQLITE_RANGE)));
  // The bound text "41" is treated as a number by SQLite's arithmetic, giving 42. A query with no
  // row gives std::nullopt, not 0.
  EXPECT_EQ(history.queryInteger("SELECT ?+1", {"41"}), 42);
  EXPECT_EQ(history.queryInteger("SELECT 1 WHERE 0", {}), std::nullopt);
}

TEST(HistoryDatabase, CanonicalIdentifiers) {
  struct Case {
    const char* text;
    bool canonical;
  };
  // Only the lower-case, hyphenated 36-character form is canonical; upper case, no hyphens,
  // braces, the nil UUID, 35 characters and a trailing space are all refused.
  for (const Case& c : {
           Case{"6f1c2a9e-3b4d-4e5f-8a6b-7c8d9e0f1a2b", true},
           Case{"6F1C2A9E-3B4D-4E5F-8A6B-7C8D9E0F1A2B", false},
           Case{"6f1c2a9e3b4d4e5f8a6b7c8d9e0f1a2b", false},
           Case{"{6f1c2a9e-3b4d-4e5f-8a6b-7c8d9e0f1a2b}", false},
           Case{"00000000-0000-0000-0000-000000000000", false},
           Case{"6f1c2a9e-3b4d-4e5f-8a6b-7c8d9e0f1a2", false},
           Case{"6f1c2a9e-3b4d-4e5f-8a6b-7c8d9e0f1a2b ", false},
           Case{"", false},
       }) {
    EXPECT_EQ(ConversationHistory::isCanonicalIdentifier(c.text), c.canonical) << c.text;
  }
}

TEST(HistoryDatabase, RecordValidation) {
  struct Case {
    const char* name;
    ConversationHistoryRecord record;
    bool valid;
  };
  ConversationHistoryRecord longest = message(1, 1);
  // 33554432 is 32 × 1024 × 1024, the largest payload allowed; one byte more fails, as does an
  // empty payload.
  longest.payload.assign(33554432, 'p');
  ConversationHistoryRecord tooLong = message(1, 1);
  tooLong.payload.assign(33554433, 'p');
  for (const Case& c : {
           Case{"message", message(1, 1), true},
           Case{"transfer", transfer(1, 1), true},
           Case{"kind in other case", record("Message", peerText(1), itemText(1)), false},
           Case{"unknown kind", record("note", peerText(1), itemText(1)), false},
           Case{"upper-case peer",
                record("message", "6F1C2A9E-3B4D-4E5F-8A6B-7C8D9E0F1A2B", itemText(1)), false},
           Case{"nil id", record("message", peerText(1), "00000000-0000-0000-0000-000000000000"),
                false},
           Case{"empty payload", record("message", peerText(1), itemText(1), ""), false},
           Case{"one-byte payload", record("message", peerText(1), itemText(1), "x"), true},
           Case{"32 MiB payload", longest, true},
           Case{"32 MiB + 1 payload", tooLong, false},
       }) {
    if (c.valid) {
      EXPECT_NO_THROW(ConversationHistory::validateRecord(c.record)) << c.name;
    } else {
      EXPECT_TRUE(failsWith([&] { ConversationHistory::validateRecord(c.record); },
                            Failure::invalidRecord()))
          << c.name;
    }
  }
}

TEST(HistoryDatabase, StoredValuesAreOneByteTo32MiB) {
  TemporaryFolder folder;
  ConversationHistory history(folder.historyFile());
  // Metadata values follow the same bounds as payloads: 0 and 32 MiB + 1 fail, 1 and 32 MiB are
  // stored and read back equal.
  for (size_t size : {size_t{0}, size_t{33554433}}) {
    std::vector<uint8_t> value(size, 0x42);
    EXPECT_TRUE(failsWith([&] { history.setMetadata("value", value); }, Failure::invalidRecord()))
        << size;
  }
  for (size_t size : {size_t{1}, size_t{33554432}}) {
    std::vector<uint8_t> value(size, 0x42);
    history.setMetadata("value", value);
    EXPECT_EQ(history.metadataPayload("value"), value) << size;
  }
}

TEST(HistoryDatabase, OwnTransactionInsideTheCallersFailsAndLeavesTheCallersOpen) {
  TemporaryFolder folder;
  ConversationHistory history(folder.historyFile());
  history.execute("BEGIN IMMEDIATE");
  history.saveRecords({message(1, 1)}, {});
  // enqueue's own transaction cannot begin inside the caller's open one, giving SQLITE_ERROR. The
  // caller's transaction survives, so its COMMIT still keeps record 1.
  EXPECT_TRUE(
      failsWith([&] { history.enqueue(message(1, 2, "q", true), key32(1), 0, std::nullopt); },
                Failure::storage(SQLITE_ERROR)));
  history.execute("COMMIT");
  ConversationHistoryPage page = history.loadRecords(std::nullopt, std::nullopt, 10, false);
  ASSERT_EQ(page.records.size(), 1u);
  EXPECT_EQ(page.records[0].id, itemText(1));
}

TEST(HistoryDatabase, FailureInsideAnOwnTransactionLeavesTheFileAsItWas) {
  TemporaryFolder folder;
  ConversationHistory history(folder.historyFile());
  history.enqueue(message(1, 1, "first", true), key32(1), 0, std::nullopt);
  // The record insert succeeds inside the transaction, the outbox row then collides with a
  // row planted under the next sequence, and the whole enqueue must go.
  history.execute("INSERT INTO message_outbox(seq,recipient_key,epoch) VALUES(2,X'00',0)");
  std::vector<char> before = fileBytes(folder.historyFile());
  EXPECT_TRUE(
      failsWith([&] { history.enqueue(message(1, 2, "second", true), key32(1), 0, std::nullopt); },
                Failure::storage(SQLITE_CONSTRAINT)));
  // The record inserted before the collision is gone too, so the file and the one-row count match
  // the state before.
  EXPECT_EQ(fileBytes(folder.historyFile()), before);
  EXPECT_EQ(history.loadRecords(std::nullopt, std::nullopt, 10, false).records.size(), 1u);
}

TEST(HistoryDatabase, CallersTransactionCommitsAllOrNothing) {
  TemporaryFolder folder;
  ConversationHistory history(folder.historyFile());
  const auto sequences =
      history.inImmediateTransaction([&] { return history.saveRecords({message(1, 1)}, {}); });
  EXPECT_EQ(sequences.size(), 1u);
  // The work's own failure comes out, not the rollback's, and the first write goes with it.
  EXPECT_TRUE(failsWith(
      [&] {
        history.inImmediateTransaction([&] {
          history.saveRecords({message(1, 2)}, {});
          // The peer "peer" is not canonical, so this save throws invalidRecord. Record 2, saved
          // just before in the same transaction, is rolled back with it.
          history.saveRecords({record("message", "peer", itemText(3), "x", false)}, {});
        });
      },
      Failure::invalidRecord()));
  // The connection is out of the transaction: the next one begins.
  history.inImmediateTransaction([&] { history.saveRecords({message(1, 4)}, {}); });
  std::vector<std::string> ids;
  for (const auto& item : history.loadRecords(std::nullopt, std::nullopt, 10, false).records) {
    ids.push_back(item.id);
  }
  // Only records 1 and 4 remain, confirming the rollback and that a new transaction could begin
  // afterwards.
  EXPECT_EQ(ids, (std::vector<std::string>{itemText(1), itemText(4)}));
}

}  // namespace
}  // namespace velmorine::store
