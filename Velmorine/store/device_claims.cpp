/*
 * Keeps two indexes over the trust records in step: deviceOf_ maps each contact to the device it
 * claims, and byDevice_ maps each device to its contacts. changed() re-follows only the named
 * contacts.
 */
#include "Velmorine/store/device_claims.h"

namespace velmorine::store {

DeviceClaims::DeviceClaims(const std::map<std::string, TrustRecord>& trust) {
  for (const auto& [contact, record] : trust) {
    byDevice_[record.claimedID].insert(contact);
    deviceOf_.emplace(contact, record.claimedID);
  }
}

void DeviceClaims::changed(const std::map<std::string, TrustRecord>& trust,
                           const std::set<std::string>& contacts) {
  for (const auto& contact : contacts) follow(trust, contact);
}

void DeviceClaims::follow(const std::map<std::string, TrustRecord>& trust,
                          const std::string& contact) {
  // Dropping the old entry first moves a contact whose claim changed and removes a forgotten one;
  // an emptied set is erased.
  if (const auto device = deviceOf_.find(contact); device != deviceOf_.end()) {
    const auto claims = byDevice_.find(device->second);
    claims->second.erase(contact);
    if (claims->second.empty()) byDevice_.erase(claims);
    deviceOf_.erase(device);
  }
  const auto record = trust.find(contact);
  if (record == trust.end()) return;
  byDevice_[record->second.claimedID].insert(contact);
  deviceOf_.emplace(contact, record->second.claimedID);
}

const std::set<std::string>& DeviceClaims::contactsOf(const core::Uuid& device) const {
  // Lets an unknown device still return a reference.
  static const std::set<std::string> none;
  const auto found = byDevice_.find(device);
  return found == byDevice_.end() ? none : found->second;
}

}  // namespace velmorine::store
