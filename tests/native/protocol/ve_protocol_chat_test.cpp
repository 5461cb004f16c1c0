/*
 * Tests building and parsing CHAT and CHAT_ACK frames through VEProtocol. Identifiers are
 * validated and lower-cased, and chat text is checked against a length and content policy. Parsing
 * requires the expected sender. One check reads the same frame through the lower-level
 * protocol::parse_chat to see its timestamp.
 */
#include <gtest/gtest.h>

#include <string>

#include "native/protocol/chat_frames.h"
#include "native/protocol/ve_protocol.h"

namespace {

using namespace velmorine;

constexpr const char* kBridgeSender = "11111111-2222-4333-8444-555555555555";
// This is not the upper-case form of kBridgeSender: its last digits differ, so it is a separate
// valid identifier.
constexpr const char* kBridgeSenderUpper = "11111111-2222-4333-8444-5555555555AA";
constexpr const char* kBridgeOther = "99999999-2222-4333-8444-555555555555";
constexpr const char* kBridgeMessage = "BBBBBBBB-0000-4000-8000-000000000002";
constexpr const char* kBridgeFrame = "aaaaaaaa-0000-4000-8000-000000000001";

TEST(VEProtocolChat, BuildsAndReadsChatWithLowerCaseIdentifiers) {
  const auto frame =
      VEProtocol::chatWithSender(kBridgeSender, kBridgeMessage, kBridgeFrame, "hi \"there\"");
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->kind(), "CHAT");
  EXPECT_TRUE(frame->encoded());
  // The message id comes back lower-cased, while the frame id, already lower case, is returned as
  // given.
  const auto content = VEProtocol::parseChat(*frame, kBridgeSender);
  ASSERT_TRUE(content);
  EXPECT_EQ(content->message_id, "bbbbbbbb-0000-4000-8000-000000000002");
  EXPECT_EQ(content->frame_id, kBridgeFrame);
  EXPECT_EQ(content->text, "hi \"there\"");
  // Parsing with a different expected sender, or with one that is not an identifier, fails.
  EXPECT_FALSE(VEProtocol::parseChat(*frame, kBridgeOther));
  EXPECT_FALSE(VEProtocol::parseChat(*frame, "not an id"));

  // The stamp is the system clock's and is valid wire text.
  const auto message = protocol::parse_chat(frame->frame(), *core::Uuid::parse(kBridgeSender));
  ASSERT_TRUE(message);
  EXPECT_GT(message->timestamp.time_since_epoch().count(), 0);
}

TEST(VEProtocolChat, RefusesBadIdentifiersAndTextThePolicyRefuses) {
  EXPECT_TRUE(VEProtocol::chatWithSender(kBridgeSenderUpper, kBridgeMessage, kBridgeFrame, "x"));
  EXPECT_FALSE(VEProtocol::chatWithSender("nope", kBridgeMessage, kBridgeFrame, "x"));
  EXPECT_FALSE(VEProtocol::chatWithSender(kBridgeSender, "nope", kBridgeFrame, "x"));
  EXPECT_FALSE(VEProtocol::chatWithSender(kBridgeSender, kBridgeMessage, "nope", "x"));
  // The all-zero identifier is refused as a message id even though it is well formed.
  EXPECT_FALSE(VEProtocol::chatWithSender(kBridgeSender, "00000000-0000-0000-0000-000000000000",
                                          kBridgeFrame, "x"));
  // Text made only of spaces is refused.
  EXPECT_FALSE(VEProtocol::chatWithSender(kBridgeSender, kBridgeMessage, kBridgeFrame, "  "));
  // The text must be shorter than 4096 bytes: 4096 'a's are refused while 4095 pass.
  EXPECT_FALSE(VEProtocol::chatWithSender(kBridgeSender, kBridgeMessage, kBridgeFrame,
                                          std::string(4096, 'a')));
  EXPECT_TRUE(VEProtocol::chatWithSender(kBridgeSender, kBridgeMessage, kBridgeFrame,
                                         std::string(4095, 'a')));
}

TEST(VEProtocolChat, AcknowledgementsCarryAFreshFrameIdAndTheCorrelation) {
  const auto first = VEProtocol::ackWithSender(kBridgeSender, kBridgeMessage, kBridgeFrame);
  const auto second = VEProtocol::ackWithSender(kBridgeSender, kBridgeMessage, kBridgeFrame);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->kind(), "CHAT_ACK");
  // Each ack gets a fresh frame id, so two acks for the same message still differ in header.
  EXPECT_NE(first->header(), second->header());
  const auto content = VEProtocol::parseAck(*first, kBridgeSender);
  ASSERT_TRUE(content);
  EXPECT_EQ(content->message_id, "bbbbbbbb-0000-4000-8000-000000000002");
  // The correlation id is the frame id of the chat being acknowledged.
  EXPECT_EQ(content->correlation_id, kBridgeFrame);
  EXPECT_FALSE(VEProtocol::parseAck(*first, kBridgeOther));
  // A correlation id that is not an identifier is refused.
  EXPECT_FALSE(VEProtocol::ackWithSender(kBridgeSender, kBridgeMessage, "x"));
  const auto chat = VEProtocol::chatWithSender(kBridgeSender, kBridgeMessage, kBridgeFrame, "x");
  // A CHAT frame is not read as an acknowledgement, even with the right sender.
  EXPECT_FALSE(VEProtocol::parseAck(*chat, kBridgeSender));
}

}  // namespace
