// The same reaches made on the queue, each after the assertion that proves it: this must build,
// so that the cases fail for their reach and not for the way they are written.

#include "tests/Velmorine/runtime/thread_safety/reach.h"

namespace velmorine::runtime {

void reachWindow(HistoryDesk& history) {
  history.assertOnQueue();
  (void)history.view().messages();
}

void VelRuntimeTestPeer::reach(VelRuntime& runtime) {
  runtime.queue_->async([&runtime] {
    runtime.queue_->assert_current();
    runtime.chat.cancel("contact", "message");
    (void)runtime.history.unavailable();
    (void)runtime.transfers.awaitsRecovery();
    runtime.pumpOutbox();
    ++runtime.generation;
    runtime.history.assertOnQueue();
    (void)runtime.history.view().messages();
  });
}

}  // namespace velmorine::runtime
