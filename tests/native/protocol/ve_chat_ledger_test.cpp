/*
 * Tests a ledger that tracks outgoing CHAT frames until the peer's CHAT_ACK settles them. It also
 * answers incoming CHATs with acknowledgements, marks repeated incoming message ids as duplicates,
 * and reports chats still unacknowledged once their timeout passes. The fixture injects its own
 * steady clock, so expiry follows the value of now_ rather than real time. Frames are built and
 * read through VEProtocol, so each test also relies on that layer's identifier checks.
 */
#include "native/protocol/ve_chat_ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "native/protocol/ve_protocol.h"

namespace {

using namespace velmorine;
using namespace std::chrono_literals;

constexpr const char* kBridgeLocal = "10c41000-0000-4000-8000-000000000001";
constexpr const char* kBridgePeer = "bee70000-0000-4000-8000-000000000002";
constexpr const char* kBridgePeerUpper = "BEE70000-0000-4000-8000-000000000002";

// Builds a distinct valid identifier for each n. The 12-digit zero-padded number fills the last
// group, giving 36 characters plus the terminator that the 37-byte buffer holds.
std::string message_id(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "3e550000-0000-4000-8000-%012d", n);
  return text;
}

class VEChatLedgerTest : public ::testing::Test {
 protected:
  // The ledger reads the time only through the lambda below, so tests move its clock by adding to
  // this field. It starts at 10s on the steady clock.
  std::chrono::steady_clock::time_point now_{10s};
  // The timeout is 5000 ms, so a chat begun at 10s expires once now_ reaches 15s.
  std::unique_ptr<VEChatLedger> ledger_ =
      VEChatLedger::create(kBridgeLocal, 5000, [this] { return now_; });
};

// Timeouts from 1 to 600000 ms are accepted, and the values just outside that range are refused. A
// local id that is not a valid identifier also fails creation.
TEST(VEChatLedger, CreationChecksTheTimeoutAndLocalId) {
  EXPECT_TRUE(VEChatLedger::create(kBridgeLocal));
  EXPECT_TRUE(VEChatLedger::create(kBridgeLocal, 1));
  EXPECT_TRUE(VEChatLedger::create(kBridgeLocal, 600000));
  EXPECT_FALSE(VEChatLedger::create(kBridgeLocal, 0));
  EXPECT_FALSE(VEChatLedger::create(kBridgeLocal, 600001));
  EXPECT_FALSE(VEChatLedger::create("local"));
}

TEST_F(VEChatLedgerTest, ARegisteredChatIsSettledByThePeersAcknowledgement) {
  const auto chat = VEProtocol::chatWithSender(kBridgeLocal, message_id(1), kBridgePeer, "hello");
  ASSERT_TRUE(chat);
  // The peer id is given in upper case and is still accepted. The frame returned carries the same
  // header as the chat passed in.
  const auto sent = ledger_->begin(*chat, kBridgePeerUpper);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->header(), chat->header());
  EXPECT_FALSE(ledger_->begin(*chat, kBridgePeer));  // already in flight

  const auto content = VEProtocol::parseChat(*chat, kBridgeLocal);
  // The ack correlates on the chat's frame id, read back with parseChat, and that is how the
  // ledger matches it to the pending entry.
  const auto ack = VEProtocol::ackWithSender(kBridgePeer, message_id(1), content->frame_id);
  const auto handling = ledger_->handle(*ack, kBridgePeer);
  ASSERT_TRUE(handling);
  EXPECT_EQ(handling->acknowledged, message_id(1));
  EXPECT_FALSE(handling->duplicate);
  EXPECT_FALSE(handling->reply);
  // The settled chat is no longer pending, so the timeout has nothing left to report.
  EXPECT_TRUE(ledger_->expire().empty());
}

TEST_F(VEChatLedgerTest, OnlyChatsFromTheLocalDeviceAreRegistered) {
  const auto foreign = VEProtocol::chatWithSender(kBridgePeer, message_id(1), kBridgePeer, "hello");
  // The sender must be the local id and the peer must be a valid identifier. A chat addressed to
  // the local device itself is also refused.
  EXPECT_FALSE(ledger_->begin(*foreign, kBridgePeer));
  const auto chat = VEProtocol::chatWithSender(kBridgeLocal, message_id(1), kBridgePeer, "hello");
  EXPECT_FALSE(ledger_->begin(*chat, "not a peer"));
  EXPECT_FALSE(ledger_->begin(*chat, kBridgeLocal));
}

TEST_F(VEChatLedgerTest, IncomingChatsAreAnsweredAndRepeatsMarked) {
  const auto chat =
      VEProtocol::chatWithSender(kBridgePeer, message_id(2), kBridgeLocal, "caf\xC3\xA9");
  // The same CHAT is handled twice: the first handling yields the incoming message, the second
  // only a duplicate mark.
  const auto first = ledger_->handle(*chat, kBridgePeer);
  const auto second = ledger_->handle(*chat, kBridgePeer);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->incoming);
  EXPECT_EQ(first->incoming->message_id, message_id(2));
  EXPECT_EQ(first->incoming->text, "caf\xC3\xA9");
  EXPECT_FALSE(first->duplicate);
  EXPECT_TRUE(second->duplicate);
  EXPECT_FALSE(second->incoming);
  // Both handlings carry an acknowledgement reply, while only the first carries the message.
  ASSERT_TRUE(first->reply && second->reply);
  EXPECT_EQ(first->reply->kind(), "CHAT_ACK");
  const auto ack = VEProtocol::parseAck(*first->reply, kBridgeLocal);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->correlation_id, kBridgeLocal);  // the CHAT's frame id in this test
  EXPECT_EQ(ack->message_id, message_id(2));

  // A CHAT claiming another sender is refused and not answered.
  EXPECT_FALSE(ledger_->handle(*chat, "bee70000-0000-4000-8000-000000000009"));
  EXPECT_FALSE(ledger_->handle(*chat, "peer"));
}

TEST_F(VEChatLedgerTest, TheDuplicateWindowHoldsEightThousandOneHundredNinetyTwoMessages) {
  const auto chat_of = [](int n) {
    return *VEProtocol::chatWithSender(kBridgePeer, message_id(n), kBridgeLocal, "x");
  };
  const VEFrame first = chat_of(0);
  EXPECT_FALSE(ledger_->handle(first, kBridgePeer)->duplicate);
  // Messages 1 to 8192 are each new, and together they push message 0 out of the window.
  for (int n = 1; n <= 8192; ++n) ledger_->handle(chat_of(n), kBridgePeer);
  EXPECT_FALSE(ledger_->handle(first, kBridgePeer)->duplicate);  // forgotten: 8192 newer ones
  // Handling message 0 again made it new once more, yet message 8192, the newest of the earlier
  // run, is still remembered.
  EXPECT_TRUE(ledger_->handle(chat_of(8192), kBridgePeer)->duplicate);
}

TEST_F(VEChatLedgerTest, ExpiresAndCancelsOnTheOwnersClock) {
  for (int n : {1, 2, 3}) {
    // The frame ids here reuse message_id(n), so the three chats differ in both message id and
    // frame id.
    const auto chat = VEProtocol::chatWithSender(kBridgeLocal, message_id(n), message_id(n), "m");
    ASSERT_TRUE(ledger_->begin(*chat, kBridgePeer));
  }
  // Cancelling message 1 drops it from the pending set. The unknown message and the unknown peer
  // leave the other entries untouched.
  ledger_->cancelMessage(message_id(1), kBridgePeer);
  ledger_->cancelMessage("nope", kBridgePeer);
  ledger_->cancelPeer("nope");
  now_ += 4999ms;
  EXPECT_TRUE(ledger_->expire().empty());
  // At exactly 5000 ms after begin, the two remaining chats expire, so the deadline counts as
  // reached when equal.
  now_ += 1ms;
  auto expired = ledger_->expire();
  ASSERT_EQ(expired.size(), 2u);
  // The results are sorted by message id, so the checks do not depend on the order expire()
  // returns them in.
  std::sort(expired.begin(), expired.end(),
            [](const auto& a, const auto& b) { return a.message_id < b.message_id; });
  EXPECT_EQ(expired[0].peer_id, kBridgePeer);
  EXPECT_EQ(expired[0].message_id, message_id(2));
  EXPECT_EQ(expired[1].message_id, message_id(3));
}

}  // namespace
