// Transfer records and batch sources that the history and the outbox wrote before their fields
// were listed once still read, and are written back to the byte.

#include <gtest/gtest.h>

#include "Velmorine/transfer/durable_batch_source.h"
#include "Velmorine/transfer/runtime_transfer.h"
#include "tests/support/test_data.h"

namespace velmorine::transfer {
namespace {

// Reads a file under the test data's store folder as bytes; an empty read is recorded as a failure
// naming the file, but still returns so that later checks fail on their own.
std::vector<uint8_t> fixture(const char* name) {
  const std::string text = velmorine::testing::testDataText(std::filesystem::path("store") / name);
  EXPECT_FALSE(text.empty()) << name;
  return {text.begin(), text.end()};
}

TEST(StoredTransferRecords, TransfersReadAndAreWrittenToTheByte) {
  for (const char* name : {"transfer.json", "transfer-queued.json"}) {
    const auto payload = fixture(name);
    // Decoding each stored file and encoding it again must give its exact bytes.
    EXPECT_EQ(encodeRuntimeTransferPayload(decodeRuntimeTransferPayload(payload)), payload) << name;
  }
  const RuntimeTransfer transfer = decodeRuntimeTransferPayload(fixture("transfer.json"));
  EXPECT_EQ(transfer.state, TransferState::failed);
  EXPECT_EQ(transfer.error, "transfer.error.sourceChanged");
  EXPECT_EQ(transfer.location, "file:///home/u/Photos/");
  EXPECT_EQ(transfer.canRetryQueued, false);
  EXPECT_EQ(transfer.totalBytes, 123456789012u);
  ASSERT_EQ(transfer.items.size(), 2u);
  EXPECT_EQ(transfer.items[0].sourceBookmark, std::vector<uint8_t>({'b', 'k'}));
  EXPECT_TRUE(transfer.items[0].entry.directory);
  // A path with non-ASCII letters and quotes reads back in its plain form.
  EXPECT_EQ(transfer.items[1].entry.path, "Photos/été \"1\".jpg");
  EXPECT_EQ(transfer.items[1].entry.sha256, std::string(64, 'a'));
  EXPECT_EQ(transfer.createdAt, store::Date{700000400.5});
  const RuntimeTransfer queued = decodeRuntimeTransferPayload(fixture("transfer-queued.json"));
  EXPECT_EQ(queued.state, TransferState::queued);
  // The queued record carries none of the three optional keys and no items.
  EXPECT_FALSE(queued.error || queued.location || queued.canRetryQueued);
  EXPECT_TRUE(queued.items.empty());
}

TEST(StoredTransferRecords, ABatchSourceReadsAndIsWrittenToTheByte) {
  const auto bytes = fixture("batch-source.json");
  const std::string text(bytes.begin(), bytes.end());
  const DurableBatchSource source = decodeDurableBatchSource(store::Json::parse(text));
  // dump() with no indent writes compact JSON, so the stored fixture must already be compact for
  // this to match.
  EXPECT_EQ(encodeJson(source).dump(), text);
  EXPECT_EQ(source.id, *core::Uuid::parse("9cadbecf-d0e1-4f20-b132-435465a7b8c9"));
  ASSERT_EQ(source.entries.size(), 2u);
  // A size above 2^32 is read back whole.
  EXPECT_EQ(source.entries[1].size, 123456789012u);
  EXPECT_EQ(source.topLevelCount, 1);
}

}  // namespace
}  // namespace velmorine::transfer
