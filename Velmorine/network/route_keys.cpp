/*
 * Keeps, for one route, a short list of keys set aside, each with its port and when it was heard,
 * plus a responder's key awaiting announcement and one already confirmed. Only a newer or equal
 * time replaces an entry, and when the list is full the least recently heard entry makes room. An
 * announcement promotes the awaited key to confirmed. The queries read the set-aside list through
 * a strict freshness window of kRouteFreshness.
 */
#include "Velmorine/network/route_keys.h"

#include <algorithm>

namespace velmorine::network {

void RouteKeys::setAside(const std::string& fingerprint, uint16_t port, double at) {
  const auto same = std::ranges::find(aside_, fingerprint, &Heard::fingerprint);
  if (same != aside_.end()) {
    // An older report of a key already held is dropped, so an out-of-order call never moves its
    // time back.
    if (same->at <= at) *same = {fingerprint, port, at};
    return;
  }
  if (aside_.size() < kMaximumKeys) {
    aside_.push_back({fingerprint, port, at});
    return;
  }
  auto oldest = std::ranges::min_element(aside_, {}, &Heard::at);
  // With entries heard at 1, 5 and 7, a key heard at 3 replaces the one heard at 1, while a key
  // heard at 0.5 is dropped.
  if (oldest->at <= at) *oldest = {fingerprint, port, at};
}

RouteKeys RouteKeys::besideAnotherPort() const {
  RouteKeys kept;
  // awaited_ and confirmed_ stay empty in the copy.
  kept.aside_ = aside_;
  return kept;
}

bool RouteKeys::announced(const std::string& fingerprint) {
  // The announced key is now the process's own, which aside_ must not hold.
  std::erase_if(aside_, [&](const Heard& heard) { return heard.fingerprint == fingerprint; });
  if (awaited_ != fingerprint) return false;
  // Only a matching awaited key is promoted; a different announcement leaves awaited_ in place.
  confirmed_ = std::move(awaited_);
  awaited_.reset();
  return true;
}

void RouteKeys::answered(const std::string& fingerprint) { awaited_ = fingerprint; }

bool RouteKeys::seeks(const std::string& fingerprint, double now) const {
  if (confirmed_ == fingerprint) return true;
  return std::ranges::any_of(aside_, [&](const Heard& heard) {
    // The comparison is strict: a key heard at 0 is no longer fresh at 10.
    return heard.fingerprint == fingerprint && now - heard.at < kRouteFreshness;
  });
}

std::vector<uint16_t> RouteKeys::otherPorts(uint16_t port, double now) const {
  std::vector<uint16_t> ports;
  for (const auto& heard : aside_) {
    if (heard.port != port && now - heard.at < kRouteFreshness &&
        std::ranges::find(ports, heard.port) == ports.end()) {
      ports.push_back(heard.port);
    }
  }
  return ports;
}

bool RouteKeys::heardAt(uint16_t port) const {
  // Unlike the other queries, this ignores freshness.
  return std::ranges::find(aside_, port, &Heard::port) != aside_.end();
}

std::vector<std::string> RouteKeys::announcedLately(double now) const {
  std::vector<std::string> keys;
  for (const auto& heard : aside_) {
    if (now - heard.at < kRouteFreshness) keys.push_back(heard.fingerprint);
  }
  return keys;
}

}  // namespace velmorine::network
