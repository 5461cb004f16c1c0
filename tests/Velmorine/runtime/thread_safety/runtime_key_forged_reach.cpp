// The runtime queue's key made without its friends: out of bytes with std::bit_cast (the key
// is not trivially copyable), or through a class of one's own derived from it (it is final).
// Expected of the compiler: no matching function for call to 'bit_cast'
// Expected of the compiler: is marked 'final'

#include <array>
#include <bit>
#include <cstddef>

#include "tests/Velmorine/runtime/thread_safety/reach.h"

namespace velmorine::runtime {

struct Forged : RuntimeQueue::Key {
  Forged() {}
};

void TransferDeskTestPeer::reach(TransferDesk& transfers) {
  transfers.queue_.async([&transfers] {
    RuntimeQueue own{std::bit_cast<RuntimeQueue::Key>(std::array<std::byte, 1>{}), "own"};
    assertOnRuntimeQueue(own);
    (void)transfers.hiddenTransfers_.size();
  });
}

}  // namespace velmorine::runtime
