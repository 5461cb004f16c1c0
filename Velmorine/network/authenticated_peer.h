#pragma once

// What a peer session hands to its owner once the peer's HELLO is accepted.

#include <cstdint>
#include <string>
#include <vector>

#include "Velmorine/network/device_contact.h"

namespace velmorine::network {

struct AuthenticatedPeer {
  std::string wireID;              // the device identifier of the peer's HELLO
  std::string contactID;           // the trust service's contact identifier
  std::string nonce;               // the process nonce of the peer's announcement
  std::vector<uint8_t> publicKey;  // the peer's static key, from the handshake
  std::string safetyCode;
  // The TCP port its HELLO's announcement names: where a data session of this process is
  // dialled when no route of the device holds it (announcements of a contact kept apart give way
  // to the session of the device's own contact).
  uint16_t port = 0;

  // The contact the session proved: what its texts, ledgers and transfers are filed under.
  DeviceContact contact() const { return DeviceContact(wireID, contactID); }

  friend bool operator==(const AuthenticatedPeer&, const AuthenticatedPeer&) = default;
};

}  // namespace velmorine::network
