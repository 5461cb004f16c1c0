/*
 * Tests the conversion between framed bytes and VEFrame. That covers decoding a stream with
 * VEFrameDecoder, reporting each frame's kind name, copying the header and payload out, and
 * encoding them back. Wire bytes are built by hand, so frames the encoder itself would refuse can
 * still be fed to the decoder.
 */
#include "native/protocol/ve_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace velmorine;
using protocol::Frame;
using protocol::FrameKind;
using Bytes = std::vector<uint8_t>;

// Written by hand so that headers the encoder would refuse can be sent too.
Bytes handmade_wire(const std::string& header, const Bytes& payload = {}) {
  // The layout is a 4-byte big-endian header length, a 4-byte big-endian payload length, then the
  // header bytes and the payload bytes. A 15-byte header with no payload gets the prefix 00 00 00
  // 0F 00 00 00 00.
  Bytes out;
  for (size_t value : {header.size(), payload.size()}) {
    for (int shift = 24; shift >= 0; shift -= 8)
      out.push_back(static_cast<uint8_t>(value >> shift));
  }
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

TEST(VEFrame, ReportsKindNamesWithErrorAndUnknownAsOther) {
  // kind() names five types directly and reports both ERROR and NOTIFY_ROUTE as OTHER.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"HELLO", "HELLO"}, {"CHAT", "CHAT"},   {"CANCEL", "CANCEL"},      {"PING", "PING"},
      {"PONG", "PONG"},   {"ERROR", "OTHER"}, {"NOTIFY_ROUTE", "OTHER"},
  };
  for (const auto& [type, kind] : cases) {
    // Each case gets a fresh decoder, so a failure on one type cannot affect the next.
    VEFrameDecoder decoder;
    const auto frames = decoder.feed(handmade_wire(R"({"type":")" + type + "\"}"));
    ASSERT_TRUE(frames && frames->size() == 1) << type;
    EXPECT_EQ((*frames)[0].kind(), kind) << type;
  }
}

TEST(VEFrame, CopiesHeaderAndPayloadAndReencodes) {
  const std::string header = R"({"type":"CHAT"})";
  const VEFrame frame(Frame{FrameKind::chat, header, {4, 5}});
  EXPECT_EQ(frame.header(), Bytes(header.begin(), header.end()));
  EXPECT_EQ(frame.payload(), (Bytes{4, 5}));
  EXPECT_EQ(frame.encoded(), handmade_wire(header, {4, 5}));
  // A header with no type cannot be encoded, so encoded() comes back empty.
  EXPECT_FALSE(VEFrame(Frame{FrameKind::chat, "{}", {}}).encoded());
}

TEST(VEFrameDecoder, RefusesOversizedChunksWithoutTouchingTheDecoder) {
  VEFrameDecoder decoder;
  // A single feed of 65537 bytes is refused with protocol code -1 and an empty description. The
  // next feed still decodes normally, so the refusal left no state behind.
  const auto refused = decoder.feed(Bytes(65537, 0));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (VEError{"org.velmorine.Velmorine.protocol", -1, ""}));
  const auto frames = decoder.feed(handmade_wire(R"({"type":"PING"})"));
  ASSERT_TRUE(frames);
  EXPECT_EQ(frames->size(), 1u);
  EXPECT_TRUE(decoder.finish());
}

TEST(VEFrameDecoder, DecoderFailuresBecomeProtocolErrors) {
  VEFrameDecoder decoder;
  Bytes chunk = handmade_wire(R"({"type":"PING"})");
  // A header that repeats its "type" key fails decoding with code 4.
  const Bytes bad = handmade_wire(R"({"type":"PING","type":"PONG"})");
  chunk.insert(chunk.end(), bad.begin(), bad.end());
  const auto result = decoder.feed(chunk);
  ASSERT_FALSE(result);  // the good frame before the failure is dropped
  EXPECT_EQ(result.error().domain, "org.velmorine.Velmorine.protocol");
  EXPECT_EQ(result.error().code, 4);
  EXPECT_TRUE(result.error().description.empty());
  // The failure stays latched, and finish reports the same code afterwards.
  EXPECT_EQ(decoder.finish().error().code, 4);

  VEFrameDecoder truncated;
  // Seven bytes are fewer than the 8-byte length prefix. Feeding them succeeds, but finishing
  // inside the frame reports code 5.
  ASSERT_TRUE(truncated.feed(Bytes(7, 0)));
  EXPECT_EQ(truncated.finish().error().code, 5);
}

}  // namespace
