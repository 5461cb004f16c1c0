// The window's moves and reads as the chat and transfer parts ask for them; the part alone
// writes the window.

#include <algorithm>

#include "Velmorine/runtime/history_desk.h"
#include "Velmorine/runtime/history_keys.h"
#include "Velmorine/runtime/runtime_text.h"

namespace velmorine::runtime {

// Serves the window's contents to the runtime's other parts and passes their changes on to the
// HistoryWindow, each call after asserting the runtime queue. view() alone skips that assertion
// and hands back the window itself. Single-message reads return copies, so the caller keeps them
// after the window changes. Peer sets and the transfer map come back by reference.
const HistoryWindow& HistoryDesk::view() const { return window_; }

void HistoryDesk::addToWindow(RuntimeMessage message) {
  assertOnRuntimeQueue(queue_);
  window_.addMessage(std::move(message));
}

void HistoryDesk::putInWindow(RuntimeMessage message, bool orAdd) {
  assertOnRuntimeQueue(queue_);
  window_.putMessage(std::move(message), orAdd);
}

bool HistoryDesk::replaceInWindow(const std::function<bool(const RuntimeMessage&)>& which,
                                  RuntimeMessage message) {
  assertOnRuntimeQueue(queue_);
  return window_.replaceMessage(which, std::move(message));
}

void HistoryDesk::settleMessages(HistoryWindow::Settle how,
                                 const std::function<bool(const RuntimeMessage&)>& which,
                                 const std::function<bool(const RuntimeMessage&)>& pendingRow,
                                 bool outboxKeepsSending) {
  assertOnRuntimeQueue(queue_);
  window_.settle(how, which, pendingRow, outboxKeepsSending);
}

std::optional<RuntimeMessage> HistoryDesk::windowMessageAt(size_t index) const {
  assertOnRuntimeQueue(queue_);
  // An index past the end yields nullopt instead of reading out of range.
  if (index >= window_.messages()->size()) return std::nullopt;
  return (*window_.messages())[index];
}

std::optional<RuntimeMessage> HistoryDesk::findInWindow(
    const std::function<bool(const RuntimeMessage&)>& which) const {
  assertOnRuntimeQueue(queue_);
  // When several messages match, the first in held order is returned.
  const auto found = std::ranges::find_if(*window_.messages(), which);
  if (found == window_.messages()->end()) return std::nullopt;
  return *found;
}

std::vector<RuntimeMessage> HistoryDesk::windowMessagesWhere(
    const std::function<bool(const RuntimeMessage&)>& which) const {
  assertOnRuntimeQueue(queue_);
  std::vector<RuntimeMessage> picked;
  std::ranges::copy_if(*window_.messages(), std::back_inserter(picked), which);
  return picked;
}

std::set<std::string> HistoryDesk::contactsInWindow() const {
  assertOnRuntimeQueue(queue_);
  // Peers filed in the history are joined by the contact ids of the window's messages, which are
  // added as they stand, not lowered.
  std::set<std::string> contacts = window_.historyPeers();
  for (const auto& message : *window_.messages()) contacts.insert(message.contact.id());
  return contacts;
}

const std::set<std::string>& HistoryDesk::historyPeers() const {
  assertOnRuntimeQueue(queue_);
  return window_.historyPeers();
}

const std::set<std::string>& HistoryDesk::addressedPeers() const {
  assertOnRuntimeQueue(queue_);
  return window_.addressedPeers();
}

const std::map<std::string, transfer::RuntimeTransfer>& HistoryDesk::historyTransfers() const {
  assertOnRuntimeQueue(queue_);
  return window_.historyTransfers();
}

std::optional<int64_t> HistoryDesk::placeOf(const std::string& key) const {
  assertOnRuntimeQueue(queue_);
  // A key with no place gives nullopt, so callers can tell it apart from place 0.
  const auto found = window_.historyOrder()->find(key);
  if (found == window_.historyOrder()->end()) return std::nullopt;
  return found->second;
}

void HistoryDesk::forgetSavedPayload(const std::string& key) {
  assertOnRuntimeQueue(queue_);
  // Once the payload is forgotten, holdsPayload finds no match for the key, so the next write of
  // it is not skipped.
  window_.forgetPayload(key);
}

void HistoryDesk::noteOutboxTransfer(const transfer::RuntimeTransfer& copy,
                                     std::optional<int64_t> order) {
  assertOnRuntimeQueue(queue_);
  // No write time is passed, so progressRecent keeps any time it already had for the key. The
  // contact is lowered to match how other notes file peers.
  window_.noteTransfer(transferKey(copy), copy, lowered(copy.contact.id()), order);
}

void HistoryDesk::forgetConversation(const std::string& contact) {
  assertOnRuntimeQueue(queue_);
  // Only the window forgets the contact; no history records are touched here.
  window_.forgetContact(contact);
}

}  // namespace velmorine::runtime
