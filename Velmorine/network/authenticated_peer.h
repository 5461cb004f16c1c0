#pragma once

// What a peer session hands to its owner once the peer's HELLO is accepted.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Velmorine/network/device_contact.h"

namespace velmorine::network {

struct AuthenticatedPeer {
  // The device of the peer's HELLO and the contact whose key the handshake proved: what its
  // texts, ledgers and transfers are filed under.
  DeviceContact contact;
  std::string nonce;               // the process nonce of the peer's announcement
  std::vector<uint8_t> publicKey;  // the peer's static key, from the handshake
  std::string safetyCode;
  // The TCP port the announcement its HELLO was checked against names, which anyone may have
  // copied naming another port.
  uint16_t port = 0;
  // The port its control HELLO names, where its process takes connections: the peer's own word,
  // inside the channel its key secured. None from a device of an earlier version.
  std::optional<uint16_t> listeningPort = std::nullopt;

  friend bool operator==(const AuthenticatedPeer&, const AuthenticatedPeer&) = default;
};

}  // namespace velmorine::network
