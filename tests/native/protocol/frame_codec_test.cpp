/*
 * Tests the frame codec, whose wire form the helpers below build by hand: a 4-byte big-endian
 * header length, a 4-byte big-endian payload length, the header's UTF-8 text, then the payload.
 * frame_type_of_header only finds a kind in a single strict JSON object with an exact "type"
 * string. encode_frame refuses headers that fail that check and lengths past 65536 header bytes or
 * 1048576 payload bytes. FrameDecoder is fed chunks in any split and returns whole frames while
 * keeping partial bytes. Once it hits an error, later feeds and finish() report that error until
 * reset() is called.
 */
#include "native/protocol/frame_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace velmorine::protocol;
using Bytes = std::vector<uint8_t>;

// Writes each length most significant byte first, so 300 becomes 00 00 01 2C; shifts run 24, 16,
// 8, 0 for each of the two values in turn.
Bytes prefix(uint32_t header_length, uint32_t payload_length) {
  Bytes out;
  for (uint32_t value : {header_length, payload_length}) {
    for (int shift = 24; shift >= 0; shift -= 8)
      out.push_back(static_cast<uint8_t>(value >> shift));
  }
  return out;
}

// The prefix lengths come from the actual sizes, so the result is always a well-formed frame;
// tests that need lying prefixes call prefix() directly.
Bytes codec_wire(const std::string& header, const Bytes& payload = {}) {
  Bytes out = prefix(static_cast<uint32_t>(header.size()), static_cast<uint32_t>(payload.size()));
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A header of exactly `length` bytes: {"type":"PING","p":"xxx..."}.
std::string header_of_length(size_t length) {
  // The fixed head is 20 bytes and the closing "\"}" is 2, so header_of_length(25) pads with 3 'x'
  // bytes.
  const std::string head = R"({"type":"PING","p":")";
  return head + std::string(length - head.size() - 2, 'x') + "\"}";
}

const std::string kChat = R"({"major":2,"type":"CHAT"})";
const std::string kPing = R"({"major":2,"type":"PING","ping_id":1})";

// Kinds match only the exact upper-case name; unknown or lower-case names still count as found but
// map to other, and a "type" inside a nested object is ignored in favour of the top-level one.
TEST(FrameHeaderCheck, FindsTheKindByExactName) {
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {R"({"type":"HELLO"})", FrameKind::hello},
      {R"({"type":"CHAT_ACK"})", FrameKind::chat_ack},
      {R"({"type":"TRANSFER_COMPLETE"})", FrameKind::transfer_complete},
      {R"({"type":"ERROR"})", FrameKind::error},
      {R"({"type":"PING"})", FrameKind::ping},
      {R"({"type":"PONG"})", FrameKind::pong},
      {R"({"type":"NOTIFY_ROUTE","grant":null})", FrameKind::other},
      {R"({"type":"ping"})", FrameKind::other},
      {R"({"a":{"type":"CHAT"},"type":"HELLO"})", FrameKind::hello},
      {R"({"type":""})", FrameKind::other},
  };
  for (const auto& [header, kind] : cases) {
    const FrameHeaderCheck check = frame_type_of_header(header);
    EXPECT_TRUE(check.found) << header;
    EXPECT_EQ(check.kind, kind) << header;
  }
}

// Each extra depth adds one array bracket, so nested_header(4) gives {"type":"X","a":[[1]]}; 32 is
// the deepest form the header check accepts and 33 is refused.
std::string nested_header(int depth) {
  // depth ancestors for the innermost value: {"type":"X","a":[[[...1...]]]}
  std::string open, close;
  for (int i = 0; i < depth - 2; ++i) {
    open += '[';
    close += ']';
  }
  return R"({"type":"X","a":)" + open + "1" + close + "}";
}

// The refused forms cover surrounding whitespace, a missing or non-string type, escapes in a key
// or the type, repeated keys at any level, a dangling key, an array value or array top level, a
// truncated UTF-8 sequence (0xC3 with no continuation byte), a trailing NUL and nesting one level
// too deep.
TEST(FrameHeaderCheck, RefusesAnythingButOneStrictObjectWithAType) {
  for (const std::string& header : {
           std::string(),
           std::string(R"( {"type":"CHAT"})"),
           std::string(R"({"type":"CHAT"} )"),
           std::string("{}"),
           std::string(R"({"kind":"CHAT"})"),
           std::string(R"({"type":1})"),
           std::string(R"({"type":"\u0043HAT"})"),
           std::string(R"({"type":"CH\"AT"})"),
           std::string(R"({"ty\u0070e":"CHAT"})"),
           std::string(R"({"type":"CHAT","type":"CHAT"})"),
           std::string(R"({"type":"CHAT","o":{"a":1,"a":2}})"),
           std::string(R"({"type":"CHAT","x"})"),
           std::string(R"({"type":["CHAT"]})"),
           std::string("{\"type\":\"CH\xC3\"}"),
           std::string(R"([{"type":"CHAT"}])"),
           std::string(R"({"type":"CHAT"})") + '\0',
           nested_header(33),
       }) {
    EXPECT_FALSE(frame_type_of_header(header).found) << header;
  }
  EXPECT_TRUE(frame_type_of_header(nested_header(32)).found);
  // Repeated keys in different objects are fine.
  EXPECT_TRUE(frame_type_of_header(R"({"type":"CHAT","a":{"x":1},"b":{"x":1}})").found);
}

TEST(EncodeFrame, WritesPrefixHeaderAndPayload) {
  const Frame frame{FrameKind::chat, kChat, {1, 2, 3}};
  EXPECT_EQ(encode_frame(frame), codec_wire(kChat, {1, 2, 3}));
}

// Both limits are inclusive: a header of exactly 65536 bytes and a payload of exactly 1048576
// bytes are accepted, one byte more is refused.
TEST(EncodeFrame, RefusesOutOfRangeLengthsAndNonFrameHeaders) {
  EXPECT_FALSE(encode_frame(Frame{FrameKind::chat, "", {}}));
  EXPECT_FALSE(encode_frame(Frame{FrameKind::chat, R"({"kind":"CHAT"})", {}}));
  EXPECT_TRUE(encode_frame(Frame{FrameKind::ping, header_of_length(65536), {}}));
  EXPECT_FALSE(encode_frame(Frame{FrameKind::ping, header_of_length(65537), {}}));
  EXPECT_TRUE(encode_frame(Frame{FrameKind::ping, kPing, Bytes(1048576)}));
  EXPECT_FALSE(encode_frame(Frame{FrameKind::ping, kPing, Bytes(1048577)}));
}

// The Frame's kind field says chat but the header says PING; the decoded frame reports ping, so
// the bytes written depend only on the header text.
TEST(EncodeFrame, TheWireKindComesFromTheHeaderNotTheField) {
  const auto bytes = encode_frame(Frame{FrameKind::chat, kPing, {}});
  ASSERT_TRUE(bytes);
  FrameDecoder decoder;
  const DecodeResult result = decoder.feed(*bytes);
  ASSERT_EQ(result.frames.size(), 1u);
  EXPECT_EQ(result.frames[0].type, FrameKind::ping);
}

// Three frames of 36, 45 and 320 bytes (401 in all); the last has type "X" and so decodes as
// other.
const Bytes kStream = concat({codec_wire(kChat, {9, 8, 7}), codec_wire(kPing),
                              codec_wire(R"({"type":"X"})", Bytes(300, 5))});

void expect_stream_frames(const std::vector<Frame>& frames) {
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].type, FrameKind::chat);
  EXPECT_EQ(frames[0].header_utf8, kChat);
  EXPECT_EQ(frames[0].payload, (Bytes{9, 8, 7}));
  EXPECT_EQ(frames[1].type, FrameKind::ping);
  EXPECT_TRUE(frames[1].payload.empty());
  EXPECT_EQ(frames[2].type, FrameKind::other);
  EXPECT_EQ(frames[2].payload, Bytes(300, 5));
}

class FrameDecoderSplits : public ::testing::TestWithParam<size_t> {};

// Sizes 1, 3, 7, 8 and 9 split the stream inside and just around the 8-byte prefix, and 10000
// exceeds the whole 401-byte stream so it arrives in one feed; every split must give the same
// three frames and no error.
TEST_P(FrameDecoderSplits, AnyChunkingYieldsTheSameFrames) {
  FrameDecoder decoder;
  std::vector<Frame> frames;
  const size_t step = GetParam();
  for (size_t pos = 0; pos < kStream.size(); pos += step) {
    // The final chunk is shorter whenever the step does not divide 401.
    const size_t take = std::min(step, kStream.size() - pos);
    DecodeResult result = decoder.feed(std::span(kStream).subspan(pos, take));
    ASSERT_EQ(result.error, DecodeError::none);
    for (Frame& frame : result.frames) frames.push_back(std::move(frame));
  }
  expect_stream_frames(frames);
  EXPECT_EQ(decoder.finish(), DecodeError::none);
}

INSTANTIATE_TEST_SUITE_P(ChunkSizes, FrameDecoderSplits,
                         ::testing::Values(1, 3, 7, 8, 9, 64, 10000));

// The chunk ends 20 bytes into the third frame: its 8-byte prefix plus 12 of its header bytes.
// Calling finish() there turns the partial frame into a truncated error, so the rest of the frame
// is refused instead of completing it.
TEST(FrameDecoder, ReturnsWholeFramesAndKeepsTheRest) {
  FrameDecoder decoder;
  const Bytes third = codec_wire(kChat, {1, 2, 3, 4});
  Bytes chunk = concat({codec_wire(kPing), codec_wire(kChat)});
  chunk.insert(chunk.end(), third.begin(), third.begin() + 20);
  DecodeResult first = decoder.feed(chunk);
  EXPECT_EQ(first.error, DecodeError::none);
  EXPECT_EQ(first.frames.size(), 2u);
  EXPECT_EQ(decoder.finish(), DecodeError::truncated);  // sticky from here
  DecodeResult second = decoder.feed(Bytes(third.begin() + 20, third.end()));
  EXPECT_EQ(second.error, DecodeError::truncated);
}

// Same split as above without finish(), showing the kept bytes are joined with the next feed into
// one frame.
TEST(FrameDecoder, CompletesTheRestOfASplitFrameLater) {
  FrameDecoder decoder;
  const Bytes third = codec_wire(kChat, {1, 2, 3, 4});
  Bytes chunk = concat({codec_wire(kPing), codec_wire(kChat)});
  chunk.insert(chunk.end(), third.begin(), third.begin() + 20);
  EXPECT_EQ(decoder.feed(chunk).frames.size(), 2u);
  DecodeResult rest = decoder.feed(Bytes(third.begin() + 20, third.end()));
  ASSERT_EQ(rest.frames.size(), 1u);
  EXPECT_EQ(rest.frames[0].payload, (Bytes{1, 2, 3, 4}));
}

// Only the 8 prefix bytes are fed, so each error is raised before any header byte arrives. An
// empty header is reported ahead of an oversized payload, and an oversized header ahead of an
// oversized payload. Lengths exactly at both limits give no error and leave the decoder waiting.
TEST(FrameDecoder, ChecksLengthsFromThePrefixAlone) {
  struct Case {
    Bytes bytes;
    int32_t error;
  };
  const std::vector<Case> cases = {
      {prefix(0, 5), DecodeError::empty_header},
      {prefix(0, 2000000), DecodeError::empty_header},
      {prefix(65537, 0), DecodeError::header_too_long},
      {prefix(65537, 2000000), DecodeError::header_too_long},
      {prefix(20, 1048577), DecodeError::payload_too_long},
      {prefix(0xFFFFFFFF, 0xFFFFFFFF), DecodeError::header_too_long},
      {prefix(65536, 1048576), DecodeError::none},
  };
  for (const Case& c : cases) {
    FrameDecoder decoder;
    EXPECT_EQ(decoder.feed(c.bytes).error, c.error);
  }
}

TEST(FrameDecoder, AcceptsTheLargestHeaderAndPayload) {
  FrameDecoder decoder;
  const std::string header = header_of_length(65536);
  DecodeResult result = decoder.feed(codec_wire(header, Bytes(1048576, 0xab)));
  ASSERT_EQ(result.frames.size(), 1u);
  EXPECT_EQ(result.frames[0].header_utf8, header);
  EXPECT_EQ(result.frames[0].payload.size(), 1048576u);
}

// The decoder keeps the header check's buffers from frame to frame, growing and dropping them
// with the header size; no header may be judged by what an earlier one left behind.
TEST(FrameDecoder, ChecksEachHeaderOnItsOwnWhateverCameBefore) {
  // The headers alternate between large, small and deeply nested ones so the check's kept buffers
  // grow and shrink between frames; the nested header's type "X" maps to other.
  const std::string deep = nested_header(32);
  const std::vector<std::pair<std::string, int32_t>> headers = {
      {header_of_length(65536), FrameKind::ping},
      {kChat, FrameKind::chat},
      {deep, FrameKind::other},
      {kPing, FrameKind::ping},
      {header_of_length(5000), FrameKind::ping},
      {kChat, FrameKind::chat},
  };
  FrameDecoder decoder;
  for (const auto& [header, kind] : headers) {
    DecodeResult result = decoder.feed(codec_wire(header));
    ASSERT_EQ(result.frames.size(), 1u) << header.substr(0, 40);
    EXPECT_EQ(result.frames[0].type, kind);
  }
  // A repeated key after all the earlier headers must still be caught, showing no key set leaks
  // from the earlier frames.
  EXPECT_EQ(decoder.feed(codec_wire(R"({"major":2,"type":"CHAT","major":2})")).error,
            DecodeError::not_a_frame);
}

// The middle frame's header starts with a space, so decoding stops there. The first ping is
// returned and the third is not, even though it arrived in the same chunk.
TEST(FrameDecoder, ErrorsAreStickyAndFramesBeforeThemAreKept) {
  FrameDecoder decoder;
  DecodeResult result = decoder.feed(
      concat({codec_wire(kPing), codec_wire(R"( {"type":"CHAT"})"), codec_wire(kPing)}));
  EXPECT_EQ(result.error, DecodeError::not_a_frame);
  EXPECT_EQ(result.frames.size(), 1u);
  // While the error stands, new well-formed frames are dropped and the same error is returned;
  // reset() clears it.
  DecodeResult later = decoder.feed(codec_wire(kPing));
  EXPECT_EQ(later.error, DecodeError::not_a_frame);
  EXPECT_TRUE(later.frames.empty());
  EXPECT_EQ(decoder.finish(), DecodeError::not_a_frame);
  decoder.reset();
  EXPECT_EQ(decoder.feed(codec_wire(kPing)).frames.size(), 1u);
}

TEST(FrameDecoder, FinishReportsAStreamEndingInsideAFrame) {
  const Bytes ping = codec_wire(kPing);
  // Cuts 1 and 7 fall inside the prefix, 8 right after it, 12 inside the header and size-1 one
  // byte before the end; every one leaves a partial frame.
  for (size_t cut : {size_t{1}, size_t{7}, size_t{8}, size_t{12}, ping.size() - 1}) {
    FrameDecoder decoder;
    decoder.feed(std::span(ping).first(cut));
    EXPECT_EQ(decoder.finish(), DecodeError::truncated) << cut;
  }
  FrameDecoder decoder;
  // A decoder that saw nothing, or only whole frames, ends cleanly, and an empty feed is not an
  // error.
  EXPECT_EQ(decoder.finish(), DecodeError::none);
  decoder.feed(ping);
  EXPECT_EQ(decoder.finish(), DecodeError::none);
  EXPECT_EQ(decoder.feed({}).error, DecodeError::none);
}

// Dropping the 10 partial bytes lets finish() succeed and the next whole frame decode from a fresh
// prefix.
TEST(FrameDecoder, ResetCurrentDropsTheFrameInProgressButKeepsTheError) {
  FrameDecoder decoder;
  const Bytes ping = codec_wire(kPing);
  decoder.feed(std::span(ping).first(10));
  decoder.reset_current();
  EXPECT_EQ(decoder.finish(), DecodeError::none);
  EXPECT_EQ(decoder.feed(ping).frames.size(), 1u);

  // A zero header length is an error as soon as the prefix arrives, and reset_current() leaves
  // that error in place.
  decoder.feed(prefix(0, 0));
  decoder.reset_current();
  EXPECT_EQ(decoder.finish(), DecodeError::empty_header);
}

}  // namespace
