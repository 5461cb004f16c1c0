// The runtime's steps that join the history with the transfer engine and the attachment
// outbox: trimming the window around what is live, and the write-back of live state.

#include "Velmorine/runtime/history_keys.h"
#include "Velmorine/runtime/vel_runtime.h"
#include "platform/dispatch/serial_queue.h"

namespace velmorine::runtime {

void VelRuntime::trimHistoryWindow(
    const std::vector<store::ConversationOutboxEntry>& pendingMessages) {
  if (history.unavailable()) return;
  history.trimWindow(pendingMessages, transfers.liveKeys(), transfers.batchOrder());
}

void VelRuntime::trimHistoryWindowIfChanged(
    const std::vector<store::ConversationOutboxEntry>& pendingMessages) {
  if (history.unavailable()) return;
  history.trimWindowIfChanged(pendingMessages, transfers.liveKeys(), transfers.batchOrder());
}

void VelRuntime::persistLiveState() {
  if (!history.isOpen()) return;
  if (!history.saveWindow()) return;
  persistTransferProgress();
}

void VelRuntime::persistTransferProgress() {
  if (!history.isOpen()) return;
  history.runAgainst(
      "persistTransferProgress", [&]() VEL_REQUIRES(runtimeQueue) { transfers.saveLive(false); },
      OnHistoryFailure::markOnly);
}

}  // namespace velmorine::runtime
