#pragma once

// The devices a dial of ours sought and did not reach: it ended without a session, or found no
// fresh route to take. Something may still wait for such a device, and a dial before it shows
// itself again would only miss again, so it is dialled again once discovery hears it, whether it
// was ever met or not. The first hearing after a miss dials at once; after dials that went out
// and missed in a row, the next waits a pause that doubles with each, up to kMaximumPause, so
// that a device announced but unreachable (or announced by someone else) is dialled about as
// often as the five-second work dialled it before, and never on every announcement. A session
// of the device ends its entry. Bookkeeping on the uptime its owner (PeerSessions) gives, on the
// runtime's queue.

#include <cstddef>
#include <map>

#include "Velmorine/network/device_id.h"

namespace velmorine::runtime {

class UnreachedDevices {
 public:
  // The pause after the second dial in a row that went out and missed; each later miss doubles
  // it.
  static constexpr double kFirstPause = 1.0;
  static constexpr double kMaximumPause = 5.0;
  // Devices kept; the one that missed least lately gives way. Only our own dials make an entry:
  // the user's, and those for what waits for the user.
  static constexpr size_t kMaximumDevices = 256;

  // A dial of the device ended at `now` without a session. `wentOut`: it dialled a route; one
  // that found none says nothing of the device, and only asks for its next hearing.
  void missed(const network::DeviceID& device, bool wentOut, double now);
  // The device was reached, or is no longer sought.
  void forget(const network::DeviceID& device) { entries_.erase(device); }
  void clear() { entries_.clear(); }

  // Discovery heard the device at `now`: true when it missed and a dial of it is due now.
  bool heard(const network::DeviceID& device, double now);
  // Whether a dial of ours may go to the device now: it never missed, or it was heard since it
  // last missed and its pause is over.
  bool due(const network::DeviceID& device, double now) const;
  bool contains(const network::DeviceID& device) const { return entries_.contains(device); }
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    double missedAt = 0;
    // Dials in a row that went out and missed.
    int missedInARow = 0;
    bool heardSince = false;
  };
  static double pauseAfter(const Entry& entry);
  static bool dueAt(const Entry& entry, double now);

  std::map<network::DeviceID, Entry> entries_;
};

}  // namespace velmorine::runtime
