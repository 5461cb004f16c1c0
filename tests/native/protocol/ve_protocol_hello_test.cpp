/*
 * Tests the HELLO frames VEProtocol builds and validates, along with PING/PONG liveness frames and
 * the reminder route frame. A HELLO names a device id, a nonce and a purpose: 1 gives "control"
 * and 2 gives "data". Control HELLOs may append capability flags and a TCP port, while data HELLOs
 * never do. validateHello checks a frame against the expected device, nonce and purpose. The tests
 * compare each header's trailing text to pin the order of its keys.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native/protocol/ve_protocol.h"

namespace {

using namespace velmorine;

constexpr const char* kBridgeHelloDevice = "d0000000-0000-4000-8000-000000000001";
constexpr const char* kBridgeHelloDeviceUpper = "D0000000-0000-4000-8000-000000000001";
// The nonce is 64 lower-case characters. The same length in upper case is refused below.
const std::string kBridgeHelloNonce(64, 'c');

std::string hello_header_text(const VEFrame& frame) {
  const auto bytes = frame.header();
  return std::string(bytes.begin(), bytes.end());
}

// Only the end of a header is compared, since the leading part carries a fresh frame id on every
// build.
bool ends_with(const std::string& text, const std::string& tail) { return text.ends_with(tail); }

TEST(VEProtocolHello, BuildsTheThreeFormsWithCapabilitiesInTheirOrder) {
  // The device id is given in upper case and still validates against the lower-case form.
  const auto plain = VEProtocol::helloWithID(kBridgeHelloDeviceUpper, kBridgeHelloNonce, 1);
  const auto reminder = VEProtocol::reminderHelloWithID(kBridgeHelloDevice, kBridgeHelloNonce, 1);
  const auto durable =
      VEProtocol::durableHelloWithID(kBridgeHelloDevice, kBridgeHelloNonce, 1, false);
  const auto both = VEProtocol::durableHelloWithID(kBridgeHelloDevice, kBridgeHelloNonce, 1, true);
  ASSERT_TRUE(plain && reminder && durable && both);
  EXPECT_EQ(plain->kind(), "HELLO");
  EXPECT_TRUE(ends_with(hello_header_text(*plain), R"("purpose":"control"})"));
  // Capabilities follow "purpose" in a fixed order, with notify_v1 before durable_ack_v1 when both
  // are present.
  EXPECT_TRUE(ends_with(hello_header_text(*reminder), R"("purpose":"control","notify_v1":1})"));
  EXPECT_TRUE(ends_with(hello_header_text(*durable), R"("purpose":"control","durable_ack_v1":1})"));
  EXPECT_TRUE(
      ends_with(hello_header_text(*both), R"("control","notify_v1":1,"durable_ack_v1":1})"));
  EXPECT_NE(hello_header_text(*plain), hello_header_text(*durable));  // fresh frame ids
  // All four forms validate as plain HELLOs, so the capability keys do not stop a receiver from
  // accepting them.
  for (const auto* frame : {&*plain, &*reminder, &*durable, &*both}) {
    EXPECT_TRUE(frame->encoded());
    EXPECT_TRUE(VEProtocol::validateHello(*frame, kBridgeHelloDevice, kBridgeHelloNonce, 1));
  }
}

TEST(VEProtocolHello, ADataHelloNeverCarriesACapability) {
  for (const auto& frame :
       {VEProtocol::helloWithID(kBridgeHelloDevice, kBridgeHelloNonce, 2),
        VEProtocol::reminderHelloWithID(kBridgeHelloDevice, kBridgeHelloNonce, 2),
        VEProtocol::durableHelloWithID(kBridgeHelloDevice, kBridgeHelloNonce, 2, true)}) {
    ASSERT_TRUE(frame);
    // With purpose 2, every form ends at "purpose", even the durable one built with both
    // capabilities.
    EXPECT_TRUE(ends_with(hello_header_text(*frame), R"("purpose":"data"})"));
    EXPECT_TRUE(VEProtocol::validateHello(*frame, kBridgeHelloDevice, kBridgeHelloNonce, 2));
    // Validation compares the purpose, so a data HELLO fails when a control one is expected.
    EXPECT_FALSE(VEProtocol::validateHello(*frame, kBridgeHelloDevice, kBridgeHelloNonce, 1));
  }
}

TEST(VEProtocolHello, RefusesBadArguments) {
  // The purpose must be 1 or 2. An invalid device id, the all-zero device id, an upper-case nonce
  // and an empty nonce are all refused.
  EXPECT_FALSE(VEProtocol::helloWithID(kBridgeHelloDevice, kBridgeHelloNonce, 0));
  EXPECT_FALSE(VEProtocol::helloWithID(kBridgeHelloDevice, kBridgeHelloNonce, 3));
  EXPECT_FALSE(VEProtocol::helloWithID("device", kBridgeHelloNonce, 1));
  EXPECT_FALSE(VEProtocol::helloWithID(kBridgeHelloDevice, std::string(64, 'C'), 1));
  EXPECT_FALSE(
      VEProtocol::helloWithID("00000000-0000-0000-0000-000000000000", kBridgeHelloNonce, 1));
  EXPECT_FALSE(VEProtocol::reminderHelloWithID(kBridgeHelloDevice, "", 1));

  const auto hello = VEProtocol::helloWithID(kBridgeHelloDevice, kBridgeHelloNonce, 1);
  // Validation accepts an upper-case expected device id. It refuses a different device, nonce or
  // purpose, and an expected id that is not an identifier.
  EXPECT_TRUE(VEProtocol::validateHello(*hello, kBridgeHelloDeviceUpper, kBridgeHelloNonce, 1));
  EXPECT_FALSE(VEProtocol::validateHello(*hello, "d0000000-0000-4000-8000-000000000009",
                                         kBridgeHelloNonce, 1));
  EXPECT_FALSE(VEProtocol::validateHello(*hello, kBridgeHelloDevice, std::string(64, 'd'), 1));
  EXPECT_FALSE(VEProtocol::validateHello(*hello, kBridgeHelloDevice, kBridgeHelloNonce, 3));
  EXPECT_FALSE(VEProtocol::validateHello(*hello, "device", kBridgeHelloNonce, 1));
  // A HELLO header carried under another kind is not a HELLO.
  protocol::Frame relabelled = hello->frame();
  relabelled.type = protocol::FrameKind::chat;
  EXPECT_FALSE(VEProtocol::validateHello(VEFrame(std::move(relabelled)), kBridgeHelloDevice,
                                         kBridgeHelloNonce, 1));
}

// A control HELLO names the port its sender takes connections at, last, and stays a HELLO any
// receiver takes; only a port from 1 to 65535 is read back.
TEST(VEProtocolHello, NamesTheSendersPortLast) {
  const auto durable =
      VEProtocol::durableHelloWithID(kBridgeHelloDevice, kBridgeHelloNonce, 1, true);
  ASSERT_TRUE(durable);
  // helloNamingPort copies an existing HELLO and adds "tcp_port" after every other key, and the
  // result still validates.
  const auto named = VEProtocol::helloNamingPort(*durable, 40001);
  ASSERT_TRUE(named);
  EXPECT_TRUE(ends_with(hello_header_text(*named), R"("durable_ack_v1":1,"tcp_port":40001})"));
  EXPECT_TRUE(VEProtocol::validateHello(*named, kBridgeHelloDevice, kBridgeHelloNonce, 1));
  EXPECT_EQ(VEProtocol::helloPort(*named), 40001);
  // A HELLO without the key yields no port, and port 0 cannot be named.
  EXPECT_FALSE(VEProtocol::helloPort(*durable));
  EXPECT_FALSE(VEProtocol::helloNamingPort(*durable, 0));

  const auto header = hello_header_text(*durable);
  for (const char* value : {"0", "65536", "-1", "\"40001\"", "4.5", "null"}) {
    SCOPED_TRACE(value);
    protocol::Frame frame = durable->frame();
    // The header's closing brace is replaced by a hand-written tcp_port entry, so values
    // helloNamingPort would never write can be read back. Out-of-range, negative, quoted,
    // fractional and null values are all rejected.
    frame.header_utf8 =
        header.substr(0, header.size() - 1) + R"(,"tcp_port":)" + std::string(value) + "}";
    EXPECT_FALSE(VEProtocol::helloPort(VEFrame(std::move(frame))));
  }
}

TEST(VEProtocolLiveness, BuildsAndReadsPingAndPong) {
  // Liveness ids cover the whole unsigned 64-bit range, from 0 to UINT64_MAX, and both ends come
  // back intact.
  const auto ping = VEProtocol::livenessFrameWithKind("PING", 0);
  const auto pong = VEProtocol::livenessFrameWithKind("PONG", UINT64_MAX);
  ASSERT_TRUE(ping && pong);
  EXPECT_EQ(ping->kind(), "PING");
  EXPECT_EQ(pong->kind(), "PONG");
  EXPECT_EQ(VEProtocol::livenessID(*ping), 0u);
  EXPECT_EQ(VEProtocol::livenessID(*pong), UINT64_MAX);
  // Only the exact upper-case names PING and PONG make a liveness frame, and a HELLO has no
  // liveness id.
  EXPECT_FALSE(VEProtocol::livenessFrameWithKind("ping", 1));
  EXPECT_FALSE(VEProtocol::livenessFrameWithKind("CHAT", 1));
  EXPECT_FALSE(
      VEProtocol::livenessID(*VEProtocol::helloWithID(kBridgeHelloDevice, kBridgeHelloNonce, 1)));
}

std::vector<uint8_t> route_bytes(const std::string& text) { return {text.begin(), text.end()}; }

// A route JSON of exactly `length` bytes.
std::string route_json(size_t length) {
  const std::string head = R"({"grant":null,"major":2,"pad":")";
  // The padding is the length minus the 31-byte head and the 24-byte tail. So route_json(1024)
  // puts 969 'x's between them.
  return head + std::string(length - head.size() - 24, 'x') + R"(","type":"NOTIFY_ROUTE"})";
}

TEST(VEProtocolReminderRoute, WrapsTheRouteJsonAsKindSeventeen) {
  const std::string json = route_json(1024);
  ASSERT_EQ(json.size(), 1024u);
  // The JSON becomes the header unchanged with an empty payload, and the frame kind is other
  // whatever the JSON says.
  const auto frame = VEProtocol::reminderRouteWithJSON(route_bytes(json));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->frame().type, protocol::FrameKind::other);
  EXPECT_EQ(frame->kind(), "OTHER");
  EXPECT_EQ(frame->header(), route_bytes(json));
  EXPECT_TRUE(frame->payload().empty());

  // The kind stays 17 even when the route names a known type.
  const auto named = VEProtocol::reminderRouteWithJSON(route_bytes(R"({"type":"PING"})"));
  ASSERT_TRUE(named);
  EXPECT_EQ(named->frame().type, protocol::FrameKind::other);

  // 1024 bytes is the largest route accepted. Empty input, JSON with no "type", and trailing
  // whitespace after the object are refused.
  EXPECT_FALSE(VEProtocol::reminderRouteWithJSON(route_bytes(route_json(1025))));
  EXPECT_FALSE(VEProtocol::reminderRouteWithJSON({}));
  EXPECT_FALSE(VEProtocol::reminderRouteWithJSON(route_bytes(R"({"grant":null,"major":2})")));
  EXPECT_FALSE(VEProtocol::reminderRouteWithJSON(route_bytes(R"({"type":"NOTIFY_ROUTE"} )")));
}

}  // namespace
