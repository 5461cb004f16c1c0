/*
 * Tracks, per device, when its last dial went out and missed, how many such misses came in a row,
 * and whether discovery heard it since. missed writes an entry, heard marks it, and due and heard
 * both compare the uptime with missedAt plus a pause that doubles with the count of misses.
 */
#include "Velmorine/runtime/unreached_devices.h"

#include <algorithm>
#include <cmath>

namespace velmorine::runtime {

namespace {

constexpr int kCountedMisses = 16;

}  // namespace

void UnreachedDevices::missed(const network::DeviceID& device, bool wentOut, double now) {
  // A new device in a full map evicts the entry with the earliest missedAt; a known device never
  // evicts.
  if (!entries_.contains(device) && entries_.size() >= kMaximumDevices) {
    const auto oldest = std::ranges::min_element(
        entries_, {}, [](const auto& entry) { return entry.second.missedAt; });
    entries_.erase(oldest);
  }
  auto& entry = entries_[device];
  // A dial that found no route leaves missedAt and the count alone; a fresh entry then keeps both
  // at zero, so its pause is none.
  if (wentOut) {
    entry.missedAt = now;
    // Past the cap the pause no longer grows.
    entry.missedInARow = std::min(entry.missedInARow + 1, kCountedMisses);
  }
  // Either kind of miss waits for a new hearing before due says yes again.
  entry.heardSince = false;
}

bool UnreachedDevices::heard(const network::DeviceID& device, double now) {
  const auto found = entries_.find(device);
  if (found == entries_.end()) return false;
  found->second.heardSince = true;
  return dueAt(found->second, now);
}

bool UnreachedDevices::due(const network::DeviceID& device, double now) const {
  const auto found = entries_.find(device);
  // A device with no entry is always due; one with an entry needs a hearing first.
  return found == entries_.end() || (found->second.heardSince && dueAt(found->second, now));
}

double UnreachedDevices::pauseAfter(const Entry& entry) {
  // Counts 0 and 1 wait nothing; 2 waits 1 s, 3 waits 2, 4 waits 4, and 5 or more give 8, capped
  // at 5.
  if (entry.missedInARow < 2) return 0;
  return std::min(kFirstPause * std::pow(2.0, entry.missedInARow - 2), kMaximumPause);
}

bool UnreachedDevices::dueAt(const Entry& entry, double now) {
  return now >= entry.missedAt + pauseAfter(entry);
}

}  // namespace velmorine::runtime
