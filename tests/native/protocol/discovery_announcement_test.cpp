/*
 * Tests the discovery announcement codec. serialize_discovery writes a DiscoveryAnnouncement as
 * compact JSON. parse_discovery reads the bytes against the listener's own device id and returns a
 * status, a record only when the text is accepted, and the announced wire major. The cases start
 * from one valid member list and replace, drop or add a single member, so each failure tests one
 * rule: size, encoding, JSON syntax, token and depth limits, duplicate keys, value formats and
 * ranges, channel and version compatibility, or the listener's own id.
 */
#include "native/protocol/discovery_announcement.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace velmorine::protocol {
namespace {

// The announcer and listener ids differ, so only the "own device" case, which announces
// kListenerId, is refused as the listener's own.
const std::string kAnnouncerId = "5f0c1d2e-3a4b-4c5d-8e6f-708192a3b4c5";
const std::string kListenerId = "0a1b2c3d-4e5f-4a6b-9c7d-8e9fa0b1c2d3";
// The fingerprint and nonce are each 64 lower-case hex digits. The parse cases refuse 63 digits or
// upper case.
const std::string kAnnouncedFingerprint(64, 'a');
const std::string kAnnouncedNonce = std::string(32, '0') + std::string(32, 'f');

core::Uuid local_id() { return *core::Uuid::parse(kListenerId); }

// A view over the string's bytes without copying, so the string must outlive the call that reads
// the view.
std::span<const uint8_t> announcement_bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// An announcement's members as raw JSON values, in order, so a case can replace, drop or add
// one member and keep the rest valid.
using Members = std::vector<std::pair<std::string, std::string>>;

// Members in the order the writer produces them, so json_of of this list equals the serialized
// valid_record.
Members valid_members() {
  return {{"magic", "\"VELMORINE_DISCOVERY\""},
          {"wire_major", "2"},
          {"wire_minor", "0"},
          {"device_id", "\"" + kAnnouncerId + "\""},
          {"display_name", "\"Kitchen laptop\""},
          {"tcp_port", "50123"},
          {"secure_channel", "\"velsecure-v1\""},
          {"public_key_fingerprint", "\"" + kAnnouncedFingerprint + "\""},
          {"process_nonce", "\"" + kAnnouncedNonce + "\""},
          {"capabilities", "15"},
          {"sequence", "7"},
          {"platform", "\"linux\""}};
}

// Puts a comma before every member after the first, detected because `out` then holds more than
// "{". An empty list gives "{}".
std::string json_of(const Members& members) {
  std::string out = "{";
  for (const auto& [key, value] : members) {
    if (out.size() > 1) out += ',';
    out += "\"" + key + "\":" + value;
  }
  return out + "}";
}

// Replaces the value in place, keeping the order, or appends the member at the end if the key is
// absent. The value is raw JSON, so a value like 7,"sequence":7 adds a second member.
Members with_member(std::string key, std::string value) {
  auto members = valid_members();
  for (auto& member : members) {
    if (member.first == key) {
      member.second = std::move(value);
      return members;
    }
  }
  members.emplace_back(std::move(key), std::move(value));
  return members;
}

// Removes every member with that key.
Members without_member(const std::string& key) {
  auto members = valid_members();
  std::erase_if(members, [&](const auto& member) { return member.first == key; });
  return members;
}

// The record valid_members describes. Its platform is kPlatformLinux, which reads back from
// "linux".
DiscoveryAnnouncement valid_record() {
  DiscoveryAnnouncement a;
  a.wire_major = 2;
  a.wire_minor = 0;
  a.device_id = *core::Uuid::parse(kAnnouncerId);
  a.display_name_utf8 = "Kitchen laptop";
  a.tcp_port = 50123;
  a.secure_channel = "velsecure-v1";
  a.public_key_fingerprint = kAnnouncedFingerprint;
  a.process_nonce = kAnnouncedNonce;
  a.capabilities = 15;
  a.sequence = 7;
  a.platform = kPlatformLinux;
  return a;
}

TEST(DiscoveryAnnouncement, WriterProducesTheExactCompactText) {
  const auto text = serialize_discovery(valid_record());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, json_of(valid_members()));
}

TEST(DiscoveryAnnouncement, ValidTextIsReadIntoTheRecord) {
  const auto text = json_of(valid_members());
  const auto result = parse_discovery(announcement_bytes(text), local_id());
  ASSERT_EQ(result.status, DiscoveryStatus::accepted);
  EXPECT_EQ(*result.announcement, valid_record());
  EXPECT_EQ(result.wire_major, 2);
}

// Each name needs escaping, non-ASCII code points or a slash. Every platform from 0 to 5 must
// survive a write and a read unchanged.
TEST(DiscoveryAnnouncement, RoundTripKeepsEscapedNamesAndEveryPlatform) {
  for (const std::string name : {"quote \" and backslash \\", "Ünïcødé 😀 name", "/slash/"}) {
    for (int32_t platform = 0; platform <= 5; ++platform) {
      auto record = valid_record();
      record.display_name_utf8 = name;
      record.platform = platform;
      const auto text = serialize_discovery(record);
      ASSERT_TRUE(text) << name;
      const auto result = parse_discovery(announcement_bytes(*text), local_id());
      ASSERT_EQ(result.status, DiscoveryStatus::accepted) << *text;
      EXPECT_EQ(*result.announcement, record);
    }
  }
}

// wire_major is set only for incompatible_version cases and holds the major the reader should
// report.
struct AnnouncementParseCase {
  std::string label;
  std::string text;
  DiscoveryStatus status;
  std::optional<uint16_t> wire_major = std::nullopt;
};

// Each é is two UTF-8 bytes, so 128 code points are 256 bytes. The 128 and 129 cases show the
// reader counts the limit in code points.
std::string display_name_of_code_points(size_t count) {
  std::string name;
  for (size_t i = 0; i < count; ++i) name += "\xC3\xA9";  // é
  return "\"" + name + "\"";
}

// array_of(3) is "[1,1,1]".
std::string array_of(int elements) {
  std::string value = "[";
  for (int i = 0; i < elements; ++i) value += i ? ",1" : "1";
  return value + "]";
}

// `depth` arrays around a number: as a top-level member's value its number has depth + 2
// ancestors (the arrays, the key and the object).
std::string nested_extra(int depth) {
  // nested_extra(2) is "[[1]]".
  std::string value;
  for (int i = 0; i < depth; ++i) value += "[";
  value += "1";
  for (int i = 0; i < depth; ++i) value += "]";
  return value;
}

// Token budget: the valid announcement is 25 tokens, one object plus 12 keys and 12 values. The
// "extra" key and its array add 2, making 27. So 229 elements reach exactly 256 tokens and 230
// reach 257. Depth works the same way: nested_extra(14) gives the inner number 16 ancestors and is
// accepted, while 15 gives 17 and is refused.
std::vector<AnnouncementParseCase> parse_cases() {
  const auto valid = json_of(valid_members());
  // In "NUL inside", the first 10 characters are the brace, the 7-character quoted key "magic",
  // the colon and an opening quote. The NUL therefore lands as the first character of the magic
  // value.
  std::vector<AnnouncementParseCase> cases = {
      {"empty", "", DiscoveryStatus::empty},
      {"space before", " " + valid, DiscoveryStatus::malformed},
      {"space after", valid + " ", DiscoveryStatus::malformed},
      {"invalid utf8", json_of(with_member("display_name", "\"a\xC0\x80\"")),
       DiscoveryStatus::not_utf8},
      {"array at top", "[" + valid + "]", DiscoveryStatus::malformed},
      {"unclosed", valid.substr(0, valid.size() - 1), DiscoveryStatus::malformed},
      {"key without value", "{\"magic\"}", DiscoveryStatus::malformed},
      {"number as key", "{1:2}", DiscoveryStatus::malformed},
      {"NUL inside", valid.substr(0, 10) + std::string(1, '\0') + valid.substr(10),
       DiscoveryStatus::malformed},
      {"bad escape in key", json_of(with_member("ke\\y", "1")), DiscoveryStatus::malformed},
      {"lone low surrogate key", json_of(with_member("\\udc00", "1")), DiscoveryStatus::malformed},
      // 25 tokens of the announcement, the key, the array and its elements.
      {"256 tokens", json_of(with_member("extra", array_of(256 - 27))), DiscoveryStatus::accepted},
      {"257 tokens", json_of(with_member("extra", array_of(257 - 27))),
       DiscoveryStatus::too_complex},
      {"16 ancestors", json_of(with_member("extra", nested_extra(14))), DiscoveryStatus::accepted},
      {"17 ancestors", json_of(with_member("extra", nested_extra(15))),
       DiscoveryStatus::too_complex},
      {"repeated key", json_of(with_member("sequence", "7,\"sequence\":7")),
       DiscoveryStatus::duplicate_key},
      {"repeated key in skipped object", json_of(with_member("extra", "{\"a\":1,\"a\":2}")),
       DiscoveryStatus::duplicate_key},
      {"repeated key spelled by escape", json_of(with_member("extra", "{\"a\":1,\"\\u0061\":2}")),
       DiscoveryStatus::duplicate_key},
      {"unknown nested key skipped", json_of(with_member("extra", "{\"x\":[1,{\"y\":\"z\"}]}")),
       DiscoveryStatus::accepted},
      {"empty object", "{}", DiscoveryStatus::missing_key},
      {"platform may be missing", json_of(without_member("platform")), DiscoveryStatus::accepted},
      {"wrong magic", json_of(with_member("magic", "\"VELMORINE_DISCOVERY2\"")),
       DiscoveryStatus::invalid_value},
      {"major as fraction", json_of(with_member("wire_major", "2.0")),
       DiscoveryStatus::invalid_value},
      {"major 65536", json_of(with_member("wire_major", "65536")), DiscoveryStatus::invalid_value},
      {"port as string", json_of(with_member("tcp_port", "\"50123\"")),
       DiscoveryStatus::invalid_value},
      {"port 0", json_of(with_member("tcp_port", "0")), DiscoveryStatus::invalid_value},
      {"port 65536", json_of(with_member("tcp_port", "65536")), DiscoveryStatus::invalid_value},
      {"sequence leading zero", json_of(with_member("sequence", "07")),
       DiscoveryStatus::invalid_value},
      {"sequence negative", json_of(with_member("sequence", "-7")), DiscoveryStatus::invalid_value},
      {"sequence exponent", json_of(with_member("sequence", "7e0")),
       DiscoveryStatus::invalid_value},
      {"sequence true", json_of(with_member("sequence", "true")), DiscoveryStatus::invalid_value},
      {"sequence 2^53-1", json_of(with_member("sequence", "9007199254740991")),
       DiscoveryStatus::accepted},
      {"sequence 2^53", json_of(with_member("sequence", "9007199254740992")),
       DiscoveryStatus::invalid_value},
      {"capabilities 2^32-1", json_of(with_member("capabilities", "4294967295")),
       DiscoveryStatus::accepted},
      {"capabilities 2^32", json_of(with_member("capabilities", "4294967296")),
       DiscoveryStatus::invalid_value},
      {"capabilities as object", json_of(with_member("capabilities", "{}")),
       DiscoveryStatus::invalid_value},
      {"device id upper case",
       json_of(with_member("device_id", "\"5F0C1D2E-3A4B-4C5D-8E6F-708192A3B4C5\"")),
       DiscoveryStatus::invalid_value},
      {"device id nil",
       json_of(with_member("device_id", "\"00000000-0000-0000-0000-000000000000\"")),
       DiscoveryStatus::invalid_value},
      {"device id number", json_of(with_member("device_id", "5")), DiscoveryStatus::invalid_value},
      {"name 128 code points",
       json_of(with_member("display_name", display_name_of_code_points(128))),
       DiscoveryStatus::accepted},
      {"name 129 code points",
       json_of(with_member("display_name", display_name_of_code_points(129))),
       DiscoveryStatus::invalid_value},
      {"name empty", json_of(with_member("display_name", "\"\"")), DiscoveryStatus::invalid_value},
      {"name escaped line feed", json_of(with_member("display_name", "\"a\\nb\"")),
       DiscoveryStatus::invalid_value},
      {"name escaped NUL", json_of(with_member("display_name", "\"a\\u0000b\"")),
       DiscoveryStatus::invalid_value},
      {"name C1 control", json_of(with_member("display_name", "\"a\xC2\x85\"")),
       DiscoveryStatus::invalid_value},
      {"name DEL", json_of(with_member("display_name", "\"a\x7F\"")),
       DiscoveryStatus::invalid_value},
      {"name surrogate pair", json_of(with_member("display_name", "\"\\ud83d\\ude00\"")),
       DiscoveryStatus::accepted},
      {"name lone low surrogate", json_of(with_member("display_name", "\"\\ude00\"")),
       DiscoveryStatus::invalid_value},
      {"fingerprint upper case",
       json_of(with_member("public_key_fingerprint", "\"" + std::string(64, 'A') + "\"")),
       DiscoveryStatus::invalid_value},
      {"nonce 63 digits", json_of(with_member("process_nonce", "\"" + std::string(63, '1') + "\"")),
       DiscoveryStatus::invalid_value},
      {"platform with digit", json_of(with_member("platform", "\"linux2\"")),
       DiscoveryStatus::invalid_value},
      {"platform upper case", json_of(with_member("platform", "\"Linux\"")),
       DiscoveryStatus::invalid_value},
      {"platform unknown name", json_of(with_member("platform", "\"beos\"")),
       DiscoveryStatus::accepted},
      {"channel 33 bytes",
       json_of(with_member("secure_channel", "\"" + std::string(33, 'c') + "\"")),
       DiscoveryStatus::invalid_value},
      {"channel other", json_of(with_member("secure_channel", "\"velsecure-v2\"")),
       DiscoveryStatus::incompatible_channel},
      {"missing sequence", json_of(without_member("sequence")), DiscoveryStatus::missing_key},
      {"missing magic", json_of(without_member("magic")), DiscoveryStatus::missing_key},
      {"minor 1", json_of(with_member("wire_minor", "1")), DiscoveryStatus::incompatible_version,
       2},
      {"major 3", json_of(with_member("wire_major", "3")), DiscoveryStatus::incompatible_version,
       3},
      {"own device", json_of(with_member("device_id", "\"" + kListenerId + "\"")),
       DiscoveryStatus::own_device},
  };
  // Numbers must be plain non-negative integers with no fraction, leading zero, sign or exponent.
  // sequence may go up to 2^53 − 1, capabilities up to 2^32 − 1, and tcp_port from 1 to 65535. A
  // channel name longer than 32 bytes is invalid_value, while any other well-formed name is
  // incompatible_channel.
  return cases;
}

// Besides the status, each case checks that a record appears only on acceptance. It also checks
// wire_major: 2 when accepted, the announced major on incompatible_version, and absent otherwise.
TEST(DiscoveryAnnouncement, ReaderRefusesEachFaultWithItsStatus) {
  for (const auto& c : parse_cases()) {
    const auto result = parse_discovery(announcement_bytes(c.text), local_id());
    EXPECT_EQ(static_cast<int>(result.status), static_cast<int>(c.status)) << c.label;
    EXPECT_EQ(result.announcement.has_value(), c.status == DiscoveryStatus::accepted) << c.label;
    if (c.status == DiscoveryStatus::accepted) {
      EXPECT_EQ(result.wire_major, 2) << c.label;
    } else if (c.status == DiscoveryStatus::incompatible_version) {
      EXPECT_EQ(result.wire_major, c.wire_major) << c.label;
    } else {
      EXPECT_FALSE(result.wire_major) << c.label;
    }
  }
}

// The known lower-case names map to 1–5. "unknown", any other lower-case name and a missing member
// all give 0.
TEST(DiscoveryAnnouncement, PlatformNamesMapToNumbers) {
  const std::vector<std::pair<std::string, int32_t>> names = {
      {"windows", 1}, {"linux", 2},   {"ios", 3}, {"android", 4},
      {"macos", 5},   {"unknown", 0}, {"plan", 0}};
  for (const auto& [name, number] : names) {
    const auto text = json_of(with_member("platform", "\"" + name + "\""));
    const auto result = parse_discovery(announcement_bytes(text), local_id());
    ASSERT_EQ(result.status, DiscoveryStatus::accepted) << name;
    EXPECT_EQ(result.announcement->platform, number) << name;
  }
  const auto missing = json_of(without_member("platform"));
  EXPECT_EQ(parse_discovery(announcement_bytes(missing), local_id()).announcement->platform, 0);
}

TEST(DiscoveryAnnouncement, DatagramSizeLimitIsExactly8192Bytes) {
  // Pad with an unknown member so the text is exactly the size wanted.
  auto sized = [](size_t size) {
    auto members = valid_members();
    members.emplace_back("pad", "\"\"");
    const size_t base = json_of(members).size();
    members.back().second = "\"" + std::string(size - base, 'p') + "\"";
    return json_of(members);
  };
  const auto at_limit = sized(8192);
  ASSERT_EQ(at_limit.size(), 8192u);
  EXPECT_EQ(parse_discovery(announcement_bytes(at_limit), local_id()).status,
            DiscoveryStatus::accepted);
  const auto over = sized(8193);
  EXPECT_EQ(parse_discovery(announcement_bytes(over), local_id()).status,
            DiscoveryStatus::too_long);
}

// Each spoil breaks one rule the writer checks. The writer refuses major 3, minor 1 and another
// channel outright, although the reader reports such texts as incompatible rather than invalid.
// The platform must lie between 0 and 5.
TEST(DiscoveryAnnouncement, WriterRefusesUnwritableRecords) {
  struct Case {
    std::string label;
    void (*spoil)(DiscoveryAnnouncement&);
  };
  const std::vector<Case> cases = {
      {"port 0", [](DiscoveryAnnouncement& a) { a.tcp_port = 0; }},
      {"fingerprint upper case",
       [](DiscoveryAnnouncement& a) { a.public_key_fingerprint[0] = 'A'; }},
      {"nonce short", [](DiscoveryAnnouncement& a) { a.process_nonce.pop_back(); }},
      {"sequence 2^53", [](DiscoveryAnnouncement& a) { a.sequence = uint64_t{1} << 53; }},
      {"wire major 3", [](DiscoveryAnnouncement& a) { a.wire_major = 3; }},
      {"wire minor 1", [](DiscoveryAnnouncement& a) { a.wire_minor = 1; }},
      {"other channel", [](DiscoveryAnnouncement& a) { a.secure_channel = "velsecure-v2"; }},
      {"nil device", [](DiscoveryAnnouncement& a) { a.device_id = core::Uuid(); }},
      {"empty name", [](DiscoveryAnnouncement& a) { a.display_name_utf8.clear(); }},
      {"control in name", [](DiscoveryAnnouncement& a) { a.display_name_utf8 = "a\tb"; }},
      {"invalid utf8 name", [](DiscoveryAnnouncement& a) { a.display_name_utf8 = "a\xFF"; }},
      {"513-byte name",
       [](DiscoveryAnnouncement& a) { a.display_name_utf8 = std::string(513, 'n'); }},
      {"platform 6", [](DiscoveryAnnouncement& a) { a.platform = 6; }},
      {"platform -1", [](DiscoveryAnnouncement& a) { a.platform = -1; }},
  };
  for (const auto& c : cases) {
    auto record = valid_record();
    c.spoil(record);
    EXPECT_FALSE(serialize_discovery(record)) << c.label;
  }
  auto largest = valid_record();
  // 2^53 − 1 is the largest sequence the writer accepts, the same bound the reader enforces.
  largest.sequence = (uint64_t{1} << 53) - 1;
  EXPECT_TRUE(serialize_discovery(largest));
}

// The channel name is compared byte for byte, so a trailing space fails, and so does a trailing
// NUL inside a 13-byte view.
TEST(DiscoveryAnnouncement, CompatibilityNeedsMajor2AndTheExactChannelName) {
  EXPECT_TRUE(is_discovery_compatible(2, "velsecure-v1"));
  EXPECT_FALSE(is_discovery_compatible(3, "velsecure-v1"));
  EXPECT_FALSE(is_discovery_compatible(2, "velsecure-v1 "));
  EXPECT_FALSE(is_discovery_compatible(2, std::string_view("velsecure-v1\0", 13)));
}

}  // namespace
}  // namespace velmorine::protocol
