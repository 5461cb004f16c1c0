/*
 * Tests of the names and payloads the history keeps in its metadata table. Hiding ended transfers
 * writes one mark per transfer or legacy id and returns the marks in "peer:id" or "legacy:id"
 * form, and importing records writes a marker so the same import is not repeated. Each test gets
 * its own folder and history from the fixture. Checks read the file through a second raw
 * connection, so they see what was written, not what the history reports.
 */
#include "tests/Velmorine/store/history/history_fixture.h"

namespace velmorine::store {
namespace {

using namespace testing;
using Failure = ConversationHistoryFailure;

class HistoryMetadata : public ::testing::Test {
 protected:
  // Opens a separate raw connection on the same file and returns every name in the metadata table,
  // so the count includes markers and settings rows as well as hidden-transfer marks.
  std::set<std::string> metadataNames() {
    RawDatabase raw(folder.historyFile());
    std::set<std::string> names;
    for (const auto& row : raw.rows("SELECT name FROM metadata")) names.insert(row.front());
    return names;
  }

  // Runs the import inside an immediate transaction, which is what lets a failing import leave
  // neither its records nor its marker behind.
  void import(const std::string& marker, const std::vector<ConversationHistoryRecord>& records) {
    history.inImmediateTransaction([&] { history.importRecords(marker, records); });
  }

  // Builds the "peer:id" form that hideEndedTransfers returns and hiddenTransferNames lists; the
  // stored name adds the "transfer-overview.hidden:" prefix in front of it.
  std::string mark(uint64_t peer, uint64_t id) { return peerText(peer) + ":" + itemText(id); }

  // Declared before history so it is built first, since members are initialised in declaration
  // order and history opens folder.historyFile(); history is also destroyed before the folder.
  TemporaryFolder folder;
  ConversationHistory history{folder.historyFile()};
};

// Transfer 3 is still running and record 4 is a message, so only transfers 1 and 2 are marked; a
// second call returns the same set and the table still holds two rows, so repeating a hide adds
// nothing.
TEST_F(HistoryMetadata, HidingMarksEverySettledTransferOnly) {
  history.saveRecords(
      {transfer(1, 1), transfer(2, 2), transfer(1, 3, "running", true), message(1, 4)}, {});
  std::set<std::string> expected{mark(1, 1), mark(2, 2)};
  EXPECT_EQ(history.hideEndedTransfers(std::nullopt, std::nullopt, {}, true), expected);
  EXPECT_EQ(history.hideEndedTransfers(std::nullopt, std::nullopt, {}, true), expected);
  EXPECT_EQ(history.hiddenTransferNames(), expected);
  EXPECT_EQ(metadataNames().size(), 2u);
}

TEST_F(HistoryMetadata, HidingOneTransferMarksOnlyIt) {
  history.saveRecords({transfer(1, 1), transfer(1, 2)}, {});
  EXPECT_EQ(history.hideEndedTransfers(peerText(1), itemText(2), {}, true),
            (std::set<std::string>{mark(1, 2)}));
}

TEST_F(HistoryMetadata, LegacyIdsAreMarkedByName) {
  history.saveRecords({transfer(1, 1)}, {});
  // With the last argument false, the saved settled transfer(1,1) is not marked; only the two
  // legacy ids get a mark.
  EXPECT_EQ(
      history.hideEndedTransfers(std::nullopt, std::nullopt, {itemText(8), itemText(9)}, false),
      (std::set<std::string>{"legacy:" + itemText(8), "legacy:" + itemText(9)}));
  EXPECT_EQ(metadataNames(),
            (std::set<std::string>{"transfer-overview.hidden:legacy:" + itemText(8),
                                   "transfer-overview.hidden:legacy:" + itemText(9)}));
  EXPECT_EQ(history.metadataPayload("transfer-overview.hidden:legacy:" + itemText(8)),
            std::vector<uint8_t>{0x01});
}

// Each case pairs arguments with an expected invalidRecord failure; the final check proves that a
// rejected call writes nothing, even when part of it is valid, as itemText(2) is in the bad legacy
// list.
TEST_F(HistoryMetadata, BadHidingArgumentsWriteNothing) {
  history.saveRecords({transfer(1, 1)}, {});
  struct Case {
    const char* name;
    std::optional<std::string> peer;
    std::optional<std::string> transferId;
    std::set<std::string> legacy;
  };
  for (const Case& c : {
           Case{"peer without transfer", peerText(1), std::nullopt, {}},
           Case{"transfer without peer", std::nullopt, itemText(1), {}},
           Case{"upper-case transfer", peerText(1), "6F1C2A9E-3B4D-4E5F-8A6B-7C8D9E0F1A2B", {}},
           Case{"bad legacy id", std::nullopt, std::nullopt, {itemText(2), "legacy"}},
       }) {
    EXPECT_TRUE(failsWith([&] { history.hideEndedTransfers(c.peer, c.transferId, c.legacy, true); },
                          Failure::invalidRecord()))
        << c.name;
  }
  EXPECT_TRUE(metadataNames().empty());
}

// Marks live in the metadata table, so clearing the peer's records leaves them listed.
TEST_F(HistoryMetadata, MarksOutliveClearing) {
  history.saveRecords({transfer(1, 1)}, {});
  history.hideEndedTransfers(std::nullopt, std::nullopt, {}, true);
  history.clearConversation(peerText(1));
  EXPECT_EQ(history.hiddenTransferNames(), (std::set<std::string>{mark(1, 1)}));
}

// The prefix is matched case-sensitively: an upper-case prefix and an unrelated name are both left
// out.
TEST_F(HistoryMetadata, OnlyNamesWithTheExactPrefixAreMarks) {
  history.setMetadata("TRANSFER-OVERVIEW.HIDDEN:" + mark(1, 1), std::vector<uint8_t>{1});
  history.setMetadata("mac-process-history-v1", std::vector<uint8_t>{1});
  EXPECT_TRUE(history.hiddenTransferNames().empty());
}

// The marker's payload becomes 0x01 and the imported message keeps its receipt; a second import
// under the same marker adds nothing (two records stay), while a new marker imports its record
// (three).
TEST_F(HistoryMetadata, ImportHappensOncePerMarker) {
  ConversationHistoryRecord withReceipt = message(1, 1, "old");
  withReceipt.receiptText = "receipt";
  import("mac-process-history-v1", {withReceipt, transfer(1, 2)});
  EXPECT_EQ(history.metadataPayload("mac-process-history-v1"), std::vector<uint8_t>{0x01});
  RawDatabase raw(folder.historyFile());
  EXPECT_EQ(raw.value("SELECT receipt FROM records WHERE kind='message'"), "receipt");

  import("mac-process-history-v1", {message(2, 3)});
  EXPECT_EQ(history.loadRecords(std::nullopt, std::nullopt, 10, false).records.size(), 2u);
  import("another-marker", {message(2, 3)});
  EXPECT_EQ(history.loadRecords(std::nullopt, std::nullopt, 10, false).records.size(), 3u);
}

// The imported record has the same key as a stored one, so the stored payload, unsettled flag and
// receipt all stay, yet the marker is still written.
TEST_F(HistoryMetadata, ImportKeepsRowsThatExist) {
  ConversationHistoryRecord stored = message(1, 1, "stored", true);
  stored.receiptText = "first receipt";
  history.upsertRecord(stored);
  ConversationHistoryRecord incoming = message(1, 1, "imported", false);
  incoming.receiptText = "second receipt";
  import("mac-process-history-v1", {incoming});
  EXPECT_EQ(history.loadRecords(std::nullopt, std::nullopt, 10, false).records.at(0),
            message(1, 1, "stored", true));
  RawDatabase raw(folder.historyFile());
  EXPECT_EQ(raw.value("SELECT receipt FROM records"), "first receipt");
  EXPECT_TRUE(history.metadataPayload("mac-process-history-v1").has_value());
}

// The third record has the peer "bad" and fails the whole import; the two good messages are rolled
// back with it, and a retry under the same marker then succeeds because no marker was left.
TEST_F(HistoryMetadata, FailedImportLeavesNeitherRecordsNorMarker) {
  EXPECT_TRUE(failsWith(
      [&] {
        import("mac-process-history-v1",
               {message(1, 1), message(1, 2), record("message", "bad", itemText(3))});
      },
      Failure::invalidRecord()));
  EXPECT_TRUE(history.peers().empty());
  EXPECT_FALSE(history.metadataPayload("mac-process-history-v1").has_value());
  import("mac-process-history-v1", {message(1, 1)});
  EXPECT_EQ(history.peers(), (std::vector<std::string>{peerText(1)}));
}

// Called outside a transaction here; the settings row is written only when the third argument is
// given.
TEST_F(HistoryMetadata, ImportStoresSettingsOnlyWhenGiven) {
  history.importRecords("first", {});
  EXPECT_FALSE(history.metadataPayload("settings").has_value());
  history.importRecords("second", {}, bytesOf("prefs"));
  EXPECT_EQ(history.metadataPayload("settings"), bytesOf("prefs"));
}

}  // namespace
}  // namespace velmorine::store
