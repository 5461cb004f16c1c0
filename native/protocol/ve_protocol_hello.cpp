// VEProtocol: HELLO, liveness and reminder-route frames.

#include <string>
#include <utility>

#include "native/protocol/hello_frames.h"
#include "native/protocol/liveness_frames.h"
#include "native/protocol/ve_protocol.h"

namespace velmorine {
namespace {

using core::Uuid;
using protocol::HelloPurpose;

constexpr size_t kMaxReminderRouteLength = 1024;

std::optional<HelloPurpose> purpose_of(uint64_t purpose) {
  // Maps the numeric purpose codes onto `HelloPurpose`; any other value, including 0, gives none,
  // which makes both `helloWithID` and `validateHello` refuse.
  if (purpose == VEProtocol::kPurposeControl) return HelloPurpose::control;
  if (purpose == VEProtocol::kPurposeData) return HelloPurpose::data;
  return std::nullopt;
}

// A copy of `frame` whose header ends with one more bare member before the closing brace.
VEFrame with_capability(const VEFrame& frame, std::string_view member) {
  // Inserts `member` just before the last byte of the header text, which must be the object's
  // closing brace, so `member` has to begin with a comma. Example: `{"a":1}` with `,"notify_v1":1`
  // becomes `{"a":1,"notify_v1":1}`. The input frame is left unchanged.
  protocol::Frame copy = frame.frame();
  copy.header_utf8.insert(copy.header_utf8.size() - 1, member);
  return VEFrame(std::move(copy));
}

}  // namespace

std::optional<VEFrame> VEProtocol::helloWithID(std::string_view id, std::string_view nonce,
                                               uint64_t purpose) {
  const auto hello_purpose = purpose_of(purpose);
  const auto device = Uuid::parse(id);
  if (!hello_purpose || !device) return std::nullopt;
  protocol::Hello hello;
  // Each HELLO gets a random frame id, while sender and device id are both the parsed device
  // identifier.
  hello.id = Uuid::random();
  hello.sender = *device;
  hello.device_id = *device;
  hello.process_nonce = std::string(nonce);
  hello.purpose = *hello_purpose;
  auto frame = protocol::serialize_hello(hello);
  if (!frame) return std::nullopt;
  return VEFrame(std::move(*frame));
}

std::optional<VEFrame> VEProtocol::reminderHelloWithID(std::string_view id, std::string_view nonce,
                                                       uint64_t purpose) {
  auto frame = helloWithID(id, nonce, purpose);
  // A failed build, or a data-channel HELLO, passes through unchanged without the capability.
  if (!frame || purpose != kPurposeControl) return frame;
  return with_capability(*frame, R"(,"notify_v1":1)");
}

std::optional<VEFrame> VEProtocol::durableHelloWithID(std::string_view id, std::string_view nonce,
                                                      uint64_t purpose, bool reminders) {
  // With reminders the header ends `"notify_v1":1,"durable_ack_v1":1`, in that order, because the
  // durable member is appended after the reminder HELLO is built.
  auto frame =
      reminders ? reminderHelloWithID(id, nonce, purpose) : helloWithID(id, nonce, purpose);
  if (!frame || purpose != kPurposeControl) return frame;
  return with_capability(*frame, R"(,"durable_ack_v1":1)");
}

std::optional<VEFrame> VEProtocol::helloNamingPort(const VEFrame& hello, uint16_t port) {
  // Only a HELLO takes the port member. Another frame kind, or port 0, gives none.
  if (port == 0 || hello.frame().type != protocol::FrameKind::hello) return std::nullopt;
  return with_capability(hello, ",\"tcp_port\":" + std::to_string(port));
}

std::optional<uint16_t> VEProtocol::helloPort(const VEFrame& hello) {
  if (hello.frame().type != protocol::FrameKind::hello) return std::nullopt;
  // Parsing with exceptions off yields a discarded value for malformed text, which the object
  // check refuses, so nothing throws.
  const auto header = nlohmann::json::parse(hello.frame().header_utf8, nullptr, false);
  if (!header.is_object()) return std::nullopt;
  const auto port = header.find("tcp_port");
  // A string, negative or fractional `tcp_port` is refused, not converted.
  if (port == header.end() || !port->is_number_unsigned()) return std::nullopt;
  const auto value = port->get<uint64_t>();
  // Example: 70000 and 0 give none; 443 is returned as is.
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

bool VEProtocol::validateHello(const VEFrame& frame, std::string_view peerID,
                               std::string_view nonce, uint64_t purpose) {
  const auto peer = Uuid::parse(peerID);
  const auto hello_purpose = purpose_of(purpose);
  // An unparseable peer, an unknown purpose or another frame kind fails before the detailed check
  // runs.
  if (!peer || !hello_purpose || frame.frame().type != protocol::FrameKind::hello) return false;
  const protocol::HelloExpectation expectation{*peer, std::string(nonce), *hello_purpose, true};
  // Any reason `validate_hello` reports is reduced to false.
  return protocol::validate_hello(frame.frame(), expectation).has_value();
}

std::optional<VEFrame> VEProtocol::livenessFrameWithKind(std::string_view kind, uint64_t pingID) {
  int32_t frame_kind = 0;
  // The match is exact and case-sensitive, so "ping" is refused.
  if (kind == "PING") {
    frame_kind = protocol::FrameKind::ping;
  } else if (kind == "PONG") {
    frame_kind = protocol::FrameKind::pong;
  } else {
    return std::nullopt;
  }
  auto frame = protocol::build_liveness_frame(frame_kind, pingID);
  if (!frame) return std::nullopt;
  return VEFrame(std::move(*frame));
}

std::optional<uint64_t> VEProtocol::livenessID(const VEFrame& frame) {
  return protocol::read_liveness_id(frame.frame());
}

std::optional<VEFrame> VEProtocol::reminderRouteWithJSON(std::span<const uint8_t> json) {
  // A route of exactly 1024 bytes is accepted, and 1025 is refused.
  if (json.empty() || json.size() > kMaxReminderRouteLength) return std::nullopt;
  // Kind 17 whatever the route's "type" names: the session tells route frames by kind.
  protocol::Frame frame{protocol::FrameKind::other,
                        std::string(reinterpret_cast<const char*>(json.data()), json.size()),
                        {}};
  // Encoding serves only as a check; the encoded bytes are dropped and the unencoded frame is
  // returned.
  if (!protocol::encode_frame(frame)) return std::nullopt;
  return VEFrame(std::move(frame));
}

}  // namespace velmorine
