// Where the history's failures end, and the history's marks and opening.

#include "Velmorine/runtime/history_desk.h"
#include "platform/dispatch/unexpected_failure.h"

namespace velmorine::runtime {

// Only the queue, the publisher and the diagnostic sink are taken here; the history comes later
// through `open`, and until then `isOpen` is false.
HistoryDesk::HistoryDesk(RuntimeQueue& queue, SnapshotPublisher& snapshots,
                         Diagnose diagnose)
    : queue_(queue), snapshots_(snapshots), diagnose_(std::move(diagnose)) {}

// Each opening gets a new number (the first is 1), which `opening` hands to the attachment outbox;
// `unavailable_` is left as it was, so a failure told before stays shown until a write goes
// through.
void HistoryDesk::open(std::shared_ptr<store::ConversationHistory> history) {
  assertOnRuntimeQueue(queue_);
  history_ = std::move(history);
  ++openings_;
  newerFile_ = false;
}

void HistoryDesk::close() {
  assertOnRuntimeQueue(queue_);
  history_.reset();
  newerFile_ = false;
}

// Differs from `close` only in the flag, which `unopenedStatus` reads until the next `open` or
// `close` clears it.
void HistoryDesk::closeAsNewer() {
  assertOnRuntimeQueue(queue_);
  history_.reset();
  newerFile_ = true;
}

std::string_view HistoryDesk::unopenedStatus() const {
  assertOnRuntimeQueue(queue_);
  // A later version's file is not damaged: the user can still open it with that version.
  return newerFile_ ? "storage.newerHistory" : "storage.unavailable";
}

bool HistoryDesk::isOpen() const {
  assertOnRuntimeQueue(queue_);
  return history_ != nullptr;
}

bool HistoryDesk::unavailable() const {
  assertOnRuntimeQueue(queue_);
  return unavailable_;
}

void HistoryDesk::markAvailable() {
  assertOnRuntimeQueue(queue_);
  unavailable_ = false;
}

bool HistoryDesk::clearing() const {
  assertOnRuntimeQueue(queue_);
  return clearing_;
}

void HistoryDesk::beginClearing() {
  assertOnRuntimeQueue(queue_);
  clearing_ = true;
}

void HistoryDesk::endClearing() {
  assertOnRuntimeQueue(queue_);
  clearing_ = false;
}

// Not bound to the queue: it touches only the platform's report and the constant diagnostic sink.
void HistoryDesk::reportBug(std::string_view where) const {
  platform::report_unexpected_failure(where);
  diagnose_("runtime.unexpectedFailure");
}

// `carryOn` leaves the mark and the snapshots alone; any other choice marks the history
// unavailable, and only `markAndPublish` also asks the publisher for a new snapshot.
void HistoryDesk::afterFailure(OnHistoryFailure then) {
  assertOnRuntimeQueue(queue_);
  if (then == OnHistoryFailure::carryOn) return;
  unavailable_ = true;
  if (then == OnHistoryFailure::markAndPublish) snapshots_.markDue();
}

}  // namespace velmorine::runtime
