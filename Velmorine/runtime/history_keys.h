#pragma once

// The key of an item in the history: kind, ":", contact in lower case, ":", identifier in lower
// case.

#include <string>
#include <string_view>

#include "Velmorine/runtime/runtime_message.h"
#include "Velmorine/transfer/runtime_transfer.h"

namespace velmorine::runtime {

std::string historyKey(std::string_view kind, std::string_view contact, std::string_view id);
std::string messageKey(const RuntimeMessage& message);
std::string transferKey(const transfer::RuntimeTransfer& transfer);

}  // namespace velmorine::runtime
