/*
 * Turns a DurableBatchSource into its ordered JSON record and back, both through the store's field
 * list for that type.
 */
#include "Velmorine/transfer/durable_batch_source.h"

namespace velmorine::transfer {

store::OrderedJson encodeJson(const DurableBatchSource& source) {
  return store::encodeRecord(source);
}

DurableBatchSource decodeDurableBatchSource(const store::Json& value, const std::string& path) {
  return store::decodeRecord<DurableBatchSource>(store::FieldReader(value, path));
}

}  // namespace velmorine::transfer
