/*
 * Converts a manifest entry to and from JSON through the field list declared for ContentEntry.
 */
#include "Velmorine/transfer/content_entry.h"

namespace velmorine::transfer {

store::OrderedJson encodeJson(const ContentEntry& entry) { return store::encodeRecord(entry); }

ContentEntry decodeContentEntry(const store::Json& value, const std::string& path) {
  return store::decodeRecord<ContentEntry>(store::FieldReader(value, path));
}

}  // namespace velmorine::transfer
