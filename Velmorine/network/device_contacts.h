#pragma once

// Which of a device's contacts it goes on under. Several trust records may claim one device
// identifier: the record filed under the identifier itself and, once the user kept a changed key
// as a contact of its own, the contacts filed under separate-contact identifiers. Keeping a key
// separate retires the contact the device went on under until then, for good: it keeps its
// conversation, and a later key change concerns only the contact the device goes on under now.
// One rule for admission, the key decisions and what the window shows.

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Velmorine/store/store_document.h"
#include "native/protocol/uuid.h"

namespace velmorine::network {

// One trust record that claims the device, under its contact identifier.
struct DeviceRecord {
  const std::string* contact;
  const store::TrustRecord* record;
};

// The records of `trust` that claim the device `deviceID` (UUID text), in contact order. A record
// filed under another spelling of that text is another contact's, as every contact identifier is
// its exact text.
std::vector<DeviceRecord> recordsOfDevice(const std::map<std::string, store::TrustRecord>& trust,
                                          std::string_view deviceID);

struct DeviceContacts {
  // Beside each record, whether it is retired: its record says so or, in a document written
  // before records said so, it is the record under the device's own identifier while a contact of
  // the device under another identifier exists and no record of the device says it is retired.
  std::vector<bool> retired;
  // The record the device goes on under: the one not retired, or of several (in a document
  // written before records said which were retired) the first filed under another identifier
  // than the device's. None when every record is retired.
  std::optional<size_t> current;
};
DeviceContacts deviceContacts(std::span<const DeviceRecord> records);

}  // namespace velmorine::network
