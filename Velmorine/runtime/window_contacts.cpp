/*
 * Keeps the contact ids of the last seen version of the messages and rebuilds the set only when
 * that version changes.
 */
#include "Velmorine/runtime/window_contacts.h"

namespace velmorine::runtime {

const std::set<std::string>& WindowContacts::of(
    const SharedPart<std::vector<RuntimeMessage>>& messages) {
  if (version_ != messages.version()) {
    contacts_.clear();
    for (const auto& message : messages) contacts_.insert(message.contact.id());
    version_ = messages.version();
  }
  return contacts_;
}

}  // namespace velmorine::runtime
