// The history's window read from another thread by a part that holds the history, as the
// snapshot's build does on the queue: the read-only view requires the history's queue.
// Expected: calling function 'view' requires holding

#include "tests/Velmorine/runtime/thread_safety/reach.h"

namespace velmorine::runtime {

void reachWindow(HistoryDesk& history) {
  std::thread([&history] { (void)history.view().messages(); }).join();
}

}  // namespace velmorine::runtime
