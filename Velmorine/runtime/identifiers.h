#pragma once

// The identifiers the runtime's operations take. A device, one contact of a device, a message and
// a transfer are all text, and several operations take two of them: as types of their own, two
// passed in each other's place do not compile. A device and its contact are the network's
// (network/device_contact.h), carried whole from the session that proved them to the window and
// back; the others keep their text as it was made (a snapshot's field, a wire value), and the
// runtime compares them as it compares that text.

#include <compare>
#include <optional>
#include <string>
#include <utility>

#include "Velmorine/network/device_contact.h"

namespace velmorine::runtime {

template <class Kind>
class Identifier {
 public:
  Identifier() = default;
  explicit Identifier(std::string text) : text_(std::move(text)) {}

  const std::string& text() const& { return text_; }
  std::string text() && { return std::move(text_); }

  friend auto operator<=>(const Identifier&, const Identifier&) = default;

 private:
  std::string text_;
};

// A device (`RuntimePeer::contact`'s device), and one contact of it (`RuntimePeer::contact`,
// `RuntimeMessage::contact`, `RuntimeTransfer::contact`).
using network::DeviceContact;
using network::DeviceID;
using MessageID = Identifier<struct MessageIdentifierKind>;
using TransferID = Identifier<struct TransferIdentifierKind>;
// A key's fingerprint as a snapshot shows it (`RuntimePeer::keyFingerprint`): the key a decision
// was taken on.
using KeyFingerprint = Identifier<struct KeyFingerprintKind>;

// The text of an identifier that may be absent.
template <class Kind>
std::optional<std::string> textOf(std::optional<Identifier<Kind>> identifier) {
  if (!identifier) return std::nullopt;
  return std::move(*identifier).text();
}

}  // namespace velmorine::runtime
