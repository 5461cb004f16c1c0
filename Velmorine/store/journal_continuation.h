#pragma once

// Whether the journal beside the store document continues it (trust_journal.h). Only the document
// a journal names takes its lines. One that names the document a later one folded in was left
// behind by a process that ended before removing it. Any other continues another document (a copy
// restored over it, another store's, one written by a program that knows no journal), and is set
// aside whole, never applied.
//
// Journals of earlier versions name only a generation, which every copy of a document shares, so
// which document they continue cannot be told. Such a journal is taken only beside a document that
// names the same generation, and only when none of its lines would undo what the document holds
// of the user's decisions, as the store's own lines never do. A document without a generation (the
// format as documented, or an earlier version's before its first fold) takes none: nothing tells
// its own journal from one left beside it. One generation short of the document's, the journal was
// folded in already, since each fold counts one.

#include "Velmorine/store/store_document.h"
#include "Velmorine/store/trust_journal.h"

namespace velmorine::store {

enum class JournalContinuation { continues, foldedIn, otherDocument };

// `digest` is the documentDigest of the text `document` was read from.
JournalContinuation continuationOf(const TrustJournalText& journal, const StoreDocument& document,
                                   const Bytes& digest);

}  // namespace velmorine::store
