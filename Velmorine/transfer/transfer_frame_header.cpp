/*
 * Turns an arriving transfer frame into the typed header of its kind. readTransferHeader first
 * parses the sender's device text as a UUID, then chooses the parser by the frame's kind and wraps
 * any parsed result in the TransferHeader variant. wireTransferID later reads the transfer
 * identifier that every alternative shares.
 */
#include "Velmorine/transfer/transfer_frame_header.h"

#include "native/protocol/uuid.h"

namespace velmorine::transfer {

namespace {

// The parser's reason is not kept: every refusal of a header is the same to the engine.
template <typename Parsed>
std::optional<TransferHeader> taken(Parsed parsed) {
  if (!parsed) return std::nullopt;
  return TransferHeader(std::move(*parsed));
}

}  // namespace

std::optional<TransferHeader> readTransferHeader(const VEFrame& frame,
                                                 const network::DeviceID& sender) {
  // The sender's identifier is parsed once and handed to each parser, so a device text that is not
  // a UUID refuses every frame, whatever its kind.
  const auto from = core::Uuid::parse(sender.text());
  if (!from) return std::nullopt;
  const protocol::Frame& raw = frame.frame();
  switch (raw.type) {
    case protocol::FrameKind::transfer_offer:
      return taken(protocol::parse_transfer_offer(raw, *from));
    case protocol::FrameKind::manifest_entry:
      return taken(protocol::parse_manifest_entry(raw, *from));
    case protocol::FrameKind::manifest_end:
      return taken(protocol::parse_manifest_end(raw, *from));
    case protocol::FrameKind::transfer_response:
      return taken(protocol::parse_transfer_response(raw, *from));
    case protocol::FrameKind::cancel:
      return taken(protocol::parse_transfer_cancel(raw, *from));
    case protocol::FrameKind::data_hello:
      return taken(protocol::parse_data_hello(raw, *from));
    case protocol::FrameKind::file_begin:
      return taken(protocol::parse_file_begin(raw, *from));
    case protocol::FrameKind::file_chunk:
      return taken(protocol::parse_file_chunk(raw, *from));
    case protocol::FrameKind::file_end:
      return taken(protocol::parse_file_end(raw, *from));
    case protocol::FrameKind::transfer_progress:
      return taken(protocol::parse_transfer_progress(raw, *from));
    case protocol::FrameKind::transfer_complete:
      return taken(protocol::parse_transfer_complete(raw, *from));
    // Only the eleven kinds above give a header, so a frame of any other kind is refused the same
    // way as a malformed one.
    default:
      return std::nullopt;
  }
}

std::string wireTransferID(const TransferHeader& header) {
  // The lambda takes the common part by const reference, so this compiles only while every
  // alternative converts to TransferHeaderCommon.
  return std::visit(
      [](const protocol::TransferHeaderCommon& common) { return common.transfer_id.to_string(); },
      header);
}

}  // namespace velmorine::transfer
