/*
 * Writes and checks the header of a HELLO frame, a flat JSON object with an empty payload.
 * serialize_hello refuses any record whose values validate_hello would refuse on their own terms.
 * validate_hello parses with scan_flat_object, fills a Hello member by member while setting one
 * bit per required key, and only then tests the values against each other and against the caller's
 * HelloExpectation, which must have is_set true.
 */
#include "native/protocol/hello_frames.h"

#include "native/protocol/json_text.h"

namespace velmorine::protocol {
namespace {

// Writes the comma first, so it must follow a member already written; the value is written
// unescaped and must need no escaping.
void append_string_member(std::string& out, std::string_view key, std::string_view value) {
  out += ',';
  append_json_key(out, key);
  out += '"';
  out += value;
  out += '"';
}

}  // namespace

// Exactly 64 characters from 0-9 and a-f; upper case is refused.
bool is_process_nonce(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string_view hello_purpose_name(HelloPurpose purpose) {
  // Any purpose other than control is written as "data".
  return purpose == HelloPurpose::control ? "control" : "data";
}

std::optional<Frame> serialize_hello(const Hello& hello) {
  // The capability flags are allowed only on a control connection, a rule validate_hello applies
  // too.
  const bool capability = hello.durable_ack_v1 || hello.notify_v1;
  if (hello.major != 2 || hello.id.is_nil() || hello.sender.is_nil() || hello.device_id.is_nil() ||
      hello.sender != hello.device_id || !is_process_nonce(hello.process_nonce) ||
      (capability && hello.purpose != HelloPurpose::control)) {
    return std::nullopt;
  }
  std::string out = "{";
  append_json_key(out, "major");
  out += std::to_string(hello.major);
  out += ',';
  append_json_key(out, "minor");
  out += std::to_string(hello.minor);
  append_string_member(out, "type", "HELLO");
  append_string_member(out, "id", hello.id.to_string());
  append_string_member(out, "sender", hello.sender.to_string());
  append_string_member(out, "device_id", hello.device_id.to_string());
  append_string_member(out, "process_nonce", hello.process_nonce);
  append_string_member(out, "purpose", hello_purpose_name(hello.purpose));
  // Flags are written only when set, always with the value 1; a cleared flag is left out.
  if (hello.durable_ack_v1) out += R"(,"durable_ack_v1":1)";
  if (hello.notify_v1) out += R"(,"notify_v1":1)";
  out += '}';
  // The payload is empty, as validate_hello requires.
  return Frame{FrameKind::hello, std::move(out), {}};
}

std::expected<Hello, int32_t> validate_hello(const Frame& frame,
                                             const HelloExpectation& expectation) {
  const std::string_view header = frame.header_utf8;
  // Checked first, so a frame with a payload is refused before its header is examined.
  if (!frame.payload.empty()) return std::unexpected(HelloError::payload_not_empty);
  if (header.empty() || header.size() > kMaxFrameHeaderLength) {
    return std::unexpected(HelloError::malformed);
  }
  // Every token starts at its own byte of the header, so header.size() + 1 tokens cannot run out;
  // the scan error's number is returned as the result.
  const auto object = scan_flat_object(header, header.size() + 1);
  if (!object) return std::unexpected(static_cast<int32_t>(object.error()));
  // Fewer than two tokens means the object has no members.
  if (object->tokens.size() < 2) return std::unexpected(HelloError::missing_member);

  Hello hello;
  // One bit per required member, in the order of the header.
  enum : unsigned {
    kMajor = 1,
    kMinor = 2,
    kType = 4,
    kId = 8,
    kSender = 16,
    kDeviceId = 32,
    kNonce = 64,
    kPurpose = 128,
    kAll = 255
  };
  unsigned seen = 0;
  for (const FlatMember& member : object->members) {
    const std::string_view key = member.key;
    const int32_t value = member.value;
    const std::string_view raw = object->raw(value);
    if (key == "type") {
      // Compared raw, so an escaped spelling of HELLO is refused.
      if (!object->is_string(value) || raw != "HELLO") {
        return std::unexpected(HelloError::invalid_value);
      }
      seen |= kType;
    } else if (key == "major" || key == "minor") {
      // A quoted number is refused; parse_decimal_u16 also refuses leading zeros and values above
      // 65535.
      const auto number = object->is_primitive(value) ? parse_decimal_u16(raw) : std::nullopt;
      if (!number) return std::unexpected(HelloError::invalid_value);
      (key == "major" ? hello.major : hello.minor) = *number;
      seen |= key == "major" ? kMajor : kMinor;
    } else if (key == "id" || key == "sender" || key == "device_id") {
      const auto uuid = object->canonical_uuid(value);
      if (!uuid) return std::unexpected(HelloError::invalid_value);
      if (key == "id") {
        hello.id = *uuid;
        seen |= kId;
      } else if (key == "sender") {
        hello.sender = *uuid;
        seen |= kSender;
      } else {
        hello.device_id = *uuid;
        seen |= kDeviceId;
      }
    } else if (key == "process_nonce") {
      if (!object->is_string(value) || !is_process_nonce(raw)) {
        return std::unexpected(HelloError::invalid_value);
      }
      hello.process_nonce = std::string(raw);
      seen |= kNonce;
    } else if (key == "purpose") {
      if (!object->is_string(value) || (raw != "control" && raw != "data")) {
        return std::unexpected(HelloError::invalid_value);
      }
      hello.purpose = raw == "control" ? HelloPurpose::control : HelloPurpose::data;
      seen |= kPurpose;
    } else if (key == "durable_ack_v1" || key == "notify_v1") {
      // Optional members: only the bare digits 0 or 1 are accepted, and an absent flag keeps its
      // default.
      if (!object->is_primitive(value) || (raw != "0" && raw != "1")) {
        return std::unexpected(HelloError::invalid_value);
      }
      (key == "durable_ack_v1" ? hello.durable_ack_v1 : hello.notify_v1) = raw == "1";
    }
  }
  // kAll is the eight required bits together; the optional flags play no part in it.
  if (seen != kAll) return std::unexpected(HelloError::missing_member);
  // The checks run in a fixed order, so a frame with both the wrong major and the wrong device
  // reports unsupported_major.
  if (hello.major != 2) return std::unexpected(HelloError::unsupported_major);
  if (hello.purpose == HelloPurpose::data && (hello.durable_ack_v1 || hello.notify_v1)) {
    return std::unexpected(HelloError::invalid_value);
  }
  // The expectation is tested last, so a header can be well formed and still be refused against
  // the caller's state.
  if (!expectation.is_set) return std::unexpected(HelloError::expectation_unset);
  if (hello.sender != hello.device_id || hello.device_id != expectation.device_id) {
    return std::unexpected(HelloError::unexpected_device);
  }
  if (hello.process_nonce != expectation.process_nonce) {
    return std::unexpected(HelloError::unexpected_nonce);
  }
  if (hello.purpose != expectation.purpose) return std::unexpected(HelloError::unexpected_purpose);
  return hello;
}

}  // namespace velmorine::protocol
