#pragma once

// One contact of a device, as a session proved it: the device it is with and the contact whose
// key it proved. A device's identifier names the contact under it; once the user kept a changed
// key as a separate device, that key is a contact of its own under the same device. Sessions,
// texts, their acknowledgement ledgers and transfers are filed under the contact, so that one
// contact of a device never takes another's session, text or file. Made once, where a session
// proves it or a record is read, and carried whole from there: nobody rebuilds it from its parts.

#include <compare>
#include <string>
#include <string_view>
#include <utility>

#include "Velmorine/network/device_id.h"

namespace velmorine::network {

class DeviceContact {
 public:
  // None yet: a record still being read.
  DeviceContact() = default;

  // The contact under the device's own identifier.
  static DeviceContact ownOf(DeviceID device) { return DeviceContact(std::move(device), {}); }

  // `contactID` is the trust service's contact identifier. Whether it is the device's own contact
  // is said here and nowhere else: empty, or the device's identifier in any case, names it.
  DeviceContact(DeviceID device, std::string contactID)
      : device_(std::move(device)),
        contact_(contactID.empty() ? device_.text() : std::move(contactID)),
        keptApart_(DeviceID(contact_) != device_) {}

  const DeviceID& device() const { return device_; }
  // The contact's identifier as the trust service gave it: the device's own for its own contact.
  const std::string& id() const { return contact_; }
  // A key the user kept as a separate device, not the contact under the device's identifier.
  bool keptApart() const { return keptApart_; }

  // One device's contacts sort together, its own first.
  friend bool operator==(const DeviceContact& a, const DeviceContact& b) {
    return a.order() == b.order();
  }
  friend std::strong_ordering operator<=>(const DeviceContact& a, const DeviceContact& b) {
    return a.order() <=> b.order();
  }

 private:
  // The device's own contact is the same whatever case its identifier was given in.
  std::pair<std::string_view, std::string_view> order() const {
    return {device_.text(), keptApart_ ? std::string_view(contact_) : std::string_view()};
  }

  DeviceID device_;
  std::string contact_;
  bool keptApart_ = false;
};

// A lookup that takes whichever contact of the device is there, its own first: for what belongs
// to the device rather than to one of its contacts (its name, whether anything of it is live).
struct AnyContactOf {
  DeviceID device;
};

}  // namespace velmorine::network
