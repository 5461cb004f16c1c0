// A part that holds the history, as the chat and transfer parts do, hands its reference to a
// thread, which calls one of the history's operations there.
// Expected: calling function 'markAvailable' requires holding

#include "tests/Velmorine/runtime/thread_safety/reach.h"

namespace velmorine::runtime {

void reachWindow(HistoryDesk& history) {
  std::thread([&history] { history.markAvailable(); }).join();
}

}  // namespace velmorine::runtime
