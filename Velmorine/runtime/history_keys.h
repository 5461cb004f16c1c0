#pragma once

// The key of an item in the history: kind, ":", its contact's conversation, ":", identifier in
// lower case.

#include <string>
#include <string_view>

#include "Velmorine/runtime/runtime_message.h"
#include "Velmorine/transfer/runtime_transfer.h"

namespace velmorine::runtime {

// The conversation the history files the contact's records under: its identifier in lower case.
std::string conversationOf(const network::DeviceContact& contact);

std::string historyKey(std::string_view kind, std::string_view contact, std::string_view id);
std::string messageKey(const RuntimeMessage& message);
std::string transferKey(const transfer::RuntimeTransfer& transfer);

}  // namespace velmorine::runtime
