#pragma once

// The key a device's control session is filed under. A device's identifier names the contact
// under it and, once a key was kept as a separate device, contacts kept apart as well: each of
// them holds a session of its own, so that a session under one never replaces, nor shuts out,
// one under another.

#include <string>

#include "Velmorine/network/authenticated_peer.h"
#include "native/protocol/ascii_case.h"

namespace velmorine::runtime {

// The device's identifier for the contact under it (and when no contact is known), the contact's
// own identifier for one kept apart.
inline std::string sessionSlot(const std::string& wireID, const std::string& contactID) {
  if (contactID.empty() || core::lowered(contactID) == core::lowered(wireID)) return wireID;
  return contactID;
}

inline std::string sessionSlot(const network::AuthenticatedPeer& peer) {
  return sessionSlot(peer.wireID, peer.contactID);
}

}  // namespace velmorine::runtime
