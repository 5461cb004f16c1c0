/*
 * Maps delivery states and send rejections to and from their raw text through fixed tables, and
 * binds RuntimeMessage's members to the store's record fields so a message encodes to JSON bytes
 * and decodes from them. Decoding parses the payload, reads each field under the path "message",
 * then drops a fingerprint that is not 64 lower-case hex characters. JSON library errors are
 * rethrown as the store's encoding and decoding errors.
 */
#include "Velmorine/runtime/runtime_message.h"

#include <algorithm>
#include <array>
#include <utility>

#include "Velmorine/network/device_contact_fields.h"
#include "Velmorine/store/record_fields.h"

namespace velmorine::runtime {

namespace {

// Each enumerator appears once, so the linear lookups in both directions find at most one entry;
// the array size must match the entry count.
constexpr std::array<std::pair<MessageDelivery, std::string_view>, 8> kDeliveries{{
    {MessageDelivery::queued, "queued"},
    {MessageDelivery::sending, "sending"},
    {MessageDelivery::acknowledged, "acknowledged"},
    {MessageDelivery::unconfirmed, "unconfirmed"},
    {MessageDelivery::received, "received"},
    {MessageDelivery::failed, "failed"},
    {MessageDelivery::cancelled, "cancelled"},
    {MessageDelivery::keyChanged, "keyChanged"},
}};

constexpr std::array<std::pair<SendRejection, std::string_view>, 6> kRejections{{
    {SendRejection::offline, "offline"},
    {SendRejection::blocked, "blocked"},
    {SendRejection::invalidText, "invalidText"},
    {SendRejection::tooLarge, "tooLarge"},
    {SendRejection::busy, "busy"},
    {SendRejection::unavailable, "unavailable"},
}};

}  // namespace

std::string_view rawValue(MessageDelivery delivery) {
  for (const auto& [value, raw] : kDeliveries) {
    if (value == delivery) return raw;
  }
  // A value missing from the table yields an empty view.
  return {};
}

// Matching is exact and case-sensitive: "Queued" gives none.
std::optional<MessageDelivery> messageDeliveryFromRaw(std::string_view raw) {
  for (const auto& [value, text] : kDeliveries) {
    if (text == raw) return value;
  }
  return std::nullopt;
}

std::string_view rawValue(SendRejection rejection) {
  for (const auto& [value, raw] : kRejections) {
    if (value == rejection) return raw;
  }
  return {};
}

namespace {

// The delivery as its raw text.
struct DeliveryKind {
  using Value = MessageDelivery;
  static store::OrderedJson write(Value delivery) { return rawValue(delivery); }
  // Text that names no delivery state is reported through store::failAt at `path`.
  static Value read(const store::Json& json, const std::string& path) {
    const auto delivery = messageDeliveryFromRaw(store::readText(json, path));
    if (!delivery) store::failAt(path, "is not a delivery state");
    return *delivery;
  }
};

}  // namespace

}  // namespace velmorine::runtime

namespace velmorine::store {

template <>
struct RecordFields<runtime::RuntimeMessage> {
  using Message = runtime::RuntimeMessage;
  // Each entry binds a JSON key to a member; the contact goes through deviceContactField instead
  // of a single text field.
  static constexpr auto list = std::tuple{
      field<kind::Text>("id", &Message::id),
      field<kind::Text>("frameID", &Message::frameID),
      network::deviceContactField(&Message::contact),
      field<kind::Text>("text", &Message::text),
      field<kind::Boolean>("outgoing", &Message::outgoing),
      field<kind::Time>("date", &Message::date),
      field<runtime::DeliveryKind>("delivery", &Message::delivery),
      field<kind::Text>("resentAs", &Message::resentAs),
      field<kind::Text>("keyFingerprint", &Message::keyFingerprint),
  };
  // Runs once the fields are read. A fingerprint of 63 characters, or of 64 with any upper-case
  // letter such as "A", is reset to none rather than failing the decode.
  static void afterReading(Message& message, const FieldReader&) {
    // Only a fingerprint tells a key apart: anything else marks nothing.
    const auto& fingerprint = message.keyFingerprint;
    if (fingerprint && (fingerprint->size() != 64 || !std::ranges::all_of(*fingerprint, [](char c) {
                          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                        }))) {
      message.keyFingerprint.reset();
    }
  }
};

}  // namespace velmorine::store

namespace velmorine::runtime {

std::vector<uint8_t> encodeRuntimeMessage(const RuntimeMessage& message) {
  std::string text;
  try {
    // Library errors raised while writing the record surface as StoreEncodingError with the
    // library's message.
    text = store::encodeRecordText(message);
  } catch (const nlohmann::json::exception& error) {
    throw store::StoreEncodingError(error.what());
  }
  // The bytes are the encoded text copied one char per byte.
  return {text.begin(), text.end()};
}

RuntimeMessage decodeRuntimeMessage(std::span<const uint8_t> payload) {
  store::Json json;
  try {
    // A payload that is not JSON fails here with the parser's message prefixed by "message: ";
    // errors in the fields come from decodeRecord under the same path.
    json = store::Json::parse(payload.begin(), payload.end());
  } catch (const nlohmann::json::exception& error) {
    throw store::StoreDecodingError(std::string("message: ") + error.what());
  }
  return store::decodeRecord<RuntimeMessage>(store::FieldReader(json, "message"));
}

}  // namespace velmorine::runtime
