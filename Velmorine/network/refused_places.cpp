#include "Velmorine/network/refused_places.h"

#include <algorithm>

namespace velmorine::network {

void RefusedPlaces::note(const std::string& deviceID, double now) {
  refusedAt_[deviceID] = now;
  order_.emplace_back(now, deviceID);
  while (refusedAt_.size() > kRemembered && !order_.empty()) {
    const auto [at, id] = order_.front();
    order_.pop_front();
    if (const auto found = refusedAt_.find(id); found != refusedAt_.end() && found->second == at) {
      refusedAt_.erase(found);
    }
  }
  // The same devices refused again and again leave stale entries behind; drop them in one go.
  if (order_.size() > 4 * kRemembered) {
    order_.clear();
    for (const auto& [id, at] : refusedAt_) order_.emplace_back(at, id);
    std::sort(order_.begin(), order_.end());
  }
}

bool RefusedPlaces::contains(const std::string& deviceID, double now) const {
  const auto found = refusedAt_.find(deviceID);
  return found != refusedAt_.end() && now - found->second < kRemembrance;
}

bool RefusedPlaces::takeReport(const std::string& code, double now, double interval) {
  const auto found = reportedAt_.find(code);
  if (found != reportedAt_.end() && now - found->second < interval) return false;
  reportedAt_[code] = now;
  return true;
}

void RefusedPlaces::clear() {
  refusedAt_.clear();
  order_.clear();
}

}  // namespace velmorine::network
