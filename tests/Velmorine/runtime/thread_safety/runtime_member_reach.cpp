// A member of the runtime confined to its queue, written from another thread.
// Expected: writing variable 'generation' requires holding

#include "tests/Velmorine/runtime/thread_safety/reach.h"

namespace velmorine::runtime {

void VelRuntimeTestPeer::reach(VelRuntime& runtime) {
  std::thread([&runtime] { ++runtime.generation; }).join();
}

}  // namespace velmorine::runtime
