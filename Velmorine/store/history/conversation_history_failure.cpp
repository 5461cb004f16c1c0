/*
 * Gives each failure kind a fixed message naming it; the storage code is left out of the text, so
 * storage failures with different SQLite codes read alike.
 */
#include "Velmorine/store/history/conversation_history_failure.h"

namespace velmorine::store {

const char* ConversationHistoryFailure::what() const noexcept {
  switch (kind_) {
    case Kind::storage:
      return "conversation history: storage";
    case Kind::invalidRecord:
      return "conversation history: invalidRecord";
    case Kind::incompatibleSchema:
      return "conversation history: incompatibleSchema";
    case Kind::newerSchema:
      return "conversation history: newerSchema";
    case Kind::conflictingReceipt:
      return "conversation history: conflictingReceipt";
    case Kind::staleCallback:
      return "conversation history: staleCallback";
  }
  // Reached only when kind_ holds none of the six enumerators.
  return "conversation history";
}

}  // namespace velmorine::store
