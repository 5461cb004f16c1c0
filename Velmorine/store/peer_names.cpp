// The last name each trusted device announced, kept so that a contact away since the last start
// is not shown under the fallback name.

#include <string>

#include "Velmorine/store/local_store.h"
#include "Velmorine/store/trusted_entry.h"
#include "native/protocol/discovery_announcement.h"

namespace velmorine::store {

void LocalStore::rememberPeerName(std::string_view deviceID, std::string_view fingerprint,
                                  std::string_view name) {
  if (!protocol::is_valid_display_name(name)) return;
  // A line of the journal, not a new document: a device that changes its name at every session
  // costs what the name takes, not what the store holds.
  TrustChange renamed;
  for (const auto& [contact, record] : document_.trust) {
    if (record.displayName != name && isTrustedEntry(record, deviceID, fingerprint)) {
      auto changed = record;
      changed.displayName = std::string(name);
      renamed.records.emplace(contact, std::move(changed));
    }
  }
  if (renamed.records.empty()) return;
  journal(renamed);
}

}  // namespace velmorine::store
