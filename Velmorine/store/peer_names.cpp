// The last name each trusted device announced, kept so that a contact away since the last start
// is not shown under the fallback name.

#include <set>
#include <string>

#include "Velmorine/store/local_store.h"
#include "Velmorine/store/trusted_entry.h"
#include "native/protocol/discovery_announcement.h"

namespace velmorine::store {

void LocalStore::rememberPeerName(std::string_view deviceID, std::string_view fingerprint,
                                  std::string_view name) {
  if (!protocol::is_valid_display_name(name)) return;
  std::set<std::string> renamed;
  for (const auto& [contact, record] : document_.trust) {
    if (record.displayName != name && isTrustedEntry(record, deviceID, fingerprint)) {
      renamed.insert(contact);
    }
  }
  if (renamed.empty()) return;
  update([&](StoreDocument& document) {
    for (const auto& contact : renamed) document.trust.at(contact).displayName = std::string(name);
  });
}

}  // namespace velmorine::store
