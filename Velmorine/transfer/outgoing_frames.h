#pragma once

// The transfer frames the engine sends, each built from its typed header by the serializer of its
// kind: the engine names no frame kind and no header member as text. What it holds as text (this
// device's and the transfer's wire identifiers, an offer's identifier) is read once here.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "Velmorine/transfer/content_entry.h"
#include "native/protocol/transfer_control_frames.h"
#include "native/protocol/transfer_data_frames.h"
#include "native/protocol/uuid.h"
#include "native/protocol/ve_frame.h"

namespace velmorine::transfer {

// The reasons this program gives in the frames it sends; a peer's may be any text.
inline constexpr std::string_view kCancelledReason = "cancelled";         // the user cancelled
inline constexpr std::string_view kSenderFailedReason = "sender_failed";  // the sender gave up
inline constexpr std::string_view kDeclinedReason = "declined";           // the user declined

class OutgoingFrames {
 public:
  using FrameIDs = std::function<core::Uuid()>;

  // Frames from this device, `localID`, for the transfer whose frames carry `transferID`; each
  // frame gets its own identifier from `frameIDs`. When either identifier does not parse, there
  // is no frame at all. Every builder gives none for a value the frame does not admit.
  OutgoingFrames(std::string_view localID, std::string_view transferID,
                 FrameIDs frameIDs = core::Uuid::random);

  // The control session's. The offer carries `offerID` as its own identifier: the response names
  // it.
  std::optional<VEFrame> offer(std::string_view offerID, std::string_view name,
                               std::uint64_t entryCount, std::int64_t topLevelCount,
                               std::uint64_t totalBytes) const;
  std::optional<VEFrame> manifestEntry(const ContentEntry& entry) const;
  std::optional<VEFrame> manifestEnd(std::int64_t entryCount, std::string_view sha256) const;
  std::optional<VEFrame> accept(std::string_view offerID, std::string_view token) const;
  std::optional<VEFrame> decline(std::string_view offerID) const;
  std::optional<VEFrame> cancel(std::string_view reason) const;

  // The data session's. A file is described by its manifest entry; one without a digest (a
  // folder) has no FILE_BEGIN or FILE_END. A chunk's bytes move into its frame.
  std::optional<VEFrame> dataHello(std::string_view recipient, std::string_view controlSessionID,
                                   std::string_view token) const;
  std::optional<VEFrame> fileBegin(const ContentEntry& file) const;
  std::optional<VEFrame> fileChunk(const ContentEntry& file, std::uint64_t offset,
                                   std::vector<std::uint8_t>&& bytes) const;
  std::optional<VEFrame> fileEnd(const ContentEntry& file) const;
  std::optional<VEFrame> progress(std::uint64_t receivedBytes) const;
  std::optional<VEFrame> complete(protocol::TransferCompleteStatus status,
                                  std::uint64_t bytes) const;

 private:
  // The header of a frame with a fresh identifier (or `frameID`), the rest of it left to the
  // caller; none when the identifiers did not parse.
  template <typename Header>
  std::optional<Header> header(std::optional<core::Uuid> frameID = std::nullopt) const;
  // A response to the offer `offerID`, its decision left to the caller.
  std::optional<protocol::TransferResponseHeader> responseTo(std::string_view offerID) const;
  std::optional<protocol::FileBoundaryHeader> boundary(const ContentEntry& file) const;

  std::optional<core::Uuid> sender_;
  std::optional<core::Uuid> transfer_;
  FrameIDs frameIDs_;
};

}  // namespace velmorine::transfer
