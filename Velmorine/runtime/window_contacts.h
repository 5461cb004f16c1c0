#pragma once

// The contacts of the message window's messages, worked out again only when the window changed.
// Every snapshot lists them as peers with a history; most snapshots find the window as it was.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "Velmorine/runtime/runtime_message.h"
#include "Velmorine/runtime/shared_part.h"

namespace velmorine::runtime {

class WindowContacts {
 public:
  // The contacts of `messages`, the window's own messages (told apart by their version).
  const std::set<std::string>& of(const SharedPart<std::vector<RuntimeMessage>>& messages);

 private:
  std::uint64_t version_ = ~std::uint64_t{0};
  std::set<std::string> contacts_;
};

}  // namespace velmorine::runtime
