#pragma once

// A transfer frame's header, read once where the frame arrives by the parser of its kind, and
// handed on as that typed value: the steps after it never look members up by name.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Velmorine/network/device_id.h"
#include "native/protocol/transfer_control_frames.h"
#include "native/protocol/transfer_data_frames.h"
#include "native/protocol/ve_frame.h"

namespace velmorine::transfer {

// Which alternative a header holds follows from its frame's kind: FILE_BEGIN and FILE_END both
// hold a FileBoundaryHeader, so a step tells those two apart by the kind.
using TransferHeader =
    std::variant<protocol::TransferOfferHeader, protocol::ManifestEntryHeader,
                 protocol::ManifestEndHeader, protocol::TransferResponseHeader,
                 protocol::TransferCancelHeader, protocol::DataHelloHeader,
                 protocol::FileBoundaryHeader, protocol::FileChunkHeader,
                 protocol::TransferProgressHeader, protocol::TransferCompleteHeader>;

// The header of a transfer frame that must come from the device `sender`. Nothing when the frame
// is of no transfer kind, the identifier does not parse, or the header breaks a rule of its kind
// (a member missing, of the wrong token kind or out of range).
std::optional<TransferHeader> readTransferHeader(const VEFrame& frame,
                                                 const network::DeviceID& sender);

// The transfer the header names, as lower-case text: how the engine keys its works.
std::string wireTransferID(const TransferHeader& header);

}  // namespace velmorine::transfer
