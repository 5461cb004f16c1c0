#pragma once

// `VEProtocol`: the application's one entry to building and reading peer frames. Functions
// only; no state. Its key codes (fingerprints, safety codes, separate-contact identifiers) are
// declared beside their definitions in the secure library: native/secure/ve_protocol_key_codes.h.
//
// Conventions of every section below:
// - Identifiers (device, peer, message, frame) are text, read with `core::Uuid::parse` (either
//   case); identifiers handed back are lower-case text.
// - Bytes are `std::vector<uint8_t>` (or a span in), text is UTF-8 `std::string`.
// - A builder or parser that can only fail returns `std::optional` (empty = refused) or bool;
//   the reason is not reported. Methods that report a reason return
//   `std::expected<T, VEError>`. Nothing throws.
// Each section's definitions live in their own source file, named in its comment.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "native/protocol/ve_announcement.h"
#include "native/protocol/ve_error.h"
#include "native/protocol/ve_frame.h"

namespace velmorine {

// What `VEProtocol::parseChat` reads from a CHAT frame.
struct VEChatContent {
  std::string message_id;  // lower case
  std::string frame_id;    // lower case
  std::string text;
};

// What `VEProtocol::parseAck` reads from a CHAT_ACK frame.
struct VEChatAckContent {
  std::string message_id;      // lower case
  std::string correlation_id;  // lower case: the acknowledged CHAT frame's id
};

namespace VEProtocol {

// --- HELLO, liveness and reminder-route frames (ve_protocol_hello.cpp) ---

// Channel purposes as HELLO carries them.
inline constexpr uint64_t kPurposeControl = 1;
inline constexpr uint64_t kPurposeData = 2;

// A HELLO from device `id` with a fresh frame id and no capability.
std::optional<VEFrame> helloWithID(std::string_view id, std::string_view nonce, uint64_t purpose);
// As `helloWithID`; a control HELLO also carries "notify_v1".
std::optional<VEFrame> reminderHelloWithID(std::string_view id, std::string_view nonce,
                                           uint64_t purpose);
// As `reminderHelloWithID` (reminders) or `helloWithID`; a control HELLO then also carries
// "durable_ack_v1", last.
std::optional<VEFrame> durableHelloWithID(std::string_view id, std::string_view nonce,
                                          uint64_t purpose, bool reminders);
// A control HELLO `hello` that also names `port`, where the sender's process takes
// connections, as its last member "tcp_port" (a bare decimal number): what the sender says of
// itself inside the channel, which no copy of its announcement changes. Receivers that know no
// such member ignore it. None for a port of 0.
std::optional<VEFrame> helloNamingPort(const VEFrame& hello, uint16_t port);
// The port a HELLO's "tcp_port" names: 1 to 65535, else none.
std::optional<uint16_t> helloPort(const VEFrame& hello);
// True when `frame` is a HELLO from `peerID` with `nonce` for `purpose`.
bool validateHello(const VEFrame& frame, std::string_view peerID, std::string_view nonce,
                   uint64_t purpose);

// `kind` is exactly "PING" or "PONG".
std::optional<VEFrame> livenessFrameWithKind(std::string_view kind, uint64_t pingID);
// The "ping_id" of a PING or PONG frame.
std::optional<uint64_t> livenessID(const VEFrame& frame);

// A kind-17 frame whose header is exactly `json` (1 to 1024 bytes, a frame header).
std::optional<VEFrame> reminderRouteWithJSON(std::span<const uint8_t> json);

// --- Chat frames (ve_protocol_chat.cpp) ---

// A CHAT stamped with the system clock now; the text must pass `VEOutboundPolicy`.
std::optional<VEFrame> chatWithSender(std::string_view sender, std::string_view messageID,
                                      std::string_view frameID, std::string_view text);
std::optional<VEChatContent> parseChat(const VEFrame& frame, std::string_view sender);
// A CHAT_ACK with a fresh frame id.
std::optional<VEFrame> ackWithSender(std::string_view sender, std::string_view messageID,
                                     std::string_view correlationID);
std::optional<VEChatAckContent> parseAck(const VEFrame& frame, std::string_view sender);

// --- Transfer frames (ve_protocol_transfer.cpp) ---

// The transfer frame `kind` ("TRANSFER_OFFER", "MANIFEST_ENTRY", "MANIFEST_END",
// "TRANSFER_RESPONSE", "CANCEL", "DATA_HELLO", "FILE_BEGIN", "FILE_END", "FILE_CHUNK",
// "TRANSFER_PROGRESS", "TRANSFER_COMPLETE") from device `sender`, built from the named
// values in `fields` (a JSON object; "transferID" required, "frameID" optional and fresh
// when absent). `payload` is read only for FILE_CHUNK. Nothing when a value breaks a rule.
std::optional<VEFrame> transferFrameWithKind(std::string_view kind, std::string_view sender,
                                             const nlohmann::json& fields,
                                             std::span<const uint8_t> payload = {});
// The named values of a transfer frame that must come from `sender`: identifiers as
// lower-case text, numbers as unsigned 64-bit, "directory" and "accept" as Booleans.
std::optional<nlohmann::json> transferFields(const VEFrame& frame, std::string_view sender);
// A FILE_CHUNK whose payload moves into the frame instead of being copied.
std::optional<VEFrame> fileChunkFrame(std::string_view sender, const nlohmann::json& fields,
                                      std::vector<uint8_t>&& payload);

// --- Discovery announcements (ve_protocol_discovery.cpp) ---

// The announcement bytes of this device: wire 2.0, "velsecure-v1", platform "linux". Nothing
// when the identifier does not parse, the port or capabilities do not fit, or the writer
// refuses the record.
std::optional<std::vector<uint8_t>> discoveryWithID(std::string_view id, std::string_view name,
                                                    std::string_view fingerprint,
                                                    std::string_view nonce, uint64_t port,
                                                    uint64_t capabilities, uint64_t sequence);
// The announcement in a datagram, or nothing: for any refusal, including this device's own
// announcement (`localID`) and a local identifier that does not parse.
std::optional<VEAnnouncement> parseDiscovery(std::span<const uint8_t> datagram,
                                             std::string_view localID);

}  // namespace VEProtocol

}  // namespace velmorine
