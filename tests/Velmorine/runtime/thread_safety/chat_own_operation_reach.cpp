// The chat part calling one of its own public operations from a thread it started: the
// operation requires the runtime's queue, which the part's thread does not hold.
// Expected: calling function 'cancel' requires holding

#include "tests/Velmorine/runtime/thread_safety/reach.h"

namespace velmorine::runtime {

void ChatExchangeTestPeer::reach(ChatExchange& chat) {
  std::thread([&chat] { chat.cancel("contact", "message"); }).join();
}

}  // namespace velmorine::runtime
