/*
 * Builds and parses the frames of a data session, with one valid() rule set per header used both
 * before writing and after reading, so parsing accepts no value that building would refuse.
 * Serializers run valid(), write the shared prefix through data_header_prefix, append the frame's
 * own keys and hand the text to make_frame, which refuses an oversized header. Parsers go through
 * begin_parse, which checks the frame kind, the payload rule, header size, UTF-8 and flat-object
 * shape, then the common identity keys; each parser then finds its own keys by token kind,
 * converts the numbers and ends with valid(). Byte counts and offsets travel as decimal strings,
 * while indices and chunk lengths travel as JSON numbers, so each writer call and the finder call
 * for the same key must name the same kind.
 */
#include "native/protocol/transfer_data_frames.h"

#include <utility>
#include <vector>

#include "native/protocol/json_text.h"
#include "native/protocol/transfer_header_json.h"
#include "native/protocol/transfer_text.h"

namespace velmorine::protocol {
namespace {

using enum DataParseError;

// Each name is written under the header's "type" key and is handed to parse_transfer_common on the
// way in, so a frame of the right numeric kind but with another type name is refused.
constexpr std::string_view kHelloType = "DATA_HELLO";
constexpr std::string_view kBeginType = "FILE_BEGIN";
constexpr std::string_view kChunkType = "FILE_CHUNK";
constexpr std::string_view kEndType = "FILE_END";
constexpr std::string_view kProgressType = "TRANSFER_PROGRESS";
constexpr std::string_view kCompleteType = "TRANSFER_COMPLETE";

// A chunk carries at least one byte and no more than the codec's largest payload, so an empty
// FILE_CHUNK is refused when building and when parsing.
bool valid_length(std::uint64_t length) { return length >= 1 && length <= kMaxChunkLength; }

// The value rules hold alike for what we build and what we accept.
bool valid(const DataHelloHeader& h) {
  // A hello must name a recipient other than its own sender, and both the session id and the token
  // must pass is_hex_digest.
  return has_transfer_identity(h) && !h.recipient.is_nil() && h.recipient != h.sender &&
         is_hex_digest(h.control_session_id) && is_hex_digest(h.transfer_token);
}

// Index and size carry no rule here; only the path and the digest are checked.
bool valid(const FileBoundaryHeader& h) {
  return has_transfer_identity(h) && valid_data_path(h.path) && is_hex_digest(h.sha256);
}

// Index and offset are not bounded; only the length is.
bool valid(const FileChunkHeader& h) { return has_transfer_identity(h) && valid_length(h.length); }

bool valid(const TransferProgressHeader& h) { return has_transfer_identity(h); }

// Refuses a status cast from any other integer, which status_name would otherwise quietly map to
// receiver_committed.
bool valid(const TransferCompleteHeader& h) {
  return has_transfer_identity(h) && (h.status == TransferCompleteStatus::sender_done ||
                                      h.status == TransferCompleteStatus::receiver_committed);
}

// Anything but sender_done comes out as receiver_committed, so callers run valid() first.
std::string_view status_name(TransferCompleteStatus status) {
  return status == TransferCompleteStatus::sender_done ? "sender_done" : "receiver_committed";
}

// The shared start of every data header, which already names the transfer.
HeaderWriter data_header_prefix(std::uint16_t major, std::uint16_t minor,
                                std::string_view type_name, const core::Uuid& id,
                                const core::Uuid& sender, const core::Uuid& transfer_id) {
  // begin_transfer_header writes the version, type, id and sender; transfer_id follows them in
  // every data header.
  auto writer = begin_transfer_header(major, minor, type_name, id, sender);
  writer.identifier("transfer_id", transfer_id);
  return writer;
}

// Forwards a header's common members so each serializer names only its type string.
template <typename Header>
HeaderWriter data_header_prefix(const Header& h, std::string_view type_name) {
  return data_header_prefix(h.major, h.minor, type_name, h.id, h.sender, h.transfer_id);
}

// The header's size is known only once it is written, so the limit is checked here rather than in
// valid(); on this refusal the payload moved into the parameter is dropped with the frame.
std::optional<Frame> make_frame(std::int32_t kind, std::string header,
                                std::vector<std::uint8_t> payload = {}) {
  if (header.size() > kMaxFrameHeaderLength) return std::nullopt;
  Frame frame;
  frame.type = kind;
  frame.header_utf8 = std::move(header);
  frame.payload = std::move(payload);
  return frame;
}

DataParseError index_data_header(const Frame& frame, bool payload_allowed, HeaderFields& fields) {
  // The payload rule is checked before the header, so a frame that breaks both reports
  // payload_present.
  if (!payload_allowed && !frame.payload.empty()) return payload_present;
  const std::string_view header = frame.header_utf8;
  // An empty header counts as malformed, not as a header with missing fields.
  if (header.empty() || header.size() > kMaxFrameHeaderLength) return malformed;
  if (!valid_utf8(header)) return invalid_utf8;
  // Any scan failure other than a repeated key is reported as malformed.
  auto scanned = scan_flat_object(header, header.size() + 1);
  if (!scanned) {
    return scanned.error() == FlatScanError::duplicate ? duplicate_key : malformed;
  }
  // fields is written only on success; on any error its contents are not to be used.
  fields = std::move(*scanned);
  return accepted;
}

// Runs the checks every data parser starts with and indexes the header.
DataParseError begin_parse(const Frame& frame, std::int32_t kind, std::string_view type_name,
                           const core::Uuid& sender, bool payload_allowed, HeaderFields& fields,
                           TransferHeaderCommon& common) {
  // A frame of another kind is an invalid value, reported before its header is read at all.
  if (frame.type != kind) return invalid_value;
  if (const auto indexed = index_data_header(frame, payload_allowed, fields); indexed != accepted) {
    return indexed;
  }
  // The common keys are read with the data family's errors; common is filled only when accepted
  // comes back.
  auto parsed = parse_transfer_common<DataParseError>(fields, type_name, sender);
  if (!parsed) return parsed.error();
  common = *parsed;
  return accepted;
}

template <typename Header>
DataParseResult<Header> checked(Header header) {
  // The same rules the serializers check first, applied to the assembled header.
  if (!valid(header)) return std::unexpected(invalid_value);
  return header;
}

std::optional<Frame> serialize_file_boundary(const FileBoundaryHeader& h, std::int32_t kind,
                                             std::string_view type_name) {
  // FILE_BEGIN and FILE_END share one layout; only the frame kind and the type name differ.
  if (!valid(h)) return std::nullopt;
  auto writer = data_header_prefix(h, type_name);
  writer.number("index", h.index);
  writer.string("path", h.path);
  // size goes out as a decimal string and is read back from a string token; index goes out as a
  // JSON number.
  writer.decimal_string("size", h.size);
  writer.string("sha256", h.sha256);
  return make_frame(kind, std::move(writer).finish());
}

DataParseResult<FileBoundaryHeader> parse_file_boundary(const Frame& frame,
                                                        const core::Uuid& sender, std::int32_t kind,
                                                        std::string_view type_name) {
  HeaderFields fields;
  TransferHeaderCommon common;
  // A boundary frame must carry no payload.
  if (const auto e = begin_parse(frame, kind, type_name, sender, false, fields, common);
      e != accepted) {
    return std::unexpected(e);
  }
  const auto index = find_field(fields, "index", FieldKind::number);
  const auto path = find_field(fields, "path", FieldKind::string);
  const auto size = find_field(fields, "size", FieldKind::string);
  const auto sha256 = find_field(fields, "sha256", FieldKind::string);
  // An absent key and a key of the wrong token kind both give missing_field: "size": 5 written as
  // a number is not found as a string.
  if (!index || !path || !size || !sha256) return std::unexpected(missing_field);
  const auto index_value = parse_decimal_u64(*index);
  const auto size_value = parse_decimal_u64(*size);
  // A token of the right kind whose text does not parse as a decimal u64 is an invalid value.
  if (!index_value || !size_value) return std::unexpected(invalid_value);
  FileBoundaryHeader header;
  // Copies the already checked common members into the header's base part.
  static_cast<TransferHeaderCommon&>(header) = common;
  header.index = *index_value;
  header.path = std::string(*path);
  header.size = *size_value;
  header.sha256 = std::string(*sha256);
  return checked(std::move(header));
}

}  // namespace

bool valid_data_path(std::string_view path) {
  // The NUL sits inside an explicit three-byte view; a view built from the plain literal would end
  // at it and the search would never find a NUL. Example: "docs/a.txt" passes, while a path
  // holding a backslash or a quotation mark fails.
  return !path.empty() && path.size() <= kMaxDataPathBytes && valid_utf8(path) &&
         path.find_first_of(std::string_view("\"\\\0", 3)) == std::string_view::npos;
}

std::optional<Frame> serialize_data_hello(const DataHelloHeader& h) {
  // Nothing is written for a header that breaks the value rules.
  if (!valid(h)) return std::nullopt;
  auto writer = data_header_prefix(h, kHelloType);
  writer.identifier("recipient", h.recipient);
  writer.string("control_session_id", h.control_session_id);
  writer.string("transfer_token", h.transfer_token);
  return make_frame(FrameKind::data_hello, std::move(writer).finish());
}

std::optional<Frame> serialize_file_begin(const FileBoundaryHeader& header) {
  return serialize_file_boundary(header, FrameKind::file_begin, kBeginType);
}

std::optional<Frame> serialize_file_end(const FileBoundaryHeader& header) {
  return serialize_file_boundary(header, FrameKind::file_end, kEndType);
}

std::optional<Frame> serialize_file_chunk(const FileChunkHeader& h,
                                          std::span<const std::uint8_t> payload) {
  // Checked before copying so a refused header costs no copy; the owned variant checks again
  // because it is also called on its own.
  if (!valid(h) || h.length != payload.size()) return std::nullopt;
  return serialize_owned_file_chunk(h, std::vector<std::uint8_t>(payload.begin(), payload.end()));
}

std::optional<Frame> serialize_owned_file_chunk(const FileChunkHeader& h,
                                                std::vector<std::uint8_t>&& payload) {
  // On this refusal the payload is not moved from and stays with the caller; past it, the payload
  // goes into the frame.
  if (!valid(h) || h.length != payload.size()) return std::nullopt;
  auto writer = data_header_prefix(h, kChunkType);
  writer.number("index", h.index);
  // offset is a decimal string while index and length are JSON numbers, the kinds parse_file_chunk
  // looks for.
  writer.decimal_string("offset", h.offset);
  writer.number("length", h.length);
  return make_frame(FrameKind::file_chunk, std::move(writer).finish(), std::move(payload));
}

std::optional<Frame> serialize_transfer_progress(const TransferProgressHeader& h) {
  if (!valid(h)) return std::nullopt;
  auto writer = data_header_prefix(h, kProgressType);
  // acknowledged_bytes travels as a decimal string.
  writer.decimal_string("acknowledged_bytes", h.acknowledged_bytes);
  return make_frame(FrameKind::transfer_progress, std::move(writer).finish());
}

std::optional<Frame> serialize_transfer_complete(const TransferCompleteHeader& h) {
  if (!valid(h)) return std::nullopt;
  auto writer = data_header_prefix(h, kCompleteType);
  // The status goes out by name; valid() above has already limited it to the two known values.
  writer.string("status", status_name(h.status));
  writer.decimal_string("acknowledged_bytes", h.acknowledged_bytes);
  return make_frame(FrameKind::transfer_complete, std::move(writer).finish());
}

DataParseResult<DataHelloHeader> parse_data_hello(const Frame& frame, const core::Uuid& sender) {
  HeaderFields fields;
  TransferHeaderCommon common;
  // DATA_HELLO carries no payload.
  if (const auto e =
          begin_parse(frame, FrameKind::data_hello, kHelloType, sender, false, fields, common);
      e != accepted) {
    return std::unexpected(e);
  }
  const auto recipient = find_field(fields, "recipient", FieldKind::string);
  const auto session = find_field(fields, "control_session_id", FieldKind::string);
  const auto token = find_field(fields, "transfer_token", FieldKind::string);
  if (!recipient || !session || !token) return std::unexpected(missing_field);
  // The recipient must be a UUID text in canonical form; any other text is an invalid value.
  const auto recipient_value = parse_canonical_uuid(*recipient);
  if (!recipient_value) return std::unexpected(invalid_value);
  DataHelloHeader header;
  static_cast<TransferHeaderCommon&>(header) = common;
  header.recipient = *recipient_value;
  header.control_session_id = std::string(*session);
  header.transfer_token = std::string(*token);
  return checked(std::move(header));
}

DataParseResult<FileBoundaryHeader> parse_file_begin(const Frame& frame, const core::Uuid& sender) {
  return parse_file_boundary(frame, sender, FrameKind::file_begin, kBeginType);
}

DataParseResult<FileBoundaryHeader> parse_file_end(const Frame& frame, const core::Uuid& sender) {
  return parse_file_boundary(frame, sender, FrameKind::file_end, kEndType);
}

DataParseResult<FileChunkHeader> parse_file_chunk(const Frame& frame, const core::Uuid& sender) {
  HeaderFields fields;
  TransferHeaderCommon common;
  // Only FILE_CHUNK passes true here, letting a payload through.
  if (const auto e =
          begin_parse(frame, FrameKind::file_chunk, kChunkType, sender, true, fields, common);
      e != accepted) {
    return std::unexpected(e);
  }
  const auto index = find_field(fields, "index", FieldKind::number);
  const auto offset = find_field(fields, "offset", FieldKind::string);
  const auto length = find_field(fields, "length", FieldKind::number);
  // A missing key or a token of the wrong kind for any of the three gives missing_field.
  if (!index || !offset || !length) return std::unexpected(missing_field);
  const auto index_value = parse_decimal_u64(*index);
  const auto offset_value = parse_decimal_u64(*offset);
  const auto length_value = parse_decimal_u64(*length);
  if (!index_value || !offset_value || !length_value) return std::unexpected(invalid_value);
  FileChunkHeader header;
  static_cast<TransferHeaderCommon&>(header) = common;
  header.index = *index_value;
  header.offset = *offset_value;
  header.length = *length_value;
  // valid() runs before the size comparison, so a length of 0 or above kMaxChunkLength reports
  // invalid_value even when it matches the payload; only a legal length can give length_mismatch,
  // such as "length": 4096 over a 4000-byte payload.
  if (!valid(header)) return std::unexpected(invalid_value);
  // The content is left in frame.payload for the caller to read.
  if (header.length != frame.payload.size()) return std::unexpected(length_mismatch);
  return header;
}

DataParseResult<TransferProgressHeader> parse_transfer_progress(const Frame& frame,
                                                                const core::Uuid& sender) {
  HeaderFields fields;
  TransferHeaderCommon common;
  if (const auto e = begin_parse(frame, FrameKind::transfer_progress, kProgressType, sender, false,
                                 fields, common);
      e != accepted) {
    return std::unexpected(e);
  }
  // acknowledged_bytes is looked up as a string token, the kind the serializer writes.
  const auto bytes = find_field(fields, "acknowledged_bytes", FieldKind::string);
  if (!bytes) return std::unexpected(missing_field);
  const auto bytes_value = parse_decimal_u64(*bytes);
  if (!bytes_value) return std::unexpected(invalid_value);
  TransferProgressHeader header;
  static_cast<TransferHeaderCommon&>(header) = common;
  header.acknowledged_bytes = *bytes_value;
  return checked(std::move(header));
}

DataParseResult<TransferCompleteHeader> parse_transfer_complete(const Frame& frame,
                                                                const core::Uuid& sender) {
  HeaderFields fields;
  TransferHeaderCommon common;
  if (const auto e = begin_parse(frame, FrameKind::transfer_complete, kCompleteType, sender, false,
                                 fields, common);
      e != accepted) {
    return std::unexpected(e);
  }
  const auto status = find_field(fields, "status", FieldKind::string);
  const auto bytes = find_field(fields, "acknowledged_bytes", FieldKind::string);
  if (!status || !bytes) return std::unexpected(missing_field);
  const auto bytes_value = parse_decimal_u64(*bytes);
  // Only the two exact names are accepted; "Sender_Done", say, is an invalid value.
  if (!bytes_value || (*status != "sender_done" && *status != "receiver_committed")) {
    return std::unexpected(invalid_value);
  }
  TransferCompleteHeader header;
  static_cast<TransferHeaderCommon&>(header) = common;
  // The check above leaves only these two names, so the second branch means receiver_committed.
  header.status = *status == "sender_done" ? TransferCompleteStatus::sender_done
                                           : TransferCompleteStatus::receiver_committed;
  header.acknowledged_bytes = *bytes_value;
  // Runs the identity rules and repeats the status rule on the assembled header.
  return checked(std::move(header));
}

}  // namespace velmorine::protocol
