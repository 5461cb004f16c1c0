#pragma once

// The tests' window on the chat part's state, which its owner cannot reach. Each name below is
// the part's own; a test reaches it as `inside(chat).name`, on the runtime queue like the part
// itself.

#include "Velmorine/runtime/chat_exchange.h"

namespace velmorine::runtime {

class ChatExchangeTestPeer {
 public:
  explicit ChatExchangeTestPeer(ChatExchange& chat) : chat_(chat) {}

 private:
  ChatExchange& chat_;

 public:
  // The ledger of texts handed over to the contact, made when there is none.
  VEChatLedger* ledgerOf(const network::DeviceContact& contact) VEL_REQUIRES(runtimeQueue) {
    return chat_.ledgerFor(contact, true);
  }
  // The texts received since the last snapshot was gathered.
  decltype(ChatExchange::liveIncoming_)& liveIncoming = chat_.liveIncoming_;
};

inline ChatExchangeTestPeer inside(ChatExchange& chat) { return ChatExchangeTestPeer(chat); }

}  // namespace velmorine::runtime
