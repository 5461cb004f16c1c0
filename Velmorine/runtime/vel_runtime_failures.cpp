// Where the runtime's failures end: the store's expected ones, and bugs.

#include "Velmorine/runtime/vel_runtime.h"
#include "platform/dispatch/unexpected_failure.h"

namespace velmorine::runtime {

void VelRuntime::reportUnexpectedFailure(std::string_view where) const {
  platform::report_unexpected_failure(where);
  diagnose("runtime.unexpectedFailure");
}

}  // namespace velmorine::runtime
