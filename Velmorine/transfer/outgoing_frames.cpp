/*
 * Builds each outgoing transfer frame in three steps: header<Header>() stamps a frame identifier,
 * the sender and the transfer onto a default-made header; the builder fills in its kind's fields,
 * passing signed counts and indexes through unsignedOf; and framed() wraps the serializer's result
 * in a VEFrame. A failure at any step comes back as an empty optional rather than a half-built
 * frame. Responses and file boundaries share helper headers (responseTo, boundary), so accept and
 * decline, and fileBegin and fileEnd, differ only in their own fields or their serializer.
 */
#include "Velmorine/transfer/outgoing_frames.h"

#include <utility>

namespace velmorine::transfer {

namespace {

// A negative count or index is no wire value: refused, never wrapped into another one.
std::optional<std::uint64_t> unsignedOf(std::int64_t value) {
  // For example, -1 gives none rather than a huge unsigned count, while 0 and any positive value
  // pass through unchanged.
  if (value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

std::optional<VEFrame> framed(std::optional<protocol::Frame> frame) {
  // Passes a serializer's refusal through as none, so each builder can simply return framed(...).
  if (!frame) return std::nullopt;
  return VEFrame(std::move(*frame));
}

}  // namespace

// A parse failure is kept as an empty member rather than reported here; it surfaces later, when
// header() gives none to every builder.
OutgoingFrames::OutgoingFrames(std::string_view localID, std::string_view transferID,
                               FrameIDs frameIDs)
    : sender_(core::Uuid::parse(localID)),
      transfer_(core::Uuid::parse(transferID)),
      frameIDs_(std::move(frameIDs)) {}

template <typename Header>
std::optional<Header> OutgoingFrames::header(std::optional<core::Uuid> frameID) const {
  if (!sender_ || !transfer_) return std::nullopt;
  Header header;
  // Only offer passes an identifier of its own; every other builder calls frameIDs_ once for each
  // header it makes.
  header.id = frameID ? *frameID : frameIDs_();
  header.sender = *sender_;
  header.transfer_id = *transfer_;
  return header;
}

std::optional<VEFrame> OutgoingFrames::offer(std::string_view offerID, std::string_view name,
                                             std::uint64_t entryCount, std::int64_t topLevelCount,
                                             std::uint64_t totalBytes) const {
  const auto id = core::Uuid::parse(offerID);
  // entryCount and totalBytes already arrive unsigned, so only topLevelCount needs the sign check;
  // a topLevelCount of -3 gives no offer.
  const auto topLevel = unsignedOf(topLevelCount);
  if (!id || !topLevel) return std::nullopt;
  auto h = header<protocol::TransferOfferHeader>(*id);
  if (!h) return std::nullopt;
  h->display_name = name;
  h->entry_count = entryCount;
  h->top_level_count = *topLevel;
  h->total_bytes = totalBytes;
  return framed(protocol::serialize_transfer_offer(*h));
}

std::optional<VEFrame> OutgoingFrames::manifestEntry(const ContentEntry& entry) const {
  const auto index = unsignedOf(entry.index);
  auto h = header<protocol::ManifestEntryHeader>();
  if (!index || !h) return std::nullopt;
  h->index = *index;
  // The directory flag alone picks the kind; path, size, modification time and digest are copied
  // from the entry as they are.
  h->kind =
      entry.directory ? protocol::ManifestEntryKind::directory : protocol::ManifestEntryKind::file;
  h->path = entry.path;
  h->size = entry.size;
  h->modified_utc = entry.modifiedUTC;
  h->sha256 = entry.sha256;
  return framed(protocol::serialize_manifest_entry(*h));
}

std::optional<VEFrame> OutgoingFrames::manifestEnd(std::int64_t entryCount,
                                                   std::string_view sha256) const {
  // Unlike the offer's count, this one arrives signed, so it goes through the same sign check.
  const auto count = unsignedOf(entryCount);
  auto h = header<protocol::ManifestEndHeader>();
  if (!count || !h) return std::nullopt;
  h->entry_count = *count;
  h->manifest_sha256 = sha256;
  return framed(protocol::serialize_manifest_end(*h));
}

std::optional<protocol::TransferResponseHeader> OutgoingFrames::responseTo(
    std::string_view offerID) const {
  // The correlation is the offer's identifier parsed again, while the response frame itself gets a
  // fresh identifier from header().
  const auto correlation = core::Uuid::parse(offerID);
  auto h = header<protocol::TransferResponseHeader>();
  if (!correlation || !h) return std::nullopt;
  h->correlation_id = *correlation;
  return h;
}

std::optional<VEFrame> OutgoingFrames::accept(std::string_view offerID,
                                              std::string_view token) const {
  auto h = responseTo(offerID);
  if (!h) return std::nullopt;
  h->decision = protocol::TransferDecision::accept;
  // Only accept carries a token and only decline carries a reason, but both go out through the
  // same response serializer.
  h->transfer_token = std::string(token);
  return framed(protocol::serialize_transfer_response(*h));
}

std::optional<VEFrame> OutgoingFrames::decline(std::string_view offerID) const {
  auto h = responseTo(offerID);
  if (!h) return std::nullopt;
  h->decision = protocol::TransferDecision::reject;
  h->reason = std::string(kDeclinedReason);
  return framed(protocol::serialize_transfer_response(*h));
}

std::optional<VEFrame> OutgoingFrames::cancel(std::string_view reason) const {
  auto h = header<protocol::TransferCancelHeader>();
  if (!h) return std::nullopt;
  // The reason is copied without any check, so any text is sent exactly as the caller gave it.
  h->reason = reason;
  return framed(protocol::serialize_transfer_cancel(*h));
}

std::optional<VEFrame> OutgoingFrames::dataHello(std::string_view recipient,
                                                 std::string_view controlSessionID,
                                                 std::string_view token) const {
  // Only the recipient is parsed as an identifier; the control session identifier and the token go
  // out as text.
  const auto to = core::Uuid::parse(recipient);
  auto h = header<protocol::DataHelloHeader>();
  if (!to || !h) return std::nullopt;
  h->recipient = *to;
  h->control_session_id = controlSessionID;
  h->transfer_token = token;
  return framed(protocol::serialize_data_hello(*h));
}

std::optional<protocol::FileBoundaryHeader> OutgoingFrames::boundary(
    const ContentEntry& file) const {
  const auto index = unsignedOf(file.index);
  auto h = header<protocol::FileBoundaryHeader>();
  // A missing digest gives none, so fileBegin and fileEnd both produce nothing for a folder entry,
  // for example one with index 2 and no sha256.
  if (!index || !h || !file.sha256) return std::nullopt;
  h->index = *index;
  h->path = file.path;
  h->size = file.size;
  h->sha256 = *file.sha256;
  return h;
}

std::optional<VEFrame> OutgoingFrames::fileBegin(const ContentEntry& file) const {
  const auto h = boundary(file);
  // fileBegin and fileEnd each call boundary, so their frames carry the same index, path, size and
  // digest but different frame identifiers.
  return h ? framed(protocol::serialize_file_begin(*h)) : std::nullopt;
}

std::optional<VEFrame> OutgoingFrames::fileEnd(const ContentEntry& file) const {
  const auto h = boundary(file);
  return h ? framed(protocol::serialize_file_end(*h)) : std::nullopt;
}

std::optional<VEFrame> OutgoingFrames::fileChunk(const ContentEntry& file, std::uint64_t offset,
                                                 std::vector<std::uint8_t>&& bytes) const {
  const auto index = unsignedOf(file.index);
  auto h = header<protocol::FileChunkHeader>();
  if (!index || !h) return std::nullopt;
  h->index = *index;
  h->offset = offset;
  // The length is read before the bytes are moved into the serializer; a 4096-byte chunk at offset
  // 8192 goes out with length 4096. No digest is required here.
  h->length = bytes.size();
  return framed(protocol::serialize_owned_file_chunk(*h, std::move(bytes)));
}

std::optional<VEFrame> OutgoingFrames::progress(std::uint64_t receivedBytes) const {
  auto h = header<protocol::TransferProgressHeader>();
  if (!h) return std::nullopt;
  // The receiver's count goes out in acknowledged_bytes, the same field complete() fills.
  h->acknowledged_bytes = receivedBytes;
  return framed(protocol::serialize_transfer_progress(*h));
}

std::optional<VEFrame> OutgoingFrames::complete(protocol::TransferCompleteStatus status,
                                                std::uint64_t bytes) const {
  auto h = header<protocol::TransferCompleteHeader>();
  if (!h) return std::nullopt;
  h->status = status;
  h->acknowledged_bytes = bytes;
  return framed(protocol::serialize_transfer_complete(*h));
}

}  // namespace velmorine::transfer
