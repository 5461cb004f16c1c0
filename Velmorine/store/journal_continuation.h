#pragma once

// Whether the journal beside the store document continues it (trust_journal.h). Only the document
// a journal names takes its lines. One that names the document a later one folded in was left
// behind by a process that ended before removing it. Any other continues another document (a copy
// restored over it, another store's, one written by a program that knows no journal), and is set
// aside whole, never applied, unless the document already holds every change it makes: then
// nothing of it is lost, as when an earlier version, which names no journal it folds in, ended
// between writing the document that folded it and removing it.
//
// Journals of earlier versions name only a generation, which every copy of a document shares, so
// which document they continue cannot be told. Such a journal continues a document of its
// generation (a document without one, as an earlier version writes it before its first fold, is
// of generation 0; without a document there is nothing to continue) unless one of its lines would
// undo what the document holds of the user's decisions, as the store's own lines never do: that
// one is set aside. One generation short of the document's, the journal was folded in already,
// since each fold counts one.

#include "Velmorine/store/store_document.h"
#include "Velmorine/store/trust_journal.h"

namespace velmorine::store {

enum class JournalContinuation {
  continues,
  heldAlready,  // folded in, or every change it makes is in the document: left to be replaced
  otherDocument,
  contradictsDecisions,  // an earlier version's, which would undo a decision the document holds
};

// `digest` is the documentDigest of the text `document` was read from, of an empty text without
// one.
JournalContinuation continuationOf(const TrustJournalText& journal, const StoreDocument& document,
                                   const Bytes& digest);

}  // namespace velmorine::store
