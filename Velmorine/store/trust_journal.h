#pragma once

// Changes of trust records that a peer brings about by itself (a key pinned on first contact, a
// name it announced), appended as lines to a journal beside the store document rather than
// written as a whole new document each: what they cost on disk follows what changed, not how
// much is kept. The next whole write of the document folds the journal in.
//
// The journal's first line names the document it continues by the digest of the document's text,
// so that it is applied to no other: a copy of the document restored, a document of another store,
// one written by a program that knows no journal. A document that folds a journal in names the
// document that journal continued, so that a journal left behind by a process that ended between
// the two writes is recognised as folded in already (journal_continuation.h).

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Velmorine/store/pinned_records.h"
#include "Velmorine/store/store_document.h"

namespace velmorine::store {

// One change of the trust records: records written whole, records forgotten, audit entries
// appended.
struct TrustChange {
  std::map<std::string, TrustRecord> records;  // by contact identifier text, as in the document
  // Forgotten before `records` are written; each takes its "first-trust" audit entries along,
  // so that devices that come and go cannot fill the audit either.
  std::vector<std::string> forgotten;
  std::vector<SecurityAudit> audit;
  // Last-seen times of records, set last: those noted since the last write ride along with it.
  std::map<std::string, Date> seen;

  friend bool operator==(const TrustChange&, const TrustChange&) = default;
};

// The audit action of a pin, which goes with its record when the record is forgotten.
inline constexpr std::string_view kFirstTrustAction = "first-trust";

// The sizes `document` would have after `change`: trust records and audit entries. With
// `pinned` (kept for `document`) the pins that go are counted there, not in the whole audit.
struct TrustChangeSizes {
  std::size_t records = 0;
  std::size_t audit = 0;
};
TrustChangeSizes sizesAfter(const StoreDocument& document, const TrustChange& change,
                            const PinnedRecords* pinned = nullptr);

// Applies `change`; returns the identifiers whose pins went with their forgotten records.
std::set<core::Uuid> applyTrustChange(StoreDocument& document, const TrustChange& change);

// The digest of a document's text that a journal names; the text is empty when there is no
// document.
Bytes documentDigest(std::string_view documentText);

// The journal's lines, each ending in a newline. The header also gives the document's generation,
// which is all that journals of earlier versions name; without `document` it is such a header.
std::string journalHeaderLine(std::uint64_t generation, const std::optional<Bytes>& document);
std::string encodeTrustChangeLine(const TrustChange& change);
// Throws StoreDecodingError.
TrustChange decodeTrustChangeLine(std::string_view line);

struct TrustJournalText {
  std::uint64_t generation = 0;
  std::optional<Bytes> document;  // the digest of the document it continues; none in earlier ones
  std::vector<TrustChange> changes;
  std::vector<std::string_view> lines;  // the text of each change's line, its newline included
  // Whole lines that could not be read; they are skipped, and the lines after them still read.
  std::size_t damagedLines = 0;
  // The length up to the end of the last whole line; past it the text ended in a torn line (its
  // write did not finish), which is no damage.
  std::size_t wholeLength = 0;
};
// The header and every whole, readable line; nothing when the header itself is missing or
// unreadable.
std::optional<TrustJournalText> readTrustJournal(std::string_view text);

// A journal that opening the store set aside beside the document, damaged, continuing another
// document or undoing the user's decisions it holds (journal_continuation.h), and what of it was
// lost: what the user is told, since the devices whose pins it held are met anew.
struct SetAsideJournal {
  enum class Reason { damaged, otherDocument, contradictsDecisions };

  std::string name;  // the file's name in the store folder
  // The changes (lines) that could not be read, or that the store would never have written, or
  // all of them when it was not applied; none when nothing of the journal could be read (a link,
  // a folder, an oversized or unreadable file, an unreadable header).
  std::optional<std::size_t> lostChanges;
  Reason reason = Reason::damaged;

  friend bool operator==(const SetAsideJournal&, const SetAsideJournal&) = default;
};

}  // namespace velmorine::store
