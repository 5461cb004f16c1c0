/*
 * Tests ConversationHistory::storeReceipt, which files an incoming message with its receipt text,
 * an epoch and an optional key, and returns whether it inserted and which sequence the record
 * holds. Every test starts from an empty history file in its own temporary folder through the
 * MessageReceipts fixture. One parameterised suite replays a second arrival of the same identifier
 * and checks whether it is recognised or refused as conflicting. The other suite tabulates what
 * sentBy reports for a peer after receipts, offers, imports, the user's own messages and clears.
 * The remaining tests cover the stored digest, argument checks, stale epochs and how receipts meet
 * enqueue, upsertRecord and clearConversation.
 */
#include <functional>
#include <string>

#include "tests/Velmorine/store/history/history_fixture.h"

namespace velmorine::store {
namespace {

using namespace testing;
using Failure = ConversationHistoryFailure;

// Fixture giving each test a fresh history; store wraps storeReceipt so a test varies only the
// identifier, text, key and epoch.
class MessageReceipts : public ::testing::Test {
 protected:
  // Always builds message(1, id, "incoming"), so every call targets peer 1; epoch 0 is current
  // only until the first clear, after which 1 is needed, as OutdatedEpochWritesNothing shows.
  StoredReceipt store(uint64_t id, const std::string& text, std::optional<std::vector<uint8_t>> key,
                      int64_t epoch = 0) {
    return history.storeReceipt(message(1, id, "incoming"), text, epoch, key);
  }

  // Declared before history so the folder exists when the history opens its file and, since
  // members are destroyed in reverse order, outlives it.
  TemporaryFolder folder;
  ConversationHistory history{folder.historyFile()};
};

// A second arrival of the same message identifier after a first one.
struct Repeat {
  // Returned by the name generator as the gtest test name, so it must stay a plain identifier
  // without spaces.
  const char* name;
  // Key sent with the first arrival; nullopt stores the receipt with no key.
  std::optional<std::vector<uint8_t>> firstKey;
  std::string secondText;
  std::optional<std::vector<uint8_t>> secondKey;
  // True when the repeat must come back with inserted false and the first sequence; false when it
  // must fail with conflictingReceipt.
  bool accepted;
};

class MessageReceiptRepeat : public MessageReceipts,
                             public ::testing::WithParamInterface<Repeat> {};

TEST_P(MessageReceiptRepeat, IsRecognisedOrRefused) {
  const Repeat& repeat = GetParam();
  // The first arrival of identifier 1 must always insert.
  StoredReceipt first = store(1, "receipt text", repeat.firstKey);
  EXPECT_TRUE(first.inserted);
  // Wrapped in a lambda so the same call can be compared directly or handed to failsWith.
  auto second = [&] { return store(1, repeat.secondText, repeat.secondKey); };
  if (repeat.accepted) {
    EXPECT_EQ(second(), (StoredReceipt{.inserted = false, .sequence = first.sequence}));
  } else {
    EXPECT_TRUE(failsWith(second, Failure::conflictingReceipt()));
  }
  // Whichever way the repeat went, only one record may exist and it keeps the first arrival's
  // sequence.
  ConversationHistoryPage page = history.loadRecords(std::nullopt, std::nullopt, 10, false);
  ASSERT_EQ(page.records.size(), 1u);
  EXPECT_EQ(page.sequences.at(message(1, 1).key()), first.sequence);
}

// The rows show the matching rule: the text must be identical; when the first arrival named a key,
// the repeat must name that same key, while a first arrival without a key accepts a repeat with
// any key or none.
INSTANTIATE_TEST_SUITE_P(
    Receipts, MessageReceiptRepeat,
    ::testing::Values(Repeat{"SameTextSameKey", key32(1), "receipt text", key32(1), true},
                      Repeat{"SameTextNoKeys", std::nullopt, "receipt text", std::nullopt, true},
                      Repeat{"OtherText", key32(1), "other text", key32(1), false},
                      Repeat{"SameTextOtherKey", key32(1), "receipt text", key32(2), false},
                      Repeat{"SameTextKeyMissing", key32(1), "receipt text", std::nullopt, false},
                      Repeat{"FirstWithoutKeyThenAnyKey", std::nullopt, "receipt text", key32(9),
                             true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The hex of message_receipts.digest must equal the expected SHA-256 of the text "abc", while the
// records table keeps the text itself.
TEST_F(MessageReceipts, StoredDigestIsTheSha256OfTheText) {
  store(1, "abc", std::nullopt);
  RawDatabase raw(folder.historyFile());
  EXPECT_EQ(raw.value("SELECT lower(hex(digest)) FROM message_receipts"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(raw.value("SELECT receipt FROM records"), "abc");
}

// An outgoing message queued with enqueue already holds identifier 1 without a receipt, so a
// receipt for that identifier conflicts and message_receipts stays empty.
TEST_F(MessageReceipts, IdentifierHeldByAMessageWithoutReceiptIsAnotherMessage) {
  history.enqueue(message(1, 1, "outgoing", true), key32(1), 0, std::nullopt);
  EXPECT_TRUE(
      failsWith([&] { store(1, "receipt text", std::nullopt); }, Failure::conflictingReceipt()));
  RawDatabase raw(folder.historyFile());
  EXPECT_EQ(raw.value("SELECT count(*) FROM message_receipts"), "0");
}

// An imported record already carrying the same receipt text is adopted: nothing is inserted, its
// sequence is returned and its payload stays as imported. The key given at adoption, key32(1), is
// then bound, so a later arrival with key32(2) conflicts.
TEST_F(MessageReceipts, RecordImportedWithTheSameReceiptIsAdoptedUnchanged) {
  ConversationHistoryRecord imported = message(1, 1, "imported");
  imported.receiptText = "receipt text";
  int64_t sequence = history.upsertRecord(imported);
  EXPECT_EQ(store(1, "receipt text", key32(1)),
            (StoredReceipt{.inserted = false, .sequence = sequence}));
  EXPECT_EQ(history.loadRecords(std::nullopt, std::nullopt, 10, false).records.at(0).payload,
            bytesOf("imported"));
  EXPECT_TRUE(
      failsWith([&] { store(1, "receipt text", key32(2)); }, Failure::conflictingReceipt()));
}

// Receipts outlive clearConversation: the repeat, sent with epoch 1 after the clear, returns the
// first sequence and inserts nothing, so the cleared conversation does not come back into peers().
TEST_F(MessageReceipts, RepeatAfterTheConversationWasClearedIsStillRecognised) {
  StoredReceipt first = store(1, "receipt text", key32(1));
  history.clearConversation(peerText(1));
  EXPECT_EQ(store(1, "receipt text", key32(1), 1),
            (StoredReceipt{.inserted = false, .sequence = first.sequence}));
  EXPECT_TRUE(history.peers().empty());
}

// Each case breaks one precondition: the text must not be empty, the record must be a message and
// not a transfer, a key when given must not be 31 bytes or empty, and the peer must be well
// formed.
TEST_F(MessageReceipts, ArgumentsAreChecked) {
  struct Case {
    const char* name;
    ConversationHistoryRecord record;
    std::string text;
    std::optional<std::vector<uint8_t>> key;
  };
  for (const Case& c :
       {Case{"empty text", message(1, 1), "", std::nullopt},
        Case{"transfer record", transfer(1, 1), "receipt", std::nullopt},
        Case{"31-byte key", message(1, 1), "receipt", std::vector<uint8_t>(31, 1)},
        Case{"empty key", message(1, 1), "receipt", std::vector<uint8_t>{}},
        Case{"bad peer", record("message", "x", itemText(1)), "receipt", std::nullopt}}) {
    // The name is streamed so a failure shows which case of the loop broke.
    EXPECT_TRUE(failsWith([&] { history.storeReceipt(c.record, c.text, 0, c.key); },
                          Failure::invalidRecord()))
        << c.name;
  }
}

// The clear moves the conversation past epoch 0: a store with epoch 0 fails as staleCallback and
// adds no peer, while epoch 1 inserts.
TEST_F(MessageReceipts, OutdatedEpochWritesNothing) {
  history.clearConversation(peerText(1));
  EXPECT_TRUE(failsWith([&] { store(1, "receipt", std::nullopt, 0); }, Failure::staleCallback()));
  EXPECT_TRUE(history.peers().empty());
  EXPECT_TRUE(store(1, "receipt", std::nullopt, 1).inserted);
}

// What the history holds that arrived from a peer over a session: its texts' receipts and its
// offers, and the key its newest text came with.
struct Sent {
  const char* name;
  // Brings the history into the row's state before sentBy is asked.
  std::function<void(ConversationHistory&)> write;
  // Expected result of sentBy(peerText(1)), written as {whether the peer sent anything, its newest
  // key}; {} means nothing sent and no key.
  ConversationHistory::SentByPeer sent;
};

// Lets gtest print a row by its name when an expectation fails, instead of its raw bytes.
void PrintTo(const Sent& row, std::ostream* out) { *out << row.name; }

// Payloads marking who wrote a record; the rows show that sentBy counts only records marked
// outgoing false.
constexpr const char* kReceived = R"({"outgoing":false})";
constexpr const char* kWritten = R"({"outgoing":true})";

// Stores a received text whose text differs by id, using the peer's current epoch so the call is
// accepted even after a clear.
void receive(ConversationHistory& history, uint64_t peer, uint64_t id, uint8_t key) {
  history.storeReceipt(message(peer, id, kReceived), "text " + std::to_string(id),
                       history.epoch(peerText(peer)), key32(key));
}

class SentByPeerTest : public MessageReceipts, public ::testing::WithParamInterface<Sent> {};

TEST_P(SentByPeerTest, TellsWhatThePeerSentAndItsNewestKey) {
  // Apply the row's writes, then compare what sentBy reports for peer 1.
  GetParam().write(history);
  EXPECT_EQ(history.sentBy(peerText(1)), GetParam().sent);
}

// Rows show what counts: a text only once it has a receipt, an offer only when its payload marks
// it received, the key of the newest receipt that named one, only the asked peer, and receipts
// kept through a clear.
INSTANTIATE_TEST_SUITE_P(
    Peers, SentByPeerTest,
    ::testing::Values(
        Sent{"Nothing", [](ConversationHistory&) {}, {}},
        Sent{"OnlyWhatTheUserWrote",
             [](ConversationHistory& history) {
               // The user's own queued message, which sentBy ignores.
               history.enqueue(message(1, 1, kWritten, true), key32(1), 0, std::nullopt);
             },
             {}},
        Sent{"ATextReceived",
             [](ConversationHistory& history) { receive(history, 1, 1, 5); },
             {true, key32(5)}},
        Sent{"TheNewestOfTwoKeys",
             [](ConversationHistory& history) {
               // Ids 1 then 2 with keys 5 then 6; the later receipt's key, 6, is reported.
               receive(history, 1, 1, 5);
               receive(history, 1, 2, 6);
             },
             {true, key32(6)}},
        Sent{"AnOfferItMade",
             [](ConversationHistory& history) { history.upsertRecord(transfer(1, 1, kReceived)); },
             {true, std::nullopt}},
        Sent{"AnOfferThePayloadSaysNothingOf",
             [](ConversationHistory& history) { history.upsertRecord(transfer(1, 1, "batch")); },
             {}},
        // As an import leaves it.
        Sent{"ATextWithoutItsReceipt",
             [](ConversationHistory& history) { history.upsertRecord(message(1, 1, kReceived)); },
             {}},
        Sent{"AReceiptWithoutAKey",
             [](ConversationHistory& history) {
               // Epoch 0 is current because nothing was cleared; no key gives {true, nullopt}.
               history.storeReceipt(message(1, 1, kReceived), "text", 0, std::nullopt);
             },
             {true, std::nullopt}},
        Sent{"TheNewestKeyNamed",
             [](ConversationHistory& history) {
               receive(history, 1, 1, 5);
               // A later receipt without a key does not hide key 5 from the earlier one.
               history.storeReceipt(message(1, 2, kReceived), "text", 0, std::nullopt);
             },
             {true, key32(5)}},
        Sent{"AnotherPeersTexts",
             [](ConversationHistory& history) { receive(history, 2, 1, 5); },
             {}},
        // Receipts stay when the conversation is cleared.
        Sent{"AClearedConversation",
             [](ConversationHistory& history) {
               receive(history, 1, 1, 5);
               // Clearing after the receipt leaves it counted and its key reported.
               history.clearConversation(peerText(1));
             },
             {true, key32(5)}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace velmorine::store
