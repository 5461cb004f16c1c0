// The keys a contact was trusted with before the user trusted another in their place. Such a key
// presenting itself again is no stranger's claim: only the contact's earlier device holds it. It
// waits for the user, whoever proves the key trusted now, and the window says whose it was and
// tells apart the texts that came under a key no longer trusted.

#include "Velmorine/runtime/vel_runtime.h"
#include "native/protocol/ve_protocol.h"
#include "native/secure/ve_protocol_key_codes.h"

namespace velmorine::runtime {

void VelRuntime::showTrustedKeys(RuntimePeer& row) const {
  if (!trustDesk) return;
  if (const auto key = trustDesk->pinnedKey(row.id())) {
    row.trustedFingerprint = VEProtocol::fingerprint(*key).value_or("");
  }
  // A change concerns the contact under the device's own identifier alone.
  if (row.contact.keptApart()) return;
  for (const auto& key : keys.waitingKeys(row.contact.device())) {
    if (const auto until = trustDesk->trustedUntil(row.id(), key)) {
      row.trustedBefore.push_back({VEProtocol::fingerprint(key).value_or(""), *until});
    }
  }
}

}  // namespace velmorine::runtime
