#include "Velmorine/runtime/runtime_queue.h"

namespace velmorine::runtime {

const platform::QueueRole runtimeQueue{};

}  // namespace velmorine::runtime
