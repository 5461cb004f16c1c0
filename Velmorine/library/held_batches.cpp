/*
 * Walks the snapshot's outgoing transfers in order. Queued transfers that come after a retryable
 * transfer to the same contact are held; those listed before it are not.
 */
#include "Velmorine/library/held_batches.h"

namespace velmorine::library {

std::set<std::string> batchesHeldBack(const runtime::RuntimeSnapshot& snapshot) {
  std::set<std::string> waitingContacts;
  std::set<std::string> held;
  for (const auto& transfer : snapshot.transfers) {
    if (!transfer.outgoing) continue;
    if (transfer.canRetryQueued.value_or(false)) {
      waitingContacts.insert(transfer.contactID);
    } else if (transfer.state == transfer::TransferState::queued &&
               waitingContacts.contains(transfer.contactID)) {
      held.insert(transfer.id);
    }
  }
  return held;
}

}  // namespace velmorine::library
