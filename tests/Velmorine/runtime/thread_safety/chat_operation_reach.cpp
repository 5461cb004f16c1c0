// A public operation of the chat part called from another thread: the part is guarded by the
// runtime's queue.
// Expected: reading variable 'chat' requires holding

#include "tests/Velmorine/runtime/thread_safety/reach.h"

namespace velmorine::runtime {

void VelRuntimeTestPeer::reach(VelRuntime& runtime) {
  std::thread([&runtime] { runtime.chat.cancel("contact", "message"); }).join();
}

}  // namespace velmorine::runtime
