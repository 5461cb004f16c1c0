// A step of the runtime that requires its queue, run from another thread.
// Expected: calling function 'pumpOutbox' requires holding

#include "tests/Velmorine/runtime/thread_safety/reach.h"

namespace velmorine::runtime {

void VelRuntimeTestPeer::reach(VelRuntime& runtime) {
  std::thread([&runtime] { runtime.pumpOutbox(); }).join();
}

}  // namespace velmorine::runtime
