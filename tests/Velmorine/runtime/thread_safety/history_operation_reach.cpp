// A public operation of the history part called from another thread.
// Expected: reading variable 'history' requires holding

#include "tests/Velmorine/runtime/thread_safety/reach.h"

namespace velmorine::runtime {

void VelRuntimeTestPeer::reach(VelRuntime& runtime) {
  std::thread([&runtime] { (void)runtime.history.unavailable(); }).join();
}

}  // namespace velmorine::runtime
