#include "Velmorine/network/trust_service.h"

#include <algorithm>
#include <utility>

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

}  // namespace

TrustService::TrustService(std::shared_ptr<store::LocalStore> store, WallClock clock,
                           UsersContact usersContact)
    : store_(std::move(store)), clock_(std::move(clock)), usersContact_(std::move(usersContact)) {}

std::optional<std::string> TrustService::recordGivingWay() const {
  if (!usersContact_) return std::nullopt;
  // The store keeps the records that may give way in order: the first that is not the user's
  // contact goes. The rule may look up history, so it is asked of those records only.
  return store_->pinnedRecords().first(usersContact_);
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
  // Blocking a device's claimed contact also refuses every separate contact of that device.
  if (isBlocked(store_->document(), claimedText)) throw TrustFailure(TrustFailure::Case::blocked);

  std::string contactID = claimedText;
  if (auto separate = VEProtocol::separateContactWithClaimedID(claimedID, publicKey);
      separate && store_->document().trust.contains(*separate)) {
    contactID = std::move(*separate);
  }

  switch (keyState(contactID, publicKey)) {
    case KeyState::noRecord: {
      store::TrustChange pin;
      pin.records.emplace(
          contactID, store::TrustRecord{claimed, store::Bytes(publicKey.begin(), publicKey.end()),
                                        false, false});
      pin.audit.push_back(audit(claimedText, "first-trust"));
      if (store_->document().trust.size() >= store_->maximumTrustRecords()) {
        if (auto givingWay = recordGivingWay()) pin.forgotten.push_back(std::move(*givingWay));
      }
      store_->journal(pin);
      return contactID;
    }
    case KeyState::sameKey:
      store_->noteSeen(contactID, store::Date::fromSystemTime(clock_()));
      return contactID;
    case KeyState::blocked:
      throw TrustFailure(TrustFailure::Case::blocked);
    case KeyState::otherKey:
      break;
  }
  throw TrustFailure(TrustFailure::Case::changedKey);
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

std::string TrustService::resolveChangedKey(std::string_view contactID,
                                            std::span<const uint8_t> publicKey, bool separate) {
  const core::Uuid claimed = requireUuid(contactID);
  requireKey(publicKey);
  const std::string contact(contactID);
  if (isBlocked(store_->document(), contact)) throw TrustFailure(TrustFailure::Case::blocked);

  std::string target = contact;
  if (separate) {
    auto formed = VEProtocol::separateContactWithClaimedID(contactID, publicKey);
    if (!formed) throw TrustFailure(TrustFailure::Case::invalidIdentity);
    target = std::move(*formed);
  }
  requireUuid(target);
  if (isBlocked(store_->document(), target)) throw TrustFailure(TrustFailure::Case::blocked);

  store_->update([&](store::StoreDocument& document) {
    document.trust[target] =
        store::TrustRecord{claimed, store::Bytes(publicKey.begin(), publicKey.end()), false, false};
    appendAudit(document, target, separate ? "separate-contact" : "replace-trust");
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
