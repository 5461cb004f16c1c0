/*
 * Finds the trust records claiming a device and picks the contact a presented key is filed under;
 * contactOfKey builds on recordsOfDevice.
 */
#include "Velmorine/network/device_contacts.h"

#include <algorithm>

#include "native/protocol/ve_protocol.h"
#include "native/secure/ve_protocol_key_codes.h"

namespace velmorine::network {

std::vector<DeviceRecord> recordsOfDevice(const std::map<std::string, store::TrustRecord>& trust,
                                          const store::TrustIndex& index,
                                          std::string_view deviceID) {
  std::vector<DeviceRecord> records;
  const auto device = core::Uuid::parse(deviceID);
  if (!device) return records;
  for (const auto& claim : index.claimsOf(*device)) {
    // A contact that parses to the same UUID but is spelled differently, such as in upper case, is
    // another contact's record and is skipped.
    if (claim.contact != deviceID && core::Uuid::parse(claim.contact) == device) continue;
    const auto record = trust.find(claim.contact);
    if (record == trust.end()) continue;
    records.push_back({&record->first, &record->second});
  }
  return records;
}

std::string contactOfKey(const std::map<std::string, store::TrustRecord>& trust,
                         const store::TrustIndex& index, std::string_view deviceID,
                         std::span<const uint8_t> key) {
  // The separate contact derived from device and key wins when trust holds it; otherwise a
  // kept-apart record pinning this exact key, else the identifier itself.
  if (auto separate = VEProtocol::separateContactWithClaimedID(deviceID, key);
      separate && trust.contains(*separate)) {
    return std::move(*separate);
  }
  for (const auto& entry : recordsOfDevice(trust, index, deviceID)) {
    if (*entry.contact != deviceID && std::ranges::equal(entry.record->publicKey, key)) {
      return *entry.contact;
    }
  }
  return std::string(deviceID);
}

}  // namespace velmorine::network
