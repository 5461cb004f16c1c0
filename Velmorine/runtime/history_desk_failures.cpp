// Where the history's failures end, and the history's marks and opening.

#include "Velmorine/runtime/history_desk.h"
#include "platform/dispatch/unexpected_failure.h"

namespace velmorine::runtime {

HistoryDesk::HistoryDesk(platform::SerialQueue& queue, SnapshotPublisher& snapshots,
                         Diagnose diagnose)
    : queue_(queue), snapshots_(snapshots), diagnose_(std::move(diagnose)) {}

void HistoryDesk::open(std::shared_ptr<store::ConversationHistory> history) {
  queue_.assert_current();
  history_ = std::move(history);
  ++openings_;
  newerFile_ = false;
}

void HistoryDesk::close() {
  queue_.assert_current();
  history_.reset();
  newerFile_ = false;
}

void HistoryDesk::closeAsNewer() {
  queue_.assert_current();
  history_.reset();
  newerFile_ = true;
}

std::string_view HistoryDesk::unopenedStatus() const {
  queue_.assert_current();
  // A later version's file is not damaged: the user can still open it with that version.
  return newerFile_ ? "storage.newerHistory" : "storage.unavailable";
}

bool HistoryDesk::isOpen() const {
  queue_.assert_current();
  return history_ != nullptr;
}

bool HistoryDesk::unavailable() const {
  queue_.assert_current();
  return unavailable_;
}

void HistoryDesk::markAvailable() {
  queue_.assert_current();
  unavailable_ = false;
}

bool HistoryDesk::clearing() const {
  queue_.assert_current();
  return clearing_;
}

void HistoryDesk::beginClearing() {
  queue_.assert_current();
  clearing_ = true;
}

void HistoryDesk::endClearing() {
  queue_.assert_current();
  clearing_ = false;
}

void HistoryDesk::reportBug(std::string_view where) const {
  platform::report_unexpected_failure(where);
  diagnose_("runtime.unexpectedFailure");
}

void HistoryDesk::afterFailure(OnHistoryFailure then) {
  queue_.assert_current();
  if (then == OnHistoryFailure::carryOn) return;
  unavailable_ = true;
  if (then == OnHistoryFailure::markAndPublish) snapshots_.markDue();
}

}  // namespace velmorine::runtime
