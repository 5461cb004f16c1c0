/*
 * Keeps each host's latest miss time, for at most kRemembered hosts, in a vector searched
 * linearly.
 */
#include "Velmorine/network/missed_addresses.h"

#include <algorithm>

namespace velmorine::network {

void MissedAddresses::note(const std::string& host, double when) {
  const auto same = std::ranges::find(missed_, host, &std::pair<std::string, double>::first);
  if (same != missed_.end()) {
    // Out-of-order reports never move a kept miss back.
    same->second = std::max(same->second, when);
    return;
  }
  if (missed_.size() < kRemembered) {
    missed_.emplace_back(host, when);
    return;
  }
  auto oldest = std::ranges::min_element(missed_, {}, &std::pair<std::string, double>::second);
  // When the list is full, the oldest miss gives way only to one no older: a miss at 8 against an
  // oldest at 10 is dropped.
  if (oldest->second <= when) *oldest = {host, when};
}

std::optional<double> MissedAddresses::at(const std::string& host, double now) const {
  const auto found = std::ranges::find(missed_, host, &std::pair<std::string, double>::first);
  // A miss noted at 100 no longer counts at 130.
  if (found == missed_.end() || now - found->second >= kMissHold) return std::nullopt;
  return found->second;
}

void MissedAddresses::forget(const std::string& host) {
  std::erase_if(missed_, [&](const auto& missed) { return missed.first == host; });
}

}  // namespace velmorine::network
