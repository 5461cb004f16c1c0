// The transfer part reaching the history it holds from another thread: the reference between
// the parts is guarded by the part's queue.
// Expected: reading variable 'history_' requires holding

#include "tests/Velmorine/runtime/thread_safety/reach.h"

namespace velmorine::runtime {

void TransferDeskTestPeer::reach(TransferDesk& transfers) {
  std::thread([&transfers] { (void)transfers.history_.unavailable(); }).join();
}

}  // namespace velmorine::runtime
