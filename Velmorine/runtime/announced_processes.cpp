/*
 * Keeps, per device identifier, a short list of hearings: the sending host, the announcement and
 * the time it was heard. heard() adds to or replaces entries in that list. find() filters the list
 * by freshness, host, nonce and fingerprint, and picks the most recent match. prune() ages
 * hearings out and drops devices that are empty or that the caller no longer keeps.
 */
#include "Velmorine/runtime/announced_processes.h"

#include <algorithm>

namespace velmorine::runtime {

void AnnouncedProcesses::heard(const VEAnnouncement& announcement, const std::string& host,
                               double now) {
  // Indexing creates an empty entry for a device heard for the first time.
  auto& hearings = devices_[announcement.deviceID()];
  // A host already on the list keeps its single place, and its announcement and time are
  // overwritten.
  const auto same = std::ranges::find(hearings, host, &Hearing::host);
  if (same != hearings.end()) {
    *same = Hearing{host, announcement, now};
    return;
  }
  if (hearings.size() >= kAddressesPerDevice) {
    *std::ranges::min_element(hearings, {}, &Hearing::at) = Hearing{host, announcement, now};
    return;
  }
  hearings.push_back(Hearing{host, announcement, now});
}

std::optional<VEAnnouncement> AnnouncedProcesses::find(const std::string& deviceID,
                                                       const std::string& nonce,
                                                       const std::string& fingerprint,
                                                       const std::optional<std::string>& host,
                                                       double now) const {
  const auto device = devices_.find(deviceID);
  if (device == devices_.end()) return std::nullopt;
  const Hearing* latest = nullptr;
  for (const auto& hearing : device->second) {
    // Freshness is strict at the boundary: a hearing at 100 still counts at 109.9 but not at 110.
    if (now - hearing.at >= kFreshness || (host && hearing.host != *host) ||
        hearing.announcement.nonce() != nonce ||
        hearing.announcement.fingerprint() != fingerprint) {
      continue;
    }
    // Among the matches, the greatest `at` wins; on equal times, the one met first in the list
    // stays.
    if (!latest || hearing.at > latest->at) latest = &hearing;
  }
  if (!latest) return std::nullopt;
  return latest->announcement;
}

void AnnouncedProcesses::prune(double now,
                               const std::function<bool(const std::string& deviceID)>& kept) {
  for (auto device = devices_.begin(); device != devices_.end();) {
    std::erase_if(device->second,
                  [now](const Hearing& hearing) { return now - hearing.at >= kFreshness; });
    // Removal happens only after stale hearings are erased, so a device whose every hearing went
    // stale is dropped whatever `kept` says.
    if (device->second.empty() || !kept(device->first)) {
      device = devices_.erase(device);
    } else {
      ++device;
    }
  }
}

}  // namespace velmorine::runtime
