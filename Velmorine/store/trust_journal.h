#pragma once

// Changes of trust records that a peer brings about by itself (a key pinned on first contact, a
// name it announced), appended as lines to a journal beside the store document rather than
// written as a whole new document each: what they cost on disk follows what changed, not how
// much is kept. The next whole write of the document folds the journal in.
//
// The journal's first line names its generation; the document names the generation that
// continues it, so a journal already folded into the document (the process ended between the
// two writes) is recognised and ignored.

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

// The journal's lines, each ending in a newline.
std::string journalHeaderLine(std::uint64_t generation);
std::string encodeTrustChangeLine(const TrustChange& change);
// Throws StoreDecodingError.
TrustChange decodeTrustChangeLine(std::string_view line);

struct TrustJournalText {
  std::uint64_t generation = 0;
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

// A damaged journal that opening the store set aside beside the document, and what of it was
// lost: what the user is told, since the devices whose pins it held are met anew.
struct SetAsideJournal {
  std::string name;  // the file's name in the store folder
  // The changes (lines) that could not be read, or that the store would never have written; none
  // when nothing of the journal could be read (a link, a folder, an oversized or unreadable file,
  // an unreadable header).
  std::optional<std::size_t> lostChanges;

  friend bool operator==(const SetAsideJournal&, const SetAsideJournal&) = default;
};

}  // namespace velmorine::store
