/*
 * Checks that readTransferHeader turns each transfer frame kind into its own TransferHeader
 * alternative. It keeps only frames from the expected sender and refuses any frame whose numeric
 * type disagrees with the kind its header names. Frames come from
 * VEProtocol::transferFrameWithKind, so each parse runs against the builder's own wire output.
 */
#include "Velmorine/transfer/transfer_frame_header.h"

#include <gtest/gtest.h>

#include "native/protocol/ve_protocol.h"

namespace velmorine::transfer {
namespace {

constexpr const char* kHeaderSender = "aaaaaaaa-1111-4111-8111-111111111111";
constexpr const char* kHeaderOther = "22222222-2222-4222-8222-222222222222";
// The lower-case form of the identifier that built() passes in upper case; the parsed header must
// give exactly this back.
constexpr const char* kHeaderTransfer = "bbbbbbbb-3333-4333-8333-333333333333";
// Sixty-four hex characters, used wherever a case needs a digest or token of the expected length.
const std::string kHeaderDigest(64, 'a');

// One row per kind: the builder's fields without transferID, and the alternative the parsed header
// must hold.
struct KindCase {
  const char* kind;
  nlohmann::json fields;
  std::size_t alternative;  // the index the header holds in TransferHeader
};

class EachTransferKind : public ::testing::TestWithParam<KindCase> {
 protected:
  VEFrame built() const {
    auto fields = GetParam().fields;
    fields["transferID"] = "BBBBBBBB-3333-4333-8333-333333333333";
    // Only FILE_CHUNK gets a payload, three bytes of value 7; every other kind is built with none.
    const std::vector<uint8_t> payload(GetParam().kind == std::string("FILE_CHUNK") ? 3 : 0, 7);
    // The result is dereferenced without a check, so each row's fields must give the builder what
    // it needs to build a frame.
    return *VEProtocol::transferFrameWithKind(GetParam().kind, kHeaderSender, fields, payload);
  }
};

TEST_P(EachTransferKind, ReadsAsItsOwnHeaderFromItsSenderOnly) {
  const VEFrame frame = built();
  const auto header = readTransferHeader(frame, network::DeviceID(kHeaderSender));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->index(), GetParam().alternative);
  // Lower case, whatever the case the sender's builder was given.
  EXPECT_EQ(wireTransferID(*header), kHeaderTransfer);
  // The sender's identifier is read in either case, as the peer's wire identifier may be.
  EXPECT_TRUE(readTransferHeader(frame, network::DeviceID("AAAAAAAA-1111-4111-8111-111111111111")));
  // A well-formed identifier that is not the sender's, and text that is no identifier at all, both
  // yield no header.
  EXPECT_FALSE(readTransferHeader(frame, network::DeviceID(kHeaderOther)));
  EXPECT_FALSE(readTransferHeader(frame, network::DeviceID("not an identifier")));
}

// FILE_BEGIN and FILE_END share alternative 6, so the index alone does not tell them apart here.
// Each instance is named after its kind.
INSTANTIATE_TEST_SUITE_P(
    Kinds, EachTransferKind,
    ::testing::Values(
        KindCase{"TRANSFER_OFFER",
                 {{"name", "a"}, {"entryCount", 1}, {"topLevelCount", 1}, {"totalBytes", 0}},
                 0},
        KindCase{"MANIFEST_ENTRY",
                 {{"index", 0},
                  {"path", "a"},
                  {"size", 0},
                  {"directory", true},
                  {"modifiedUTC", "2026-01-01T00:00:00.000Z"}},
                 1},
        KindCase{"MANIFEST_END", {{"entryCount", 1}, {"sha256", kHeaderDigest}}, 2},
        KindCase{"TRANSFER_RESPONSE",
                 {{"correlationID", kHeaderOther}, {"accept", true}, {"token", kHeaderDigest}},
                 3},
        KindCase{"CANCEL", {{"reason", "cancelled"}}, 4},
        KindCase{
            "DATA_HELLO",
            {{"recipient", kHeaderOther}, {"sessionID", kHeaderDigest}, {"token", kHeaderDigest}},
            5},
        KindCase{
            "FILE_BEGIN", {{"index", 0}, {"path", "a"}, {"size", 0}, {"sha256", kHeaderDigest}}, 6},
        KindCase{
            "FILE_END", {{"index", 0}, {"path", "a"}, {"size", 0}, {"sha256", kHeaderDigest}}, 6},
        KindCase{"FILE_CHUNK", {{"index", 0}, {"offset", 0}}, 7},
        KindCase{"TRANSFER_PROGRESS", {{"bytes", 0}}, 8},
        KindCase{"TRANSFER_COMPLETE", {{"status", "sender_done"}, {"bytes", 0}}, 9}),
    [](const auto& test) { return std::string(test.param.kind); });

// A frame whose kind is not the one its header names, or no transfer frame's at all.
TEST(TransferHeader, IsReadOnlyByTheParserOfTheFramesKind) {
  const auto begin = *VEProtocol::transferFrameWithKind("FILE_BEGIN", kHeaderSender,
                                                        {{"transferID", kHeaderTransfer},
                                                         {"index", 0},
                                                         {"path", "a"},
                                                         {"size", 0},
                                                         {"sha256", kHeaderDigest}});
  // file_end sits beside kinds that are not transfer kinds: a transfer kind that differs from the
  // header's type is refused just as a foreign one is.
  for (const std::int32_t kind :
       {std::int32_t{protocol::FrameKind::file_end}, std::int32_t{protocol::FrameKind::chat},
        std::int32_t{protocol::FrameKind::error}, std::int32_t{protocol::FrameKind::other}}) {
    // Copied fresh on each pass, so the type is the only thing that differs from the honest
    // FILE_BEGIN frame.
    protocol::Frame frame = begin.frame();
    frame.type = kind;
    EXPECT_FALSE(readTransferHeader(VEFrame(std::move(frame)), network::DeviceID(kHeaderSender)))
        << kind;
  }
}

}  // namespace
}  // namespace velmorine::transfer
