#include "Velmorine/store/trust_journal.h"

#include <algorithm>
#include <set>

namespace velmorine::store {

namespace {

bool isFirstTrustOf(const SecurityAudit& entry, const std::set<core::Uuid>& contacts) {
  // The contact first, by equality for the one record a pin forgets: this runs over every audit
  // entry, and few are of a forgotten contact.
  const bool forgotten = contacts.size() == 1 ? entry.contactID == *contacts.begin()
                                              : contacts.contains(entry.contactID);
  return forgotten && entry.action == kFirstTrustAction;
}

// The identifiers of the forgotten contacts whose pins go with them: not those of a record that
// stays under the identifier's other spelling (a claim in upper case is a contact of its own).
std::set<core::Uuid> identifiersOf(const std::vector<std::string>& contacts,
                                   const StoreDocument& document) {
  std::set<core::Uuid> identifiers;
  for (const auto& contact : contacts) {
    const auto id = core::Uuid::parse(contact);
    if (!id) continue;
    bool stays = false;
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
  std::set<std::string> present;
  for (const auto& contact : change.forgotten) {
    if (document.trust.contains(contact)) present.insert(contact);
  }
  std::size_t records = document.trust.size() - present.size();
  for (const auto& [contact, record] : change.records) {
    if (!document.trust.contains(contact) || present.contains(contact)) ++records;
  }
  const auto forgotten = identifiersOf(change.forgotten, document);
  std::size_t dropped = 0;
  if (pinned) {
    for (const auto& id : forgotten) dropped += pinned->pinsOf(id);
  } else if (!forgotten.empty()) {
    dropped = static_cast<std::size_t>(std::ranges::count_if(
        document.audit, [&](const auto& e) { return isFirstTrustOf(e, forgotten); }));
  }
  return {records, document.audit.size() - dropped + change.audit.size()};
}

std::set<core::Uuid> applyTrustChange(StoreDocument& document, const TrustChange& change) {
  const auto forgotten = identifiersOf(change.forgotten, document);
  for (const auto& contact : change.forgotten) document.trust.erase(contact);
  if (!forgotten.empty()) {
    std::erase_if(document.audit,
                  [&](const auto& entry) { return isFirstTrustOf(entry, forgotten); });
  }
  for (const auto& [contact, record] : change.records)
    document.trust.insert_or_assign(contact, record);
  document.audit.insert(document.audit.end(), change.audit.begin(), change.audit.end());
  for (const auto& [contact, date] : change.seen) {
    if (const auto record = document.trust.find(contact); record != document.trust.end()) {
      record->second.lastSeen = date;
    }
  }
  return forgotten;
}

std::string journalHeaderLine(std::uint64_t generation) {
  OrderedJson header = OrderedJson::object();
  header["generation"] = generation;
  return header.dump() + '\n';
}

std::string encodeTrustChangeLine(const TrustChange& change) {
  OrderedJson line = OrderedJson::object();
  try {
    if (!change.forgotten.empty()) line["forgotten"] = change.forgotten;
    if (!change.records.empty()) {
      OrderedJson records = OrderedJson::object();
      for (const auto& [contact, record] : change.records) {
        records[contact] = encodeTrustRecord(record);
      }
      line["records"] = std::move(records);
    }
    if (!change.audit.empty()) {
      OrderedJson audit = OrderedJson::array();
      for (const auto& entry : change.audit) audit.push_back(encodeAudit(entry));
      line["audit"] = std::move(audit);
    }
    if (!change.seen.empty()) {
      OrderedJson seen = OrderedJson::object();
      for (const auto& [contact, date] : change.seen) seen[contact] = dateValue(date);
      line["seen"] = std::move(seen);
    }
    return line.dump() + '\n';
  } catch (const OrderedJson::exception& error) {
    throw StoreEncodingError(std::string("journal: ") + error.what());
  }
}

TrustChange decodeTrustChangeLine(std::string_view line) {
  const Json json = parseStoreJson(line);
  const FieldReader object(json, "journal");
  TrustChange change;
  if (object.value().contains("forgotten")) {
    for (const auto& contact : object.textSet("forgotten")) change.forgotten.push_back(contact);
  }
  if (auto records = object.optionalObject("records")) {
    for (const auto& [contact, value] : records->value().items()) {
      change.records.emplace(contact,
                             decodeTrustRecord(readObject(value, records->pathOf(contact))));
    }
  }
  if (object.value().contains("audit")) {
    const auto& audit = object.array("audit");
    for (std::size_t i = 0; i < audit.size(); ++i) {
      change.audit.push_back(decodeAudit(readObject(audit[i], object.pathOf("audit"))));
    }
  }
  if (auto seen = object.optionalObject("seen")) {
    for (const auto& [contact, value] : seen->value().items()) {
      if (!value.is_number()) seen->fail(contact, "expected a number of seconds");
      change.seen.emplace(contact, Date{value.get<double>()});
    }
  }
  return change;
}

std::optional<TrustJournalText> readTrustJournal(std::string_view text) {
  TrustJournalText journal;
  std::size_t start = 0;
  bool header = true;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) break;  // torn: the write of its line did not finish
    const std::string_view line = text.substr(start, end - start);
    try {
      if (header) {
        const Json json = parseStoreJson(line);
        journal.generation = FieldReader(json, "journal").unsignedInteger("generation");
        header = false;
      } else {
        journal.changes.push_back(decodeTrustChangeLine(line));
        journal.lines.push_back(text.substr(start, end + 1 - start));
      }
    } catch (const StoreDecodingError&) {
      // Without its header nothing says which document the journal continues.
      if (header) return std::nullopt;
      journal.damaged = true;
    }
    start = end + 1;
    journal.wholeLength = start;
  }
  if (header) return std::nullopt;
  return journal;
}

}  // namespace velmorine::store
