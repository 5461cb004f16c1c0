/*
 * Keeps the trust index in step with the document's trust map. The constructor builds every entry
 * in one pass. changed() derives only the named contacts again, through follow(), which takes a
 * contact out of all four structures and puts it back from the current map. deviceOf_ records the
 * device each contact was filed under, so follow() can find its old claim list even after the
 * record's claimedID changed or the record went. Claim lists stay sorted by contact, which is the
 * order claimsOf() hands back.
 */
#include "Velmorine/store/trust_index.h"

#include <algorithm>

#include "native/protocol/ve_protocol.h"
#include "native/secure/ve_protocol_key_codes.h"

namespace velmorine::store {

TrustIndex::TrustIndex(const std::map<std::string, TrustRecord>& trust) {
  for (const auto& [contact, record] : trust) {
    // The document holds its records in contact order.
    byDevice_[record.claimedID].push_back(
        Claim{contact, VEProtocol::fingerprint(record.publicKey)});
    deviceOf_.emplace(contact, record.claimedID);
    // The map yields contacts in sorted order, so inserting at end() as a hint makes each insert
    // amortized constant.
    if (!record.blocked) unblocked_.insert(unblocked_.end(), contact);
    if (record.manuallyVerified) verified_.insert(verified_.end(), contact);
  }
}

void TrustIndex::changed(const std::map<std::string, TrustRecord>& trust,
                         const std::set<std::string>& contacts) {
  for (const auto& contact : contacts) follow(trust, contact);
}

void TrustIndex::follow(const std::map<std::string, TrustRecord>& trust,
                        const std::string& contact) {
  if (const auto device = deviceOf_.find(contact); device != deviceOf_.end()) {
    // Every contact in deviceOf_ has its claim filed under that device, so this find is not
    // checked.
    const auto claims = byDevice_.find(device->second);
    std::erase_if(claims->second, [&](const Claim& claim) { return claim.contact == contact; });
    // byDevice_ never keeps an empty list, so a device with no claims falls through to the shared
    // empty result of claimsOf().
    if (claims->second.empty()) byDevice_.erase(claims);
    deviceOf_.erase(device);
  }
  unblocked_.erase(contact);
  verified_.erase(contact);
  const auto record = trust.find(contact);
  // A contact forgotten from `trust` stays out of every structure.
  if (record == trust.end()) return;
  auto& claims = byDevice_[record->second.claimedID];
  // Inserting at the lower bound keeps the list in contact order: with "a" and "c" held, "b" goes
  // between them.
  const auto at = std::ranges::lower_bound(claims, contact, {}, &Claim::contact);
  claims.insert(at, Claim{contact, VEProtocol::fingerprint(record->second.publicKey)});
  deviceOf_.emplace(contact, record->second.claimedID);
  if (!record->second.blocked) unblocked_.insert(contact);
  if (record->second.manuallyVerified) verified_.insert(contact);
}

const std::vector<TrustIndex::Claim>& TrustIndex::claimsOf(const core::Uuid& device) const {
  // A function-local static lets an absent device return a reference that outlives the call.
  static const std::vector<Claim> none;
  const auto found = byDevice_.find(device);
  return found == byDevice_.end() ? none : found->second;
}

}  // namespace velmorine::store
