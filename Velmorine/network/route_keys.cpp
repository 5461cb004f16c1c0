#include "Velmorine/network/route_keys.h"

#include <algorithm>

namespace velmorine::network {

void RouteKeys::setAside(const std::string& fingerprint, double at) {
  const auto same = std::ranges::find(aside_, fingerprint, &Heard::fingerprint);
  if (same != aside_.end()) {
    same->at = std::max(same->at, at);
    return;
  }
  if (aside_.size() < kMaximumKeys) {
    aside_.push_back({fingerprint, at});
    return;
  }
  auto oldest = std::ranges::min_element(aside_, {}, &Heard::at);
  if (oldest->at <= at) *oldest = {fingerprint, at};
}

bool RouteKeys::announced(const std::string& fingerprint) {
  std::erase_if(aside_, [&](const Heard& heard) { return heard.fingerprint == fingerprint; });
  if (awaited_ != fingerprint) return false;
  confirmed_ = std::move(awaited_);
  awaited_.reset();
  return true;
}

void RouteKeys::answered(const std::string& fingerprint) { awaited_ = fingerprint; }

bool RouteKeys::seeks(const std::string& fingerprint, double now) const {
  if (confirmed_ == fingerprint) return true;
  return std::ranges::any_of(aside_, [&](const Heard& heard) {
    return heard.fingerprint == fingerprint && now - heard.at < kRouteFreshness;
  });
}

}  // namespace velmorine::network
