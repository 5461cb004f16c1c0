/*
 * Checks that OutgoingFrames builds, for every frame the transfer engine sends, the same frame
 * that VEProtocol built from a kind name and a JSON dictionary of fields. Each SentFrame row pairs
 * a call on OutgoingFrames with the kind and fields handed to the dictionary path. The
 * parameterized suite compares type, header, payload and encoded bytes, and requires both paths to
 * refuse together. framesFrom pins the frame-identifier generator to kFrame, and throughDictionary
 * supplies the same kFrame where a row names none, so headers can match byte for byte. Two plain
 * tests spell one header out literally and check identifiers under the default generator.
 */
#include "Velmorine/transfer/outgoing_frames.h"

#include <gtest/gtest.h>

#include <functional>

#include "native/protocol/ve_protocol.h"

namespace velmorine::transfer {
namespace {

using nlohmann::json;

// Fixed identifiers: kLocal is the sender in every header, and kFrame is the identifier
// framesFrom's generator hands out. kOffer serves as the offer's own frame identifier and as the
// correlation of its responses.
constexpr const char* kLocal = "aaaaaaaa-1111-4111-8111-111111111111";
constexpr const char* kFramesPeer = "22222222-2222-4222-8222-222222222222";
constexpr const char* kTransfer = "bbbbbbbb-3333-4333-8333-333333333333";
constexpr const char* kOffer = "cccccccc-4444-4444-8444-444444444444";
constexpr const char* kFrame = "dddddddd-5555-4555-8555-555555555555";
// 64-character strings, the length of a hex SHA-256 digest; kDigest is also passed as DATA_HELLO's
// session identifier and kToken as the acceptance token.
const std::string kDigest(64, 'a');
const std::string kToken(64, 'b');

ContentEntry fileEntry() {
  // A 4096-byte file at index 2 whose path holds quotes, so the JSON escaping of the header is
  // compared as well.
  return {2, "Photos/a \"b\".jpg", false, 4096, "2026-01-01T00:00:00.000Z", kDigest};
}

ContentEntry folderEntry() {
  // A folder at index 0 with no digest: entryFields then leaves sha256 out, while boundaryFields
  // sends it empty.
  return {0, "Photos", true, 0, "2026-01-01T00:00:00.000Z", std::nullopt};
}

// One frame the engine sends: as it builds it now, and the kind and named values it gave the
// dictionary bridge before, with the same frame identifier. `payload` only for FILE_CHUNK.
struct SentFrame {
  // Becomes the parameterized test's name, so it must be unique and made only of letters, digits
  // and underscores.
  const char* name;
  // Builds the frame through OutgoingFrames; an empty optional is a refusal, which the dictionary
  // path must match.
  std::function<std::optional<VEFrame>(const OutgoingFrames&)> typed;
  const char* kind;
  // Handed to the dictionary as they are, with frameID added when absent.
  json fields;
  std::vector<std::uint8_t> payload = {};
};

// An entry whose index no frame admits.
ContentEntry misplacedEntry() {
  auto entry = fileEntry();
  // The negative index reaches both the typed call and the dictionary fields, so whatever either
  // path does with it must agree.
  entry.index = -1;
  return entry;
}

// How the engine gave an entry to MANIFEST_ENTRY.
json entryFields(const ContentEntry& entry) {
  // transferID is listed among the fields because the dictionary takes it per frame, while the
  // typed builder takes the transfer once at construction.
  json fields = {{"index", entry.index},
                 {"path", entry.path},
                 {"size", entry.size},
                 {"directory", entry.directory},
                 {"modifiedUTC", entry.modifiedUTC},
                 {"transferID", kTransfer}};
  // Only an entry with a digest gets the key, so folderEntry's row has none.
  if (entry.sha256) fields["sha256"] = *entry.sha256;
  return fields;
}

// How the engine gave a file to FILE_BEGIN and FILE_END.
json boundaryFields(const ContentEntry& entry) {
  // Unlike entryFields there is no directory flag or modification time, and a missing digest is
  // written as an empty string rather than left out.
  return {{"index", entry.index},
          {"path", entry.path},
          {"size", entry.size},
          {"sha256", entry.sha256.value_or("")},
          {"transferID", kTransfer}};
}

std::optional<VEFrame> throughDictionary(const SentFrame& sent) {
  json fields = sent.fields;
  // Offer rows name kOffer as frameID and keep it; every other row gets kFrame, the identifier
  // framesFrom pins.
  if (!fields.contains("frameID")) fields["frameID"] = kFrame;
  // kind is a const char*, so comparing through string_view compares text rather than pointers.
  if (sent.kind == std::string_view("FILE_CHUNK")) {
    // FILE_CHUNK alone carries a binary payload, so it goes through its own VEProtocol builder.
    return VEProtocol::fileChunkFrame(kLocal, fields, std::vector<std::uint8_t>(sent.payload));
  }
  return VEProtocol::transferFrameWithKind(sent.kind, kLocal, fields);
}

OutgoingFrames framesFrom(std::string_view local, std::string_view transfer) {
  // Every frame built from this object gets kFrame, so the two paths' headers can be compared
  // exactly; the parse result is dereferenced because kFrame is a valid UUID.
  return OutgoingFrames(local, transfer, [] { return *core::Uuid::parse(kFrame); });
}

// Every frame the engine sends, and the refusals it relies on.
std::vector<SentFrame> sentFrames() {
  // The rows with a negative top-level count or index pin the refusals: the test checks only that
  // both paths agree on whether a frame exists.
  return {
      SentFrame{
          "Offer",
          [](const OutgoingFrames& f) { return f.offer(kOffer, "Fotos \"2026\" ü", 3, 1, 4096); },
          "TRANSFER_OFFER",
          {{"frameID", kOffer},
           {"transferID", kTransfer},
           {"name", "Fotos \"2026\" ü"},
           {"entryCount", 3},
           {"topLevelCount", 1},
           {"totalBytes", 4096}}},
      SentFrame{"OfferWithNegativeTopLevel",
                [](const OutgoingFrames& f) { return f.offer(kOffer, "a", 3, -1, 4096); },
                "TRANSFER_OFFER",
                {{"frameID", kOffer},
                 {"transferID", kTransfer},
                 {"name", "a"},
                 {"entryCount", 3},
                 {"topLevelCount", -1},
                 {"totalBytes", 4096}}},
      SentFrame{"ManifestEntryOfAFile",
                [](const OutgoingFrames& f) { return f.manifestEntry(fileEntry()); },
                "MANIFEST_ENTRY", entryFields(fileEntry())},
      SentFrame{"ManifestEntryOfAFolder",
                [](const OutgoingFrames& f) { return f.manifestEntry(folderEntry()); },
                "MANIFEST_ENTRY", entryFields(folderEntry())},
      SentFrame{"ManifestEntryWithANegativeIndex",
                [](const OutgoingFrames& f) { return f.manifestEntry(misplacedEntry()); },
                "MANIFEST_ENTRY", entryFields(misplacedEntry())},
      SentFrame{"ManifestEnd",
                [](const OutgoingFrames& f) { return f.manifestEnd(3, kDigest); },
                "MANIFEST_END",
                {{"entryCount", 3}, {"sha256", kDigest}, {"transferID", kTransfer}}},
      SentFrame{"Accept",
                [](const OutgoingFrames& f) { return f.accept(kOffer, kToken); },
                "TRANSFER_RESPONSE",
                {{"correlationID", kOffer},
                 {"accept", true},
                 {"token", kToken},
                 {"transferID", kTransfer}}},
      SentFrame{"Decline",
                [](const OutgoingFrames& f) { return f.decline(kOffer); },
                "TRANSFER_RESPONSE",
                {{"correlationID", kOffer},
                 {"accept", false},
                 {"reason", "declined"},
                 {"transferID", kTransfer}}},
      SentFrame{"CancelledByTheUser",
                [](const OutgoingFrames& f) { return f.cancel(kCancelledReason); },
                "CANCEL",
                {{"reason", "cancelled"}, {"transferID", kTransfer}}},
      SentFrame{"CancelledByAFailedSender",
                [](const OutgoingFrames& f) { return f.cancel(kSenderFailedReason); },
                "CANCEL",
                {{"reason", "sender_failed"}, {"transferID", kTransfer}}},
      SentFrame{"DataHello",
                [](const OutgoingFrames& f) { return f.dataHello(kFramesPeer, kDigest, kToken); },
                "DATA_HELLO",
                {{"recipient", kFramesPeer},
                 {"sessionID", kDigest},
                 {"token", kToken},
                 {"transferID", kTransfer}}},
      SentFrame{"FileBegin", [](const OutgoingFrames& f) { return f.fileBegin(fileEntry()); },
                "FILE_BEGIN", boundaryFields(fileEntry())},
      SentFrame{"FileBeginOfAFolder",
                [](const OutgoingFrames& f) { return f.fileBegin(folderEntry()); }, "FILE_BEGIN",
                boundaryFields(folderEntry())},
      SentFrame{"FileChunk",
                [](const OutgoingFrames& f) {
                  // Offset 1024 and three payload bytes; the dictionary row takes index 2 from
                  // fileEntry and carries the same three bytes.
                  return f.fileChunk(fileEntry(), 1024, std::vector<std::uint8_t>{1, 2, 3});
                },
                "FILE_CHUNK",
                {{"index", 2}, {"offset", 1024}, {"transferID", kTransfer}},
                {1, 2, 3}},
      SentFrame{"FileEnd", [](const OutgoingFrames& f) { return f.fileEnd(fileEntry()); },
                "FILE_END", boundaryFields(fileEntry())},
      SentFrame{"FileEndOfAFolder",
                [](const OutgoingFrames& f) { return f.fileEnd(folderEntry()); }, "FILE_END",
                boundaryFields(folderEntry())},
      SentFrame{"Progress",
                [](const OutgoingFrames& f) { return f.progress(123456789012); },
                "TRANSFER_PROGRESS",
                {{"bytes", 123456789012}, {"transferID", kTransfer}}},
      SentFrame{"SenderDone",
                [](const OutgoingFrames& f) {
                  // The enum is written as the text sender_done, which the dictionary row gives as
                  // its status field.
                  return f.complete(protocol::TransferCompleteStatus::sender_done, 4096);
                },
                "TRANSFER_COMPLETE",
                {{"status", "sender_done"}, {"bytes", 4096}, {"transferID", kTransfer}}},
      SentFrame{"ReceiverCommitted",
                [](const OutgoingFrames& f) {
                  return f.complete(protocol::TransferCompleteStatus::receiver_committed, 4096);
                },
                "TRANSFER_COMPLETE",
                {{"status", "receiver_committed"}, {"bytes", 4096}, {"transferID", kTransfer}}}};
}

class EachSentFrame : public ::testing::TestWithParam<SentFrame> {};

// Peers already read what the dictionary wrote: the typed headers write the same bytes, and refuse
// what it refused.
TEST_P(EachSentFrame, IsTheFrameTheDictionaryBuilt) {
  const auto typed = GetParam().typed(framesFrom(kLocal, kTransfer));
  const auto before = throughDictionary(GetParam());
  // A disagreement on refusal stops the test here, before either optional is dereferenced below.
  ASSERT_EQ(typed.has_value(), before.has_value());
  // Both refused: there is nothing more to compare.
  if (!typed) return;
  EXPECT_EQ(typed->frame().type, before->frame().type);
  EXPECT_EQ(typed->frame().header_utf8, before->frame().header_utf8);
  EXPECT_EQ(typed->frame().payload, before->frame().payload);
  // encoded() compares the whole wire form, not only the parts checked above.
  EXPECT_EQ(typed->encoded(), before->encoded());
}

// Without this device's or the transfer's identifier there is no frame of any kind.
TEST_P(EachSentFrame, NeedsBothIdentifiers) {
  // Every row, including those that otherwise succeed, must give no frame when the sender is not a
  // UUID or the transfer identifier is empty.
  EXPECT_FALSE(GetParam().typed(framesFrom("not an identifier", kTransfer)));
  EXPECT_FALSE(GetParam().typed(framesFrom(kLocal, "")));
}

INSTANTIATE_TEST_SUITE_P(Frames, EachSentFrame, ::testing::ValuesIn(sentFrames()),
                         [](const auto& test) { return std::string(test.param.name); });

// The bytes a peer reads, written out once: both builders could drift together.
TEST(OutgoingFrames, CancelHeaderIsExactlyWhatPeersRead) {
  // The header's names differ from the dictionary's: frameID is written as id and transferID as
  // transfer_id, after major, minor and type.
  const auto frame = framesFrom(kLocal, kTransfer).cancel(kCancelledReason);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->frame().header_utf8,
            R"({"major":2,"minor":0,"type":"CANCEL","id":"dddddddd-5555-4555-8555-555555555555",)"
            R"("sender":"aaaaaaaa-1111-4111-8111-111111111111",)"
            R"("transfer_id":"bbbbbbbb-3333-4333-8333-333333333333","reason":"cancelled"})");
}

// The engine gives each frame but the offer an identifier of its own.
TEST(OutgoingFrames, EachFrameHasAFreshIdentifierAndTheOfferItsOwn) {
  // Built without a generator, so identifiers come from the builder's own source.
  const OutgoingFrames frames(kLocal, kTransfer);
  const auto first = frames.progress(1);
  const auto second = frames.progress(1);
  ASSERT_TRUE(first && second);
  // Both progress frames carry the same byte count, so only their identifiers can make the headers
  // differ.
  EXPECT_NE(first->frame().header_utf8, second->frame().header_utf8);
  const auto offer = frames.offer(kOffer, "a", 1, 1, 0);
  ASSERT_TRUE(offer);
  // The offer's id is the kOffer passed in, not a generated one.
  EXPECT_NE(offer->frame().header_utf8.find(std::string(R"("id":")") + kOffer), std::string::npos);
}

}  // namespace
}  // namespace velmorine::transfer
