#pragma once

// A chat message as the runtime keeps it, shows it and stores it in the history.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Velmorine/network/device_contact.h"
#include "Velmorine/store/store_date.h"

namespace velmorine::runtime {

enum class MessageDelivery {
  queued,        // outgoing, in the outbox, not yet handed to a session
  sending,       // outgoing, handed to a session, not yet acknowledged
  acknowledged,  // outgoing, the peer acknowledged it
  unconfirmed,   // outgoing, it may or may not have arrived
  received,      // incoming
  failed,        // outgoing, given up
  cancelled,     // outgoing, cancelled by the user
  keyChanged,    // outgoing, never handed over: its device answers with another key now
};

std::string_view rawValue(MessageDelivery delivery);
std::optional<MessageDelivery> messageDeliveryFromRaw(std::string_view raw);

// Why the runtime refused a text; the interface shows "send." followed by the raw value.
enum class SendRejection { offline, blocked, invalidText, tooLarge, busy, unavailable };

std::string_view rawValue(SendRejection rejection);

struct RuntimeMessage {
  std::string id;       // lower-case UUID text
  std::string frameID;  // lower-case UUID text; empty for a received message
  // The contact of the device the text is with: the session it goes on, or came on. Stored as
  // "peerID" (the device) and "contactID".
  network::DeviceContact contact;
  std::string text;
  bool outgoing = false;
  store::Date date;
  MessageDelivery delivery = MessageDelivery::queued;
  // The text that sent this one again: a text that needed the user goes again once.
  std::optional<std::string> resentAs;
  // Received: the fingerprint of the key its session proved, so that a text that came under a
  // key the user no longer trusts is told apart. None for texts received before it was kept.
  std::optional<std::string> keyFingerprint;

  friend bool operator==(const RuntimeMessage&, const RuntimeMessage&) = default;
};

// The history payload: a JSON object with the field names as keys, the date in seconds since
// 2001-01-01 and the delivery as its raw text; "resentAs" only when the text was sent again, and
// "keyFingerprint" only for a received text (a fingerprint that is none is dropped when read).
std::vector<uint8_t> encodeRuntimeMessage(const RuntimeMessage& message);
// Throws store::StoreDecodingError unless the eight other keys hold values of their kinds.
RuntimeMessage decodeRuntimeMessage(std::span<const uint8_t> payload);

}  // namespace velmorine::runtime
