#pragma once

// The identifier a device goes by: the UUID text of its announcements and its HELLO. The wire
// writes it in lower case; any other spelling of the same text (a record an earlier writer kept, a
// window's call) names the same device, so it is lowered once, where it is made, and compared as
// it is from then on. What is filed by device (its dials, its changed keys, its entry in the
// directory, the trust records that claim it) is keyed by it, never by a bare text.

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "native/protocol/ascii_case.h"

namespace velmorine::network {

class DeviceID {
 public:
  // None yet: a record still being read.
  DeviceID() = default;
  explicit DeviceID(std::string_view text) : text_(core::lowered(text)) {}

  // The identifier's text, in lower case.
  const std::string& text() const { return text_; }
  bool empty() const { return text_.empty(); }

  friend bool operator==(const DeviceID&, const DeviceID&) = default;
  friend std::strong_ordering operator<=>(const DeviceID&, const DeviceID&) = default;

 private:
  std::string text_;
};

}  // namespace velmorine::network

template <>
struct std::hash<velmorine::network::DeviceID> {
  size_t operator()(const velmorine::network::DeviceID& device) const noexcept {
    return std::hash<std::string>()(device.text());
  }
};
