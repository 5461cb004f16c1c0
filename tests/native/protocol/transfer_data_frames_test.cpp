/*
 * Checks the serializers and parsers for the six transfer data frames: hello, file begin, file
 * chunk, file end, progress and completion. Small builders make one valid header value per frame.
 * Matching *_text functions give the exact JSON header each serializer must write, so the
 * serializer test compares whole strings and the round-trip test compares values. The refusal
 * table changes one member of a valid value and expects no frame. The parse tables feed a kind,
 * header text and payload length through parse_data, which dispatches on the frame type and
 * reduces each result to one DataParseError, so every case checks a single code.
 */
#include "native/protocol/transfer_data_frames.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "native/protocol/frame_codec.h"
#include "tests/native/protocol/transfer_frame_fixtures.h"

namespace velmorine::protocol {
namespace {

using namespace testing;

// Fills the three identifiers that every data header carries from the shared fixture texts. Each
// builder below then sets only its own members, and all headers agree on frame id, sender and
// transfer.
template <typename Header>
Header with_ids() {
  Header h;
  h.id = uuid(kFrameIdText);
  h.sender = uuid(kSenderText);
  h.transfer_id = uuid(kTransferText);
  return h;
}

// Builds a valid hello whose recipient differs from the sender. The refusal cases later shorten or
// upper-case these digest texts, or point the recipient back at the sender, so each one starts out
// valid.
DataHelloHeader data_hello() {
  auto h = with_ids<DataHelloHeader>();
  h.recipient = uuid(kOtherText);
  h.control_session_id = std::string(kDigest);
  h.transfer_token = std::string(kOtherDigest);
  return h;
}

// Serves both FILE_BEGIN and FILE_END, which carry the same members. The path holds a slash and a
// space, and boundary_text expects it in the header exactly as given.
FileBoundaryHeader boundary() {
  auto h = with_ids<FileBoundaryHeader>();
  h.index = 7;
  h.path = "photos/a b.jpg";
  h.size = 1024;
  h.sha256 = std::string(kDigest);
  return h;
}

// Takes the length as a parameter so a case can make it agree or disagree with the payload handed
// to serialize_file_chunk. The offset 65536 appears in chunk_text as the quoted string "65536".
FileChunkHeader chunk(std::uint64_t length) {
  auto h = with_ids<FileChunkHeader>();
  h.index = 7;
  h.offset = 65536;
  h.length = length;
  return h;
}

// Sets 4096 acknowledged bytes, which the expected header writes as the quoted string "4096".
TransferProgressHeader progress() {
  auto h = with_ids<TransferProgressHeader>();
  h.acknowledged_bytes = 4096;
  return h;
}

// Takes the status as a parameter so both completion statuses share one builder. It sets 10
// acknowledged bytes, which appear as "10" in complete_text.
TransferCompleteHeader complete(TransferCompleteStatus status) {
  auto h = with_ids<TransferCompleteHeader>();
  h.status = status;
  h.acknowledged_bytes = 10;
  return h;
}

// Puts the transfer_id member and a comma in front of the frame's own members. This means rest
// must hold the remaining members and must not start with a comma.
std::string members(std::string_view rest) {
  return std::string(R"("transfer_id":")") + std::string(kTransferText) + "\"," + std::string(rest);
}

// Gives the expected DATA_HELLO header. The member order here is the order the serializer must
// write, because the test compares whole strings.
std::string hello_text() {
  return header_text("DATA_HELLO",
                     members(std::string(R"("recipient":")") + std::string(kOtherText) +
                             R"(","control_session_id":")" + std::string(kDigest) +
                             R"(","transfer_token":")" + std::string(kOtherDigest) + "\""));
}

// FILE_END differs only in its type name, hence the parameter. Here size is a quoted decimal
// string while index stays a plain JSON number.
std::string boundary_text(std::string_view type = "FILE_BEGIN") {
  return header_text(type, members(std::string(R"("index":7,"path":"photos/a b.jpg",)") +
                                   R"("size":"1024","sha256":")" + std::string(kDigest) + "\""));
}

// Here offset is a quoted string and length a plain number. The length of 4 matches chunk(4) and
// the four content bytes in the serializer test.
std::string chunk_text() {
  return header_text("FILE_CHUNK", members(R"("index":7,"offset":"65536","length":4)"));
}

std::string progress_text() {
  return header_text("TRANSFER_PROGRESS", members(R"("acknowledged_bytes":"4096")"));
}

std::string complete_text() {
  return header_text("TRANSFER_COMPLETE",
                     members(R"("status":"sender_done","acknowledged_bytes":"10")"));
}

// Each case compares the serializer's whole header string, frame type and payload size. It also
// checks that the codec can encode the frame and that the type named in the header maps back to
// the same kind.
TEST(TransferDataFrames, SerializersWriteTheExactHeaderText) {
  const std::vector<std::uint8_t> content{1, 2, 3, 4};
  struct Case {
    const char* name;
    // Serializers return an empty optional for values they refuse, so each case keeps the optional
    // and asserts on it before use.
    std::optional<Frame> frame;
    int32_t kind;
    std::string header;
    std::size_t payload;
  };
  const Case cases[] = {
      {"data hello", serialize_data_hello(data_hello()), FrameKind::data_hello, hello_text(), 0},
      {"file begin", serialize_file_begin(boundary()), FrameKind::file_begin, boundary_text(), 0},
      {"file end differs only in type and kind", serialize_file_end(boundary()),
       FrameKind::file_end, boundary_text("FILE_END"), 0},
      {"file chunk", serialize_file_chunk(chunk(4), content), FrameKind::file_chunk, chunk_text(),
       4},
      {"progress", serialize_transfer_progress(progress()), FrameKind::transfer_progress,
       progress_text(), 0},
      {"sender done", serialize_transfer_complete(complete(TransferCompleteStatus::sender_done)),
       FrameKind::transfer_complete, complete_text(), 0},
      {"receiver committed",
       serialize_transfer_complete(complete(TransferCompleteStatus::receiver_committed)),
       FrameKind::transfer_complete, with(complete_text(), "sender_done", "receiver_committed"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // ASSERT_TRUE returns from the whole test, so one refused value skips all later cases. It also
    // guards the dereferences below.
    ASSERT_TRUE(c.frame.has_value());
    EXPECT_EQ(c.frame->type, c.kind);
    EXPECT_EQ(c.frame->header_utf8, c.header);
    EXPECT_EQ(c.frame->payload.size(), c.payload);
    // The frame codec, not only the protocol layer, must accept every serialized frame.
    EXPECT_TRUE(encode_frame(*c.frame).has_value());
    EXPECT_EQ(frame_type_of_header(c.frame->header_utf8).kind, c.kind);
  }
  // Beyond its size, the chunk payload must equal the given bytes one for one.
  EXPECT_EQ(serialize_file_chunk(chunk(4), content)->payload, content);
}

// Parsing a serialized frame must give back a value equal to the one serialized. The sender
// argument names the expected sender, which here matches every header.
TEST(TransferDataFrames, BuiltFramesParseBackUnchanged) {
  const auto sender = uuid(kSenderText);
  auto far = boundary();
  far.index = UINT64_MAX;  // no manifest limit on data frame indexes
  far.size = UINT64_MAX;
  // kMaxDataPathBytes - 2 ASCII bytes plus a two-byte UTF-8 sequence make a path exactly
  // kMaxDataPathBytes long. The byte limit is therefore reached with a multibyte character at its
  // end.
  far.path = std::string(kMaxDataPathBytes - 2, 'p') + "\xC3\xA9";
  // A nonzero minor must survive the round trip as well.
  far.minor = 9;
  EXPECT_EQ(parse_data_hello(*serialize_data_hello(data_hello()), sender), data_hello());
  // Each of the two boundary values goes through both FILE_BEGIN and FILE_END.
  for (const auto& h : {boundary(), far}) {
    EXPECT_EQ(parse_file_begin(*serialize_file_begin(h), sender), h);
    EXPECT_EQ(parse_file_end(*serialize_file_end(h), sender), h);
  }
  // A payload of exactly kMaxChunkLength bytes is the largest admitted, and the refusal test uses
  // one byte more.
  const std::vector<std::uint8_t> full(kMaxChunkLength, 0xab);
  const auto largest = serialize_file_chunk(chunk(kMaxChunkLength), full);
  ASSERT_TRUE(largest);
  EXPECT_TRUE(encode_frame(*largest).has_value());
  // The parsed chunk header must equal chunk(kMaxChunkLength), so its length field matches the
  // payload size.
  EXPECT_EQ(parse_file_chunk(*largest, sender), chunk(kMaxChunkLength));
  EXPECT_EQ(parse_transfer_progress(*serialize_transfer_progress(progress()), sender), progress());
  for (const auto status :
       {TransferCompleteStatus::sender_done, TransferCompleteStatus::receiver_committed}) {
    EXPECT_EQ(parse_transfer_complete(*serialize_transfer_complete(complete(status)), sender),
              complete(status));
  }
}

// Each case changes one member of a valid value, or hands over a bad payload, and expects the
// serializer to return no frame.
TEST(TransferDataFrames, SerializersRefuseValuesTheWireDoesNotAdmit) {
  const std::vector<std::uint8_t> four(4, 0), over(kMaxChunkLength + 1, 0);
  struct Case {
    const char* name;
    // std::function lets lambdas with different captures and header types share one table.
    std::function<std::optional<Frame>()> build;
  };
  // Takes a mutation and returns a thunk that applies it to a fresh valid hello and serializes the
  // result. change is captured by value, so the thunk does not depend on the lambda passed in.
  const auto hello_with = [](auto change) {
    return [change] {
      auto h = data_hello();
      change(h);
      return serialize_data_hello(h);
    };
  };
  const auto begin_with = [](auto change) {
    return [change] {
      auto h = boundary();
      change(h);
      return serialize_file_begin(h);
    };
  };
  const Case cases[] = {
      {"major 3", hello_with([](auto& h) { h.major = 3; })},
      {"nil id", hello_with([](auto& h) { h.id = {}; })},
      {"nil sender", hello_with([](auto& h) { h.sender = {}; })},
      {"nil transfer", hello_with([](auto& h) { h.transfer_id = {}; })},
      {"nil recipient", hello_with([](auto& h) { h.recipient = {}; })},
      {"recipient is the sender", hello_with([](auto& h) { h.recipient = h.sender; })},
      {"token of 63 characters", hello_with([](auto& h) { h.transfer_token.pop_back(); })},
      {"session id upper case", hello_with([](auto& h) { h.control_session_id = upper(kDigest); })},
      {"path with a quotation mark", begin_with([](auto& h) { h.path = "a\"b"; })},
      {"path with a backslash", begin_with([](auto& h) { h.path = "a\\b"; })},
      {"path with a NUL", begin_with([](auto& h) { h.path = std::string("a\0b", 3); })},
      {"empty path", begin_with([](auto& h) { h.path = ""; })},
      {"path of 1025 bytes", begin_with([](auto& h) { h.path = std::string(1025, 'p'); })},
      {"path not UTF-8", begin_with([](auto& h) { h.path = "a\xed\xa0\x80"; })},
      {"digest upper case", begin_with([](auto& h) { h.sha256 = upper(kDigest); })},
      {"file end with a bad digest",
       [] {
         auto h = boundary();
         // An empty digest on FILE_END checks that serialize_file_end refuses bad digests, not
         // only serialize_file_begin.
         h.sha256 = "";
         return serialize_file_end(h);
       }},
      {"empty chunk", [] { return serialize_file_chunk(chunk(0), {}); }},
      {"chunk past the largest payload",
       [&over] { return serialize_file_chunk(chunk(over.size()), over); }},
      {"chunk length differs from its payload",
       [&four] { return serialize_file_chunk(chunk(3), four); }},
      {"progress without transfer",
       [] {
         auto h = progress();
         h.transfer_id = {};
         return serialize_transfer_progress(h);
       }},
      {"unknown completion status",
       [] {
         auto h = complete(TransferCompleteStatus::sender_done);
         // Casts a value that is neither sender_done nor receiver_committed, the two statuses the
         // other tests use.
         h.status = static_cast<TransferCompleteStatus>(2);
         return serialize_transfer_complete(h);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.build().has_value());
  }
}

// Runs the parser chosen by the frame's type and reduces its result to one code, accepted on
// success. Any type outside the first five cases goes to parse_transfer_complete, and so does a
// kind that is no data frame.
DataParseError parse_data(const Frame& frame, const core::Uuid& sender) {
  const auto code = [](const auto& result) {
    return result ? DataParseError::accepted : result.error();
  };
  switch (frame.type) {
    case FrameKind::data_hello:
      return code(parse_data_hello(frame, sender));
    case FrameKind::file_begin:
      return code(parse_file_begin(frame, sender));
    case FrameKind::file_chunk:
      return code(parse_file_chunk(frame, sender));
    case FrameKind::file_end:
      return code(parse_file_end(frame, sender));
    case FrameKind::transfer_progress:
      return code(parse_transfer_progress(frame, sender));
    default:
      return code(parse_transfer_complete(frame, sender));
  }
}

// Describes one parse case. payload is the number of payload bytes the test frame carries, and it
// stays 0 unless set.
struct DataParseCase {
  const char* name;
  int32_t kind;
  std::string header;
  DataParseError expected;
  std::size_t payload = 0;
};

// gtest prints test parameters through PrintTo, so a failing case shows its name instead of a byte
// dump.
void PrintTo(const DataParseCase& c, std::ostream* os) { *os << c.name; }

class TransferDataParse : public ::testing::TestWithParam<DataParseCase> {};

TEST_P(TransferDataParse, GivesTheExpectedCode) {
  const auto& c = GetParam();
  // Every case is parsed with kSenderText as the expected sender. The "another sender" case
  // changes the header instead.
  EXPECT_EQ(parse_data(frame_of(c.kind, c.header, c.payload), uuid(kSenderText)), c.expected);
}

// The codes and kinds by their short names, for this file's tables only: the control frames'
// codes share their names.
namespace data_frame_cases {

using enum DataParseError;
constexpr auto kHello = FrameKind::data_hello;
constexpr auto kBegin = FrameKind::file_begin;
constexpr auto kChunk = FrameKind::file_chunk;
constexpr auto kEnd = FrameKind::file_end;
constexpr auto kProgress = FrameKind::transfer_progress;
constexpr auto kComplete = FrameKind::transfer_complete;

// With the quote and the 0xff byte in front, the header comes to 2 + 65535 = 65537 bytes. That
// case requires malformed, while the small non-UTF-8 header below gets invalid_utf8.
const std::string kLongText(65537 - 2, 'x');

// These rules are shared by every data frame and are tried on the progress frame, each case
// swapping one fragment of a valid header. A member of the wrong JSON type, such as minor given as
// a string, counts as missing_field rather than invalid_value. Unknown keys are skipped even when
// they hold arrays with escaped characters.
INSTANTIATE_TEST_SUITE_P(
    Common, TransferDataParse,
    ::testing::Values(
        DataParseCase{"major 3", kProgress, with(progress_text(), R"("major":2)", R"("major":3)"),
                      unsupported_major},
        DataParseCase{"another sender", kProgress, with(progress_text(), kSenderText, kOtherText),
                      wrong_sender},
        DataParseCase{"transfer id missing", kProgress,
                      with(progress_text(), R"("transfer_id")", R"("transfer")"), missing_field},
        DataParseCase{"transfer id upper case", kProgress,
                      with(progress_text(), kTransferText, upper(kTransferText)), invalid_value},
        DataParseCase{"nil transfer id", kProgress, with(progress_text(), kTransferText, kNilText),
                      invalid_value},
        DataParseCase{"minor as a string", kProgress,
                      with(progress_text(), R"("minor":0)", R"("minor":"0")"), missing_field},
        DataParseCase{"another type", kProgress,
                      with(progress_text(), R"("TRANSFER_PROGRESS")", R"("TRANSFER_COMPLETE")"),
                      invalid_value},
        DataParseCase{"frame of another kind", kComplete, progress_text(), invalid_value},
        DataParseCase{"repeated key", kProgress,
                      with(progress_text(), R"("minor":0)", R"("minor":0,"minor":1)"),
                      duplicate_key},
        DataParseCase{"blank before the object", kProgress, " " + progress_text(), malformed},
        DataParseCase{"empty header", kProgress, "", malformed},
        DataParseCase{"header of 65537 bytes, not UTF-8", kProgress, "\"\xff" + kLongText,
                      malformed},
        DataParseCase{"header not UTF-8", kProgress,
                      with(progress_text(), R"("minor":0)", "\"minor\":0,\"x\":\"\xff\""),
                      invalid_utf8},
        DataParseCase{"unknown keys ignored", kProgress,
                      with(progress_text(), R"("minor":0)", R"("minor":0,"path":["a\"b"])"),
                      accepted}));

// substr(1) drops the first character of the token, leaving 63. A hello that carries even one
// payload byte gives payload_present.
INSTANTIATE_TEST_SUITE_P(
    DataHello, TransferDataParse,
    ::testing::Values(
        DataParseCase{"valid", kHello, hello_text(), accepted},
        DataParseCase{"recipient is the sender", kHello,
                      with(hello_text(), kOtherText, kSenderText), invalid_value},
        DataParseCase{"token of 63 characters", kHello,
                      with(hello_text(), kOtherDigest, kOtherDigest.substr(1)), invalid_value},
        DataParseCase{"token upper case", kHello,
                      with(hello_text(), kOtherDigest, upper(kOtherDigest)), invalid_value},
        DataParseCase{"session id upper case", kHello, with(hello_text(), kDigest, upper(kDigest)),
                      invalid_value},
        DataParseCase{"recipient upper case", kHello,
                      with(hello_text(), kOtherText, upper(kOtherText)), invalid_value},
        DataParseCase{"token missing", kHello,
                      with(hello_text(), R"("transfer_token")", R"("token")"), missing_field},
        DataParseCase{"with a payload", kHello, hello_text(), payload_present, 1}));

INSTANTIATE_TEST_SUITE_P(
    FileBoundary, TransferDataParse,
    ::testing::Values(
        DataParseCase{"begin", kBegin, boundary_text(), accepted},
        DataParseCase{"end", kEnd, boundary_text("FILE_END"), accepted},
        DataParseCase{"end read as begin", kBegin, boundary_text("FILE_END"), invalid_value},
        DataParseCase{"largest index", kBegin,
                      with(boundary_text(), R"("index":7)", R"("index":18446744073709551615)"),
                      accepted},
        DataParseCase{"path of 1024 bytes", kBegin,
                      with(boundary_text(), "photos/a b.jpg", std::string(1024, 'p')), accepted},
        DataParseCase{"path of 1025 bytes", kBegin,
                      with(boundary_text(), "photos/a b.jpg", std::string(1025, 'p')),
                      invalid_value},
        DataParseCase{"empty path", kBegin, with(boundary_text(), "photos/a b.jpg", ""),
                      invalid_value},
        DataParseCase{"path with an escaped quotation mark", kBegin,
                      with(boundary_text(), "photos/a b.jpg", R"(a\"b)"), invalid_value},
        DataParseCase{"path with an escaped backslash", kBegin,
                      with(boundary_text(), "photos/a b.jpg", R"(a\\b)"), invalid_value},
        DataParseCase{"accented letter as an escape", kBegin,
                      with(boundary_text(), "photos/a b.jpg", R"(caf\u00e9)"), invalid_value},
        DataParseCase{"accented letter as UTF-8", kBegin,
                      with(boundary_text(), "photos/a b.jpg", "caf\xC3\xA9"), accepted},
        DataParseCase{"size as a number", kEnd,
                      with(boundary_text("FILE_END"), R"("size":"1024")", R"("size":1024)"),
                      missing_field},
        DataParseCase{"size with a sign", kEnd,
                      with(boundary_text("FILE_END"), R"("size":"1024")", R"("size":"+1024")"),
                      invalid_value},
        DataParseCase{"digest upper case", kEnd,
                      with(boundary_text("FILE_END"), kDigest, upper(kDigest)), invalid_value},
        DataParseCase{"digest missing", kEnd,
                      with(boundary_text("FILE_END"), R"("sha256")", R"("digest")"),
                      missing_field}));

// length must lie between 1 and 1048576 and equal the payload size. Lengths 0 and 1048577 give
// invalid_value even when the payload matches, whereas a valid length with a payload one byte off
// gives length_mismatch. An index of 7.0 gives invalid_value, while a quoted length counts as
// missing_field.
INSTANTIATE_TEST_SUITE_P(
    FileChunk, TransferDataParse,
    ::testing::Values(
        DataParseCase{"valid", kChunk, chunk_text(), accepted, 4},
        DataParseCase{"largest chunk", kChunk,
                      with(chunk_text(), R"("length":4)", R"("length":1048576)"), accepted,
                      1048576},
        DataParseCase{"length 0", kChunk, with(chunk_text(), R"("length":4)", R"("length":0)"),
                      invalid_value, 0},
        DataParseCase{"length past the largest payload", kChunk,
                      with(chunk_text(), R"("length":4)", R"("length":1048577)"), invalid_value,
                      1048577},
        DataParseCase{"payload one byte longer", kChunk, chunk_text(), length_mismatch, 5},
        DataParseCase{"payload one byte shorter", kChunk, chunk_text(), length_mismatch, 3},
        DataParseCase{"offset as a number", kChunk,
                      with(chunk_text(), R"("offset":"65536")", R"("offset":65536)"), missing_field,
                      4},
        DataParseCase{"length as a string", kChunk,
                      with(chunk_text(), R"("length":4)", R"("length":"4")"), missing_field, 4},
        DataParseCase{"index with a fraction", kChunk,
                      with(chunk_text(), R"("index":7)", R"("index":7.0)"), invalid_value, 4}));

// Acknowledged bytes must be a quoted decimal with no leading zero, and "0" alone is accepted. The
// status must be one of the two known names, and a status under another key counts as missing.
INSTANTIATE_TEST_SUITE_P(
    ProgressAndCompletion, TransferDataParse,
    ::testing::Values(
        DataParseCase{"progress", kProgress, progress_text(), accepted},
        DataParseCase{"nothing acknowledged", kProgress,
                      with(progress_text(), R"("4096")", R"("0")"), accepted},
        DataParseCase{"acknowledged as a number", kProgress,
                      with(progress_text(), R"("4096")", "0"), missing_field},
        DataParseCase{"acknowledged with a leading zero", kProgress,
                      with(progress_text(), R"("4096")", R"("04096")"), invalid_value},
        DataParseCase{"progress with a payload", kProgress, progress_text(), payload_present, 1},
        DataParseCase{"sender done", kComplete, complete_text(), accepted},
        DataParseCase{"receiver committed", kComplete,
                      with(complete_text(), "sender_done", "receiver_committed"), accepted},
        DataParseCase{"unknown status", kComplete, with(complete_text(), "sender_done", "done"),
                      invalid_value},
        DataParseCase{"status missing", kComplete,
                      with(complete_text(), R"("status")", R"("state")"), missing_field}));

}  // namespace data_frame_cases
}  // namespace
}  // namespace velmorine::protocol
