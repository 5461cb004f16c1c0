#pragma once

// What is kept aside for checking HELLOs: the processes each device was lately heard
// announcing (the latest announcement per sender address), and for each HELLO waiting for its
// announcement the next one heard of the very process and key it claims. Anyone on the link
// can announce a device's identifier under a nonce of its own, as often as it likes: what it
// heard pushes out other hearings, never the announcement a waiting HELLO was given. Confined
// to the owner's queue.

#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Velmorine/network/hello_claim.h"
#include "native/protocol/uuid.h"
#include "native/protocol/ve_announcement.h"

namespace velmorine::network {

class AnnouncedProcesses {
 public:
  // Addresses kept per device. A new one takes the place of the one heard least recently, so
  // one address announcing a nonce a datagram holds a single place, whatever it makes up; one
  // announced with the key the device is trusted with (`vouched`) gives way to another address
  // only if that one is too, so copies from more addresses under keys made up leave the device's
  // own to check its HELLO against.
  static constexpr size_t kAddressesPerDevice = 4;
  // As long as a route stays fresh: a device announces again well within it.
  static constexpr double kFreshness = 10.0;
  // Devices kept at most, twice the directory's places: identifiers churned through the
  // directory faster than stale ones are pruned push out the least recently heard device, so
  // what a flood leaves here stays bounded whatever its rate.
  static constexpr size_t kMaximumDevices = 1024;
  // HELLOs waiting at once. Each belongs to a session the owner holds, and it holds fewer.
  static constexpr size_t kMaximumWaiting = 64;

  // Records a hearing: for every HELLO waiting for this process and key, and, when `kept`
  // (the device has its place in the directory), among the device's lately heard processes;
  // `vouched` when announced with the key the device is trusted with.
  void heard(const VEAnnouncement& announcement, const std::string& host, bool kept, double now,
             bool vouched = false);
  // The latest fresh announcement of `deviceID` under `nonce` with the key `fingerprint`, heard
  // from `host` when one is given.
  std::optional<VEAnnouncement> find(const std::string& deviceID, const std::string& nonce,
                                     const std::string& fingerprint,
                                     const std::optional<std::string>& host, double now) const;

  // The HELLO of `session` waits for an announcement of what `claim` names; false when too many
  // wait already. Waiting again changes nothing.
  bool wait(const core::Uuid& session, const HelloClaim& claim);
  // The announcement heard for the HELLO of `session` since it began to wait, if any.
  std::optional<VEAnnouncement> awaited(const core::Uuid& session) const;
  // What the HELLO of `session` claims while it waits; none when it does not.
  const HelloClaim* claimOf(const core::Uuid& session) const;
  // The HELLO of `session` was decided, or its session closed.
  void settle(const core::Uuid& session) { waiting_.erase(session); }
  size_t waiting() const { return waiting_.size(); }

  // Drops what went stale, and every device that `kept` no longer keeps.
  void prune(double now, const std::function<bool(const std::string& deviceID)>& kept);
  // Networking stopped: the hearings were of links that are gone. Waiting HELLOs stay until
  // their sessions settle them.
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
    bool vouched = false;
  };
  struct Device {
    std::vector<Hearing> hearings;
    std::list<std::string>::iterator recency;
  };
  struct Waiting {
    HelloClaim claim;
    std::optional<VEAnnouncement> heard;
  };
  void keep(const VEAnnouncement& announcement, const std::string& host, double now, bool vouched);

  std::map<std::string, Device> devices_;
  std::list<std::string> recency_;  // least recently heard first
  std::map<core::Uuid, Waiting> waiting_;
};

}  // namespace velmorine::network
