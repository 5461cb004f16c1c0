/*
 * Tests HELLO frames: serialize_hello writes a fixed member order with an empty payload and
 * refuses inconsistent hellos. validate_hello parses a HELLO header, checks it against a
 * HelloExpectation and reports the first failure as a HelloError code. Failure cases are built by
 * text replacement on a serialized control hello, so each one differs from a valid header in one
 * place.
 */
#include "native/protocol/hello_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace velmorine::protocol;
using velmorine::core::Uuid;

// Lower-case UUIDs are used on purpose: a header with an upper-case id is refused as an invalid
// value.
const Uuid kHelloDevice = *Uuid::parse("d0000000-0000-4000-8000-000000000001");
const Uuid kOtherHelloDevice = *Uuid::parse("d0000000-0000-4000-8000-000000000002");
const Uuid kHelloFrameId = *Uuid::parse("f0000000-0000-4000-8000-000000000003");
// A valid nonce here is 64 lower-case characters; kOtherNonce differs only in its last byte.
const std::string kHelloNonce(64, 'a');
const std::string kOtherNonce = std::string(63, 'a') + "b";

// Sender and device_id are the same device; a hello whose sender differs from its device_id is
// refused.
Hello control_hello() {
  Hello hello;
  hello.id = kHelloFrameId;
  hello.sender = kHelloDevice;
  hello.device_id = kHelloDevice;
  hello.process_nonce = kHelloNonce;
  return hello;
}

// The members are the expected device, nonce and purpose, then a flag; a default-constructed
// HelloExpectation gives expectation_unset instead.
const HelloExpectation kExpectControl{kHelloDevice, kHelloNonce, HelloPurpose::control, true};

// Only the first occurrence is replaced; in these headers the first "{" opens the object and the
// first "}" closes it, so adding text before "}" appends members.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

// The default purpose serializes as "control", and set capabilities are written as the number 1,
// not as JSON true.
TEST(SerializeHello, WritesTheMembersInOrder) {
  Hello hello = control_hello();
  hello.durable_ack_v1 = true;
  hello.notify_v1 = true;
  const auto frame = serialize_hello(hello);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->type, FrameKind::hello);
  EXPECT_TRUE(frame->payload.empty());
  EXPECT_EQ(frame->header_utf8,
            R"({"major":2,"minor":0,"type":"HELLO","id":"f0000000-0000-4000-8000-000000000003",)"
            R"("sender":"d0000000-0000-4000-8000-000000000001",)"
            R"("device_id":"d0000000-0000-4000-8000-000000000001","process_nonce":")" +
                kHelloNonce + R"(","purpose":"control","durable_ack_v1":1,"notify_v1":1})");
}

// Each case breaks one rule: major other than 2, a nil id, nil sender and device, a sender
// different from device_id, an upper-case or 63-character nonce, or a data hello claiming
// notify_v1 or durable_ack_v1.
TEST(SerializeHello, RefusesInconsistentHellos) {
  std::vector<Hello> cases(8, control_hello());
  cases[0].major = 3;
  cases[1].id = Uuid();
  cases[2].sender = Uuid();
  cases[2].device_id = Uuid();
  cases[3].device_id = kOtherHelloDevice;
  cases[4].process_nonce = std::string(64, 'A');
  cases[5].process_nonce = std::string(63, 'a');
  cases[6].purpose = HelloPurpose::data;
  cases[6].notify_v1 = true;
  cases[7].purpose = HelloPurpose::data;
  cases[7].durable_ack_v1 = true;
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_FALSE(serialize_hello(cases[i])) << i;
}

// A capability left unset parses back as false.
TEST(ValidateHello, RoundTripsWithCapabilities) {
  Hello hello = control_hello();
  hello.notify_v1 = true;
  const auto parsed = validate_hello(*serialize_hello(hello), kExpectControl);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->id, kHelloFrameId);
  EXPECT_EQ(parsed->device_id, kHelloDevice);
  EXPECT_TRUE(parsed->notify_v1);
  EXPECT_FALSE(parsed->durable_ack_v1);
}

// Accepted variants show unknown members with nested values, any member order, minor up to 65535
// and an explicit 0 capability on a data hello are all tolerated. Since appending "notify_v1":0 to
// the data header raises no duplicate_key, the serialized data hello omits unset capabilities.
// Major 3 gets its own unsupported_major code, unlike a wrongly typed major, which is an invalid
// value.
TEST(ValidateHello, ReportsTheFirstFailureByItsCode) {
  const std::string control = serialize_hello(control_hello())->header_utf8;
  Hello data_hello = control_hello();
  data_hello.purpose = HelloPurpose::data;
  const std::string data = serialize_hello(data_hello)->header_utf8;
  const std::string nonce_member = R"("process_nonce":")" + kHelloNonce + "\"";
  const HelloExpectation expect_data{kHelloDevice, kHelloNonce, HelloPurpose::data, true};

  struct Case {
    std::string name;
    std::string header;
    HelloExpectation expectation;
    int32_t error;
  };
  const std::vector<Case> cases = {
      {"accepted", control, kExpectControl, HelloError::accepted},
      {"unknown member", replaced(control, "{", R"({"x":[1,{"y":2}],)"), kExpectControl,
       HelloError::accepted},
      {"other order", replaced(replaced(control, R"("major":2,)", ""), "}", R"(,"major":2})"),
       kExpectControl, HelloError::accepted},
      {"minor 65535", replaced(control, R"("minor":0)", R"("minor":65535)"), kExpectControl,
       HelloError::accepted},
      {"data with notify 0", replaced(data, "}", R"(,"notify_v1":0})"), expect_data,
       HelloError::accepted},
      {"empty", "", kExpectControl, HelloError::malformed},
      {"trailing blank", control + " ", kExpectControl, HelloError::malformed},
      {"escaped key", replaced(control, R"("minor")", R"("min\u006fr")"), kExpectControl,
       HelloError::malformed},
      {"repeated key", replaced(control, "}", R"(,"minor":0})"), kExpectControl,
       HelloError::duplicate_key},
      {"empty object", "{}", kExpectControl, HelloError::missing_member},
      {"no nonce", replaced(control, "," + nonce_member, ""), kExpectControl,
       HelloError::missing_member},
      {"no minor", replaced(control, R"("minor":0,)", ""), kExpectControl,
       HelloError::missing_member},
      {"major as string", replaced(control, R"("major":2)", R"("major":"2")"), kExpectControl,
       HelloError::invalid_value},
      {"minor 65536", replaced(control, R"("minor":0)", R"("minor":65536)"), kExpectControl,
       HelloError::invalid_value},
      {"type CHAT", replaced(control, R"("HELLO")", R"("CHAT")"), kExpectControl,
       HelloError::invalid_value},
      {"upper-case nonce", replaced(control, kHelloNonce, std::string(64, 'A')), kExpectControl,
       HelloError::invalid_value},
      {"short nonce", replaced(control, kHelloNonce, std::string(63, 'a')), kExpectControl,
       HelloError::invalid_value},
      {"upper-case id", replaced(control, "f0000000-", "F0000000-"), kExpectControl,
       HelloError::invalid_value},
      {"purpose other", replaced(control, R"("control")", R"("video")"), kExpectControl,
       HelloError::invalid_value},
      {"capability 2", replaced(control, "}", R"(,"notify_v1":2})"), kExpectControl,
       HelloError::invalid_value},
      {"capability true", replaced(control, "}", R"(,"durable_ack_v1":true})"), kExpectControl,
       HelloError::invalid_value},
      {"data with notify 1", replaced(data, "}", R"(,"notify_v1":1})"), expect_data,
       HelloError::invalid_value},
      {"major 3", replaced(control, R"("major":2)", R"("major":3)"), kExpectControl,
       HelloError::unsupported_major},
      {"expectation unset", control, HelloExpectation{}, HelloError::expectation_unset},
      {"sender differs from device",
       replaced(control, R"("sender":"d0000000-0000-4000-8000-000000000001")",
                R"("sender":"d0000000-0000-4000-8000-000000000002")"),
       kExpectControl, HelloError::unexpected_device},
      {"another device", control,
       HelloExpectation{kOtherHelloDevice, kHelloNonce, HelloPurpose::control, true},
       HelloError::unexpected_device},
      {"another nonce", control,
       HelloExpectation{kHelloDevice, kOtherNonce, HelloPurpose::control, true},
       HelloError::unexpected_nonce},
      {"another purpose", control, expect_data, HelloError::unexpected_purpose},
  };
  for (const Case& c : cases) {
    const auto result = validate_hello(Frame{FrameKind::hello, c.header, {}}, c.expectation);
    // A successful result is mapped to accepted so one comparison covers both outcomes.
    EXPECT_EQ(result ? HelloError::accepted : result.error(), c.error) << c.name;
  }
  // A valid header with a one-byte payload is still refused, because HELLO frames must carry no
  // payload.
  EXPECT_EQ(validate_hello(Frame{FrameKind::hello, control, {0}}, kExpectControl).error(),
            HelloError::payload_not_empty);
}

}  // namespace
