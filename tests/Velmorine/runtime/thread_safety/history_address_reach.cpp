// The history's address handed to another thread, which takes the window's transfers by
// reference and writes them through a cast.
// Expected: calling function 'historyTransfers' requires holding

#include "tests/Velmorine/runtime/thread_safety/reach.h"

namespace velmorine::runtime {

void reachWindow(HistoryDesk& history) {
  std::thread([held = &history] {
    using Transfers = std::map<std::string, transfer::RuntimeTransfer>;
    const_cast<Transfers&>(held->historyTransfers()).clear();
  }).join();
}

}  // namespace velmorine::runtime
