// Where the runtime's failures end: the history's and the store's expected ones, and bugs.

#include "Velmorine/runtime/vel_runtime.h"
#include "platform/dispatch/unexpected_failure.h"

namespace velmorine::runtime {

void VelRuntime::reportUnexpectedFailure(std::string_view where) const {
  platform::report_unexpected_failure(where);
  diagnose("runtime.unexpectedFailure");
}

void VelRuntime::afterHistoryFailure(OnHistoryFailure then) {
  queue_->assert_current();
  if (then == OnHistoryFailure::carryOn) return;
  historyUnavailable = true;
  if (then == OnHistoryFailure::markAndPublish) snapshots.publish();
}

}  // namespace velmorine::runtime
