/*
 * Writes and strictly reads the JSON object carried in a discovery datagram. parse_discovery
 * checks size and UTF-8, tokenizes into a fixed 256-token array, bounds nesting, and refuses
 * repeated keys in any object. It then walks the top-level members in text order, handing each key
 * and value to read_member, which fills a Fields record and sets one bit per field it reads. The
 * required bits, version, channel and local device identifier are tested only after every member
 * has been read, so a bad value anywhere is reported before any of them. serialize_discovery
 * checks the record first, then writes the members in one fixed order and refuses output longer
 * than kDiscoveryMaxDatagram.
 */
#include "native/protocol/discovery_announcement.h"

#include <algorithm>
#include <array>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "native/protocol/json_text.h"

namespace velmorine::protocol {

namespace {

// Size of the stack array parse_discovery tokenizes into; a datagram that needs more tokens is
// reported as too_complex.
constexpr size_t kTokenCapacity = 256;
// Longest allowed ancestor chain for any token; a top-level value already has two ancestors, its
// key and the root object.
constexpr int kMaxAncestors = 16;
// 2^53 - 1 = 9007199254740991, the largest integer read or written for any numeric member.
constexpr uint64_t kMaxWireInteger = (uint64_t{1} << 53) - 1;
constexpr size_t kMaxDisplayNameBytes = 512;
// Counted in code points by is_valid_display_name, separately from the 512-byte limit.
constexpr size_t kMaxDisplayNameCodePoints = 128;
constexpr size_t kMaxChannelBytes = 32;
constexpr size_t kMaxPlatformNameBytes = 32;

// Indexed by platform number: entry n is the wire name of platform n, so the order must match the
// kPlatform constants.
constexpr std::array<std::string_view, 6> kPlatformNames = {"unknown", "windows", "linux",
                                                            "ios",     "android", "macos"};

// Accepts exactly 64 characters from 0-9 and a-f; upper-case digits are refused.
bool is_lower_hex_64(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Canonical decimal digits of at most 2^53 - 1.
std::optional<uint64_t> read_wire_integer(std::string_view text) {
  // parse_decimal_u64 already refuses empty text, signs, fractions, exponents and leading zeros,
  // so "007" and "1e3" fail here.
  const auto value = parse_decimal_u64(text);
  if (!value || *value > kMaxWireInteger) return std::nullopt;
  return value;
}

// A string body's text. Inside a datagram already checked as UTF-8 a body without escapes is
// its own text; only escaped bodies go through the unescaper.
std::optional<std::string> string_text(std::string_view raw) {
  if (raw.find('\\') == std::string_view::npos) return std::string(raw);
  return unescape_json_string(raw);
}

void append_number(std::string& out, uint64_t value) { out += std::to_string(value); }

// Ancestors of a token, counting a key as the parent of its value; stops counting past the limit.
int ancestors(std::span<const JsonToken> tokens, int32_t index) {
  int count = 0;
  for (int32_t parent = tokens[static_cast<size_t>(index)].parent; parent >= 0;
       parent = tokens[static_cast<size_t>(parent)].parent) {
    // Breaking once the count passes 16 bounds the walk and returns 17, which the caller's test
    // against kMaxAncestors treats as too deep.
    if (++count > kMaxAncestors) break;
  }
  return count;
}

// What a known key's value became; which fields were seen.
struct Fields {
  DiscoveryAnnouncement announcement;
  // One bit per Field value, set by read_member and compared with kRequiredFields once all members
  // are read.
  unsigned seen = 0;
};

enum Field : unsigned {
  kMagic = 1u << 0,
  kWireMajor = 1u << 1,
  kWireMinor = 1u << 2,
  kDeviceId = 1u << 3,
  kDisplayName = 1u << 4,
  kTcpPort = 1u << 5,
  kSecureChannel = 1u << 6,
  kFingerprint = 1u << 7,
  kNonce = 1u << 8,
  kCapabilities = 1u << 9,
  kSequence = 1u << 10,
  kPlatform = 1u << 11,
};
// Platform is the one field left out, so an announcement without it keeps kPlatformUnknown.
constexpr unsigned kRequiredFields = kMagic | kWireMajor | kWireMinor | kDeviceId | kDisplayName |
                                     kTcpPort | kSecureChannel | kFingerprint | kNonce |
                                     kCapabilities | kSequence;

// Reads one known member; false when its value has the wrong kind or is out of range.
// Unknown keys are accepted and ignored.
bool read_member(std::string_view key, const JsonToken& value, std::string_view raw,
                 Fields& fields) {
  auto& out = fields.announcement;
  const bool is_string = value.type == JsonTokenType::string;
  const bool is_primitive = value.type == JsonTokenType::primitive;

  // Numbers must be bare primitives; a quoted "5" is a string and fails.
  auto integer = [&](uint64_t maximum) -> std::optional<uint64_t> {
    if (!is_primitive) return std::nullopt;
    const auto number = read_wire_integer(raw);
    if (!number || *number > maximum) return std::nullopt;
    return number;
  };
  auto text = [&]() -> std::optional<std::string> {
    if (!is_string) return std::nullopt;
    return string_text(raw);
  };

  if (key == "magic") {
    const auto magic = text();
    // The magic is compared after unescaping, so an escaped spelling of it is still accepted.
    if (!magic || *magic != kDiscoveryMagic) return false;
    fields.seen |= kMagic;
  } else if (key == "wire_major" || key == "wire_minor") {
    const auto number = integer(65535);
    if (!number) return false;
    if (key == "wire_major") {
      out.wire_major = static_cast<uint16_t>(*number);
      fields.seen |= kWireMajor;
    } else {
      out.wire_minor = static_cast<uint16_t>(*number);
      fields.seen |= kWireMinor;
    }
  } else if (key == "tcp_port") {
    const auto number = integer(65535);
    // Port 0 is refused, as is anything above 65535.
    if (!number || *number == 0) return false;
    out.tcp_port = static_cast<uint16_t>(*number);
    fields.seen |= kTcpPort;
  } else if (key == "capabilities") {
    // 4294967295 is the uint32_t maximum, so the cast below cannot truncate.
    const auto number = integer(4294967295u);
    if (!number) return false;
    out.capabilities = static_cast<uint32_t>(*number);
    fields.seen |= kCapabilities;
  } else if (key == "sequence") {
    const auto number = integer(kMaxWireInteger);
    if (!number) return false;
    out.sequence = *number;
    fields.seen |= kSequence;
  } else if (key == "device_id") {
    // Read raw: an identifier is never escaped, and only its lower-case form is accepted.
    if (!is_string) return false;
    // parse_canonical_uuid refuses the nil identifier and any text that differs from the
    // identifier's own string form, so an escaped identifier fails here.
    const auto id = parse_canonical_uuid(raw);
    if (!id) return false;
    out.device_id = *id;
    fields.seen |= kDeviceId;
  } else if (key == "display_name") {
    auto name = text();
    if (!name || !is_valid_display_name(*name)) return false;
    out.display_name_utf8 = std::move(*name);
    fields.seen |= kDisplayName;
  } else if (key == "secure_channel") {
    auto channel = text();
    // The channel is only bounded here; whether it is the expected one is decided after all
    // members are read, as incompatible_channel.
    if (!channel || channel->empty() || channel->size() > kMaxChannelBytes) return false;
    out.secure_channel = std::move(*channel);
    fields.seen |= kSecureChannel;
  } else if (key == "public_key_fingerprint" || key == "process_nonce") {
    auto hex = text();
    if (!hex || !is_lower_hex_64(*hex)) return false;
    if (key == "public_key_fingerprint") {
      out.public_key_fingerprint = std::move(*hex);
      fields.seen |= kFingerprint;
    } else {
      out.process_nonce = std::move(*hex);
      fields.seen |= kNonce;
    }
  } else if (key == "platform") {
    const auto name = text();
    if (!name || name->empty() || name->size() > kMaxPlatformNameBytes) return false;
    // Only a-z is allowed, 1 to 32 bytes; a well-formed but unlisted name such as "beos" maps to
    // kPlatformUnknown rather than failing.
    for (char c : *name) {
      if (c < 'a' || c > 'z') return false;
    }
    out.platform = kPlatformUnknown;
    // Starts at 1, because "unknown" needs no match: kPlatformUnknown is already set above.
    for (int32_t number = 1; number < static_cast<int32_t>(kPlatformNames.size()); ++number) {
      if (*name == kPlatformNames[static_cast<size_t>(number)]) out.platform = number;
    }
    fields.seen |= kPlatform;
  }
  // A key not matched above also returns true, so unknown members are skipped; a known key cannot
  // arrive twice, because parse_discovery refuses duplicates before reading members.
  return true;
}

// A refusal carries neither an announcement nor a wire major.
DiscoveryParseResult refuse(DiscoveryStatus status) { return {status, std::nullopt, std::nullopt}; }

}  // namespace

bool is_valid_display_name(std::string_view name) {
  // Bytes are bounded before the scan, so at most 512 bytes are ever decoded.
  if (name.empty() || name.size() > kMaxDisplayNameBytes) return false;
  if (!scan_utf8(name).valid) return false;
  size_t code_points = 0;
  for (size_t i = 0; i < name.size();) {
    const auto lead = static_cast<uint8_t>(name[i]);
    // Only lead bytes are examined: 0x00 to 0x1F and 0x7F are the C0 controls and DEL. Reading
    // name[i + 1] for a C2 lead stays in range because the UTF-8 check above guarantees that its
    // continuation byte exists.
    if (lead < 0x20 || lead == 0x7F) return false;
    // U+0080 to U+009F are the two-byte sequences C2 80 to C2 9F.
    if (lead == 0xC2 && static_cast<uint8_t>(name[i + 1]) <= 0x9F) return false;
    // The sequence length comes from the lead byte, which is trusted because the text is valid
    // UTF-8; for example "café" is 5 bytes and counts as 4 code points.
    i += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    ++code_points;
  }
  return code_points <= kMaxDisplayNameCodePoints;
}

bool is_discovery_compatible(uint16_t wire_major, std::string_view secure_channel) {
  // The minor version plays no part here; serialize_discovery and parse_discovery test it
  // separately.
  return wire_major == kDiscoveryWireMajor && secure_channel == kDiscoverySecureChannel;
}

std::optional<std::string_view> discovery_platform_name(int32_t platform) {
  // Valid numbers are 0 to 5, the indices of kPlatformNames.
  if (platform < 0 || platform >= static_cast<int32_t>(kPlatformNames.size())) return std::nullopt;
  return kPlatformNames[static_cast<size_t>(platform)];
}

std::optional<std::string> serialize_discovery(const DiscoveryAnnouncement& a) {
  // Each check here mirrors a limit parse_discovery applies when reading, so a record that would
  // be refused produces no text at all.
  if (!is_discovery_compatible(a.wire_major, a.secure_channel) ||
      a.wire_minor != kDiscoveryWireMinor) {
    return std::nullopt;
  }
  if (a.device_id.is_nil()) return std::nullopt;
  if (!is_valid_display_name(a.display_name_utf8)) return std::nullopt;
  if (a.tcp_port == 0) return std::nullopt;
  if (a.secure_channel.size() > kMaxChannelBytes) return std::nullopt;
  if (!is_lower_hex_64(a.public_key_fingerprint) || !is_lower_hex_64(a.process_nonce)) {
    return std::nullopt;
  }
  if (a.sequence > kMaxWireInteger) return std::nullopt;
  // Only the display name is escaped; the hex strings, the fixed magic and a channel equal to
  // kDiscoverySecureChannel are written as they are.
  const auto name = escape_json_string(a.display_name_utf8);
  if (!name) return std::nullopt;
  const auto platform = discovery_platform_name(a.platform);
  if (!platform) return std::nullopt;

  std::string out;
  // Room for the escaped name plus 512 bytes for the other members; going past it only
  // reallocates.
  out.reserve(name->size() + 512);
  // Members are written in one fixed order with no white space; parse_discovery does not depend on
  // that order.
  out += '{';
  append_json_key(out, "magic");
  out += '"';
  out += kDiscoveryMagic;
  out += "\",";
  append_json_key(out, "wire_major");
  append_number(out, a.wire_major);
  out += ',';
  append_json_key(out, "wire_minor");
  append_number(out, a.wire_minor);
  out += ',';
  append_json_key(out, "device_id");
  out += '"';
  out += a.device_id.to_string();
  out += "\",";
  append_json_key(out, "display_name");
  out += '"';
  out += *name;
  out += "\",";
  append_json_key(out, "tcp_port");
  append_number(out, a.tcp_port);
  out += ',';
  append_json_key(out, "secure_channel");
  out += '"';
  out += a.secure_channel;
  out += "\",";
  append_json_key(out, "public_key_fingerprint");
  out += '"';
  out += a.public_key_fingerprint;
  out += "\",";
  append_json_key(out, "process_nonce");
  out += '"';
  out += a.process_nonce;
  out += "\",";
  append_json_key(out, "capabilities");
  append_number(out, a.capabilities);
  out += ',';
  append_json_key(out, "sequence");
  append_number(out, a.sequence);
  out += ',';
  append_json_key(out, "platform");
  out += '"';
  out += *platform;
  out += "\"}";
  // Final guard, so that no text longer than a datagram the reader accepts is ever returned.
  if (out.size() > kDiscoveryMaxDatagram) return std::nullopt;
  return out;
}

DiscoveryParseResult parse_discovery(std::span<const uint8_t> datagram,
                                     const core::Uuid& local_device_id) {
  // The cheap checks come first and in this order, so an oversized datagram is reported as
  // too_long even if it is also invalid UTF-8.
  if (datagram.empty()) return refuse(DiscoveryStatus::empty);
  if (datagram.size() > kDiscoveryMaxDatagram) return refuse(DiscoveryStatus::too_long);
  if (!scan_utf8(datagram).valid) return refuse(DiscoveryStatus::not_utf8);

  // The bytes are viewed as characters only after the UTF-8 check; every later view points into
  // this datagram.
  const std::string_view text(reinterpret_cast<const char*>(datagram.data()), datagram.size());
  // Fills up at 256 tokens, when tokenize_json reports out_of_tokens, which maps to too_complex;
  // its other errors become malformed.
  std::array<JsonToken, kTokenCapacity> token_array;
  const auto tokenized = tokenize_json(text, token_array);
  if (!tokenized) {
    return refuse(tokenized.error() == JsonTokenizeError::out_of_tokens
                      ? DiscoveryStatus::too_complex
                      : DiscoveryStatus::malformed);
  }
  const auto count = *tokenized;
  const std::span<const JsonToken> tokens(token_array.data(), static_cast<size_t>(count));
  // The root must be one object covering the whole text, so leading white space, trailing bytes or
  // a second value make the datagram malformed.
  if (count < 1 || tokens[0].type != JsonTokenType::object || tokens[0].start != 0 ||
      tokens[0].end != static_cast<int32_t>(text.size())) {
    return refuse(DiscoveryStatus::malformed);
  }
  // Ensures every offset used below is a real position before any token text is sliced.
  for (int32_t i = 0; i < count; ++i) {
    if (tokens[static_cast<size_t>(i)].start < 0 || tokens[static_cast<size_t>(i)].end < 0) {
      return refuse(DiscoveryStatus::malformed);
    }
  }

  // Structure: depth first, then the keys of every object at any depth.
  for (int32_t i = 0; i < count; ++i) {
    // Each token's chain is walked on its own, costing at most 17 steps per token and 256 tokens
    // in all.
    if (ancestors(tokens, i) > kMaxAncestors) return refuse(DiscoveryStatus::too_complex);
  }
  // Keys compare by their unescaped text; most carry no escape and are compared in place.
  std::deque<std::string> unescaped_keys;
  // keys holds views either into the datagram or into unescaped_keys; a deque keeps each stored
  // string in place as more are added, so those views stay valid.
  std::vector<std::pair<int32_t, std::string_view>> keys;
  keys.reserve(static_cast<size_t>(count));
  // A token whose parent is an object is always a key, because values hang from their key, and so
  // it must be a string.
  for (int32_t i = 1; i < count; ++i) {
    const auto& token = tokens[static_cast<size_t>(i)];
    if (token.parent < 0 ||
        tokens[static_cast<size_t>(token.parent)].type != JsonTokenType::object) {
      continue;
    }
    if (token.type != JsonTokenType::string) return refuse(DiscoveryStatus::malformed);
    const auto raw = token_text(text, token);
    if (raw.find('\\') == std::string_view::npos) {
      if (!scan_utf8(raw).valid) return refuse(DiscoveryStatus::malformed);
      keys.emplace_back(token.parent, raw);
      continue;
    }
    auto key = unescape_json_string(raw);
    if (!key) return refuse(DiscoveryStatus::malformed);
    keys.emplace_back(token.parent, unescaped_keys.emplace_back(std::move(*key)));
  }
  std::sort(keys.begin(), keys.end());
  if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) {
    return refuse(DiscoveryStatus::duplicate_key);
  }

  // The top-level members in text order; nested values are skipped whole.
  Fields fields;
  // Walks the tokens in pairs: k is a key of the root and k + 1 its value, and each step jumps
  // past the value and everything nested in it.
  for (int32_t k = 1; k < count;) {
    const auto& key_token = tokens[static_cast<size_t>(k)];
    if (key_token.type != JsonTokenType::string || key_token.parent != 0 || k + 1 >= count ||
        tokens[static_cast<size_t>(k + 1)].parent != k) {
      return refuse(DiscoveryStatus::malformed);
    }
    // The key is compared unescaped, which is consistent with the duplicate check above.
    const auto key = string_text(token_text(text, key_token));
    if (!key) return refuse(DiscoveryStatus::malformed);
    const auto& value = tokens[static_cast<size_t>(k + 1)];
    // Any kind of value is passed, objects and arrays included; for a known key such a value fails
    // in read_member, because it is neither a string nor a primitive.
    if (!read_member(*key, value, token_text(text, value), fields)) {
      return refuse(DiscoveryStatus::invalid_value);
    }
    // Tokens are stored in the order they start, so everything nested in the value starts before
    // value.end; for example a value {"a":1} spanning 10 to 17 holds tokens starting at 12 and 15,
    // and the next key starts after 17.
    int32_t next = k + 2;
    while (next < count && tokens[static_cast<size_t>(next)].start < value.end) ++next;
    k = next;
  }

  // Checked only after all members are read, so a bad value anywhere takes precedence over a
  // missing key.
  if ((fields.seen & kRequiredFields) != kRequiredFields) {
    return refuse(DiscoveryStatus::missing_key);
  }
  auto& announcement = fields.announcement;
  if (announcement.wire_major != kDiscoveryWireMajor ||
      announcement.wire_minor != kDiscoveryWireMinor) {
    // Reports the peer's wire major alongside the status, but no announcement.
    return {DiscoveryStatus::incompatible_version, std::nullopt, announcement.wire_major};
  }
  // Tested after the version, so a peer that is wrong in both is reported as incompatible_version.
  if (announcement.secure_channel != kDiscoverySecureChannel) {
    return refuse(DiscoveryStatus::incompatible_channel);
  }
  // A datagram is recognised as this device's own only after it is fully valid and compatible.
  if (announcement.device_id == local_device_id) return refuse(DiscoveryStatus::own_device);
  // Read before the announcement is moved into the result.
  const uint16_t major = announcement.wire_major;
  return {DiscoveryStatus::accepted, std::move(announcement), major};
}

}  // namespace velmorine::protocol
