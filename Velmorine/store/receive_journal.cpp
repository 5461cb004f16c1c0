/*
 * Encodes and decodes a receive journal through its field list alone, adding no checks.
 */
#include "Velmorine/store/receive_journal.h"

namespace velmorine::store {

OrderedJson encodeReceiveJournal(const ReceiveJournal& journal) { return encodeRecord(journal); }

ReceiveJournal decodeReceiveJournal(const FieldReader& object) {
  return decodeRecord<ReceiveJournal>(object);
}

}  // namespace velmorine::store
