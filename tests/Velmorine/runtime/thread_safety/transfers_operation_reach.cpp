// A public operation of the transfer part called from another thread.
// Expected: reading variable 'transfers' requires holding

#include "tests/Velmorine/runtime/thread_safety/reach.h"

namespace velmorine::runtime {

void VelRuntimeTestPeer::reach(VelRuntime& runtime) {
  std::thread([&runtime] { (void)runtime.transfers.awaitsRecovery(); }).join();
}

}  // namespace velmorine::runtime
