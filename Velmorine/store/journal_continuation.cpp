#include "Velmorine/store/journal_continuation.h"

#include <set>

namespace velmorine::store {

namespace {

// What the user decided of a record, which nothing a peer brings about changes.
bool sameDecisions(const TrustRecord& a, const TrustRecord& b) {
  return a.claimedID == b.claimedID && a.publicKey == b.publicKey &&
         a.manuallyVerified == b.manuallyVerified && a.blocked == b.blocked &&
         a.retired == b.retired;
}

bool marked(const TrustRecord& record) {
  return record.manuallyVerified || record.blocked || record.retired;
}

// Whether `changes`, applied to `document` in turn, keep every record's key and the user's marks,
// bring no record that is marked already, and forget none that the user decided on: what any
// journal of the store's own does.
bool keepsDecisions(const std::vector<TrustChange>& changes, const StoreDocument& document) {
  std::set<core::Uuid> decided;
  for (const auto& entry : document.audit) {
    if (entry.action != kFirstTrustAction) decided.insert(entry.contactID);
  }
  auto trust = document.trust;
  for (const auto& change : changes) {
    for (const auto& contact : change.forgotten) {
      const auto record = trust.find(contact);
      if (record == trust.end()) continue;
      const auto id = core::Uuid::parse(contact);
      if (marked(record->second) || (id && decided.contains(*id))) return false;
      trust.erase(record);
    }
    for (const auto& [contact, record] : change.records) {
      const auto kept = trust.find(contact);
      if (kept == trust.end() ? marked(record) : !sameDecisions(kept->second, record)) {
        return false;
      }
      trust.insert_or_assign(contact, record);
    }
  }
  return true;
}

// Whether `document` holds every change `journal` makes: applied, they would add no audit entry
// it lacks and change no record but for when it was last seen (TrustRecord's equality), which the
// document may hold later than the journal did.
bool holdsAlready(const TrustJournalText& journal, const StoreDocument& document) {
  if (journal.damagedLines > 0) return false;
  std::set<core::Uuid> audited;
  for (const auto& entry : document.audit) audited.insert(entry.id);
  StoreDocument applied;
  applied.trust = document.trust;
  applied.audit = document.audit;
  for (auto change : journal.changes) {
    std::erase_if(change.audit,
                  [&](const SecurityAudit& entry) { return audited.contains(entry.id); });
    applyTrustChange(applied, change);
  }
  return applied.trust == document.trust && applied.audit == document.audit;
}

}  // namespace

JournalContinuation continuationOf(const TrustJournalText& journal, const StoreDocument& document,
                                   const Bytes& digest) {
  if (journal.document) {
    if (*journal.document == digest) return JournalContinuation::continues;
    if (journal.document == document.foldedJournal) return JournalContinuation::heldAlready;
  } else if (digest != documentDigest({})) {  // beside no document, it continues none
    const std::uint64_t generation = document.journalGeneration.value_or(0);
    if (generation > 0 && journal.generation == generation - 1) {
      return JournalContinuation::heldAlready;
    }
    if (journal.generation == generation) {
      return keepsDecisions(journal.changes, document) ? JournalContinuation::continues
                                                       : JournalContinuation::contradictsDecisions;
    }
  }
  return holdsAlready(journal, document) ? JournalContinuation::heldAlready
                                         : JournalContinuation::otherDocument;
}

}  // namespace velmorine::store
