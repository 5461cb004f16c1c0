#include "Velmorine/runtime/runtime_message.h"

#include <gtest/gtest.h>

#include "Velmorine/store/document_fields.h"
#include "tests/support/test_data.h"

namespace velmorine::runtime {
namespace {

std::vector<uint8_t> fixture(const char* name) {
  const std::string text = velmorine::testing::testDataText(std::filesystem::path("store") / name);
  EXPECT_FALSE(text.empty()) << name;
  return {text.begin(), text.end()};
}

// A history payload written before the message's fields were listed once reads and is written
// back to the byte.
TEST(RuntimeMessage, AStoredPayloadReadsAndIsWrittenToTheByte) {
  const auto payload = fixture("message.json");
  const RuntimeMessage message = decodeRuntimeMessage(payload);
  EXPECT_EQ(message.id, "5e7f8091-a2b3-4c4d-9e5f-60718293a4b5");
  EXPECT_EQ(message.frameID, "6f8091a2-b3c4-4d5e-af60-718293a4b5c6");
  EXPECT_EQ(message.text, "Bonjour \"toi\" ✓\n");
  EXPECT_TRUE(message.outgoing);
  EXPECT_EQ(message.date, store::Date{700000300.125});
  EXPECT_EQ(message.delivery, MessageDelivery::acknowledged);
  EXPECT_EQ(encodeRuntimeMessage(message), payload);
}

// A received text keeps the fingerprint of the key it came under; what is no fingerprint, written
// by hand or damaged, is dropped, so it marks nothing.
TEST(RuntimeMessage, AReceivedTextKeepsItsKeyAndOnlyAFingerprintReadsBack) {
  RuntimeMessage received;
  received.id = "5e7f8091-a2b3-4c4d-9e5f-60718293a4b5";
  received.delivery = MessageDelivery::received;
  const std::string fingerprint = "0f" + std::string(62, 'a');
  for (const auto& [kept, read] :
       {std::pair<std::string, std::optional<std::string>>{fingerprint, fingerprint},
        {std::string(63, 'a'), std::nullopt},
        {std::string(65, 'a'), std::nullopt},
        {"0F" + std::string(62, 'a'), std::nullopt},
        {std::string(62, 'a') + "g0", std::nullopt}}) {
    received.keyFingerprint = kept;
    EXPECT_EQ(decodeRuntimeMessage(encodeRuntimeMessage(received)).keyFingerprint, read) << kept;
  }
}

TEST(RuntimeMessage, APayloadMissingAKeyOrWithAnUnknownDeliveryIsRefused) {
  const std::string valid(reinterpret_cast<const char*>(fixture("message.json").data()),
                          fixture("message.json").size());
  const auto refused = [](std::string text) {
    return std::vector<uint8_t>(text.begin(), text.end());
  };
  std::string unknown = valid;
  unknown.replace(unknown.find("acknowledged"), 12, "delivered");
  std::string missing = valid;
  missing.replace(missing.find("\"outgoing\":true,"), 16, "");
  for (const auto& text : {unknown, missing, std::string("[]")}) {
    EXPECT_THROW(decodeRuntimeMessage(refused(text)), store::StoreDecodingError) << text;
  }
}

}  // namespace
}  // namespace velmorine::runtime
