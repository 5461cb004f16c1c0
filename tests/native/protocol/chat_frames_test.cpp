/*
 * Tests the CHAT and CHAT_ACK frame codec. serialize_chat and serialize_chat_ack build a Frame of
 * the matching kind with a compact JSON header and an empty payload. parse_chat and parse_chat_ack
 * read such a frame back and check it against the sender the caller expects. Headers are built
 * from fixed member fragments, so each case can drop, reorder, repeat or change one member while
 * the rest stays valid, and each case names the single ParseError code it expects.
 */
#include "native/protocol/chat_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace velmorine::protocol;
using std::chrono::microseconds;
using velmorine::core::Uuid;

// kOtherSender differs from kChatSender only in its first group, so the sender checks must compare
// the whole id.
const Uuid kChatSender = *Uuid::parse("11111111-2222-4333-8444-555555555555");
const Uuid kOtherSender = *Uuid::parse("99999999-2222-4333-8444-555555555555");
const Uuid kChatFrameId = *Uuid::parse("aaaaaaaa-0000-4000-8000-000000000001");
const Uuid kMessageId = *Uuid::parse("bbbbbbbb-0000-4000-8000-000000000002");
// The serializer writes this time in whole milliseconds, as kStamp shows, so its last 123
// microseconds are lost on a round trip.
const UtcMicroseconds kNow{microseconds{1709251199999123}};

// A valid header with major 2, minor 0 and the fixed ids and time. Only the text is a parameter,
// and tests overwrite single fields to spoil it.
ChatHeader chat_header(std::string text = "hello") {
  return ChatHeader{2, 0, kChatFrameId, kChatSender, kMessageId, kNow, std::move(text)};
}

// A CHAT header with the members given, in the given order.
std::string chat_json(const std::string& members) { return "{" + members + "}"; }

// Every member of a CHAT header except timestamp and text, each followed by a comma so kStamp and
// a text member can be appended directly. Its ids match kChatFrameId, kChatSender and kMessageId.
const std::string kCommon =
    R"("major":2,"minor":0,"type":"CHAT","id":"aaaaaaaa-0000-4000-8000-000000000001",)"
    R"("sender":"11111111-2222-4333-8444-555555555555",)"
    R"("message_id":"bbbbbbbb-0000-4000-8000-000000000002",)";
// Replaces the first occurrence of `from` in `text`. `from` must occur: find would otherwise
// return npos, and std::string::replace throws out_of_range for that position.
std::string chat_with(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

// The timestamp member as the serializer writes kNow, ending in a comma like kCommon.
const std::string kStamp = R"("timestamp":"2024-02-29T23:59:59.999Z",)";

// The expected header is kCommon, then kStamp, then text, in that order and with no spaces. The
// quote and newline in the text come out as the JSON escapes \" and \n.
TEST(SerializeChat, WritesMembersInOrderWithoutWhitespace) {
  const auto frame = serialize_chat(chat_header("say \"hi\"\n"));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->type, FrameKind::chat);
  EXPECT_TRUE(frame->payload.empty());
  EXPECT_EQ(frame->header_utf8, chat_json(kCommon + kStamp + R"("text":"say \"hi\"\n")"));
  EXPECT_TRUE(frame_type_of_header(frame->header_utf8).found);
}

// Six single-field spoils of a valid header: major 1, a nil frame id, a nil sender, a nil message
// id, whitespace-only text, and a timestamp of INT64_MAX microseconds. Each must be refused, and
// the streamed index names the case that fails.
TEST(SerializeChat, RefusesWhatCannotBeSent) {
  std::vector<ChatHeader> cases(6, chat_header());
  cases[0].major = 1;
  cases[1].id = Uuid();
  cases[2].sender = Uuid();
  cases[3].message_id = Uuid();
  cases[4].text = "   ";
  cases[5].timestamp = UtcMicroseconds{microseconds{INT64_MAX}};
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_FALSE(serialize_chat(cases[i])) << i;
  // The text limit is 32768 bytes: 32769 bytes are refused and exactly 32768 are accepted. Invalid
  // UTF-8 is refused even though it is short.
  EXPECT_FALSE(serialize_chat(chat_header(std::string(32769, 'a'))));
  EXPECT_FALSE(serialize_chat(chat_header("\xC3")));
  EXPECT_TRUE(serialize_chat(chat_header(std::string(32768, 'a'))));
}

TEST(ParseChat, RoundTripsWithTheTimestampInWholeMilliseconds) {
  // Multi-byte UTF-8, quotes that need escaping and a raw control byte must all come back byte for
  // byte.
  const std::string text = "caf\xC3\xA9 \xF0\x9F\x98\x80 \"quoted\" \x01";
  const auto frame = serialize_chat(chat_header(text));
  ASSERT_TRUE(frame);
  const auto message = parse_chat(*frame, kChatSender);
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(message->id, kChatFrameId);
  EXPECT_EQ(message->sender, kChatSender);
  EXPECT_EQ(message->message_id, kMessageId);
  // The parsed time is in whole milliseconds, so kNow's trailing 123 microseconds come back as
  // 000.
  EXPECT_EQ(message->timestamp.time_since_epoch().count(), 1709251199999000);
  EXPECT_EQ(message->text, text);
}

struct ChatParseCase {
  std::string name;
  std::string header;
  int32_t error;
};

// Accepted variants are members in another order, an unknown nested member, minor 7 (while 65536
// is invalid_value) and escaped characters. "no text" drops kStamp's trailing comma so the JSON
// stays valid, and "no message id" spells out kCommon without that member. "upper-case id" shows
// that a correlation_id inside a CHAT header is still checked. "bad timestamp" is 29 February of a
// non-leap year. An escaped NUL is accepted because it is not whitespace, while all-space or empty
// text is invalid_text.
TEST(ParseChat, ReportsTheFirstFailureByItsCode) {
  const std::string text = R"("text":"hi")";
  const std::vector<ChatParseCase> cases = {
      {"accepted", chat_json(kCommon + kStamp + text), ParseError::none},
      {"other order", chat_json(text + "," + kStamp + kCommon + R"("extra":{"a":[1]})"),
       ParseError::none},
      {"minor 7", chat_json(chat_with(kCommon, R"("minor":0)", R"("minor":7)") + kStamp + text),
       ParseError::none},
      {"escaped e acute", chat_json(kCommon + kStamp + R"("text":"\u00e9")"), ParseError::none},
      {"control byte", chat_json(kCommon + kStamp + R"("text":"\u0001")"), ParseError::none},
      {"empty header", "", ParseError::malformed},
      {"byte order mark", "\xEF\xBB\xBF" + chat_json(kCommon + kStamp + text),
       ParseError::malformed},
      {"leading blank", " " + chat_json(kCommon + kStamp + text), ParseError::malformed},
      {"key without value", chat_json(kCommon + kStamp + text + R"(,"x")"), ParseError::malformed},
      {"repeated key", chat_json(kCommon + kStamp + text + "," + text), ParseError::duplicate_key},
      {"no members", "{}", ParseError::missing_member},
      {"no timestamp", chat_json(kCommon + text), ParseError::missing_member},
      {"no text", chat_json(kCommon + kStamp.substr(0, kStamp.size() - 1)),
       ParseError::missing_member},
      {"no message id",
       chat_json(R"("major":2,"minor":0,"type":"CHAT","id":"aaaaaaaa-0000-4000-8000-000000000001",)"
                 R"("sender":"11111111-2222-4333-8444-555555555555",)" +
                 kStamp + text),
       ParseError::missing_member},
      {"type is another name",
       chat_json(chat_with(kCommon, R"("CHAT")", R"("CHAT_ACK")") + kStamp + text),
       ParseError::invalid_value},
      {"major as string",
       chat_json(chat_with(kCommon, R"("major":2)", R"("major":"2")") + kStamp + text),
       ParseError::invalid_value},
      {"minor 65536",
       chat_json(chat_with(kCommon, R"("minor":0)", R"("minor":65536)") + kStamp + text),
       ParseError::invalid_value},
      {"upper-case id",
       chat_json(kCommon + kStamp + text +
                 R"(,"correlation_id":"AAAAAAAA-0000-4000-8000-000000000001")"),
       ParseError::invalid_value},
      {"text as number", chat_json(kCommon + kStamp + R"("text":5)"), ParseError::invalid_value},
      {"lone surrogate", chat_json(kCommon + kStamp + R"("text":"\udc00")"),
       ParseError::invalid_text_encoding},
      {"invalid UTF-8", chat_json(kCommon + kStamp + "\"text\":\"\xC3\""),
       ParseError::invalid_text_encoding},
      {"bad timestamp", chat_json(kCommon + R"("timestamp":"2023-02-29T23:59:59.999Z",)" + text),
       ParseError::invalid_timestamp},
      {"spaces", chat_json(kCommon + kStamp + R"("text":"   ")"), ParseError::invalid_text},
      {"empty text", chat_json(kCommon + kStamp + R"("text":"")"), ParseError::invalid_text},
      {"escaped NUL decodes to non-whitespace", chat_json(kCommon + kStamp + R"("text":"\u0000")"),
       ParseError::none},
      {"major 1", chat_json(chat_with(kCommon, R"("major":2)", R"("major":1)") + kStamp + text),
       ParseError::unsupported_major},
      {"another sender",
       chat_json(R"("sender":"99999999-2222-4333-8444-555555555555",)" + kStamp + text + "," +
                 R"("major":2,"minor":0,"type":"CHAT","id":"aaaaaaaa-0000-4000-8000-000000000001",)"
                 R"("message_id":"bbbbbbbb-0000-4000-8000-000000000002")"),
       ParseError::unexpected_sender},
  };
  // Each header goes into a chat-kind Frame with an empty payload. A success is mapped to
  // ParseError::none, so one comparison covers both outcomes.
  for (const ChatParseCase& c : cases) {
    const auto result = parse_chat(Frame{FrameKind::chat, c.header, {}}, kChatSender);
    EXPECT_EQ(result ? ParseError::none : result.error(), c.error) << c.name;
  }
}

TEST(ParseChat, LimitsTheTextAfterUnescaping) {
  // 32768 bytes once unescaped, though the escaped text is longer.
  const std::string full = std::string(32766, 'a') + R"(\u00e9)";
  // over decodes to 32767 + 2 = 32769 bytes, because é is two UTF-8 bytes. Its escaped form is
  // 32773 characters, so the limit applies to the decoded size.
  const std::string over = std::string(32767, 'a') + R"(\u00e9)";
  const auto parse = [](const std::string& raw) {
    return parse_chat(
        Frame{FrameKind::chat, chat_json(kCommon + kStamp + "\"text\":\"" + raw + "\""), {}},
        kChatSender);
  };
  EXPECT_TRUE(parse(full));
  EXPECT_EQ(parse(over).error(), ParseError::text_too_long);
}

// The frame kind, the header's type member and the expected sender must all agree, and the payload
// must be empty. A CHAT header in a chat_ack frame fails with invalid_value, and so does a
// CHAT_ACK header in a chat frame.
TEST(ParseChat, ChecksKindPayloadAndSender) {
  const Frame chat = *serialize_chat(chat_header());
  EXPECT_EQ(parse_chat(chat, kOtherSender).error(), ParseError::unexpected_sender);
  Frame wrong_kind = chat;
  wrong_kind.type = FrameKind::chat_ack;
  EXPECT_EQ(parse_chat(wrong_kind, kChatSender).error(), ParseError::invalid_value);
  Frame with_payload = chat;
  with_payload.payload = {1};
  EXPECT_EQ(parse_chat(with_payload, kChatSender).error(), ParseError::payload_not_empty);

  // This acknowledgement's own id and its correlation_id are both kChatFrameId. Only its kind and
  // type differ from what parse_chat wants.
  const Frame ack =
      *serialize_chat_ack({2, 0, kChatFrameId, kChatSender, kChatFrameId, kMessageId});
  EXPECT_EQ(parse_chat(ack, kChatSender).error(), ParseError::invalid_value);
  Frame ack_as_chat = ack;  // a kind-1 frame whose header names CHAT_ACK
  ack_as_chat.type = FrameKind::chat;
  EXPECT_EQ(parse_chat(ack_as_chat, kChatSender).error(), ParseError::invalid_value);
}

TEST(ChatAck, RoundTripsAndNeedsItsCorrelation) {
  const Uuid ack_id = *Uuid::parse("cccccccc-0000-4000-8000-000000000003");
  const auto frame = serialize_chat_ack({2, 0, ack_id, kChatSender, kChatFrameId, kMessageId});
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->type, FrameKind::chat_ack);
  // The writer uses the fixed member order major, minor, type, id, sender, correlation_id,
  // message_id, with no spaces.
  EXPECT_EQ(frame->header_utf8,
            R"({"major":2,"minor":0,"type":"CHAT_ACK","id":"cccccccc-0000-4000-8000-000000000003",)"
            R"("sender":"11111111-2222-4333-8444-555555555555",)"
            R"("correlation_id":"aaaaaaaa-0000-4000-8000-000000000001",)"
            R"("message_id":"bbbbbbbb-0000-4000-8000-000000000002"})");
  const auto ack = parse_chat_ack(*frame, kChatSender);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->id, ack_id);
  EXPECT_EQ(ack->correlation_id, kChatFrameId);
  EXPECT_EQ(ack->message_id, kMessageId);

  std::string without = frame->header_utf8;
  // Erases 56 characters: the quoted key (16), the colon (1), the quoted UUID (38) and the
  // trailing comma (1). What remains is valid JSON without correlation_id.
  without.erase(without.find(R"("correlation_id")"), 56);
  EXPECT_EQ(parse_chat_ack(Frame{FrameKind::chat_ack, without, {}}, kChatSender).error(),
            ParseError::missing_member);
  // Every recognised member is read, whatever the frame: a bad text fails an acknowledgement.
  std::string bad_text = frame->header_utf8;
  // The member is inserted before the closing brace, so the header stays one valid object.
  bad_text.insert(bad_text.size() - 1, R"(,"text":"\udc00")");
  EXPECT_EQ(parse_chat_ack(Frame{FrameKind::chat_ack, bad_text, {}}, kChatSender).error(),
            ParseError::invalid_text_encoding);

  // The writer refuses an acknowledgement with major 1, or with a nil id, correlation_id or
  // message_id.
  for (ChatAckHeader header : {ChatAckHeader{1, 0, ack_id, kChatSender, kChatFrameId, kMessageId},
                               ChatAckHeader{2, 0, Uuid(), kChatSender, kChatFrameId, kMessageId},
                               ChatAckHeader{2, 0, ack_id, kChatSender, Uuid(), kMessageId},
                               ChatAckHeader{2, 0, ack_id, kChatSender, kChatFrameId, Uuid()}}) {
    EXPECT_FALSE(serialize_chat_ack(header));
  }
}

}  // namespace
