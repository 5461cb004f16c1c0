#include "Velmorine/network/device_contacts.h"

#include <algorithm>

namespace velmorine::network {

namespace {

// Filed under another identifier than the device's own: a contact the user kept separately.
bool isSeparate(const DeviceRecord& entry) {
  return core::Uuid::parse(*entry.contact) != entry.record->claimedID;
}

}  // namespace

std::vector<DeviceRecord> recordsOfDevice(const std::map<std::string, store::TrustRecord>& trust,
                                          std::string_view deviceID) {
  std::vector<DeviceRecord> records;
  const auto device = core::Uuid::parse(deviceID);
  if (!device) return records;
  for (const auto& [contact, record] : trust) {
    if (record.claimedID != *device) continue;
    if (contact != deviceID && core::Uuid::parse(contact) == device) continue;
    records.push_back({&contact, &record});
  }
  return records;
}

DeviceContacts deviceContacts(std::span<const DeviceRecord> records) {
  DeviceContacts contacts;
  const bool marked = std::ranges::any_of(
      records, [](const DeviceRecord& entry) { return entry.record->retired.has_value(); });
  const bool separate = std::ranges::any_of(records, isSeparate);
  contacts.retired.reserve(records.size());
  for (const auto& entry : records) {
    contacts.retired.push_back(entry.record->retired.has_value() ||
                               (!marked && separate && !isSeparate(entry)));
  }
  for (size_t index = 0; index < records.size(); ++index) {
    if (contacts.retired[index]) continue;
    // A contact kept separately came after the one under the device's own identifier.
    if (!contacts.current ||
        (isSeparate(records[index]) && !isSeparate(records[*contacts.current]))) {
      contacts.current = index;
    }
  }
  return contacts;
}

}  // namespace velmorine::network
