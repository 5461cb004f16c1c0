/*
 * Tests ChatHandler, which keeps outgoing chats that await an acknowledgement and a bounded window
 * of incoming messages already seen, both per peer. begin_outgoing registers a chat. handle_frame
 * parses an incoming CHAT or CHAT_ACK and either settles a pending chat or answers with a new
 * acknowledgement. expire, cancel_outgoing and cancel_peer remove pending entries. The fixture
 * moves time by changing now_ and makes acknowledgement ids from a counter, so every result can be
 * predicted.
 */
#include "native/protocol/chat_ledger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace velmorine::protocol;
using velmorine::core::Uuid;
using namespace std::chrono_literals;

// Writes `prefix` big-endian into bytes 0–3 and `n` into bytes 8–15. It then sets byte 6 to 0x40
// and sets the top bit of byte 8, which are the UUID version-4 and variant bits. For example,
// numbered(0xbee7, 2) has be e7 in bytes 2–3 and 02 in byte 15. For the small `n` used here,
// distinct pairs give distinct ids.
Uuid numbered(uint32_t prefix, uint64_t n) {
  Uuid::Bytes bytes{};
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(prefix >> (24 - 8 * i));
  for (int i = 0; i < 8; ++i) bytes[8 + i] = static_cast<uint8_t>(n >> (56 - 8 * i));
  bytes[6] = 0x40;
  bytes[8] |= 0x80;
  return Uuid(bytes);
}

const Uuid kLedgerLocal = numbered(0x10c41, 1);
const Uuid kLedgerPeer = numbered(0xbee7, 2);
const Uuid kOtherPeer = numbered(0xbee7, 3);

// A ledger with a hand-moved clock and predictable acknowledgement ids.
class ChatLedgerTest : public ::testing::Test {
 protected:
  // The arguments are the local id, the id maker, the clock, a pending timeout of 1000 ms (the
  // expiry at 100 s + 1000 ms below shows it) and a duplicate window of 3 messages. Successive
  // calls to the id maker return numbered(0xacc, 1), then numbered(0xacc, 2), and so on.
  ChatHandler handler_{kLedgerLocal, [this] { return numbered(0xacc, ++ids_made_); },
                       [this] { return now_; }, 1000, 3};
  std::chrono::steady_clock::time_point now_{100s};
  uint64_t ids_made_ = 0;

  // Outgoing chats use prefix 0xf0 for frames and 0x3e55 for messages and are sent as the local
  // id. Incoming chats use 0xf1 and 0x3e56, so the two directions never share ids.
  static ChatHeader outgoing(uint64_t frame, uint64_t message) {
    return {2,
            0,
            numbered(0xf0, frame),
            kLedgerLocal,
            numbered(0x3e55, message),
            UtcMicroseconds{1700000000000000us},
            "hello"};
  }
  static Frame incoming(uint64_t frame, uint64_t message, const Uuid& sender = kLedgerPeer) {
    return *serialize_chat({2, 0, numbered(0xf1, frame), sender, numbered(0x3e56, message),
                            UtcMicroseconds{1700000000000000us}, "hi"});
  }
  // Acknowledges outgoing(frame, message): its correlation_id and message_id repeat that chat's
  // frame and message ids, and its own id uses prefix 0xa1.
  static Frame ack(uint64_t frame, uint64_t message, const Uuid& sender = kLedgerPeer) {
    return *serialize_chat_ack(
        {2, 0, numbered(0xa1, frame), sender, numbered(0xf0, frame), numbered(0x3e55, message)});
  }
};

// Each of these is refused: a nil peer, the local id as the peer, a header whose sender is not the
// local id, and blank text. None of them leaves anything pending.
TEST_F(ChatLedgerTest, RefusesOutgoingChatsThatCannotBeTracked) {
  EXPECT_FALSE(handler_.begin_outgoing(Uuid(), outgoing(1, 1)));
  EXPECT_FALSE(handler_.begin_outgoing(kLedgerLocal, outgoing(1, 1)));
  ChatHeader foreign = outgoing(1, 1);
  foreign.sender = kLedgerPeer;
  EXPECT_FALSE(handler_.begin_outgoing(kOtherPeer, foreign));
  ChatHeader blank = outgoing(1, 1);
  blank.text = " ";
  EXPECT_FALSE(handler_.begin_outgoing(kLedgerPeer, blank));
  EXPECT_EQ(handler_.pending_count(), 0u);
}

// For each peer, a pending message id and a pending frame id may each appear only once, but
// another peer may reuse both. Cancelling frees the message for a new frame. The expiry at exactly
// the 1000 ms deadline removes both entries that began at 100 s.
TEST_F(ChatLedgerTest, OneMessageIsInFlightUnderOneFrameAtATime) {
  ASSERT_TRUE(handler_.begin_outgoing(kLedgerPeer, outgoing(1, 7)));
  EXPECT_FALSE(handler_.begin_outgoing(kLedgerPeer, outgoing(2, 7)));  // same message, new frame
  EXPECT_FALSE(handler_.begin_outgoing(kLedgerPeer, outgoing(1, 8)));  // same frame, new message
  EXPECT_TRUE(handler_.begin_outgoing(kOtherPeer, outgoing(2, 7)));

  const auto cancelled = handler_.cancel_outgoing(kLedgerPeer, numbered(0x3e55, 7));
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->frame_id, numbered(0xf0, 1));
  EXPECT_TRUE(handler_.begin_outgoing(kLedgerPeer, outgoing(2, 7)));

  now_ += 1000ms;
  EXPECT_EQ(handler_.expire().size(), 2u);
  EXPECT_TRUE(handler_.begin_outgoing(kLedgerPeer, outgoing(3, 7)));
}

TEST_F(ChatLedgerTest, AcknowledgementsSettleOnlyTheirOwnMessage) {
  ASSERT_TRUE(handler_.begin_outgoing(kLedgerPeer, outgoing(1, 7)));

  // ack(1, 8) correlates with frame 1 but names message 8, so it settles nothing.
  ChatHandleResult wrong = handler_.handle_frame(kLedgerPeer, ack(1, 8));
  EXPECT_EQ(wrong.status, ChatHandleStatus::message_mismatch);
  EXPECT_EQ(handler_.pending_count(), 1u);

  ChatHandleResult from_other = handler_.handle_frame(kOtherPeer, ack(1, 7));
  EXPECT_EQ(from_other.status, ChatHandleStatus::unparsed);  // sender member names kPeer
  EXPECT_EQ(from_other.parse_error, ParseError::unexpected_sender);

  // The matching acknowledgement settles message 7 and gets no reply of its own.
  ChatHandleResult right = handler_.handle_frame(kLedgerPeer, ack(1, 7));
  EXPECT_EQ(right.status, ChatHandleStatus::handled);
  EXPECT_EQ(right.acknowledged, numbered(0x3e55, 7));
  EXPECT_FALSE(right.reply);
  EXPECT_EQ(handler_.pending_count(), 0u);

  // A repeated acknowledgement is still handled, but the second time it settles nothing.
  ChatHandleResult again = handler_.handle_frame(kLedgerPeer, ack(1, 7));
  EXPECT_EQ(again.status, ChatHandleStatus::handled);
  EXPECT_FALSE(again.acknowledged);
}

// Both deliveries of the same chat are answered. Each reply takes a new id from the id maker, so
// the two replies differ, yet both correlate with the chat's frame id and message id. Parsing them
// with kLedgerLocal as the expected sender shows they are sent as the local id.
TEST_F(ChatLedgerTest, AnswersEveryChatAndReportsRepeatsAsDuplicates) {
  const Frame chat = incoming(1, 5);
  ChatHandleResult first = handler_.handle_frame(kLedgerPeer, chat);
  ChatHandleResult second = handler_.handle_frame(kLedgerPeer, chat);
  ASSERT_EQ(first.status, ChatHandleStatus::handled);
  ASSERT_EQ(second.status, ChatHandleStatus::handled);
  EXPECT_FALSE(first.duplicate);
  ASSERT_TRUE(first.incoming);
  EXPECT_EQ(first.incoming->text, "hi");
  EXPECT_TRUE(second.duplicate);
  EXPECT_FALSE(second.incoming);

  ASSERT_TRUE(first.reply && second.reply);
  const auto first_ack = parse_chat_ack(*first.reply, kLedgerLocal);
  const auto second_ack = parse_chat_ack(*second.reply, kLedgerLocal);
  ASSERT_TRUE(first_ack && second_ack);
  EXPECT_NE(first_ack->id, second_ack->id);
  EXPECT_EQ(first_ack->correlation_id, numbered(0xf1, 1));
  EXPECT_EQ(second_ack->correlation_id, numbered(0xf1, 1));
  EXPECT_EQ(first_ack->message_id, numbered(0x3e56, 5));

  // The same message id from another peer is another message.
  EXPECT_FALSE(handler_.handle_frame(kOtherPeer, incoming(1, 5, kOtherPeer)).duplicate);
}

// Trace with capacity 3: messages 1, 2 and 3 fill the window. Message 1 again, under frame 9, is a
// duplicate and becomes the newest, so message 4 pushes out 2. Afterwards 1 is still recognised
// and 2 counts as new. Repeats are matched by message id, not by frame id.
TEST_F(ChatLedgerTest, TheDuplicateWindowIsBoundedAndRefreshedBySightings) {
  // Capacity 3 in this fixture.
  for (uint64_t m : {1, 2, 3})
    EXPECT_FALSE(handler_.handle_frame(kLedgerPeer, incoming(m, m)).duplicate);
  EXPECT_TRUE(handler_.handle_frame(kLedgerPeer, incoming(9, 1)).duplicate);   // 1 is now newest
  EXPECT_FALSE(handler_.handle_frame(kLedgerPeer, incoming(4, 4)).duplicate);  // drops 2
  EXPECT_EQ(handler_.deduplication_size(), 3u);
  EXPECT_TRUE(handler_.handle_frame(kLedgerPeer, incoming(9, 1)).duplicate);
  EXPECT_FALSE(handler_.handle_frame(kLedgerPeer, incoming(2, 2)).duplicate);
}

// Chats whose sender is not the delivering peer fail parsing with unexpected_sender: a nil peer,
// the local id, and another peer. A PING is not_chat with parse error 0, and a CHAT with only a
// type member is missing_member. None of them gets a reply or enters the duplicate window.
TEST_F(ChatLedgerTest, RefusesFramesFromTheWrongPeerOrOfAnotherKind) {
  const struct {
    Uuid peer;
    Frame frame;
    int32_t status;
    int32_t parse_error;
  } cases[] = {
      {Uuid(), incoming(1, 1), ChatHandleStatus::unparsed, ParseError::unexpected_sender},
      {kLedgerLocal, incoming(1, 1, kLedgerLocal), ChatHandleStatus::unparsed,
       ParseError::unexpected_sender},
      {kOtherPeer, incoming(1, 1), ChatHandleStatus::unparsed, ParseError::unexpected_sender},
      {kLedgerPeer, Frame{FrameKind::ping, R"({"type":"PING"})", {}}, ChatHandleStatus::not_chat,
       0},
      {kLedgerPeer, Frame{FrameKind::chat, R"({"type":"CHAT"})", {}}, ChatHandleStatus::unparsed,
       ParseError::missing_member},
  };
  for (const auto& c : cases) {
    const ChatHandleResult result = handler_.handle_frame(c.peer, c.frame);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.parse_error, c.parse_error);
    EXPECT_FALSE(result.reply);
  }
  EXPECT_EQ(handler_.deduplication_size(), 0u);
}

TEST_F(ChatLedgerTest, ExpiresAtTheDeadlineOnTheOwnersClock) {
  // Timeout 0 and window capacity 0. Nothing has expired at the start time, and the entry expires
  // once the clock reaches start + 1 ms, reporting its peer and message id.
  ChatHandler quick{kLedgerLocal, [] { return numbered(0xacc, 1); }, [this] { return now_; }, 0, 0};
  ASSERT_TRUE(quick.begin_outgoing(kLedgerPeer, outgoing(1, 1)));  // timeout 0 became 1 ms
  EXPECT_TRUE(quick.expire().empty());
  now_ += 1ms;
  const auto expired = quick.expire();
  ASSERT_EQ(expired.size(), 1u);
  EXPECT_EQ(expired[0].peer, kLedgerPeer);
  EXPECT_EQ(expired[0].message_id, numbered(0x3e55, 1));
  EXPECT_EQ(quick.pending_count(), 0u);
}

// cancel_peer returns kLedgerPeer's two pending chats, keeps kOtherPeer's, and leaves the seen
// incoming message in the duplicate window. A message already cancelled cannot be cancelled again.
TEST_F(ChatLedgerTest, CancellingAPeerLeavesOthersAndTheDuplicateWindowAlone) {
  ASSERT_TRUE(handler_.begin_outgoing(kLedgerPeer, outgoing(1, 1)));
  ASSERT_TRUE(handler_.begin_outgoing(kLedgerPeer, outgoing(2, 2)));
  ASSERT_TRUE(handler_.begin_outgoing(kOtherPeer, outgoing(3, 3)));
  handler_.handle_frame(kLedgerPeer, incoming(1, 1));
  EXPECT_EQ(handler_.cancel_peer(kLedgerPeer).size(), 2u);
  EXPECT_EQ(handler_.pending_count(), 1u);
  EXPECT_EQ(handler_.deduplication_size(), 1u);
  EXPECT_FALSE(handler_.cancel_outgoing(kLedgerPeer, numbered(0x3e55, 1)));
}

// With an empty id maker and clock the chat still parses, but no acknowledgement can be built, so
// the status is reply_unbuilt and no reply is set.
TEST(ChatLedger, WithoutAnIdMakerTheChatIsTakenButNotAnswered) {
  ChatHandler handler{kLedgerLocal, {}, {}, 1000, 10};
  const Frame chat = *serialize_chat(
      {2, 0, numbered(0xf1, 1), kLedgerPeer, numbered(0x3e56, 1), UtcMicroseconds{0us}, "hi"});
  const ChatHandleResult result = handler.handle_frame(kLedgerPeer, chat);
  EXPECT_EQ(result.status, ChatHandleStatus::reply_unbuilt);
  EXPECT_FALSE(result.reply);
}

// The key is the first id's string, a slash, then the second id's string.
TEST(ChatLedger, KeysArePeerSlashIdentifierInLowerCase) {
  EXPECT_EQ(ChatHandler::peer_frame_key(kLedgerPeer, kLedgerLocal),
            kLedgerPeer.to_string() + "/" + kLedgerLocal.to_string());
}

}  // namespace
