#pragma once

// One contact of a device, as a session proved it: the device it is with and the contact whose
// key it proved. A device's identifier names the contact under it; once the user kept a changed
// key as a separate device, that key is a contact of its own under the same device. Sessions,
// texts, their acknowledgement ledgers and transfers are filed under the contact, so that one
// contact of a device never takes another's session, text or file.

#include <compare>
#include <string>
#include <string_view>
#include <utility>

#include "native/protocol/ascii_case.h"

namespace velmorine::network {

class DeviceContact {
 public:
  // The contact under the device's own identifier.
  static DeviceContact ownOf(std::string deviceID) {
    std::string contact = deviceID;
    return DeviceContact(std::move(deviceID), std::move(contact));
  }

  // `contactID` is the trust service's contact identifier; empty, or the device's identifier in
  // either case, names the device's own contact.
  DeviceContact(std::string deviceID, std::string contactID)
      : device_(std::move(deviceID)),
        contact_(contactID.empty() ? device_ : std::move(contactID)),
        keptApart_(core::lowered(contact_) != core::lowered(device_)) {}

  // The device's wire identifier.
  const std::string& device() const { return device_; }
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
    return {device_, keptApart_ ? std::string_view(contact_) : std::string_view()};
  }

  std::string device_;
  std::string contact_;
  bool keptApart_;
};

// A lookup that takes whichever contact of the device is there, its own first: for what belongs
// to the device rather than to one of its contacts (its name, whether anything of it is live).
struct AnyContactOf {
  std::string_view device;
};

}  // namespace velmorine::network
