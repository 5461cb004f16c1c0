// The chat part running one of its own steps from a thread it started.
// Expected: calling function 'keptByStrangers' requires holding

#include "tests/Velmorine/runtime/thread_safety/reach.h"

namespace velmorine::runtime {

void ChatExchangeTestPeer::reach(ChatExchange& chat) {
  std::thread([&chat] { (void)chat.keptByStrangers(); }).join();
}

}  // namespace velmorine::runtime
