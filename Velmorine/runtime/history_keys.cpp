/*
 * Builds the key each history item is filed under. The kind is kept as passed, while the contact
 * and id are lowered, so historyKey("message", "Ab", "X1") gives "message:ab:x1".
 */
#include "Velmorine/runtime/history_keys.h"

#include "Velmorine/runtime/runtime_text.h"

namespace velmorine::runtime {

std::string conversationOf(const network::DeviceContact& contact) { return lowered(contact.id()); }

std::string historyKey(std::string_view kind, std::string_view contact, std::string_view id) {
  std::string key;
  // The extra two bytes are for the two colons.
  key.reserve(kind.size() + contact.size() + id.size() + 2);
  key += kind;
  key += ':';
  appendLowered(key, contact);
  key += ':';
  appendLowered(key, id);
  return key;
}

std::string messageKey(const RuntimeMessage& message) {
  return historyKey("message", message.contact.id(), message.id);
}

std::string transferKey(const transfer::RuntimeTransfer& transfer) {
  return historyKey("transfer", transfer.contact.id(), transfer.id);
}

}  // namespace velmorine::runtime
