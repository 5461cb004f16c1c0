#pragma once

// Which of a device's contacts a key goes on under. Several trust records may claim one device
// identifier: the record filed under the identifier itself and, once the user kept a changed key
// as a contact of its own, the contacts filed under separate-contact identifiers. Each contact
// keeps its own key: a key is filed under the separate contact that pinned it, else under the
// identifier itself, whose pinned key then decides. A key change therefore only ever concerns the
// contact under the identifier itself, and no contact's key is ever another's change. One rule for
// admission, the key decisions and what the window shows.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Velmorine/store/store_document.h"
#include "Velmorine/store/trust_index.h"
#include "native/protocol/uuid.h"

namespace velmorine::network {

// One trust record that claims the device, under its contact identifier.
struct DeviceRecord {
  const std::string* contact;
  const store::TrustRecord* record;
};

// The records of `trust` that claim the device `deviceID` (UUID text), in contact order, as
// `index` (kept for `trust`) finds them. A record filed under another spelling of that text is
// another contact's, as every contact identifier is its exact text.
std::vector<DeviceRecord> recordsOfDevice(const std::map<std::string, store::TrustRecord>& trust,
                                          const store::TrustIndex& index,
                                          std::string_view deviceID);

// The contact that `key`, presented as the device `deviceID`, is filed under: the separate
// contact of (device, key) when it has a record, else another contact of the device kept apart
// whose pinned key it is (a record an earlier decision gave that key), else `deviceID` itself.
std::string contactOfKey(const std::map<std::string, store::TrustRecord>& trust,
                         const store::TrustIndex& index, std::string_view deviceID,
                         std::span<const uint8_t> key);

}  // namespace velmorine::network
