/*
 * Keeps recent announcements per device and gives each waiting HELLO the announcement that matches
 * its claim. heard feeds both: it fills matching waiting entries, then, when kept, files the
 * hearing through keep. keep bounds devices by evicting the least recently heard, and addresses
 * per device by replacing the oldest hearing allowed to give way. prune drops stale hearings and
 * unkept devices, keeping devices_ and recency_ in step.
 */
#include "Velmorine/network/announced_processes.h"

#include <algorithm>

namespace velmorine::network {

void AnnouncedProcesses::heard(const VEAnnouncement& announcement, const std::string& host,
                               bool kept, double now, bool vouched) {
  // Every waiting entry is checked, so several sessions claiming the same process and key each get
  // it, and a later match overwrites an earlier one.
  for (auto& [session, waiting] : waiting_) {
    if (waiting.claim.deviceID == announcement.deviceID() &&
        waiting.claim.nonce == announcement.nonce() &&
        waiting.claim.fingerprint == announcement.fingerprint()) {
      waiting.heard = announcement;
    }
  }
  if (kept) keep(announcement, host, now, vouched);
}

void AnnouncedProcesses::keep(const VEAnnouncement& announcement, const std::string& host,
                              double now, bool vouched) {
  const auto& deviceID = announcement.deviceID();
  auto device = devices_.find(deviceID);
  if (device == devices_.end()) {
    // At the cap, the least recently heard device at the front of recency_ goes first, so devices_
    // never exceeds kMaximumDevices.
    if (devices_.size() >= kMaximumDevices) {
      devices_.erase(recency_.front());
      recency_.pop_front();
    }
    device =
        devices_.emplace(deviceID, Device{{}, recency_.insert(recency_.end(), deviceID)}).first;
  } else {
    // splice moves a known device to the back without invalidating the iterator its Device stores.
    recency_.splice(recency_.end(), recency_, device->second.recency);
  }
  auto& hearings = device->second.hearings;
  // At another address, what the key the device is trusted with announced lately gives way only
  // to the same.
  const auto givesWay = [&](const Hearing& hearing) {
    // An unvouched newcomer replaces only unvouched hearings or vouched ones at least kFreshness
    // old: one heard at 3 gives way at 13.
    return vouched || !hearing.vouched || now - hearing.at >= kFreshness;
  };
  const auto same = std::ranges::find(hearings, host, &Hearing::host);
  if (same != hearings.end()) {
    *same = Hearing{host, announcement, now, vouched};
    return;
  }
  if (hearings.size() >= kAddressesPerDevice) {
    auto oldest = hearings.end();
    for (auto hearing = hearings.begin(); hearing != hearings.end(); ++hearing) {
      if (givesWay(*hearing) && (oldest == hearings.end() || hearing->at < oldest->at)) {
        oldest = hearing;
      }
    }
    // When every hearing is fresh and vouched and the newcomer is not, the announcement is simply
    // dropped.
    if (oldest != hearings.end()) *oldest = Hearing{host, announcement, now, vouched};
    return;
  }
  hearings.push_back(Hearing{host, announcement, now, vouched});
}

std::optional<VEAnnouncement> AnnouncedProcesses::find(const std::string& deviceID,
                                                       const std::string& nonce,
                                                       const std::string& fingerprint,
                                                       const std::optional<std::string>& host,
                                                       double now) const {
  const auto device = devices_.find(deviceID);
  if (device == devices_.end()) return std::nullopt;
  const Hearing* latest = nullptr;
  for (const auto& hearing : device->second.hearings) {
    // Stale hearings, other hosts when one is given, and other nonces or keys are skipped; of the
    // rest the newest wins.
    if (now - hearing.at >= kFreshness || (host && hearing.host != *host) ||
        hearing.announcement.nonce() != nonce ||
        hearing.announcement.fingerprint() != fingerprint) {
      continue;
    }
    if (!latest || hearing.at > latest->at) latest = &hearing;
  }
  if (!latest) return std::nullopt;
  return latest->announcement;
}

bool AnnouncedProcesses::wait(const core::Uuid& session, const HelloClaim& claim) {
  if (waiting_.contains(session)) return true;
  if (waiting_.size() >= kMaximumWaiting) return false;
  waiting_.emplace(session, Waiting{claim, std::nullopt});
  return true;
}

std::optional<VEAnnouncement> AnnouncedProcesses::awaited(const core::Uuid& session) const {
  const auto found = waiting_.find(session);
  return found == waiting_.end() ? std::nullopt : found->second.heard;
}

const HelloClaim* AnnouncedProcesses::claimOf(const core::Uuid& session) const {
  const auto found = waiting_.find(session);
  return found == waiting_.end() ? nullptr : &found->second.claim;
}

void AnnouncedProcesses::prune(double now,
                               const std::function<bool(const std::string& deviceID)>& kept) {
  for (auto device = devices_.begin(); device != devices_.end();) {
    std::erase_if(device->second.hearings,
                  [now](const Hearing& hearing) { return now - hearing.at >= kFreshness; });
    // kept is asked only about devices with a fresh hearing left; the recency entry is erased
    // before the map node that holds its iterator.
    if (device->second.hearings.empty() || !kept(device->first)) {
      recency_.erase(device->second.recency);
      device = devices_.erase(device);
    } else {
      ++device;
    }
  }
}

}  // namespace velmorine::network
