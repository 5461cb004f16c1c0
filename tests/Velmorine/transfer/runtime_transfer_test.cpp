/*
 * Tests the JSON form of RuntimeTransfer records. It checks that records round-trip byte for byte,
 * that optional keys read the same whether absent or null, that both decode entry points refuse
 * malformed records with StoreDecodingError, and that unwritable values raise StoreEncodingError.
 * It also checks which ended transfers summarise trims. Two literal records anchor the byte
 * comparisons, one with every key and one with only the required keys. The refusal suite changes
 * one key of the full record per case, and the summary suite builds transfers over a table of
 * direction, state and location.
 */
#include "Velmorine/transfer/runtime_transfer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace velmorine::transfer {
namespace {

using store::Json;

// The raw bytes of the text, the form that the payload encode and decode functions take and
// return.
std::vector<uint8_t> recordBytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// Every key present, in the form the encoder writes.
constexpr std::string_view kFullRecord =
    R"({"id":"6f1c2f64-0c5b-4b53-9a5e-3f6d2b7c1a90","peerID":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",)"
    R"("contactID":"1b4e28ba-2fa1-11d2-883f-0016d3cca427","name":"Photos","outgoing":false,)"
    R"("totalBytes":70368744177664,"bytes":262145,"state":"failed",)"
    R"("error":"transfer.error.diskSpace","location":"file:///home/u/Downloads/Photos%202/",)"
    R"("itemCount":2,"items":[{"entry":{"index":0,"path":"Photos","directory":true,"size":0,)"
    R"("modifiedUTC":"2024-05-01T10:20:30.000Z"}},{"entry":{"index":1,"path":"Photos/a.jpg",)"
    R"("directory":false,"size":262145,"modifiedUTC":"2024-05-01T10:20:30.123Z",)"
    R"("sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},)"
    R"("sourceBookmark":"Ym9vaw=="}],"createdAt":736339230.125,"canRetryQueued":false})";

// Only the required keys.
constexpr std::string_view kMinimalRecord =
    R"({"id":"6f1c2f64-0c5b-4b53-9a5e-3f6d2b7c1a90","peerID":"p","contactID":"c","name":"Velmorine",)"
    R"("outgoing":true,"totalBytes":0,"bytes":0,"state":"queued","itemCount":0,"items":[],)"
    R"("createdAt":-12.5})";

TEST(RuntimeTransfer, FullRecordReadsAndIsWrittenBackIdentically) {
  const RuntimeTransfer transfer = decodeRuntimeTransferPayload(recordBytesOf(kFullRecord));
  EXPECT_EQ(transfer.state, TransferState::failed);
  EXPECT_EQ(transfer.totalBytes, 70368744177664u);
  EXPECT_EQ(transfer.error, "transfer.error.diskSpace");
  EXPECT_EQ(transfer.location, "file:///home/u/Downloads/Photos%202/");
  ASSERT_EQ(transfer.items.size(), 2u);
  EXPECT_EQ(transfer.items[0].sourceBookmark, std::nullopt);
  // The item with a sourceBookmark key must read back as the bytes of "book"; the first item has
  // no such key and stays nullopt.
  EXPECT_EQ(transfer.items[1].sourceBookmark, recordBytesOf("book"));
  // An item's id is its entry's path.
  EXPECT_EQ(transfer.items[1].id(), "Photos/a.jpg");
  EXPECT_EQ(transfer.createdAt, store::Date{736339230.125});
  EXPECT_EQ(transfer.canRetryQueued, false);
  // Re-encoding must give the input exactly, so key order, number forms such as 736339230.125 and
  // the location's %20 must all come through unchanged.
  EXPECT_EQ(encodeRuntimeTransferPayload(transfer), recordBytesOf(kFullRecord));
}

TEST(RuntimeTransfer, RecordWithoutOptionalKeysDecodesThemAbsentAndWritesThemNot) {
  const RuntimeTransfer transfer = decodeRuntimeTransferPayload(recordBytesOf(kMinimalRecord));
  EXPECT_EQ(transfer.error, std::nullopt);
  EXPECT_EQ(transfer.location, std::nullopt);
  EXPECT_EQ(transfer.canRetryQueued, std::nullopt);
  // Optional keys absent on input are left out on output, not written as null.
  EXPECT_EQ(encodeRuntimeTransferPayload(transfer), recordBytesOf(kMinimalRecord));
}

TEST(RuntimeTransfer, NullOptionalsReadAsAbsent) {
  Json json = Json::parse(kMinimalRecord);
  // Explicit nulls for the optional keys must decode to the same value as absent keys.
  json["error"] = nullptr;
  json["location"] = nullptr;
  json["canRetryQueued"] = nullptr;
  EXPECT_EQ(decodeRuntimeTransfer(json), decodeRuntimeTransfer(Json::parse(kMinimalRecord)));
}

TEST(RuntimeTransfer, WrittenRecordsReadBackEqual) {
  RuntimeTransfer transfer;
  transfer.id = "00000000-0000-4000-8000-000000000001";
  // Non-ASCII letters, double quotes and a slash must pass through the writer's escaping and read
  // back unchanged.
  transfer.name = "Ünïcode \"quoted\" / name";
  // The largest uint64 must come back exact after being written as a JSON number.
  transfer.totalBytes = std::numeric_limits<uint64_t>::max();
  transfer.bytes = 1;
  transfer.state = TransferState::awaitingCommit;
  // A negative itemCount is written and read back as it is.
  transfer.itemCount = -1;
  transfer.createdAt = store::Date{0.1 + 0.2};  // not a short decimal: must survive bit for bit
  transfer.canRetryQueued = true;
  // 256 bytes holding every byte value once, so any byte value that the bookmark's text form
  // mangled would show up.
  std::vector<uint8_t> bookmark(256);
  for (size_t i = 0; i < bookmark.size(); ++i) bookmark[i] = static_cast<uint8_t>(i);
  transfer.items.push_back(TransferDisplayItem{
      ContentEntry{0, "a", false, 5, "2024-05-01T10:20:30.000Z", std::string(64, 'a')}, bookmark});
  // An empty bookmark and an absent digest must each read back as they were, neither turning into
  // the other form.
  transfer.items.push_back(
      TransferDisplayItem{ContentEntry{1, "b", true, 0, "2024-05-01T10:20:30.000Z", std::nullopt},
                          std::vector<uint8_t>{}});
  EXPECT_EQ(decodeRuntimeTransferPayload(encodeRuntimeTransferPayload(transfer)), transfer);
}

TEST(RuntimeTransfer, OptionalsAbsentAndPresentAreNotEqual) {
  const RuntimeTransfer base = decodeRuntimeTransferPayload(recordBytesOf(kMinimalRecord));
  RuntimeTransfer other = base;
  // Absent and false are different values of canRetryQueued.
  other.canRetryQueued = false;
  EXPECT_NE(base, other);
  other = base;
  // An empty error string is not the same as no error.
  other.error = "";
  EXPECT_NE(base, other);
  other = base;
  // A shift of one millisecond makes the records unequal, so dates compare exactly.
  other.createdAt.timeIntervalSinceReferenceDate += 0.001;
  EXPECT_NE(base, other);
}

// An absent digest differs from an empty one, and an absent bookmark from an empty vector; a
// decoded item lacking both keys equals one built with both absent.
TEST(TransferDisplayItem, DigestAndBookmarkCompareAbsentOnlyToAbsent) {
  const ContentEntry folder{0, "Photos", true, 0, "2024-05-01T10:20:30.000Z", std::nullopt};
  ContentEntry withDigest = folder;
  withDigest.sha256 = "";
  EXPECT_EQ((TransferDisplayItem{folder, std::nullopt}),
            (TransferDisplayItem{folder, std::nullopt}));
  EXPECT_NE((TransferDisplayItem{folder, std::nullopt}),
            (TransferDisplayItem{withDigest, std::nullopt}));
  EXPECT_NE((TransferDisplayItem{folder, std::nullopt}),
            (TransferDisplayItem{folder, std::vector<uint8_t>{}}));
  const TransferDisplayItem decoded = decodeTransferDisplayItem(
      Json::parse(R"({"entry":{"index":0,"path":"Photos","directory":true,)"
                  R"("size":0,"modifiedUTC":"2024-05-01T10:20:30.000Z"}})"));
  EXPECT_EQ(decoded, (TransferDisplayItem{folder, std::nullopt}));
}

// A change to the full record that must make it fail: a key removed (value null) or replaced.
struct BrokenRecord {
  std::string name;
  std::string pointer;  // JSON pointer of the key to change
  // WholeRecordFails tests this with is_null(), so a JSON null can never be used as a replacement
  // value: it always means erase the key.
  Json value;
};

class RuntimeTransferRefusal : public ::testing::TestWithParam<BrokenRecord> {};

TEST_P(RuntimeTransferRefusal, WholeRecordFails) {
  Json json = Json::parse(kFullRecord);
  const Json::json_pointer pointer(GetParam().pointer);
  if (GetParam().value.is_null()) {
    // Erases the pointer's last token from its parent, e.g. "/items/1/entry/path" erases "path"
    // from the object at "/items/1/entry".
    json[pointer.parent_pointer()].erase(pointer.back());
  } else {
    json[pointer] = GetParam().value;
  }
  // The Json entry point and the byte entry point, fed the dumped text, must both refuse the
  // record.
  EXPECT_THROW(decodeRuntimeTransfer(json), store::StoreDecodingError) << json.dump();
  const std::string text = json.dump();
  EXPECT_THROW(decodeRuntimeTransferPayload(recordBytesOf(text)), store::StoreDecodingError);
}

// The cases remove each required key, including ones nested in an item, and give wrong types or
// values: an unknown or differently cased state, a negative or fractional byte count, an empty
// location and an unpadded bookmark string. Each case's name becomes the test name.
INSTANTIATE_TEST_SUITE_P(
    Keys, RuntimeTransferRefusal,
    ::testing::Values(
        BrokenRecord{"NoId", "/id", nullptr}, BrokenRecord{"NoPeer", "/peerID", nullptr},
        BrokenRecord{"NoContact", "/contactID", nullptr}, BrokenRecord{"NoName", "/name", nullptr},
        BrokenRecord{"NoOutgoing", "/outgoing", nullptr},
        BrokenRecord{"NoTotal", "/totalBytes", nullptr}, BrokenRecord{"NoBytes", "/bytes", nullptr},
        BrokenRecord{"NoState", "/state", nullptr},
        BrokenRecord{"NoItemCount", "/itemCount", nullptr},
        BrokenRecord{"NoItems", "/items", nullptr},
        BrokenRecord{"NoCreatedAt", "/createdAt", nullptr},
        BrokenRecord{"NoEntry", "/items/1/entry", nullptr},
        BrokenRecord{"NoEntryPath", "/items/1/entry/path", nullptr},
        BrokenRecord{"StateDone", "/state", "done"},
        BrokenRecord{"StateCapital", "/state", "Failed"}, BrokenRecord{"StateNumber", "/state", 11},
        BrokenRecord{"IdNumber", "/id", 1}, BrokenRecord{"OutgoingNumber", "/outgoing", 0},
        BrokenRecord{"NegativeBytes", "/bytes", -1}, BrokenRecord{"FractionBytes", "/bytes", 0.5},
        BrokenRecord{"ItemCountText", "/itemCount", "2"},
        BrokenRecord{"ItemsObject", "/items", Json::object()},
        BrokenRecord{"ItemNotObject", "/items/0", "Photos"},
        BrokenRecord{"CreatedAtText", "/createdAt", "2024-05-01"},
        BrokenRecord{"ErrorNumber", "/error", 3}, BrokenRecord{"LocationEmpty", "/location", ""},
        BrokenRecord{"LocationNumber", "/location", 1},
        BrokenRecord{"RetryNumber", "/canRetryQueued", 1},
        BrokenRecord{"BookmarkUnpadded", "/items/1/sourceBookmark", "Ym9vaw"},
        BrokenRecord{"BookmarkNumber", "/items/1/sourceBookmark", 5}),
    [](const ::testing::TestParamInfo<BrokenRecord>& param) { return param.param.name; });

TEST(RuntimeTransfer, PayloadThatIsNotARecordFails) {
  // Empty input, truncated JSON, non-object roots and an object lacking the required keys all fail
  // as decoding errors.
  for (std::string_view text : {"", "{", "[]", "null", "\"transfer\"", "{\"id\":\"x\"}"}) {
    EXPECT_THROW(decodeRuntimeTransferPayload(recordBytesOf(text)), store::StoreDecodingError)
        << text;
  }
}

TEST(RuntimeTransfer, UnwritableRecordThrowsEncodingError) {
  RuntimeTransfer transfer;
  // NaN has no JSON number form, so the encoder must refuse it.
  transfer.createdAt = store::Date{std::nan("")};
  EXPECT_THROW(encodeRuntimeTransferPayload(transfer), store::StoreEncodingError);
  transfer.createdAt = store::Date{};
  // createdAt was reset first, so only the name can make this encoding fail: these two bytes are
  // not valid UTF-8 and cannot be written as JSON text.
  transfer.name = "\xff\xfe";
  EXPECT_THROW(encodeRuntimeTransferPayload(transfer), store::StoreEncodingError);
}

// Which ended records are offers nobody accepted, and so keep only their first items.
struct SummaryCase {
  const char* name;
  bool outgoing;
  TransferState state;
  // Whether the transfer has a location URL set.
  bool location;
  // The expected result of isUnansweredOffer, which is also whether summarise cuts the item list.
  bool summarised;
};

class TransferSummary : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(TransferSummary, KeepsTheFirstItemsOfAnUnansweredOfferOnly) {
  const auto& c = GetParam();
  RuntimeTransfer transfer;
  transfer.outgoing = c.outgoing;
  transfer.state = c.state;
  if (c.location) transfer.location = "file:///home/u/Received/Velmorine-x/";
  transfer.itemCount = 20;
  for (int i = 0; i < 20; ++i) {
    transfer.items.push_back({{i, "Docs/" + std::to_string(i), true, 0, "", std::nullopt}, {}});
  }
  // Copied before summarise, so the size check below sees the list as it was handed over.
  const RuntimeTransfer shared = transfer;
  EXPECT_EQ(isUnansweredOffer(transfer), c.summarised);
  summarise(transfer);
  ASSERT_EQ(transfer.items.size(), c.summarised ? kSummaryItems : 20u);
  EXPECT_EQ(transfer.items[kSummaryItems - 1].entry.path, "Docs/7");
  // itemCount keeps the full count of 20 even when items is cut down to 8.
  EXPECT_EQ(transfer.itemCount, 20);
  // A copy that shared the list keeps it whole.
  EXPECT_EQ(shared.items.size(), 20u);
}

// Only incoming transfers (outgoing false) that ended cancelled, rejected or failed without a
// location are summarised. A location, a committed or still pending state, or an outgoing transfer
// keeps all twenty items.
INSTANTIATE_TEST_SUITE_P(
    States, TransferSummary,
    ::testing::Values(SummaryCase{"cancelledOffer", false, TransferState::cancelled, false, true},
                      SummaryCase{"declinedOffer", false, TransferState::rejected, false, true},
                      SummaryCase{"expiredOffer", false, TransferState::failed, false, true},
                      SummaryCase{"failedAfterItsStage", false, TransferState::failed, true, false},
                      SummaryCase{"committed", false, TransferState::committed, true, false},
                      SummaryCase{"stillPending", false, TransferState::pending, false, false},
                      SummaryCase{"cancelledSend", true, TransferState::cancelled, false, false}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace velmorine::transfer
