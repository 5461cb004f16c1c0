/*
 * Answers the runtime's trust questions about peers from the store's trust records, its trust
 * index and the peer sets the delegate holds, and changes those records through the trust service,
 * the store's journal or whole-document updates. Every method must run on the runtime queue and
 * asserts so. The trust service gets two callbacks: one says a record must stay (the user's
 * contact, or a record whose claimed device is in session), the other says the history knows a
 * contact. Claims about keys wait in unwrittenClaims_ and are journaled together, at most once per
 * minute of uptime.
 */
#include "Velmorine/runtime/trust_desk.h"

#include <algorithm>
#include <utility>

#include "Velmorine/network/device_contacts.h"
#include "Velmorine/runtime/runtime_text.h"
#include "Velmorine/store/device_name_preferences.h"
#include "Velmorine/store/history/conversation_history.h"
#include "Velmorine/store/local_store_error.h"
#include "native/protocol/uuid.h"
#include "native/protocol/ve_protocol.h"
#include "native/secure/ve_protocol_key_codes.h"

namespace velmorine::runtime {

namespace {

// Seconds of uptime between two writes of the claims strangers made.
constexpr double kClaimsWriteInterval = 60.0;

}  // namespace

// store_ is bound through the pointer before the pointer moves into trust_, and trust_ reads
// delegate_.wallClock after delegate_ is moved in; both hold only while store_ and delegate_ are
// declared ahead of trust_, since members initialize in declaration order.
TrustDesk::TrustDesk(RuntimeQueue& queue, std::shared_ptr<store::LocalStore> store,
                     Delegate delegate)
    : queue_(queue),
      store_(*store),
      delegate_(std::move(delegate)),
      // The user's standing keeps a record from giving way to a new device, and so, for as long
      // as it lasts, does a live session, whose record is not taken from under it; nothing else
      // a device does by itself does.
      trust_(
          std::move(store), delegate_.wallClock,
          [this](const std::string& contact) {
            // The user's contact keeps its record; otherwise a record must exist and its claimed
            // device be in a live session.
            assertOnRuntimeQueue(queue_);
            if (isUsersContact(contact)) return true;
            const auto& trusted = store_.document().trust;
            const auto record = trusted.find(contact);
            return record != trusted.end() &&
                   delegate_.inSession(network::DeviceID(record->second.claimedID.to_string()));
          },
          // A device the history knows costs the user a question about its key once its record
          // gave way (recordLost), so strangers' records that nothing knows go first.
          [this](const std::string& contact) {
            assertOnRuntimeQueue(queue_);
            return historyKnows(contact);
          }) {}

// Blocked when either the record under the device's own identifier or the record under the
// contact's id is blocked.
bool TrustDesk::isBlocked(const network::DeviceContact& contact) const {
  assertOnRuntimeQueue(queue_);
  const auto& trusted = store_.document().trust;
  const auto blocked = [&](const std::string& id) {
    const auto record = trusted.find(id);
    return record != trusted.end() && record->second.blocked;
  };
  return blocked(contact.device().text()) || blocked(contact.id());
}

bool TrustDesk::isUsersContact(const std::string& contact) const {
  assertOnRuntimeQueue(queue_);
  // What the user did, never what the peer did alone: a chat or an offer it sent, a handshake
  // or an announcement earn nothing. Held in memory, so asking costs no read of the history. A
  // device the user wrote to stays the user's when its record is not there (not made yet, or
  // lost with a damaged journal).
  if (addressedByUser(contact)) return true;
  // Unlike addressedByUser, the record lookup uses the spelling given, with no lowered retry.
  const auto& trusted = store_.document().trust;
  const auto record = trusted.find(contact);
  return record != trusted.end() && record->second.manuallyVerified;
}

// Addressed and verified contacts, lowered, keeping only those that pass as canonical identifiers;
// spellings that differ only in case collapse into one entry.
std::set<std::string> TrustDesk::usersContacts() const {
  assertOnRuntimeQueue(queue_);
  std::set<std::string> contacts;
  const auto add = [&](const std::string& contact) {
    std::string peer = lowered(contact);
    if (store::ConversationHistory::isCanonicalIdentifier(peer)) contacts.insert(std::move(peer));
  };
  for (const auto& contact : delegate_.addressedPeers()) add(contact);
  for (const auto& contact : verifiedContacts()) add(contact);
  return contacts;
}

// Tries the spelling given, then its lowered form, so an entry stored lowered still matches.
bool TrustDesk::addressedByUser(const std::string& contact) const {
  assertOnRuntimeQueue(queue_);
  const auto& addressed = delegate_.addressedPeers();
  return addressed.contains(contact) || addressed.contains(lowered(contact));
}

// The same two spellings, checked against the history's peers.
bool TrustDesk::historyKnows(const std::string& contact) const {
  assertOnRuntimeQueue(queue_);
  const auto& known = delegate_.historyPeers();
  return known.contains(contact) || known.contains(lowered(contact));
}

// Only an unblocked contact of the user gets its host remembered; any other returns without a
// write.
void TrustDesk::rememberAddress(const network::DeviceContact& contact, const std::string& host) {
  assertOnRuntimeQueue(queue_);
  if (!isUsersContact(contact.id()) || isBlocked(contact)) return;
  store_.rememberAddress(contact.id(), host);
}

// Example with limit 3: a record seen later holding [a, b] and one seen earlier holding [b, c]
// give b, a, c, the second b skipped. Records without lastSeen sort as a default Date, and
// stable_sort keeps store order among equal dates.
std::vector<std::string> TrustDesk::contactAddresses(size_t limit) const {
  assertOnRuntimeQueue(queue_);
  // The records seen most lately first, each record's newest address first.
  std::vector<std::pair<store::Date, const std::vector<std::string>*>> kept;
  for (const auto& [contact, record] : store_.document().trust) {
    if (!record.addresses || record.blocked || !isUsersContact(contact)) continue;
    kept.emplace_back(record.lastSeen.value_or(store::Date{}), &*record.addresses);
  }
  std::ranges::stable_sort(kept, std::ranges::greater{},
                           [](const auto& entry) { return entry.first; });
  std::vector<std::string> addresses;
  for (const auto& [seen, hosts] : kept) {
    // Once the limit is met, the inner loop stops for every later record, so no more addresses are
    // added.
    for (auto host = hosts->rbegin(); host != hosts->rend() && addresses.size() < limit; ++host) {
      if (std::ranges::find(addresses, *host) == addresses.end()) addresses.push_back(*host);
    }
  }
  return addresses;
}

// The device itself being the user's contact, or any contact claiming it being one, gives contact;
// failing that, a record under the device or any claim gives pinned; otherwise announced.
network::PeerStanding TrustDesk::standingOf(const network::DeviceID& device) const {
  assertOnRuntimeQueue(queue_);
  if (isUsersContact(device.text())) return network::PeerStanding::contact;
  const auto& claims = claimsOf(device);
  for (const auto& claim : claims) {
    if (isUsersContact(claim.contact)) return network::PeerStanding::contact;
  }
  const bool pinned = store_.document().trust.contains(device.text()) || !claims.empty();
  return pinned ? network::PeerStanding::pinned : network::PeerStanding::announced;
}

// Text that does not parse as a UUID has no claims and gets a shared empty list.
const std::vector<TrustDesk::Claim>& TrustDesk::claimsOf(const network::DeviceID& device) const {
  assertOnRuntimeQueue(queue_);
  static const std::vector<Claim> none;
  const auto id = core::Uuid::parse(device.text());
  return id ? store_.trustIndex().claimsOf(*id) : none;
}

// Takes the first claim whose contact is kept apart and whose fingerprint equals the one given; a
// claim without a fingerprint never matches. With no such claim the device's own contact is
// returned.
network::DeviceContact TrustDesk::contactWithKey(const network::DeviceID& device,
                                                 const std::string& fingerprint) const {
  assertOnRuntimeQueue(queue_);
  for (const auto& claim : claimsOf(device)) {
    network::DeviceContact contact(device, claim.contact);
    if (contact.keptApart() && claim.fingerprint == fingerprint) return contact;
  }
  return network::DeviceContact::ownOf(device);
}

const std::set<std::string>& TrustDesk::unblockedContacts() const {
  assertOnRuntimeQueue(queue_);
  return store_.trustIndex().unblockedContacts();
}

const std::set<std::string>& TrustDesk::verifiedContacts() const {
  assertOnRuntimeQueue(queue_);
  return store_.trustIndex().verifiedContacts();
}

bool TrustDesk::hasRecord(const std::string& contact) const {
  assertOnRuntimeQueue(queue_);
  return store_.document().trust.contains(contact);
}

// Gives the device the record claims, read from its claimedID rather than the contact key.
std::optional<network::DeviceID> TrustDesk::deviceOf(const std::string& contact) const {
  assertOnRuntimeQueue(queue_);
  const auto& trusted = store_.document().trust;
  const auto record = trusted.find(contact);
  if (record == trusted.end()) return std::nullopt;
  return network::DeviceID(record->second.claimedID.to_string());
}

std::optional<std::vector<uint8_t>> TrustDesk::pinnedKey(const std::string& contact) const {
  assertOnRuntimeQueue(queue_);
  const auto& trusted = store_.document().trust;
  const auto record = trusted.find(contact);
  if (record == trusted.end()) return std::nullopt;
  return record->second.publicKey;
}

// Searches only the keys the record replaced, so the current key, a missing record or a record
// with no replaced keys all give nullopt.
std::optional<store::Date> TrustDesk::trustedUntil(const std::string& contact,
                                                   std::span<const uint8_t> key) const {
  assertOnRuntimeQueue(queue_);
  const auto& trusted = store_.document().trust;
  const auto record = trusted.find(contact);
  if (record == trusted.end() || !record->second.replacedKeys) return std::nullopt;
  for (const auto& replaced : *record->second.replacedKeys) {
    if (std::ranges::equal(replaced.key, key)) return replaced.until;
  }
  return std::nullopt;
}

// Only the sameKey state counts as trusted; any other state gives false.
bool TrustDesk::trustsKey(const std::string& contact, std::span<const uint8_t> key) const {
  assertOnRuntimeQueue(queue_);
  return trust_.keyState(contact, key) == network::TrustService::KeyState::sameKey;
}

// The first claim for exactly this contact that carries a fingerprint; an empty string when none
// does.
std::string TrustDesk::pinnedFingerprint(const network::DeviceContact& contact) const {
  assertOnRuntimeQueue(queue_);
  for (const auto& claim : claimsOf(contact.device())) {
    if (claim.contact == contact.id() && claim.fingerprint) return *claim.fingerprint;
  }
  return {};
}

// recordLost is checked before the trust service sees the key, so a device whose record may be
// lost is not admitted as new here.
network::DeviceContact TrustDesk::admit(const network::DeviceID& device,
                                        std::span<const uint8_t> key) {
  assertOnRuntimeQueue(queue_);
  // Asked as a changed key is: the user decides, with the code of the key shown.
  if (recordLost(device, key)) {
    throw network::TrustFailure(network::TrustFailure::Case::changedKey);
  }
  return network::DeviceContact(device, trust_.admit(device.text(), key));
}

uint64_t TrustDesk::revision() const {
  assertOnRuntimeQueue(queue_);
  return store_.revision();
}

// Of the contacts whose trust changed since the revision, those now without a record of their own
// and claimed by no other record; a null change list gives none.
std::vector<network::DeviceID> TrustDesk::devicesWithoutRecordsSince(uint64_t revision) const {
  assertOnRuntimeQueue(queue_);
  std::vector<network::DeviceID> devices;
  const auto changed = store_.trustChangedSince(revision);
  if (!changed) return devices;
  const auto& trusted = store_.document().trust;
  for (const auto& contact : *changed) {
    if (trusted.contains(contact)) continue;
    if (network::recordsOfDevice(trusted, store_.trustIndex(), contact).empty()) {
      devices.emplace_back(contact);
    }
  }
  return devices;
}

// Tried in order: any record for the device, or for the separate contact the key derives, means no
// loss; a damaged journal whose pinned records audit the device means loss; a device the history
// does not know, or whose newest sent key is this key, means no loss.
bool TrustDesk::recordLost(const network::DeviceID& device, std::span<const uint8_t> key) const {
  assertOnRuntimeQueue(queue_);
  const std::string& claimedID = device.text();
  // Any record that claims the device (under its own identifier, in any spelling, or under a
  // separate contact) is there to be asked.
  const auto& trusted = store_.document().trust;
  if (!network::recordsOfDevice(trusted, store_.trustIndex(), claimedID).empty()) return false;
  if (const auto separate = VEProtocol::separateContactWithClaimedID(claimedID, key);
      separate && trusted.contains(*separate)) {
    return false;
  }
  const bool journalDamaged = store_.recordsMayBeLost();
  if (const auto id = core::Uuid::parse(claimedID);
      journalDamaged && id && store_.pinnedRecords().audits(*id)) {
    return true;
  }
  if (!historyKnows(claimedID)) return false;
  const auto sent = delegate_.sentBy(lowered(claimedID));
  // Example: the history knows the device, the journal is intact, the newest sent key differs from
  // this one and held is false, so the answer is false.
  if (sent.newestKey && std::ranges::equal(*sent.newestKey, key)) return false;
  // A damaged journal may have held the pin of a device the user wrote to; otherwise what arrived
  // from the device says it was met, and the user may write to a device before meeting it.
  return journalDamaged || sent.held;
}

// The trust service is called only when the wanted state differs from the record's, so repeating a
// block or unblock does not reach it.
void TrustDesk::setBlocked(const network::DeviceContact& contact, bool blocked) {
  assertOnRuntimeQueue(queue_);
  const auto& trusted = store_.document().trust;
  const auto record = trusted.find(contact.id());
  // A contact without a record is not blocked.
  const bool current = record != trusted.end() && record->second.blocked;
  if (current != blocked) trust_.setBlocked(blocked, contact.id());
}

network::DeviceContact TrustDesk::resolveChangedKey(const network::DeviceID& device,
                                                    std::span<const uint8_t> key,
                                                    bool keepSeparate) {
  assertOnRuntimeQueue(queue_);
  network::DeviceContact contact(device,
                                 trust_.resolveChangedKey(device.text(), key, keepSeparate));
  // The record trusted now starts without a claim, as its written one went with the old record.
  unwrittenClaims_.erase(contact.id());
  return contact;
}

void TrustDesk::markVerified(const network::DeviceContact& contact, std::span<const uint8_t> key) {
  assertOnRuntimeQueue(queue_);
  trust_.markVerified(contact.id(), key);
}

void TrustDesk::rememberPeerName(const network::DeviceID& device,
                                 const network::VouchedName& vouched) {
  assertOnRuntimeQueue(queue_);
  store_.rememberPeerName(device.text(), vouched.fingerprint, vouched.name, vouched.platform);
}

// Only contacts with a record keep claims; a claim with the same key as the kept one, unwritten or
// stored, is dropped.
void TrustDesk::keepClaim(const network::DeviceContact& contact, const KeyClaim& claim,
                          double uptime) {
  assertOnRuntimeQueue(queue_);
  if (!store_.document().trust.contains(contact.id())) return;
  // The same key again keeps the note as it was: a device that keeps claiming costs nothing.
  if (const auto* kept = keptClaimOf(contact); kept && kept->key == claim.key) return;
  unwrittenClaims_.insert_or_assign(contact.id(), store::IdentifierClaim{claim.key, claim.when});
  writeClaimsIfDue(uptime);
}

// Example: after a write at uptime 100, a call at 130 waits and one at 160 writes; an uptime below
// the last write's writes at once.
void TrustDesk::writeClaimsIfDue(double uptime) {
  assertOnRuntimeQueue(queue_);
  if (unwrittenClaims_.empty()) return;
  if (claimsWritten_ && uptime >= *claimsWritten_ &&
      uptime - *claimsWritten_ < kClaimsWriteInterval) {
    return;
  }
  // A write that fails waits its minute as well.
  claimsWritten_ = uptime;
  writeClaims();
}

// Each pending claim whose record still exists is written as a copy of that record with the claim
// replaced, all in one journal change; claims of vanished records are discarded. If journal
// throws, the pending claims stay for the next write.
void TrustDesk::writeClaims() {
  assertOnRuntimeQueue(queue_);
  const auto& records = store_.document().trust;
  store::TrustChange change;
  for (const auto& [contact, claim] : unwrittenClaims_) {
    const auto found = records.find(contact);
    if (found == records.end()) continue;
    change.records[contact] = found->second;
    change.records[contact].claim = claim;
  }
  if (!change.records.empty()) store_.journal(change);
  unwrittenClaims_.clear();
}

// An unwritten claim shadows the stored one; without a record there is no claim, even when one
// waits unwritten.
const store::IdentifierClaim* TrustDesk::keptClaimOf(const network::DeviceContact& contact) const {
  assertOnRuntimeQueue(queue_);
  const auto& records = store_.document().trust;
  const auto found = records.find(contact.id());
  if (found == records.end()) return nullptr;
  if (const auto unwritten = unwrittenClaims_.find(contact.id());
      unwritten != unwrittenClaims_.end()) {
    return &unwritten->second;
  }
  if (!found->second.claim) return nullptr;
  return &*found->second.claim;
}

// Erasing the unwritten claim first leaves keptClaimOf seeing only the stored claim, so the
// journal is written only when one is stored; at finds the record because keptClaimOf returns
// non-null only when the record exists.
void TrustDesk::dismissClaim(const network::DeviceContact& contact) {
  assertOnRuntimeQueue(queue_);
  unwrittenClaims_.erase(contact.id());
  if (keptClaimOf(contact) == nullptr) return;
  store::TrustChange change;
  auto& record = change.records[contact.id()] = store_.document().trust.at(contact.id());
  record.claim.reset();
  store_.journal(change);
}

void TrustDesk::sortByName(std::vector<RuntimePeer>& peers) const {
  assertOnRuntimeQueue(queue_);
  names_.sort(peers);
}

bool TrustDesk::deviceNameUsesFallback() const {
  assertOnRuntimeQueue(queue_);
  const auto& preferences = store_.document().preferences;
  if (!preferences.deviceNaming) return false;
  return store::DeviceNamePreferences::usesFallbackName(preferences, delegate_.computerName());
}

// The change cannot alter networkEnabled, which is put back after it runs. A changed display name
// must normalize, or LocalStoreError::corrupt is thrown inside the update; a normalized one
// becomes the custom name and dismisses the hint. The effective name is recomputed last.
void TrustDesk::updatePreferences(const std::function<void(store::AppPreferences&)>& change) {
  assertOnRuntimeQueue(queue_);
  const auto computer = delegate_.computerName();
  store_.update([&](store::StoreDocument& document) {
    auto& preferences = document.preferences;
    const bool networkEnabled = preferences.networkEnabled;
    const std::string displayName = preferences.displayName;
    change(preferences);
    preferences.networkEnabled = networkEnabled;
    if (preferences.displayName != displayName) {
      const auto normalized = store::DeviceNamePreferences::normalizedName(preferences.displayName);
      if (!normalized) throw store::LocalStoreError::corrupt();
      if (preferences.deviceNaming) {
        preferences.deviceNaming->customName = normalized;
        preferences.deviceNaming->hintDismissed = true;
      }
    }
    store::DeviceNamePreferences::effectiveName(computer, preferences);
  });
}

// The effective name is computed on a copy, and the store is written only when that changes the
// preferences; the result tells whether it did.
bool TrustDesk::refreshDeviceName() {
  assertOnRuntimeQueue(queue_);
  auto preferences = store_.document().preferences;
  store::DeviceNamePreferences::effectiveName(delegate_.computerName(), preferences);
  if (preferences == store_.document().preferences) return false;
  store_.update([&](store::StoreDocument& document) { document.preferences = preferences; });
  return true;
}

// No name passes nullopt to rename; a name that does not normalize returns false before any write.
bool TrustDesk::renameDevice(const std::optional<std::string>& name) {
  assertOnRuntimeQueue(queue_);
  std::optional<std::string> normalized;
  if (name) {
    normalized = store::DeviceNamePreferences::normalizedName(*name);
    if (!normalized) return false;
  }
  const auto computer = delegate_.computerName();
  store_.update([&](store::StoreDocument& document) {
    store::DeviceNamePreferences::rename(normalized, computer, document.preferences);
  });
  return true;
}

// Every contact with a trust record and every one in others is added to those already hidden,
// except the ones in staying; the showing failures are cleared afterwards.
void TrustDesk::hideDevices(const std::set<std::string>& others,
                            const std::set<std::string>& staying) {
  assertOnRuntimeQueue(queue_);
  store_.update([&](store::StoreDocument& document) {
    auto hidden = document.hiddenHistoricalPeers.value_or(std::set<std::string>{});
    for (const auto& [contact, record] : document.trust) hidden.insert(contact);
    hidden.insert(others.begin(), others.end());
    for (const auto& contact : staying) hidden.erase(contact);
    document.hiddenHistoricalPeers = std::move(hidden);
  });
  showingFailures_.clear();
}

void TrustDesk::showDevice(const network::DeviceID& device, const std::string& fingerprint) {
  assertOnRuntimeQueue(queue_);
  // Stays marked when the write throws.
  showingFailures_.insert(device);
  store_.unhidePeers(device.text(), fingerprint);
  showingFailures_.erase(device);
}

bool TrustDesk::showingFailed(const network::DeviceID& device) const {
  assertOnRuntimeQueue(queue_);
  return showingFailures_.contains(device);
}

bool TrustDesk::anyShowingFailed() const {
  assertOnRuntimeQueue(queue_);
  return !showingFailures_.empty();
}

}  // namespace velmorine::runtime
