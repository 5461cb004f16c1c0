// The history's window taken from another thread by a part that holds the history, as the chat
// and transfer parts do: the window requires the history's queue.
// Expected: calling function 'window' requires holding

#include "tests/Velmorine/runtime/thread_safety/reach.h"

namespace velmorine::runtime {

void reachWindow(HistoryDesk& history) {
  std::thread([&history] { (void)history.window().messages(); }).join();
}

}  // namespace velmorine::runtime
