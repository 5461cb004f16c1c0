/*
 * Keeps the trust records that only a pin made, ordered by when each was last seen or pinned, so
 * the oldest is found by walking a sorted set from its start. The constructor and changed() first
 * fold audit entries into audited_, then call place() on each contact touched. place() clears any
 * old position through placed_ and reinserts only records that are not verified, blocked, retired
 * or decided in the audit, so order_ and placed_ always gain and lose an entry together.
 */
#include "Velmorine/store/pinned_records.h"

#include <limits>

#include "Velmorine/store/trust_journal.h"

namespace velmorine::store {

PinnedRecords::PinnedRecords(const StoreDocument& document) {
  for (const auto& entry : document.audit) audited(entry);
  // Runs only after every audit entry is folded in, since place() reads each contact's decided
  // flag and pin date.
  for (const auto& [contact, record] : document.trust) place(document, contact);
}

// A first-trust entry sets the pin date to its own and adds one to the count, so the last such
// entry read gives the date; any other action marks the contact decided, which keeps it out of
// order_.
void PinnedRecords::audited(const SecurityAudit& entry) {
  auto& contact = audited_[entry.contactID];
  if (entry.action == kFirstTrustAction) {
    contact.pinned = entry.date;
    ++contact.pins;
  } else {
    contact.decided = true;
  }
}

void PinnedRecords::place(const StoreDocument& document, const std::string& contact) {
  // The old position goes first, so a contact whose time changed, or that no longer qualifies,
  // leaves no stale key behind.
  if (const auto placed = placed_.find(contact); placed != placed_.end()) {
    order_.erase({placed->second, contact});
    placed_.erase(placed);
  }
  const auto record = document.trust.find(contact);
  if (record == document.trust.end() || record->second.manuallyVerified || record->second.blocked ||
      record->second.retired) {
    return;
  }
  // Audit entries are keyed by identifier; a contact text that does not parse as one has no audit
  // history and sorts by lastSeen alone.
  const auto id = core::Uuid::parse(contact);
  const auto found = id ? audited_.find(*id) : audited_.end();
  if (found != audited_.end() && found->second.decided) return;
  // lastSeen wins over the pin date: a record pinned at 100 and seen at 250 sorts by 250.
  const auto seen = record->second.lastSeen   ? record->second.lastSeen
                    : found != audited_.end() ? found->second.pinned
                                              : std::nullopt;
  // A record never seen nor pinned goes first.
  const double key =
      seen ? seen->timeIntervalSinceReferenceDate : -std::numeric_limits<double>::infinity();
  // Pairing the time with the contact lets records with equal times sit side by side in the set.
  order_.emplace(key, contact);
  placed_.emplace(contact, key);
}

void PinnedRecords::changed(const StoreDocument& document, const TrustChange& change,
                            const std::set<core::Uuid>& unpinned) {
  std::set<std::string> contacts(change.forgotten.begin(), change.forgotten.end());
  for (const auto& [contact, record] : change.records) contacts.insert(contact);
  for (const auto& [contact, date] : change.seen) contacts.insert(contact);
  std::set<core::Uuid> identifiers = unpinned;
  // Cleared pins: the count and date are reset, and the entry is dropped unless a decision keeps
  // it, so audits() turns false for an identifier with nothing else audited.
  for (const auto& id : unpinned) {
    auto& contact = audited_[id];
    contact.pinned.reset();
    contact.pins = 0;
    if (!contact.decided) audited_.erase(id);
  }
  for (const auto& entry : change.audit) {
    audited(entry);
    identifiers.insert(entry.contactID);
  }
  // Both spellings of an identifier name contacts of their own.
  for (const auto& id : identifiers) {
    contacts.insert(id.to_string());
    contacts.insert(identifierText(id));
  }
  // place() skips any spelling that has no trust record.
  for (const auto& contact : contacts) place(document, contact);
}

void PinnedRecords::seen(const StoreDocument& document, const std::string& contact) {
  place(document, contact);
}

std::optional<std::string> PinnedRecords::first(
    const std::function<bool(const std::string&)>& passOver, std::size_t lookAt) const {
  for (const auto& [seen, contact] : order_) {
    // lookAt counts records examined, passed over or not: with lookAt 2 only the two oldest are
    // tried, and with 0 none is.
    if (lookAt-- == 0) break;
    if (!passOver(contact)) return contact;
  }
  return std::nullopt;
}

std::vector<std::string> PinnedRecords::inOrder() const {
  std::vector<std::string> contacts;
  contacts.reserve(order_.size());
  for (const auto& [seen, contact] : order_) contacts.push_back(contact);
  return contacts;
}

std::size_t PinnedRecords::pinsOf(const core::Uuid& id) const {
  const auto found = audited_.find(id);
  return found == audited_.end() ? 0 : found->second.pins;
}

}  // namespace velmorine::store
