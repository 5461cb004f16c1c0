#pragma once

// Transfer frames as dictionaries of named values (a JSON object), built from one and read
// back into one: how a peer scripted in the tests, the fuzzer and the benchmarks write and read
// any frame, honest or not. The transfer engine uses the typed headers both ways.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "native/protocol/frame_codec.h"
#include "native/protocol/uuid.h"

namespace velmorine::protocol {

// Builds the frame of the named kind (a transfer type name such as "TRANSFER_OFFER")
// sent by `sender`. The payload is read only for FILE_CHUNK. A missing or unusable
// "frameID" is replaced by make_frame_id(). Nothing when the kind is not a transfer
// frame, an identifier does not parse, or a value breaks a rule of the frame.
std::optional<Frame> build_transfer_frame(std::string_view kind, std::string_view sender,
                                          const nlohmann::json& fields,
                                          std::span<const std::uint8_t> payload,
                                          const std::function<core::Uuid()>& make_frame_id);

// The same for a FILE_CHUNK, its payload moved into the frame rather than copied.
std::optional<Frame> build_file_chunk_frame(std::string_view sender, const nlohmann::json& fields,
                                            std::vector<std::uint8_t>&& payload,
                                            const std::function<core::Uuid()>& make_frame_id);

// The named values of a transfer frame that must come from `sender`; nothing when
// the frame is not a transfer frame, comes from another device or breaks any rule.
std::optional<nlohmann::json> read_transfer_fields(const Frame& frame, std::string_view sender);

}  // namespace velmorine::protocol
