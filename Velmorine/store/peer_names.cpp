// The last name and platform each trusted device announced, kept so that a contact away since
// the last start is not shown under the fallback name and symbol.

#include <string>

#include "Velmorine/store/local_store.h"
#include "Velmorine/store/trusted_entry.h"
#include "native/protocol/discovery_announcement.h"

namespace velmorine::store {

void LocalStore::rememberPeerName(std::string_view deviceID, std::string_view fingerprint,
                                  std::string_view name, std::string_view platform) {
  const bool keepsName = protocol::is_valid_display_name(name);
  // An unnamed platform tells nothing: the one last named stays.
  const bool keepsPlatform = isNamedPlatform(platform);
  if (!keepsName && !keepsPlatform) return;
  // A line of the journal, not a new document: a device that changes its name at every session
  // costs what the name takes, not what the store holds.
  TrustChange renamed;
  for (const auto& [contact, record] : document_.trust) {
    if (!isTrustedEntry(record, deviceID, fingerprint)) continue;
    auto changed = record;
    if (keepsName) changed.displayName = std::string(name);
    if (keepsPlatform) changed.platform = std::string(platform);
    if (changed != record) renamed.records.emplace(contact, std::move(changed));
  }
  if (renamed.records.empty()) return;
  journal(renamed);
}

}  // namespace velmorine::store
