#pragma once

// The processes each device was lately heard announcing, the latest announcement per sender
// address. A HELLO is checked against the announcement of the process it names and the key it
// proves, not against whatever was heard last: anyone on the link can announce a device's
// identifier under a nonce of its own, as often as it likes, and the device's own HELLO must
// still find its announcement. Confined to the runtime's queue like the runtime.

#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "native/protocol/ve_announcement.h"

namespace velmorine::runtime {

class AnnouncedProcesses {
 public:
  // Addresses kept per device. A new one takes the place of the one heard least recently, so
  // one address announcing a nonce a datagram holds a single place, whatever it makes up.
  static constexpr size_t kAddressesPerDevice = 4;
  // As long as a route stays fresh: a device announces again well within it.
  static constexpr double kFreshness = 10.0;
  // Devices kept at most, twice the directory's places: identifiers churned through the
  // directory faster than stale ones are pruned push out the least recently heard device, so
  // what a flood leaves here stays bounded whatever its rate.
  static constexpr size_t kMaximumDevices = 1024;

  void heard(const VEAnnouncement& announcement, const std::string& host, double now);
  // The latest fresh announcement of `deviceID` under `nonce` with the key `fingerprint`, heard
  // from `host` when one is given.
  std::optional<VEAnnouncement> find(const std::string& deviceID, const std::string& nonce,
                                     const std::string& fingerprint,
                                     const std::optional<std::string>& host, double now) const;
  // Drops what went stale, and every device that `kept` no longer keeps.
  void prune(double now, const std::function<bool(const std::string& deviceID)>& kept);
  void clear() {
    devices_.clear();
    recency_.clear();
  }
  size_t devices() const { return devices_.size(); }

 private:
  struct Hearing {
    std::string host;
    VEAnnouncement announcement;
    double at = 0;
  };
  struct Device {
    std::vector<Hearing> hearings;
    std::list<std::string>::iterator recency;
  };
  std::map<std::string, Device> devices_;
  std::list<std::string> recency_;  // least recently heard first
};

}  // namespace velmorine::runtime
