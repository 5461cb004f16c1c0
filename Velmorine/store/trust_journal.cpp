/*
 * Applies journaled trust changes to a document and reads and writes the journal's line format.
 * sizesAfter() predicts the record and audit counts without touching the document.
 * applyTrustChange() works in a fixed order: it forgets contacts, drops the "first-trust" entries
 * of forgotten identifiers, writes records whole, appends audit entries, and then sets last-seen
 * times. Both functions call identifiersOf() on the unchanged document, so they agree on which
 * pins go. readTrustJournal() splits the text into newline-ended lines: the first is the header,
 * and each later line is one TrustChange.
 */
#include "Velmorine/store/trust_journal.h"

#include <algorithm>
#include <set>

#include "Velmorine/store/record_fields.h"
#include "native/secure/primitives/sha256.h"

namespace velmorine::store {

namespace {

bool isFirstTrustOf(const SecurityAudit& entry, const std::set<core::Uuid>& contacts) {
  // The contact first, by equality for the one record a pin forgets: this runs over every audit
  // entry, and few are of a forgotten contact.
  const bool forgotten = contacts.size() == 1 ? entry.contactID == *contacts.begin()
                                              : contacts.contains(entry.contactID);
  // Only pins are dropped; every other audit action of a forgotten contact stays.
  return forgotten && entry.action == kFirstTrustAction;
}

// The identifiers of the forgotten contacts whose pins go with them: not those of a record that
// stays under the identifier's other spelling (a claim in upper case is a contact of its own).
std::set<core::Uuid> identifiersOf(const std::vector<std::string>& contacts,
                                   const StoreDocument& document) {
  std::set<core::Uuid> identifiers;
  for (const auto& contact : contacts) {
    // Contact texts that do not parse as an identifier take no audit entries with them.
    const auto id = core::Uuid::parse(contact);
    if (!id) continue;
    bool stays = false;
    // The pin stays when another spelling of the same identifier names a record that remains and
    // is not itself being forgotten; the contact's own spelling never counts.
    for (const auto& spelling : {id->to_string(), identifierText(*id)}) {
      stays |= spelling != contact && document.trust.contains(spelling) &&
               std::ranges::find(contacts, spelling) == contacts.end();
    }
    if (!stays) identifiers.insert(*id);
  }
  return identifiers;
}

}  // namespace

TrustChangeSizes sizesAfter(const StoreDocument& document, const TrustChange& change,
                            const PinnedRecords* pinned) {
  // Only forgotten contacts actually held lower the count, and the set counts a contact named
  // twice once.
  std::set<std::string> present;
  for (const auto& contact : change.forgotten) {
    if (document.trust.contains(contact)) present.insert(contact);
  }
  std::size_t records = document.trust.size() - present.size();
  for (const auto& [contact, record] : change.records) {
    // With 10 records, forgotten {"a","x"} where only "a" is held, and records {"a","b"} with "b"
    // new: 10−1=9, re-adding "a" gives 10, and adding "b" gives 11.
    if (!document.trust.contains(contact) || present.contains(contact)) ++records;
  }
  const auto forgotten = identifiersOf(change.forgotten, document);
  std::size_t dropped = 0;
  // With the pin index, the count per identifier is looked up; without it, the whole audit is
  // scanned.
  if (pinned) {
    for (const auto& id : forgotten) dropped += pinned->pinsOf(id);
  } else if (!forgotten.empty()) {
    dropped = static_cast<std::size_t>(std::ranges::count_if(
        document.audit, [&](const auto& e) { return isFirstTrustOf(e, forgotten); }));
  }
  return {records, document.audit.size() - dropped + change.audit.size()};
}

std::set<core::Uuid> applyTrustChange(StoreDocument& document, const TrustChange& change) {
  // Computed before any record is written, so a record this same change adds under another
  // spelling does not keep the pins.
  const auto forgotten = identifiersOf(change.forgotten, document);
  for (const auto& contact : change.forgotten) document.trust.erase(contact);
  if (!forgotten.empty()) {
    std::erase_if(document.audit,
                  [&](const auto& entry) { return isFirstTrustOf(entry, forgotten); });
  }
  // insert_or_assign replaces a held record whole rather than merging fields.
  for (const auto& [contact, record] : change.records)
    document.trust.insert_or_assign(contact, record);
  document.audit.insert(document.audit.end(), change.audit.begin(), change.audit.end());
  // Last-seen times apply only to records still present after the change; other contacts are
  // ignored.
  for (const auto& [contact, date] : change.seen) {
    if (const auto record = document.trust.find(contact); record != document.trust.end()) {
      record->second.lastSeen = date;
    }
  }
  return forgotten;
}

namespace {

// The journal's first line.
struct JournalHeader {
  std::uint64_t generation = 0;
  std::optional<Bytes> document;
};

}  // namespace

template <>
struct RecordFields<JournalHeader> {
  static constexpr auto list = std::tuple{
      field<kind::Unsigned>("generation", &JournalHeader::generation),
      field<kind::BytesText>("document", &JournalHeader::document),
  };
};

template <>
struct RecordFields<TrustChange> {
  static constexpr auto list = std::tuple{
      unlessEmpty<kind::TextList>("forgotten", &TrustChange::forgotten),
      unlessEmpty<kind::MapOf<kind::Object<TrustRecord>>>("records", &TrustChange::records),
      unlessEmpty<kind::ListOf<kind::Object<SecurityAudit>>>("audit", &TrustChange::audit),
      unlessEmpty<kind::MapOf<kind::Time>>("seen", &TrustChange::seen),
  };
};

// The SHA-256 digest of the exact text, so any change to the document's bytes gives a different
// digest.
Bytes documentDigest(std::string_view documentText) {
  secure::Sha256State state;
  secure::sha256_reset(&state);
  secure::sha256_update(&state, reinterpret_cast<const std::uint8_t*>(documentText.data()),
                        documentText.size());
  Bytes digest(secure::kSha256HashLength);
  secure::sha256_finish(&state, digest.data());
  return digest;
}

std::string journalHeaderLine(std::uint64_t generation, const std::optional<Bytes>& document) {
  // The trailing newline is what makes readTrustJournal() count the line as whole.
  return encodeRecordText(JournalHeader{generation, document}) + '\n';
}

std::string encodeTrustChangeLine(const TrustChange& change) {
  try {
    return encodeRecordText(change) + '\n';
  } catch (const OrderedJson::exception& error) {
    throw StoreEncodingError(std::string("journal: ") + error.what());
  }
}

TrustChange decodeTrustChangeLine(std::string_view line) {
  return decodeRecord<TrustChange>(FieldReader(parseStoreJson(line), "journal"));
}

std::optional<TrustJournalText> readTrustJournal(std::string_view text) {
  TrustJournalText journal;
  std::size_t start = 0;
  bool header = true;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // wholeLength stays at the end of the previous whole line, so the torn tail lies past it.
    if (end == std::string_view::npos) break;  // torn: the write of its line did not finish
    const std::string_view line = text.substr(start, end - start);
    try {
      if (header) {
        auto read = decodeRecord<JournalHeader>(FieldReader(parseStoreJson(line), "journal"));
        journal.generation = read.generation;
        journal.document = std::move(read.document);
        header = false;
      } else {
        journal.changes.push_back(decodeTrustChangeLine(line));
        // Kept only for decoded changes, so lines[i] is the text of changes[i]; these are views
        // into `text` and are valid only while it lives.
        journal.lines.push_back(text.substr(start, end + 1 - start));
      }
    } catch (const StoreDecodingError&) {
      // Without its header nothing says which document the journal continues.
      if (header) return std::nullopt;
      // A damaged change line is counted and skipped, and reading goes on with the next line.
      ++journal.damagedLines;
    }
    start = end + 1;
    journal.wholeLength = start;
  }
  // Empty text, or text with no whole line, yields nothing.
  if (header) return std::nullopt;
  return journal;
}

}  // namespace velmorine::store
