/*
 * Tests of how the history stores, pages and removes records. Saving returns each record's
 * sequence by its "kind:peer:id" key, and an update keeps the row's sequence. Epochs raised by
 * clearing turn a save that expects an older epoch into a stale-callback failure. Pages run from
 * newest to oldest through an oldestSequence cursor and skip rows that break the rules, reporting
 * them. Several tests change rows through a second raw connection, bypassing the history's own
 * checks, to plant values it would refuse.
 */
#include <algorithm>
#include <limits>

#include "tests/Velmorine/store/history/history_fixture.h"

namespace velmorine::store {
namespace {

using namespace testing;
using Failure = ConversationHistoryFailure;

class HistoryRecords : public ::testing::Test {
 protected:
  // Saves records in one immediate transaction, as the runtime does.
  ConversationSequences save(const std::vector<ConversationHistoryRecord>& records,
                             const std::unordered_map<std::string, int64_t>& epochs = {}) {
    // Returns what saveRecords returns through inImmediateTransaction, so a throwing save rolls
    // back the whole batch, as the stale-batch test relies on.
    return history.inImmediateTransaction([&] { return history.saveRecords(records, epochs); });
  }

  // Opens its own immediate transaction around clearConversation and returns the epoch it gives
  // back; the first clear of a peer returns 1.
  int64_t clear(uint64_t peer) {
    history.execute("BEGIN IMMEDIATE");
    int64_t epoch = history.clearConversation(peerText(peer));
    history.execute("COMMIT");
    return epoch;
  }

  // Keeps the page's order, which runs oldest to newest within a page.
  std::vector<std::string> ids(const ConversationHistoryPage& page) {
    std::vector<std::string> result;
    for (const auto& item : page.records) result.push_back(item.id);
    return result;
  }

  TemporaryFolder folder;
  ConversationHistory history{folder.historyFile()};
};

// The later save changes payload and unsettled flag but keeps the sequence from upsertRecord; the
// raw read shows the first receipt is still stored, because an update never rewrites it.
TEST_F(HistoryRecords, SavingAnExistingRecordChangesOnlyPayloadAndFlag) {
  ConversationHistoryRecord received = message(1, 1, "first", true);
  received.receiptText = "receipt one";
  int64_t sequence = history.upsertRecord(received);
  save({message(2, 2)});

  ConversationHistoryRecord changed = message(1, 1, "second", false);
  changed.receiptText = "another receipt";
  ConversationSequences sequences = save({changed});
  EXPECT_EQ(sequences.at(changed.key()), sequence);

  ConversationHistoryPage page = history.loadRecords(peerText(1), std::nullopt, 10, false);
  ASSERT_EQ(page.records.size(), 1u);
  EXPECT_EQ(page.records[0], message(1, 1, "second", false));
  EXPECT_EQ(page.sequences.at(changed.key()), sequence);
  RawDatabase raw(folder.historyFile());
  EXPECT_EQ(raw.value("SELECT receipt FROM records WHERE seq=" + std::to_string(sequence)),
            "receipt one");
}

// An insert with an empty receipt is refused; once the row exists, the same record is an update,
// which writes no receipt and so raises no error.
TEST_F(HistoryRecords, ReceiptTextOfAnInsertIsStoredAndMustNotBeEmpty) {
  ConversationHistoryRecord empty = message(1, 1);
  empty.receiptText = "";
  EXPECT_TRUE(failsWith([&] { history.upsertRecord(empty); }, Failure::invalidRecord()));
  history.upsertRecord(message(1, 1));
  EXPECT_NO_THROW(history.upsertRecord(empty));  // an update writes no receipt
}

// Four records give three keys because message(1,1) comes twice; the repeat updates the first row,
// so sequences follow first appearance: message, then transfer, then peer 2's message.
TEST_F(HistoryRecords, SavedBatchGivesSequencesByKeyInOrder) {
  ConversationSequences sequences =
      save({message(1, 1), transfer(1, 1), message(2, 1), message(1, 1, "again")});
  ASSERT_EQ(sequences.size(), 3u);
  EXPECT_LT(sequences.at(message(1, 1).key()), sequences.at(transfer(1, 1).key()));
  EXPECT_LT(sequences.at(transfer(1, 1).key()), sequences.at(message(2, 1).key()));
  EXPECT_EQ(message(1, 1).key(), "message:" + peerText(1) + ":" + itemText(1));
}

// A save succeeds only when the epoch in the map equals the peer's current one: 0 after no
// clearing, 1 after one, 2 after two; a value above or below it is staleCallback. Each case opens
// its own file so epochs do not carry over.
TEST_F(HistoryRecords, EpochRule) {
  struct Case {
    int clearings;
    int64_t expected;
    bool stale;
  };
  for (const Case& c : {Case{0, 0, false}, Case{0, 1, true}, Case{1, 1, false}, Case{1, 0, true},
                        Case{2, 1, true}, Case{2, 2, false}}) {
    SCOPED_TRACE(::testing::Message() << c.clearings << " clearings, expected " << c.expected);
    TemporaryFolder own;
    ConversationHistory fresh(own.historyFile());
    for (int index = 0; index < c.clearings; ++index) fresh.clearConversation(peerText(1));
    EXPECT_EQ(fresh.epoch(peerText(1)), c.clearings);
    auto saveOne = [&] { fresh.saveRecords({message(1, 1)}, {{peerText(1), c.expected}}); };
    if (c.stale) {
      EXPECT_TRUE(failsWith(saveOne, Failure::staleCallback()));
    } else {
      EXPECT_NO_THROW(saveOne());
    }
  }
}

// Peer 2 is at epoch 1 while the map expects 0, so message(2,2) is stale; message(1,1), saved
// earlier in the batch, is lost too.
TEST_F(HistoryRecords, StaleRecordInABatchLosesTheWholeBatchToTheRollback) {
  clear(2);
  EXPECT_TRUE(failsWith(
      [&] {
        save({message(1, 1), message(2, 2), message(1, 3)}, {{peerText(2), 0}});
      },
      Failure::staleCallback()));
  EXPECT_TRUE(history.loadRecords(std::nullopt, std::nullopt, 10, false).records.empty());
  // Peers missing from the map are not checked.
  EXPECT_NO_THROW(save({message(2, 2)}, {{peerText(1), 0}}));
}

// An upper-case peer in the map is refused as an invalid record, not reported as stale.
TEST_F(HistoryRecords, EpochMapWithABadPeerIsRefused) {
  ConversationHistoryRecord upper =
      record("message", "6F1C2A9E-3B4D-4E5F-8A6B-7C8D9E0F1A2B", itemText(1));
  EXPECT_TRUE(failsWith([&] { save({upper}, {{upper.peer, 0}}); }, Failure::invalidRecord()));
}

// Limits must lie from 1 to 200 and before must be positive; the final call shows before 1 and
// limit 200 are still accepted.
TEST_F(HistoryRecords, PageArgumentsAreChecked) {
  struct Case {
    const char* name;
    std::optional<std::string> peer;
    std::optional<int64_t> before;
    int limit;
  };
  for (const Case& c :
       {Case{"limit 0", std::nullopt, std::nullopt, 0},
        Case{"limit 201", std::nullopt, std::nullopt, 201}, Case{"before 0", std::nullopt, 0, 10},
        Case{"negative before", std::nullopt, -5, 10},
        Case{"upper-case peer", "6F1C2A9E-3B4D-4E5F-8A6B-7C8D9E0F1A2B", std::nullopt, 10}}) {
    EXPECT_TRUE(failsWith([&] { history.loadRecords(c.peer, c.before, c.limit, false); },
                          Failure::invalidRecord()))
        << c.name;
  }
  EXPECT_NO_THROW(history.loadRecords(std::nullopt, 1, 200, false));
}

// Peer 1 holds items 1, 2 and 3 (peer 2's message sits between 1 and 2). Limit 2 returns items 2
// and 3 with hasMore set and the cursor at item 2's sequence; the next page gives item 1 and ends,
// and a page past it is empty with no cursor.
TEST_F(HistoryRecords, PagesWalkFromTheNewestToTheOldestEnd) {
  save({message(1, 1), message(2, 50), message(1, 2), message(1, 3)});
  ConversationHistoryPage newest = history.loadRecords(peerText(1), std::nullopt, 2, false);
  EXPECT_EQ(ids(newest), (std::vector<std::string>{itemText(2), itemText(3)}));
  EXPECT_TRUE(newest.hasMore);
  EXPECT_EQ(newest.oldestSequence, newest.sequences.at(message(1, 2).key()));

  ConversationHistoryPage oldest =
      history.loadRecords(peerText(1), newest.oldestSequence, 2, false);
  EXPECT_EQ(ids(oldest), (std::vector<std::string>{itemText(1)}));
  EXPECT_FALSE(oldest.hasMore);

  ConversationHistoryPage beyond =
      history.loadRecords(peerText(1), oldest.oldestSequence, 2, false);
  EXPECT_TRUE(beyond.records.empty());
  EXPECT_TRUE(beyond.sequences.empty());
  EXPECT_EQ(beyond.oldestSequence, std::nullopt);
  EXPECT_FALSE(beyond.hasMore);
}

// Three transfers followed by 300 messages still come back as the newest two transfers; a peer
// with no records gives an empty page, and the limit has the same 1 to 200 bounds.
TEST_F(HistoryRecords, TheNewestTransfersComeWhateverFollowsThem) {
  save({transfer(1, 1), transfer(2, 2), transfer(1, 3)});
  std::vector<ConversationHistoryRecord> chatter;
  for (uint64_t i = 0; i < 300; ++i) chatter.push_back(message(1 + i % 2, 100 + i));
  save(chatter);
  const ConversationHistoryPage all = history.loadTransferRecords(std::nullopt, 2);
  EXPECT_EQ(ids(all), (std::vector<std::string>{itemText(2), itemText(3)}));
  EXPECT_TRUE(all.hasMore);
  EXPECT_EQ(all.sequences.size(), 2u);
  const ConversationHistoryPage first = history.loadTransferRecords(peerText(1), 10);
  EXPECT_EQ(ids(first), (std::vector<std::string>{itemText(1), itemText(3)}));
  EXPECT_FALSE(first.hasMore);
  EXPECT_TRUE(history.loadTransferRecords(peerText(3), 10).records.empty());
  for (const int limit : {0, 201}) {
    EXPECT_TRUE(failsWith([&] { history.loadTransferRecords(std::nullopt, limit); },
                          Failure::invalidRecord()));
  }
}

// The page holds exactly the limit and nothing older remains, so hasMore is false even though the
// page is full.
TEST_F(HistoryRecords, PageThatEndsExactlyAtTheOldestRecordHasNoMore) {
  save({message(1, 1), message(1, 2)});
  ConversationHistoryPage page = history.loadRecords(peerText(1), std::nullopt, 2, false);
  EXPECT_EQ(page.records.size(), 2u);
  EXPECT_FALSE(page.hasMore);
}

// 257 records spread over three peers are walked seven at a time; each page is inserted at the
// front because pages go backward, so the joined list must equal the saved order with no gap or
// repeat at page edges, both for all peers and for peer 2.
TEST_F(HistoryRecords, PagesCoverEveryRecordOnceAcrossInterleavedPeers) {
  std::vector<ConversationHistoryRecord> records;
  for (uint64_t index = 0; index < 257; ++index) records.push_back(message(1 + index % 3, index));
  save(records);
  for (std::optional<std::string> peer :
       {std::optional<std::string>(), std::optional(peerText(2))}) {
    std::vector<std::string> seen;
    std::optional<int64_t> before;
    for (;;) {
      ConversationHistoryPage page = history.loadRecords(peer, before, 7, false);
      std::vector<std::string> pageIds = ids(page);
      seen.insert(seen.begin(), pageIds.begin(), pageIds.end());
      if (!page.hasMore) break;
      before = page.oldestSequence;
    }
    std::vector<std::string> expected;
    for (const auto& item : records) {
      if (!peer || item.peer == *peer) expected.push_back(item.id);
    }
    EXPECT_EQ(seen, expected);
  }
}

// Items 1, 3 and 4 are unsettled; limit 2 gives the newest two, 3 and 4, in ascending order, and
// hasMore because item 1 remains.
TEST_F(HistoryRecords, UnsettledPageSpansAllPeersNewestFirstInAscendingOrder) {
  save({message(1, 1, "a", true), message(2, 2, "b", false), transfer(3, 3, "c", true),
        message(2, 4, "d", true), message(1, 5, "e", false)});
  ConversationHistoryPage page = history.loadRecords(std::nullopt, std::nullopt, 2, true);
  EXPECT_EQ(ids(page), (std::vector<std::string>{itemText(3), itemText(4)}));
  EXPECT_TRUE(page.hasMore);
  for (const auto& item : page.records) EXPECT_TRUE(item.unsettled);
}

// Peer 3 has two records but appears once, and the list is sorted.
TEST_F(HistoryRecords, PeersAreListedOnceInTextOrder) {
  save({message(3, 1), message(1, 2), transfer(3, 3), message(2, 4)});
  EXPECT_EQ(history.peers(), (std::vector<std::string>{peerText(1), peerText(2), peerText(3)}));
}

// Only what the user did counts: a text or a file sent, a transfer accepted. A peer's own
// messages and offers, and payloads that are not such records, count for nothing.
TEST_F(HistoryRecords, PeersTheUserAddressedAreThoseItSentToOrAcceptedFrom) {
  struct Case {
    std::string label;
    bool isMessage;
    std::string payload;
    bool addressed;
  };
  // The quoting case shows the payload is parsed as JSON, not searched as text; a message carrying
  // a transfer state does not count, and a payload that is not JSON counts for nothing.
  const std::vector<Case> cases = {
      {"a message the user sent", true, R"({"text":"hi","outgoing":true})", true},
      {"a message the peer sent", true, R"({"text":"hi","outgoing":false})", false},
      {"a message quoting the key", true, R"({"text":"\"outgoing\":true","outgoing":false})",
       false},
      {"a file the user sent", false, R"({"outgoing":true,"state":"offering"})", true},
      {"an offer waiting for the user", false, R"({"outgoing":false,"state":"pending"})", false},
      {"an offer the user declined", false, R"({"outgoing":false,"state":"rejected"})", false},
      {"an offer the user accepted", false, R"({"outgoing":false,"state":"accepting"})", true},
      {"a transfer received", false,
       R"({"outgoing":false,"state":"committed","location":"file:///r"})", true},
      {"an accepted transfer that failed", false,
       R"({"outgoing":false,"state":"failed","location":"file:///r"})", true},
      {"a message that says it is a transfer's state", true,
       R"({"outgoing":false,"state":"committed"})", false},
      {"a payload that is not JSON", true, "outgoing", false},
  };
  std::vector<ConversationHistoryRecord> records;
  std::vector<std::string> expected;
  for (size_t n = 0; n < cases.size(); ++n) {
    const auto& c = cases[n];
    records.push_back(c.isMessage ? message(n + 1, n + 1, c.payload)
                                  : transfer(n + 1, n + 1, c.payload));
    if (c.addressed) expected.push_back(peerText(n + 1));
  }
  // The peer's own message after the user's reply still leaves the peer addressed.
  records.push_back(message(1, 100, R"({"outgoing":false})"));
  save(records);
  const auto addressed = history.peersTheUserAddressed();
  for (size_t n = 0; n < cases.size(); ++n) {
    EXPECT_EQ(std::ranges::count(addressed, peerText(n + 1)), cases[n].addressed ? 1 : 0)
        << cases[n].label;
  }
  EXPECT_EQ(addressed, expected);
}

// The set is kept as records change: an offer accepted later puts its peer in, a failure after
// that does not take it out, and only a cleared conversation does.
TEST_F(HistoryRecords, PeersTheUserAddressedFollowTheRecordsAsTheyChange) {
  // A pending offer does not count; turning it into accepting adds peer 1, failing it afterwards
  // keeps it, clearing removes peer 2, and a later incoming message does not bring peer 2 back.
  save({transfer(1, 1, R"({"outgoing":false,"state":"pending"})"),
        message(2, 2, R"({"text":"hi","outgoing":true})")});
  EXPECT_EQ(history.peersTheUserAddressed(), (std::vector<std::string>{peerText(2)}));
  save({transfer(1, 1, R"({"outgoing":false,"state":"accepting"})")});
  save({transfer(1, 1, R"({"outgoing":false,"state":"failed"})")});
  EXPECT_EQ(history.peersTheUserAddressed(), (std::vector<std::string>{peerText(1), peerText(2)}));
  history.inImmediateTransaction([&] { history.clearConversation(peerText(2)); });
  EXPECT_EQ(history.peersTheUserAddressed(), (std::vector<std::string>{peerText(1)}));
  save({message(2, 3, R"({"text":"again","outgoing":false})")});
  EXPECT_EQ(history.peersTheUserAddressed(), (std::vector<std::string>{peerText(1)}));
}

// What is kept of each peer follows every kind of write, and always equals a count of its rows.
TEST_F(HistoryRecords, KeptFollowsEveryWriteAndEqualsACountOfTheRows) {
  // Recomputes from the rows: count and the sum of payload length plus receipt length plus 512 per
  // row; message(1,1,"short") with no receipt adds 5 + 0 + 512 = 517.
  const auto counted = [&](std::optional<uint64_t> peer) {
    RawDatabase raw(folder.historyFile());
    const auto row = raw.rows(
        "SELECT count(*),ifnull(sum(length(payload)+ifnull(length(receipt),0)+512),0) FROM "
        "records" +
        (peer ? " WHERE peer='" + peerText(*peer) + "'" : std::string()))[0];
    return ConversationHistory::Kept{.records = std::stoll(row[0]), .bytes = std::stoll(row[1])};
  };
  // Checks peer 1, peer 2 and all peers together after each step.
  const auto expectCounted = [&](const char* after) {
    for (std::optional<uint64_t> peer :
         {std::optional<uint64_t>(1), std::optional<uint64_t>(2), std::optional<uint64_t>()}) {
      EXPECT_EQ(history.kept(peer ? std::optional(peerText(*peer)) : std::nullopt), counted(peer))
          << after << ", peer " << (peer ? std::to_string(*peer) : "all");
    }
  };
  expectCounted("nothing");
  save({message(1, 1, "short"), message(2, 2, std::string(5000, 'x')), transfer(1, 3, "offer")});
  expectCounted("inserts");
  EXPECT_EQ(history.kept(peerText(1)).records, 2);
  // Stores a row with a receipt, so the receipt's length enters the count.
  history.storeReceipt(message(1, 4, "received"), "received", 0, key32(1));
  expectCounted("a receipt");
  save({transfer(1, 3, std::string(3000, 'y'))});
  expectCounted("an update");
  history.inImmediateTransaction(
      [&] { history.deleteRecord("transfer", peerText(1), itemText(3)); });
  expectCounted("a delete");
  history.inImmediateTransaction([&] { history.clearConversation(peerText(2)); });
  expectCounted("a clear");
  EXPECT_EQ(history.kept(peerText(2)), ConversationHistory::Kept{});
  // After the delete, peer 1 keeps "short" (5 bytes, no receipt) and message 4, whose receipt
  // "received" is 8 bytes.
  EXPECT_EQ(history.kept(peerText(1)).bytes,
            ConversationHistory::keptBytesOf(5, 0) +
                ConversationHistory::keptBytesOf(message(1, 4, "received").payload.size(), 8));
}

TEST_F(HistoryRecords, PeersLeaveOutValuesThatBreakTheRulesWhereverTheySort) {
  save({message(1, 1), message(2, 2), message(3, 3), message(1, 4), message(2, 5), message(3, 6),
        message(3, 7)});
  {
    RawDatabase raw(folder.historyFile());
    // writable_schema lets the schema text be edited so the peer column stops being NOT NULL and a
    // NULL can be planted.
    raw.exec("PRAGMA writable_schema=1");
    raw.exec(
        "UPDATE sqlite_master SET sql=replace(sql,'peer TEXT NOT NULL','peer TEXT') "
        "WHERE name='records'");
  }
  // Before, between and after the good peers in the index's order: text, NULL and a blob.
  RawDatabase raw(folder.historyFile());
  // The broken peers sort before, between and after the good ones: an upper-case copy, NULL, a
  // blob and a good peer with a suffix; peers lists only the three valid values.
  raw.exec("UPDATE records SET peer=upper(peer) WHERE seq=4");
  raw.exec("UPDATE records SET peer=NULL WHERE seq=5");
  raw.exec("UPDATE records SET peer=X'ff00' WHERE seq=6");
  raw.exec("UPDATE records SET peer='" + peerText(2) + "-not' WHERE seq=7");
  EXPECT_EQ(history.peers(), (std::vector<std::string>{peerText(1), peerText(2), peerText(3)}));
}

// A stored row of peer 1 broken by `sql` (run on record 3 of records 1 to 5) and what a page
// reports of it.
struct PoisonedRow {
  const char* name;
  // Statement run on record 3 only, with the WHERE added by the test.
  std::string sql;
  // What the page must report for record 3.
  ConversationHistorySkippedRow reported;
};

// SetUp saves five messages of peer 1 at sequences 1 to 5, then drops NOT NULL from four columns
// so the cases can plant NULLs.
class HistoryPoisonedRow : public ::testing::TestWithParam<PoisonedRow> {
 protected:
  void SetUp() override {
    for (uint64_t id = 1; id <= 5; ++id) history.upsertRecord(message(1, id));
    RawDatabase raw(folder.historyFile());
    // Another writer's file may lack our NOT NULLs; loosen them to plant NULLs.
    raw.exec("PRAGMA writable_schema=1");
    raw.exec(
        "UPDATE sqlite_master SET sql=replace(replace(replace(replace(sql,'kind TEXT NOT "
        "NULL','kind TEXT'),'peer TEXT NOT NULL','peer TEXT'),'id TEXT NOT NULL','id TEXT'),"
        "'payload BLOB NOT NULL','payload BLOB') WHERE name='records'");
  }

  TemporaryFolder folder;
  ConversationHistory history{folder.historyFile()};
};

// For all peers and for peer 1, pages of two are walked newest first; each page is reversed so
// seen runs newest first. Record 3 must be reported exactly once, sequences must match records on
// each page, and all five rows stay in the file. The ten-page bound ends the loop if the cursor
// stops moving.
TEST_P(HistoryPoisonedRow, IsSkippedReportedOnceAndLeftInPlace) {
  // The temporary raw connection is closed at the end of this statement.
  RawDatabase(folder.historyFile()).exec(GetParam().sql + " WHERE id='" + itemText(3) + "'");
  for (std::optional<std::string> peer :
       {std::optional<std::string>(), std::optional(peerText(1))}) {
    std::vector<std::string> seen;
    std::vector<ConversationHistorySkippedRow> skipped;
    std::optional<int64_t> before;
    for (int pages = 0; pages < 10; ++pages) {
      ConversationHistoryPage page = history.loadRecords(peer, before, 2, false);
      for (auto it = page.records.rbegin(); it != page.records.rend(); ++it) {
        seen.push_back(it->id);
      }
      skipped.insert(skipped.end(), page.skipped.begin(), page.skipped.end());
      EXPECT_EQ(page.sequences.size(), page.records.size());
      if (!page.hasMore) break;
      before = page.oldestSequence;
    }
    EXPECT_EQ(seen, (std::vector<std::string>{itemText(5), itemText(4), itemText(2), itemText(1)}));
    EXPECT_EQ(skipped, std::vector<ConversationHistorySkippedRow>{GetParam().reported});
  }
  RawDatabase raw(folder.historyFile());
  EXPECT_EQ(raw.value("SELECT count(*) FROM records"), "5");
}

// Sequence 3 because the broken row was the third one saved.
ConversationHistorySkippedRow reportedRow(std::string kind, std::string peer, std::string id) {
  return ConversationHistorySkippedRow{
      .sequence = 3, .kind = std::move(kind), .peer = std::move(peer), .id = std::move(id)};
}

// A NULL kind or id is reported as an empty string, the same as an empty one; zeroblob(33554433)
// is one byte over 32 MiB; the last argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Rows, HistoryPoisonedRow,
    ::testing::Values(
        PoisonedRow{"EmptyPayload", "UPDATE records SET payload=X''",
                    reportedRow("message", peerText(1), itemText(3))},
        PoisonedRow{"NullPayload", "UPDATE records SET payload=NULL",
                    reportedRow("message", peerText(1), itemText(3))},
        PoisonedRow{"PayloadOverTheLimit", "UPDATE records SET payload=zeroblob(33554433)",
                    reportedRow("message", peerText(1), itemText(3))},
        PoisonedRow{"UnknownKind", "UPDATE records SET kind='note'",
                    reportedRow("note", peerText(1), itemText(3))},
        PoisonedRow{"EmptyKind", "UPDATE records SET kind=''",
                    reportedRow("", peerText(1), itemText(3))},
        PoisonedRow{"NullKind", "UPDATE records SET kind=NULL",
                    reportedRow("", peerText(1), itemText(3))},
        PoisonedRow{"UpperCaseId", "UPDATE records SET id=upper(id)",
                    reportedRow("message", peerText(1), "17E40000-0000-4000-8000-000000000003")},
        PoisonedRow{"EmptyId", "UPDATE records SET id=''", reportedRow("message", peerText(1), "")},
        PoisonedRow{"NullId", "UPDATE records SET id=NULL",
                    reportedRow("message", peerText(1), "")}),
    [](const auto& param) { return std::string(param.param.name); });

// Peer 2's record is given a NULL peer; an unfiltered page skips it and reports its peer as empty
// text.
TEST_F(HistoryRecords, RowOfAPeerThatBreaksTheRulesIsSkippedInEveryPeersPage) {
  save({message(1, 1), message(2, 2)});
  {
    RawDatabase raw(folder.historyFile());
    raw.exec("PRAGMA writable_schema=1");
    raw.exec(
        "UPDATE sqlite_master SET sql=replace(sql,'peer TEXT NOT NULL','peer TEXT') "
        "WHERE name='records'");
  }
  RawDatabase(folder.historyFile())
      .exec("UPDATE records SET peer=NULL WHERE id='" + itemText(2) + "'");
  ConversationHistoryPage page = history.loadRecords(std::nullopt, std::nullopt, 10, false);
  EXPECT_EQ(ids(page), std::vector<std::string>{itemText(1)});
  ASSERT_EQ(page.skipped.size(), 1u);
  EXPECT_EQ(page.skipped[0].peer, "");
  EXPECT_EQ(page.skipped[0].id, itemText(2));
}

// Sequences 1 and 2 get an unknown kind. The first page holds item 3 with hasMore set; the next
// holds no records, reports both skipped rows and moves the cursor to 1 with hasMore false, so a
// reader does not loop.
TEST_F(HistoryRecords, PageOfOnlySkippedRowsStillMovesTheCursorAndEnds) {
  save({message(1, 1), message(1, 2), message(1, 3)});
  RawDatabase(folder.historyFile()).exec("UPDATE records SET kind='note' WHERE seq<3");
  ConversationHistoryPage newest = history.loadRecords(peerText(1), std::nullopt, 1, false);
  EXPECT_EQ(ids(newest), std::vector<std::string>{itemText(3)});
  EXPECT_TRUE(newest.hasMore);
  EXPECT_TRUE(newest.skipped.empty());
  ConversationHistoryPage rest = history.loadRecords(peerText(1), newest.oldestSequence, 1, false);
  EXPECT_TRUE(rest.records.empty());
  EXPECT_EQ(rest.skipped.size(), 2u);
  EXPECT_EQ(rest.oldestSequence, 1);
  EXPECT_FALSE(rest.hasMore);
}

// Sequence 3 is broken; the limit of two still yields items 2 and 4, the cursor lands on 2, and
// hasMore holds because sequence 1 remains.
TEST_F(HistoryRecords, SkippedRowsDoNotTakeARecordsPlaceInAPage) {
  save({message(1, 1), message(1, 2), message(1, 3), message(1, 4)});
  RawDatabase(folder.historyFile()).exec("UPDATE records SET payload=X'' WHERE seq=3");
  ConversationHistoryPage page = history.loadRecords(peerText(1), std::nullopt, 2, false);
  EXPECT_EQ(ids(page), (std::vector<std::string>{itemText(2), itemText(4)}));
  EXPECT_TRUE(page.hasMore);
  EXPECT_EQ(page.oldestSequence, 2);
  ASSERT_EQ(page.skipped.size(), 1u);
  EXPECT_EQ(page.skipped[0].sequence, 3);
}

// A missing table is a storage failure carrying SQLITE_ERROR, not a skipped row.
TEST_F(HistoryRecords, StorageFailureWhileReadingAPageStillFails) {
  save({message(1, 1)});
  RawDatabase(folder.historyFile()).exec("DROP TABLE records");
  EXPECT_TRUE(failsWith([&] { history.loadRecords(std::nullopt, std::nullopt, 10, false); },
                        Failure::storage(SQLITE_ERROR)));
}

// Only peer 1's transfers with small payloads come back, oldest first: "small" and "tiny"; the
// message, peer 2's transfer and the 100-byte payload are left out, and a bad peer fails.
TEST_F(HistoryRecords, SmallRecordsListOnlyThePeersSmallRowsOfTheKindOldestFirst) {
  const auto sequences =
      save({transfer(1, 1, "small"), message(1, 2, "small"), transfer(2, 3, "small"),
            transfer(1, 4, std::string(100, 'x')), transfer(1, 5, "tiny")});
  const auto found = history.smallRecords("transfer", peerText(1), 10);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].first, sequences.at(transfer(1, 1).key()));
  EXPECT_EQ(found[0].second, transfer(1, 1, "small"));
  EXPECT_EQ(found[1].second, transfer(1, 5, "tiny"));
  EXPECT_TRUE(failsWith([&] { history.smallRecords("transfer", "not-a-peer", 10); },
                        Failure::invalidRecord()));
}

// Deleting a key that does not exist is silent; message(1,1) shares the deleted transfer's id, so
// the kind is part of what is matched.
TEST_F(HistoryRecords, DeletingARecordLeavesTheOthersAndTheirOrder) {
  const auto sequences = save({transfer(1, 1), transfer(1, 2), message(1, 1)});
  history.deleteRecord("transfer", peerText(1), itemText(1));
  history.deleteRecord("transfer", peerText(1), itemText(9));  // none: nothing happens
  const auto page = history.loadRecords(peerText(1), std::nullopt, 10, false);
  ASSERT_EQ(page.records.size(), 2u);
  EXPECT_EQ(page.records[0], transfer(1, 2));
  EXPECT_EQ(page.records[1], message(1, 1));
  EXPECT_EQ(page.sequences.at(transfer(1, 2).key()), sequences.at(transfer(1, 2).key()));
}

// Clearing peer 1 leaves one outbox entry, which is peer 2's, no attachment sources, and peer 1's
// receipt; its epoch becomes 1 while peer 2 stays at 0.
TEST_F(HistoryRecords, ClearingRemovesThePeersItemsAndRaisesItsEpoch) {
  history.enqueue(message(1, 1, "queued", true), key32(1), 0, std::nullopt);
  history.enqueue(transfer(1, 2, "batch", true), key32(1), 0, bytesOf("source"));
  ASSERT_TRUE(history.storeReceipt(message(1, 3), "receipt", 0, std::nullopt).inserted);
  history.enqueue(message(2, 4, "other", true), key32(2), 0, std::nullopt);

  EXPECT_EQ(clear(1), 1);
  EXPECT_EQ(history.epoch(peerText(1)), 1);
  EXPECT_EQ(history.peers(), (std::vector<std::string>{peerText(2)}));
  RawDatabase raw(folder.historyFile());
  EXPECT_EQ(raw.value("SELECT count(*) FROM message_outbox"), "1");
  EXPECT_EQ(raw.value("SELECT count(*) FROM attachment_sources"), "0");
  EXPECT_EQ(raw.value("SELECT count(*) FROM message_receipts WHERE peer='" + peerText(1) + "'"),
            "1");
  EXPECT_EQ(history.loadRecords(peerText(2), std::nullopt, 10, false).records.size(), 1u);
  EXPECT_EQ(history.epoch(peerText(2)), 0);
}

// Forgetting a peer leaves nothing of it to count: not its receipts, which a clearing keeps, nor
// an epoch row it never had; another peer keeps everything.
TEST_F(HistoryRecords, ForgettingAPeerLeavesNothingOfItAndKeepsTheOthers) {
  // Unlike clearing, forgetting removes the peer's receipts and writes no epoch row, so its epoch
  // reads 0; the total kept afterwards equals what peer 2 kept before.
  history.enqueue(transfer(1, 2, "batch", true), key32(1), 0, bytesOf("source"));
  ASSERT_TRUE(history.storeReceipt(message(1, 3), "receipt", 0, std::nullopt).inserted);
  ASSERT_TRUE(history.storeReceipt(message(2, 4), "other", 0, std::nullopt).inserted);
  const auto keptOfTwo = history.kept(peerText(2));

  history.inImmediateTransaction([&] { history.forgetPeer(peerText(1)); });
  EXPECT_EQ(history.peers(), (std::vector<std::string>{peerText(2)}));
  EXPECT_EQ(history.kept(peerText(1)), ConversationHistory::Kept{});
  EXPECT_EQ(history.kept(std::nullopt), keptOfTwo);
  EXPECT_FALSE(history.holdsReceipt(peerText(1), itemText(3)));
  EXPECT_TRUE(history.holdsReceipt(peerText(2), itemText(4)));
  EXPECT_EQ(history.epoch(peerText(1)), 0);
  RawDatabase raw(folder.historyFile());
  const std::string ofOne = "peer='" + peerText(1) + "'";
  for (const std::string& left : std::vector<std::string>{
           "message_outbox WHERE seq NOT IN (SELECT seq FROM records)",
           "attachment_sources WHERE seq NOT IN (SELECT seq FROM records)", "epochs WHERE " + ofOne,
           "addressed_peers WHERE " + ofOne, "peer_keep WHERE " + ofOne}) {
    EXPECT_EQ(raw.value("SELECT count(*) FROM " + left), "0") << left;
  }
  // A text sent again after that is a new one.
  EXPECT_TRUE(history.storeReceipt(message(1, 3), "receipt", 0, std::nullopt).inserted);
}

// Empty for a peer with no records; updating message(1,1) does not move it, so the newest stays
// transfer 2; an invalid peer fails in both calls.
TEST_F(HistoryRecords, NewestSequenceIsThePeersLastRecord) {
  EXPECT_EQ(history.newestSequence(peerText(1)), std::nullopt);
  const auto first = save({message(1, 1), message(2, 1), transfer(1, 2)});
  save({message(1, 1, "changed")});  // an update keeps its place
  EXPECT_EQ(history.newestSequence(peerText(1)), first.at(transfer(1, 2).key()));
  EXPECT_EQ(history.newestSequence(peerText(2)), first.at(message(2, 1).key()));
  EXPECT_TRUE(
      failsWith([&] { history.newestSequence("not an identifier"); }, Failure::invalidRecord()));
  EXPECT_TRUE(
      failsWith([&] { history.forgetPeer("not an identifier"); }, Failure::invalidRecord()));
}

// The epoch rises with each clearing even with no records, and the peer is still not listed.
TEST_F(HistoryRecords, ClearingAPeerWithoutRecordsStillRaisesItsEpoch) {
  EXPECT_EQ(clear(5), 1);
  EXPECT_EQ(clear(5), 2);
  EXPECT_TRUE(history.peers().empty());
}

// An epoch already at the largest int64 value cannot be raised; the clear fails as an invalid
// record.
TEST_F(HistoryRecords, EpochAtItsLargestValueCannotBeRaised) {
  history.execute("INSERT INTO epochs(peer,generation) VALUES('" + peerText(1) + "'," +
                  std::to_string(std::numeric_limits<int64_t>::max()) + ")");
  EXPECT_TRUE(failsWith([&] { history.clearConversation(peerText(1)); }, Failure::invalidRecord()));
  EXPECT_TRUE(failsWith([&] { history.epoch("not an identifier"); }, Failure::invalidRecord()));
}

// Passing settings to clearConversation writes them under "settings".
TEST_F(HistoryRecords, ClearingWithSettingsStoresThem) {
  history.clearConversation(peerText(1), bytesOf("prefs"));
  EXPECT_EQ(history.metadataPayload("settings"), bytesOf("prefs"));
}

// A record saved after clearing gets a higher sequence than the one it replaced.
TEST_F(HistoryRecords, SequencesAreNeverReusedAfterClearing) {
  int64_t first = save({message(1, 1)}).at(message(1, 1).key());
  clear(1);
  EXPECT_GT(save({message(1, 1)}).at(message(1, 1).key()), first);
}

}  // namespace
}  // namespace velmorine::store
