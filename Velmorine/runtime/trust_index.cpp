#include "Velmorine/runtime/trust_index.h"

#include <algorithm>

#include "Velmorine/network/device_contacts.h"
#include "native/protocol/ve_protocol.h"
#include "native/secure/ve_protocol_key_codes.h"

namespace velmorine::runtime {

void TrustIndex::refresh(const store::LocalStore& store) {
  if (revision_ == store.revision()) return;
  const auto changed =
      revision_ ? store.trustChangedSince(*revision_) : std::optional<std::set<std::string>>();
  if (changed) {
    std::set<std::string> devices;
    for (const auto& contact : *changed) {
      if (const auto device = deviceOf_.find(contact); device != deviceOf_.end()) {
        devices.insert(device->second);
      }
      follow(store.document(), contact);
      if (const auto device = deviceOf_.find(contact); device != deviceOf_.end()) {
        devices.insert(device->second);
      }
    }
    for (const auto& device : devices) judge(store.document(), device);
  } else {
    rebuild(store.document());
  }
  revision_ = store.revision();
}

void TrustIndex::rebuild(const store::StoreDocument& document) {
  clear();
  for (const auto& [contact, record] : document.trust) {
    const auto device = record.claimedID.to_string();
    byDevice_[device].push_back(Claim{contact, VEProtocol::fingerprint(record.publicKey)});
    deviceOf_.emplace(contact, device);
    if (!record.blocked) unblocked_.insert(unblocked_.end(), contact);
  }
  for (const auto& [device, claims] : byDevice_) judge(document, device);
}

void TrustIndex::follow(const store::StoreDocument& document, const std::string& contact) {
  if (const auto device = deviceOf_.find(contact); device != deviceOf_.end()) {
    auto& claims = byDevice_[device->second];
    std::erase_if(claims, [&](const Claim& claim) { return claim.contact == contact; });
    if (claims.empty()) byDevice_.erase(device->second);
    deviceOf_.erase(device);
  }
  unblocked_.erase(contact);
  const auto record = document.trust.find(contact);
  if (record == document.trust.end()) return;
  const auto device = record->second.claimedID.to_string();
  auto& claims = byDevice_[device];
  // In contact order, as the document holds them.
  const auto at = std::ranges::lower_bound(claims, contact, {}, &Claim::contact);
  claims.insert(at, Claim{contact, VEProtocol::fingerprint(record->second.publicKey)});
  deviceOf_.emplace(contact, device);
  if (!record->second.blocked) unblocked_.insert(contact);
}

void TrustIndex::judge(const store::StoreDocument& document, const std::string& deviceID) {
  const auto found = byDevice_.find(deviceID);
  if (found == byDevice_.end()) return;
  auto& claims = found->second;
  std::vector<network::DeviceRecord> records;
  records.reserve(claims.size());
  for (const auto& claim : claims) {
    const auto record = document.trust.find(claim.contact);
    records.push_back({&record->first, &record->second});
  }
  const auto contacts = network::deviceContacts(records);
  for (size_t index = 0; index < claims.size(); ++index) {
    claims[index].retired = contacts.retired[index];
    claims[index].current = contacts.current == index;
  }
}

void TrustIndex::clear() {
  revision_.reset();
  byDevice_.clear();
  deviceOf_.clear();
  unblocked_.clear();
}

const std::vector<TrustIndex::Claim>& TrustIndex::claimsOf(const std::string& deviceID) const {
  static const std::vector<Claim> none;
  const auto found = byDevice_.find(deviceID);
  return found == byDevice_.end() ? none : found->second;
}

const TrustIndex::Claim* TrustIndex::currentOf(const std::string& deviceID) const {
  for (const auto& claim : claimsOf(deviceID)) {
    if (claim.current) return &claim;
  }
  return nullptr;
}

bool TrustIndex::isRetired(const std::string& contact) const {
  const auto device = deviceOf_.find(contact);
  if (device == deviceOf_.end()) return false;
  const auto& claims = claimsOf(device->second);
  const auto claim = std::ranges::find(claims, contact, &Claim::contact);
  return claim != claims.end() && claim->retired;
}

}  // namespace velmorine::runtime
