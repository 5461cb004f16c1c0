/*
 * Keeps the index in step with the store. refresh compares the store's revision with the one last
 * followed. It derives again only the contacts the store reports changed since then, and rebuilds
 * everything when there is no earlier revision or the store cannot name the changes. follow and
 * rebuild fill the same maps and sets.
 */
#include "Velmorine/runtime/trust_index.h"

#include <algorithm>

#include "native/protocol/ve_protocol.h"
#include "native/secure/ve_protocol_key_codes.h"

namespace velmorine::runtime {

void TrustIndex::refresh(const store::LocalStore& store) {
  // An unchanged revision means nothing to do.
  if (revision_ == store.revision()) return;
  const auto changed =
      revision_ ? store.trustChangedSince(*revision_) : std::optional<std::set<std::string>>();
  if (changed) {
    for (const auto& contact : *changed) follow(store.document(), contact);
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
    // The end hint fits contacts arriving in ascending order, as the document holds them.
    if (!record.blocked) unblocked_.insert(unblocked_.end(), contact);
    if (record.manuallyVerified) verified_.insert(verified_.end(), contact);
  }
}

void TrustIndex::follow(const store::StoreDocument& document, const std::string& contact) {
  if (const auto device = deviceOf_.find(contact); device != deviceOf_.end()) {
    auto& claims = byDevice_[device->second];
    // The old claim goes first, so a record that now claims another device moves rather than
    // appearing twice.
    std::erase_if(claims, [&](const Claim& claim) { return claim.contact == contact; });
    // An emptied device entry is dropped, so claimsOf falls back to its shared empty list.
    if (claims.empty()) byDevice_.erase(device->second);
    deviceOf_.erase(device);
  }
  unblocked_.erase(contact);
  verified_.erase(contact);
  const auto record = document.trust.find(contact);
  // A removed record leaves the contact out of every structure.
  if (record == document.trust.end()) return;
  const auto device = record->second.claimedID.to_string();
  auto& claims = byDevice_[device];
  // In contact order, as the document holds them.
  const auto at = std::ranges::lower_bound(claims, contact, {}, &Claim::contact);
  claims.insert(at, Claim{contact, VEProtocol::fingerprint(record->second.publicKey)});
  deviceOf_.emplace(contact, device);
  if (!record->second.blocked) unblocked_.insert(contact);
  if (record->second.manuallyVerified) verified_.insert(contact);
}

void TrustIndex::clear() {
  // Without a revision, the next refresh rebuilds from the whole document.
  revision_.reset();
  byDevice_.clear();
  deviceOf_.clear();
  unblocked_.clear();
  verified_.clear();
}

const std::vector<TrustIndex::Claim>& TrustIndex::claimsOf(const std::string& deviceID) const {
  // A static empty list lets an unknown device still get a reference back.
  static const std::vector<Claim> none;
  const auto found = byDevice_.find(deviceID);
  return found == byDevice_.end() ? none : found->second;
}

}  // namespace velmorine::runtime
