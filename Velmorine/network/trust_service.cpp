#include "Velmorine/network/trust_service.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "Velmorine/network/device_contacts.h"
#include "native/protocol/uuid.h"
#include "native/protocol/ve_protocol.h"
#include "native/secure/ve_protocol_key_codes.h"

namespace velmorine::network {

namespace {

constexpr size_t kKeyLength = 32;

std::optional<core::Uuid> uuidText(std::string_view text) { return core::Uuid::parse(text); }

core::Uuid requireUuid(std::string_view text) {
  const auto parsed = uuidText(text);
  if (!parsed) throw TrustFailure(TrustFailure::Case::invalidIdentity);
  return *parsed;
}

void requireKey(std::span<const uint8_t> key) {
  if (key.size() != kKeyLength) throw TrustFailure(TrustFailure::Case::invalidIdentity);
}

bool isBlocked(const store::StoreDocument& document, const std::string& contactID) {
  const auto entry = document.trust.find(contactID);
  return entry != document.trust.end() && entry->second.blocked;
}

// The keys `record` was trusted with before, with its own key as trusted until `until`, once
// `next` is trusted in its place; the newest few stay. A key trusted again undoes the decision
// that replaced it: it leaves the list, and the key trusted in between is not the contact's.
std::vector<store::ReplacedKey> keysReplacedBy(const store::TrustRecord& record,
                                               std::span<const uint8_t> next, store::Date until) {
  std::vector<store::ReplacedKey> replaced =
      record.replacedKeys ? *record.replacedKeys : std::vector<store::ReplacedKey>();
  const auto isNext = [&](const store::ReplacedKey& entry) {
    return std::ranges::equal(entry.key, next);
  };
  const bool trustedAgain = std::ranges::any_of(replaced, isNext);
  std::erase_if(replaced, [&](const store::ReplacedKey& entry) {
    return isNext(entry) || entry.key == record.publicKey;
  });
  if (!trustedAgain && !std::ranges::equal(record.publicKey, next)) {
    replaced.push_back(store::ReplacedKey{record.publicKey, until});
  }
  if (replaced.size() > store::TrustRecord::kReplacedKeys) {
    replaced.erase(replaced.begin(),
                   replaced.end() - static_cast<std::ptrdiff_t>(store::TrustRecord::kReplacedKeys));
  }
  return replaced;
}

}  // namespace

TrustService::TrustService(std::shared_ptr<store::LocalStore> store, WallClock clock,
                           UsersContact usersContact, GivesWayLast givesWayLast)
    : store_(std::move(store)),
      clock_(std::move(clock)),
      usersContact_(std::move(usersContact)),
      givesWayLast_(std::move(givesWayLast)) {}

std::optional<std::string> TrustService::recordGivingWay() const {
  if (!usersContact_) return std::nullopt;
  // The store keeps the records that may give way in order: the first that is not the user's
  // contact goes. The rules may look up history, so they are asked of those records only.
  const auto& pinned = store_->pinnedRecords();
  if (givesWayLast_) {
    if (auto first = pinned.first(
            [&](const std::string& contact) {
              return usersContact_(contact) || givesWayLast_(contact);
            },
            kGivingWayLookahead)) {
      return first;
    }
  }
  return pinned.first(usersContact_);
}

TrustService::KeyState TrustService::keyState(const std::string& contactID,
                                              std::span<const uint8_t> publicKey) const {
  const auto& trust = store_->document().trust;
  const auto entry = trust.find(contactID);
  if (entry == trust.end()) return KeyState::noRecord;
  if (entry->second.blocked) return KeyState::blocked;
  return std::ranges::equal(entry->second.publicKey, publicKey) ? KeyState::sameKey
                                                                : KeyState::otherKey;
}

store::SecurityAudit TrustService::audit(const std::string& contactID, const char* action) const {
  return store::SecurityAudit{core::Uuid::random(), store::Date::fromSystemTime(clock_()),
                              requireUuid(contactID), action};
}

void TrustService::appendAudit(store::StoreDocument& document, const std::string& contactID,
                               const char* action) const {
  document.audit.push_back(audit(contactID, action));
}

std::string TrustService::admit(std::string_view claimedID, std::span<const uint8_t> publicKey) {
  const core::Uuid claimed = requireUuid(claimedID);
  requireKey(publicKey);
  const std::string claimedText(claimedID);
  const auto& trust = store_->document().trust;
  // Blocking a device's claimed contact also refuses every separate contact of that device.
  if (isBlocked(store_->document(), claimedText)) throw TrustFailure(TrustFailure::Case::blocked);

  const auto& index = store_->trustIndex();
  const std::string contactID = contactOfKey(trust, index, claimedText, publicKey);
  switch (keyState(contactID, publicKey)) {
    case KeyState::sameKey:
      store_->noteSeen(contactID, store::Date::fromSystemTime(clock_()));
      return contactID;
    case KeyState::blocked:
      throw TrustFailure(TrustFailure::Case::blocked);
    case KeyState::otherKey:
      throw TrustFailure(TrustFailure::Case::changedKey);
    case KeyState::noRecord:
      break;
  }
  // Only contacts kept apart claim the device: a key none of them pinned is the user's to
  // settle, not the first presenter's to pin.
  if (!recordsOfDevice(trust, index, claimedText).empty()) {
    throw TrustFailure(TrustFailure::Case::changedKey);
  }

  store::TrustChange pin;
  pin.records.emplace(
      claimedText,
      store::TrustRecord{claimed, store::Bytes(publicKey.begin(), publicKey.end()), false, false});
  pin.audit.push_back(audit(claimedText, "first-trust"));
  if (trust.size() >= store_->maximumTrustRecords()) {
    if (auto givingWay = recordGivingWay()) pin.forgotten.push_back(std::move(*givingWay));
  }
  store_->journal(pin);
  return claimedText;
}

void TrustService::setBlocked(bool blocked, std::string_view contactID) {
  requireUuid(contactID);
  const std::string contact(contactID);
  if (!store_->document().trust.contains(contact)) {
    throw TrustFailure(TrustFailure::Case::invalidIdentity);
  }
  store_->update([&](store::StoreDocument& document) {
    document.trust.at(contact).blocked = blocked;
    appendAudit(document, contact, blocked ? "block" : "unblock");
  });
}

std::string TrustService::resolveChangedKey(std::string_view deviceID,
                                            std::span<const uint8_t> publicKey, bool separate) {
  const core::Uuid claimed = requireUuid(deviceID);
  requireKey(publicKey);
  const std::string device(deviceID);
  const auto& document = store_->document();
  if (isBlocked(document, device)) throw TrustFailure(TrustFailure::Case::blocked);

  std::string target = device;
  if (separate) {
    auto formed = VEProtocol::separateContactWithClaimedID(deviceID, publicKey);
    if (!formed) throw TrustFailure(TrustFailure::Case::invalidIdentity);
    target = std::move(*formed);
  }
  requireUuid(target);
  if (isBlocked(document, target)) throw TrustFailure(TrustFailure::Case::blocked);

  // Kept apart, the new key starts a contact of its own, named by what its own sessions prove;
  // the device's contact stays exactly as it was. Replaced, the contact keeps its name.
  store::TrustRecord decided{claimed, store::Bytes(publicKey.begin(), publicKey.end()), false,
                             false};
  if (const auto from = document.trust.find(device); !separate && from != document.trust.end()) {
    decided.displayName = from->second.displayName;
    decided.platform = from->second.platform;
    // The key trusted until now is remembered as such: should it present itself again, the user
    // reads that it was theirs until this decision.
    auto replaced = keysReplacedBy(from->second, publicKey, store::Date::fromSystemTime(clock_()));
    if (!replaced.empty()) decided.replacedKeys = std::move(replaced);
  }
  store_->update([&](store::StoreDocument& updated) {
    updated.trust[target] = decided;
    appendAudit(updated, target, separate ? "separate-contact" : "replace-trust");
  });
  return target;
}

void TrustService::markVerified(std::string_view contactID, std::span<const uint8_t> publicKey) {
  const std::string contact(contactID);
  if (!uuidText(contactID) || keyState(contact, publicKey) != KeyState::sameKey) {
    throw TrustFailure(TrustFailure::Case::changedKey);
  }
  store_->update([&](store::StoreDocument& document) {
    document.trust.at(contact).manuallyVerified = true;
    appendAudit(document, contact, "manually-verified");
  });
}

}  // namespace velmorine::network
