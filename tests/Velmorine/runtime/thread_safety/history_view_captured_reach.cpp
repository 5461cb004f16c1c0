// The history's window taken on the queue, as the snapshot's build does, and read by a thread
// that captured the reference: the window's reads require the runtime's queue.
// Expected: calling function 'messages' requires holding

#include "tests/Velmorine/runtime/thread_safety/reach.h"

namespace velmorine::runtime {

void VelRuntimeTestPeer::reach(VelRuntime& runtime) {
  runtime.queue_->async([&runtime] {
    assertOnRuntimeQueue(*runtime.queue_);
    const HistoryWindow& window = runtime.history.view();
    std::thread([&window] { (void)window.messages(); }).join();
  });
}

}  // namespace velmorine::runtime
