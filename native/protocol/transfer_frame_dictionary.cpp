/*
 * Translates between the application's loosely typed JSON field dictionaries and the transfer
 * frames, in both directions. build_transfer_frame looks the kind name up in kBuilders, derives
 * the sender, transfer and frame identifiers, and lets the matching builder fill a header through
 * FieldReader's lenient reads; the frame's serializer then applies the wire rules.
 * build_file_chunk_frame takes the same path for FILE_CHUNK with a payload it takes ownership of.
 * read_transfer_fields runs the other way, parsing a frame by its numeric kind and writing its
 * values under the keys the builders read. A bad identifier, a refused value and a parse error all
 * come back as an empty optional with no detail.
 */
#include "native/protocol/transfer_frame_dictionary.h"

#include <cmath>
#include <string>

#include "native/protocol/transfer_control_frames.h"
#include "native/protocol/transfer_data_frames.h"

namespace velmorine::protocol {
namespace {

using nlohmann::json;

// Reads the application's values as the bridge defines them: a text that is missing
// or not a string is empty, a number that is missing or not a number is 0.
class FieldReader {
 public:
  // Keeps only a reference, so the json must outlive the reader; fields_or_none hands back a
  // static object for that reason.
  explicit FieldReader(const json& fields) : fields_(fields) {}

  // Null and absent differ: callers that care ask this first.
  bool holds(std::string_view key) const { return fields_.contains(key); }

  // Null pointer for an absent key; a key present with null gives a pointer to that null value.
  const json* value(std::string_view key) const {
    const auto it = fields_.find(key);
    return it == fields_.end() ? nullptr : &*it;
  }

  // A present value of another kind, null included, reads as empty text, just like an absent key.
  std::string text(std::string_view key) const {
    const json* v = value(key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
  }

  // Unlike text(), this tells a missing or non-string value apart from an empty string.
  std::optional<std::string> text_if_string(std::string_view key) const {
    const json* v = value(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
  }

  // A negative count or a fraction is no byte quantity: it is refused rather than
  // wrapped or truncated into a different value.
  std::optional<std::uint64_t> number(std::string_view key) const {
    // An absent key reads as 0, so a builder cannot tell a missing count from a zero one.
    const json* v = value(key);
    if (!v) return 0;
    // true reads as 1 and false as 0.
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v->is_number_integer()) {
      const auto signed_value = v->get<std::int64_t>();
      // A negative integer such as -1 is refused instead of wrapping to a huge count.
      if (signed_value < 0) return std::nullopt;
      return static_cast<std::uint64_t>(signed_value);
    }
    if (v->is_number_float()) {
      const double d = v->get<double>();
      // The negated comparison also refuses NaN, and the exclusive upper bound keeps the cast
      // within uint64_t. Example: 3.0 gives 3, 2.5 and -1.5 are refused, and -0.0 passes as 0.
      if (!(d >= 0.0 && d < 18446744073709551616.0) || std::trunc(d) != d) return std::nullopt;
      return static_cast<std::uint64_t>(d);
    }
    // Strings, null, arrays and objects read as 0 rather than being refused, so "12" as text
    // becomes 0.
    return 0;
  }

  // Non-zero numbers (and true) are set.
  bool flag(std::string_view key) const {
    const json* v = value(key);
    if (!v) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number_unsigned()) return v->get<std::uint64_t>() != 0;
    if (v->is_number_integer()) return v->get<std::int64_t>() != 0;
    // 0.5 counts as set; strings and null never do, so "true" given as text reads as false.
    if (v->is_number_float()) return v->get<double>() != 0.0;
    return false;
  }

  std::optional<core::Uuid> identifier(std::string_view key) const {
    // The value must be a string that Uuid::parse accepts; a value of another kind is parsed as
    // empty text.
    return core::Uuid::parse(text(key));
  }

 private:
  const json& fields_;
};

// The three identifiers every transfer header needs besides its version.
struct Identities {
  core::Uuid frame_id;
  core::Uuid sender;
  core::Uuid transfer_id;
};

template <typename Header>
Header header_with(const Identities& ids) {
  // Every built frame gets the current wire major and minor 0; the application's fields cannot set
  // the version.
  Header header;
  header.major = kTransferWireMajor;
  header.minor = 0;
  header.id = ids.frame_id;
  header.sender = ids.sender;
  header.transfer_id = ids.transfer_id;
  return header;
}

using Builder = std::optional<Frame> (*)(const FieldReader&, const Identities&,
                                         std::span<const std::uint8_t>);

// An absent name or count becomes empty text or 0; whether that passes is decided by
// serialize_transfer_offer.
std::optional<Frame> build_offer(const FieldReader& f, const Identities& ids,
                                 std::span<const std::uint8_t>) {
  auto h = header_with<TransferOfferHeader>(ids);
  const auto entries = f.number("entryCount");
  const auto top_level = f.number("topLevelCount");
  const auto total = f.number("totalBytes");
  // Only a negative, fractional or out-of-range count stops the build here.
  if (!entries || !top_level || !total) return std::nullopt;
  h.display_name = f.text("name");
  h.entry_count = *entries;
  h.top_level_count = *top_level;
  h.total_bytes = *total;
  return serialize_transfer_offer(h);
}

std::optional<Frame> build_entry(const FieldReader& f, const Identities& ids,
                                 std::span<const std::uint8_t>) {
  auto h = header_with<ManifestEntryHeader>(ids);
  const auto index = f.number("index");
  const auto size = f.number("size");
  if (!index || !size) return std::nullopt;
  h.index = *index;
  // Read with flag(), so true or any non-zero number marks a folder, and anything else, a string
  // included, a file.
  h.kind = f.flag("directory") ? ManifestEntryKind::directory : ManifestEntryKind::file;
  h.path = f.text("path");
  h.size = *size;
  h.modified_utc = f.text("modifiedUTC");
  // Only a string is a digest; anything else leaves the entry without one, as a folder needs.
  h.sha256 = f.text_if_string("sha256");
  return serialize_manifest_entry(h);
}

std::optional<Frame> build_end(const FieldReader& f, const Identities& ids,
                               std::span<const std::uint8_t>) {
  auto h = header_with<ManifestEndHeader>(ids);
  const auto entries = f.number("entryCount");
  if (!entries) return std::nullopt;
  h.entry_count = *entries;
  // The manifest digest comes from "sha256", the key read_transfer_fields writes it back under.
  h.manifest_sha256 = f.text("sha256");
  return serialize_manifest_end(h);
}

std::optional<Frame> build_response(const FieldReader& f, const Identities& ids,
                                    std::span<const std::uint8_t>) {
  auto h = header_with<TransferResponseHeader>(ids);
  // correlationID is required and must parse as a UUID; without it no response is built.
  const auto correlation = f.identifier("correlationID");
  if (!correlation) return std::nullopt;
  h.correlation_id = *correlation;
  // An absent or non-numeric "accept" reads as false and so rejects.
  h.decision = f.flag("accept") ? TransferDecision::accept : TransferDecision::reject;
  // Any value under the key, null included, puts the member on the wire.
  if (f.holds("token")) h.transfer_token = f.text("token");
  if (f.holds("reason")) h.reason = f.text("reason");
  return serialize_transfer_response(h);
}

std::optional<Frame> build_cancel(const FieldReader& f, const Identities& ids,
                                  std::span<const std::uint8_t>) {
  auto h = header_with<TransferCancelHeader>(ids);
  // A cancel carries only its reason beyond the identities.
  h.reason = f.text("reason");
  return serialize_transfer_cancel(h);
}

std::optional<Frame> build_data_hello(const FieldReader& f, const Identities& ids,
                                      std::span<const std::uint8_t>) {
  auto h = header_with<DataHelloHeader>(ids);
  // The recipient must parse; sessionID and token are taken as text and left for the serializer's
  // rules.
  const auto recipient = f.identifier("recipient");
  if (!recipient) return std::nullopt;
  h.recipient = *recipient;
  h.control_session_id = f.text("sessionID");
  h.transfer_token = f.text("token");
  return serialize_data_hello(h);
}

// Shared by FILE_BEGIN and FILE_END, which read the same keys.
std::optional<FileBoundaryHeader> boundary_header(const FieldReader& f, const Identities& ids) {
  auto h = header_with<FileBoundaryHeader>(ids);
  const auto index = f.number("index");
  const auto size = f.number("size");
  if (!index || !size) return std::nullopt;
  h.index = *index;
  h.path = f.text("path");
  h.size = *size;
  h.sha256 = f.text("sha256");
  return h;
}

std::optional<Frame> build_file_begin(const FieldReader& f, const Identities& ids,
                                      std::span<const std::uint8_t>) {
  const auto h = boundary_header(f, ids);
  return h ? serialize_file_begin(*h) : std::nullopt;
}

std::optional<Frame> build_file_end(const FieldReader& f, const Identities& ids,
                                    std::span<const std::uint8_t>) {
  const auto h = boundary_header(f, ids);
  return h ? serialize_file_end(*h) : std::nullopt;
}

// length comes from the payload, not from the fields, so header and payload agree by construction;
// an empty payload gives length 0, which the serializer refuses.
std::optional<FileChunkHeader> chunk_header(const FieldReader& f, const Identities& ids,
                                            std::size_t length) {
  auto h = header_with<FileChunkHeader>(ids);
  const auto index = f.number("index");
  const auto offset = f.number("offset");
  if (!index || !offset) return std::nullopt;
  h.index = *index;
  h.offset = *offset;
  h.length = length;
  return h;
}

std::optional<Frame> build_file_chunk(const FieldReader& f, const Identities& ids,
                                      std::span<const std::uint8_t> payload) {
  // serialize_file_chunk copies the borrowed payload into the frame.
  const auto h = chunk_header(f, ids, payload.size());
  return h ? serialize_file_chunk(*h, payload) : std::nullopt;
}

std::optional<Frame> build_progress(const FieldReader& f, const Identities& ids,
                                    std::span<const std::uint8_t>) {
  auto h = header_with<TransferProgressHeader>(ids);
  // The application's "bytes" becomes acknowledged_bytes.
  const auto bytes = f.number("bytes");
  if (!bytes) return std::nullopt;
  h.acknowledged_bytes = *bytes;
  return serialize_transfer_progress(h);
}

std::optional<Frame> build_complete(const FieldReader& f, const Identities& ids,
                                    std::span<const std::uint8_t>) {
  auto h = header_with<TransferCompleteHeader>(ids);
  // A missing or non-string status refuses the build instead of defaulting to sender_done.
  const auto status = f.text_if_string("status");
  const auto bytes = f.number("bytes");
  if (!status || !bytes) return std::nullopt;
  if (*status == "sender_done") {
    h.status = TransferCompleteStatus::sender_done;
  } else if (*status == "receiver_committed") {
    h.status = TransferCompleteStatus::receiver_committed;
  } else {
    return std::nullopt;
  }
  h.acknowledged_bytes = *bytes;
  return serialize_transfer_complete(h);
}

const json& fields_or_none(const json& fields) {
  // A function-local static keeps the empty object alive after return, since FieldReader holds
  // only a reference; null, an array or a scalar all read as a dictionary with no keys.
  static const json kNoFields = json::object();
  return fields.is_object() ? fields : kNoFields;
}

// The sender, the transfer and the frame's own identifier (a fresh one when none is given).
std::optional<Identities> identities_of(const FieldReader& reader, std::string_view sender,
                                        const std::function<core::Uuid()>& make_frame_id) {
  // A sender text that is not a UUID fails before any field is read.
  const auto sender_id = core::Uuid::parse(sender);
  if (!sender_id) return std::nullopt;
  const auto transfer_id = reader.identifier("transferID");
  if (!transfer_id) return std::nullopt;
  auto frame_id = reader.identifier("frameID");
  // An absent frameID and one that does not parse are treated alike: both get a fresh identifier,
  // so a malformed frameID is no error.
  if (!frame_id) frame_id = make_frame_id();
  return Identities{*frame_id, *sender_id, *transfer_id};
}

struct KindBuilder {
  std::string_view name;
  Builder build;
};

// Names match the frames' wire type strings; the lookup is a linear scan, and a kind not listed
// builds nothing.
constexpr KindBuilder kBuilders[] = {
    {"TRANSFER_OFFER", build_offer},
    {"MANIFEST_ENTRY", build_entry},
    {"MANIFEST_END", build_end},
    {"TRANSFER_RESPONSE", build_response},
    {"CANCEL", build_cancel},
    {"DATA_HELLO", build_data_hello},
    {"FILE_BEGIN", build_file_begin},
    {"FILE_END", build_file_end},
    {"FILE_CHUNK", build_file_chunk},
    {"TRANSFER_PROGRESS", build_progress},
    {"TRANSFER_COMPLETE", build_complete},
};

// Only the frame and transfer ids are echoed; the sender is the caller's own input and is left
// out.
template <typename Header>
json fields_with_ids(const Header& h) {
  return json{{"frameID", h.id.to_string()}, {"transferID", h.transfer_id.to_string()}};
}

json boundary_fields(const FileBoundaryHeader& h) {
  auto out = fields_with_ids(h);
  // Written as JSON numbers, not the decimal strings the wire uses for size.
  out["index"] = h.index;
  out["path"] = h.path;
  out["size"] = h.size;
  out["sha256"] = h.sha256;
  return out;
}

std::optional<json> fields_of(const Frame& frame, const core::Uuid& sender) {
  // Dispatches on the frame's numeric kind, and each case writes back the keys its builder reads.
  switch (frame.type) {
    case FrameKind::transfer_offer: {
      const auto h = parse_transfer_offer(frame, sender);
      if (!h) return std::nullopt;
      auto out = fields_with_ids(*h);
      out["name"] = h->display_name;
      out["entryCount"] = h->entry_count;
      out["topLevelCount"] = h->top_level_count;
      out["totalBytes"] = h->total_bytes;
      return out;
    }
    case FrameKind::manifest_entry: {
      const auto h = parse_manifest_entry(frame, sender);
      if (!h) return std::nullopt;
      auto out = fields_with_ids(*h);
      out["index"] = h->index;
      out["directory"] = h->kind == ManifestEntryKind::directory;
      out["path"] = h->path;
      out["size"] = h->size;
      out["modifiedUTC"] = h->modified_utc;
      // The digest key appears only when the entry carried one, as a folder entry may not.
      if (h->sha256) out["sha256"] = *h->sha256;
      return out;
    }
    case FrameKind::manifest_end: {
      const auto h = parse_manifest_end(frame, sender);
      if (!h) return std::nullopt;
      auto out = fields_with_ids(*h);
      out["entryCount"] = h->entry_count;
      out["sha256"] = h->manifest_sha256;
      return out;
    }
    case FrameKind::transfer_response: {
      const auto h = parse_transfer_response(frame, sender);
      if (!h) return std::nullopt;
      auto out = fields_with_ids(*h);
      out["correlationID"] = h->correlation_id.to_string();
      out["accept"] = h->decision == TransferDecision::accept;
      // Token and reason appear only when they were on the wire.
      if (h->transfer_token) out["token"] = *h->transfer_token;
      if (h->reason) out["reason"] = *h->reason;
      return out;
    }
    case FrameKind::cancel: {
      const auto h = parse_transfer_cancel(frame, sender);
      if (!h) return std::nullopt;
      auto out = fields_with_ids(*h);
      out["reason"] = h->reason;
      return out;
    }
    case FrameKind::data_hello: {
      const auto h = parse_data_hello(frame, sender);
      if (!h) return std::nullopt;
      auto out = fields_with_ids(*h);
      out["recipient"] = h->recipient.to_string();
      out["sessionID"] = h->control_session_id;
      out["token"] = h->transfer_token;
      return out;
    }
    case FrameKind::file_begin: {
      const auto h = parse_file_begin(frame, sender);
      if (!h) return std::nullopt;
      return boundary_fields(*h);
    }
    case FrameKind::file_end: {
      const auto h = parse_file_end(frame, sender);
      if (!h) return std::nullopt;
      return boundary_fields(*h);
    }
    case FrameKind::file_chunk: {
      const auto h = parse_file_chunk(frame, sender);
      if (!h) return std::nullopt;
      auto out = fields_with_ids(*h);
      out["index"] = h->index;
      out["offset"] = h->offset;
      // length is reported, though building takes the length from the payload instead; the payload
      // bytes are not put in the dictionary.
      out["length"] = h->length;
      return out;
    }
    case FrameKind::transfer_progress: {
      const auto h = parse_transfer_progress(frame, sender);
      if (!h) return std::nullopt;
      auto out = fields_with_ids(*h);
      out["bytes"] = h->acknowledged_bytes;
      return out;
    }
    case FrameKind::transfer_complete: {
      const auto h = parse_transfer_complete(frame, sender);
      if (!h) return std::nullopt;
      auto out = fields_with_ids(*h);
      out["status"] =
          h->status == TransferCompleteStatus::sender_done ? "sender_done" : "receiver_committed";
      out["bytes"] = h->acknowledged_bytes;
      return out;
    }
    // Any frame kind outside the transfer set gives no fields.
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<Frame> build_transfer_frame(std::string_view kind, std::string_view sender,
                                          const json& fields, std::span<const std::uint8_t> payload,
                                          const std::function<core::Uuid()>& make_frame_id) {
  // A non-object fields value is read as an empty dictionary rather than refused.
  const FieldReader reader(fields_or_none(fields));
  for (const auto& builder : kBuilders) {
    if (builder.name != kind) continue;
    // Identities are derived only after a name matches, so make_frame_id is never called for an
    // unknown kind.
    const auto ids = identities_of(reader, sender, make_frame_id);
    return ids ? builder.build(reader, *ids, payload) : std::nullopt;
  }
  return std::nullopt;
}

std::optional<Frame> build_file_chunk_frame(std::string_view sender, const json& fields,
                                            std::vector<std::uint8_t>&& payload,
                                            const std::function<core::Uuid()>& make_frame_id) {
  const FieldReader reader(fields_or_none(fields));
  // Skips the kind lookup; the payload is handed on only after identities and header succeed, so
  // on those failures the caller still holds it.
  const auto ids = identities_of(reader, sender, make_frame_id);
  if (!ids) return std::nullopt;
  const auto h = chunk_header(reader, *ids, payload.size());
  return h ? serialize_owned_file_chunk(*h, std::move(payload)) : std::nullopt;
}

std::optional<json> read_transfer_fields(const Frame& frame, std::string_view sender) {
  // The expected sender must parse as a UUID before the frame is looked at.
  const auto sender_id = core::Uuid::parse(sender);
  if (!sender_id) return std::nullopt;
  // Any parse error collapses to an empty result; which rule failed is not reported.
  return fields_of(frame, *sender_id);
}

}  // namespace velmorine::protocol
