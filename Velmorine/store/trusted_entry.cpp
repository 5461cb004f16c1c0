/*
 * Matches a record only when its claimed identifier's text equals deviceID exactly and its pinned
 * key yields a fingerprint equal to `fingerprint`.
 */
#include "Velmorine/store/trusted_entry.h"

#include "native/protocol/ve_protocol.h"
#include "native/secure/ve_protocol_key_codes.h"

namespace velmorine::store {

bool isTrustedEntry(const TrustRecord& record, std::string_view deviceID,
                    std::string_view fingerprint) {
  if (record.claimedID.to_string() != deviceID) return false;
  const auto key_fingerprint = VEProtocol::fingerprint(record.publicKey);
  // A key with no fingerprint never matches.
  return key_fingerprint && *key_fingerprint == fingerprint;
}

}  // namespace velmorine::store
