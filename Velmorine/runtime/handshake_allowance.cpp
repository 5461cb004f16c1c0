/*
 * Token buckets decide whether an incoming handshake is answered. A bucket per address, one shared
 * by all addresses and a reserve for quiet ones are each refilled by elapsed uptime when drawn on.
 * arrive reports quietness and must come before take, which spends one token from the address and
 * one shared token. Proven contact addresses bypass the buckets.
 */
#include "Velmorine/runtime/handshake_allowance.h"

#include <algorithm>
#include <cmath>

namespace velmorine::runtime {

void HandshakeAllowance::Bucket::refill(const Rate& rate, double now) {
  // Refills for the time since the last refill, up to the burst: at 16 per second, 0.5 seconds
  // lift an empty bucket to 8. A `now` earlier than the last refill changes neither tokens nor
  // time.
  if (at && now > *at) tokens = std::min(rate.burst, tokens + (now - *at) * rate.perSecond);
  if (!at || now > *at) at = now;
}

HandshakeAllowance::Address& HandshakeAllowance::address(const std::string& host, double now) {
  auto found = addresses_.find(host);
  if (found == addresses_.end()) {
    if (addresses_.size() >= kAddresses) forgetOldestAddress();
    found = addresses_.emplace(host, Address{Bucket{kPerAddress.burst}, now}).first;
  }
  return found->second;
}

bool HandshakeAllowance::arrive(const std::string& host, double now) {
  const auto found = addresses_.find(host);
  // Quietness is judged before the entry is touched, since address() and the lines below set
  // `heard` to now.
  const bool quiet = found == addresses_.end() || now - found->second.heard >= kQuiet;
  const double before = lately(host, now);
  auto& heard = address(host, now);
  heard.lately = before + 1;
  heard.heard = now;
  return quiet;
}

double HandshakeAllowance::lately(const std::string& host, double now) const {
  const auto found = addresses_.find(host);
  if (found == addresses_.end()) return 0;
  // A count of 2 heard 60 seconds ago is now 2/e, about 0.74, to which arrive adds 1.
  return found->second.lately * std::exp(-std::max(0.0, now - found->second.heard) / kLately);
}

bool HandshakeAllowance::take(const std::string& host, bool quiet, double now) {
  auto& bucket = address(host, now).bucket;
  bucket.refill(kPerAddress, now);
  total_.refill(kTotal, now);
  quiet_.refill(kQuietAddresses, now);
  if (bucket.tokens < 1) return false;
  Bucket* shared = nullptr;
  // The shared total is spent first, and the quiet reserve only once the total is empty.
  if (total_.tokens >= 1) {
    shared = &total_;
  } else if (quiet && quiet_.tokens >= 1) {
    shared = &quiet_;
  }
  if (!shared) return false;
  shared->tokens -= 1;
  bucket.tokens -= 1;
  return true;
}

bool HandshakeAllowance::takeReserve(const std::string& host, bool quiet, double now) {
  if (!quiet) return false;
  auto& bucket = address(host, now).bucket;
  bucket.refill(kPerAddress, now);
  quiet_.refill(kQuietAddresses, now);
  if (bucket.tokens < 1 || quiet_.tokens < 1) return false;
  quiet_.tokens -= 1;
  bucket.tokens -= 1;
  return true;
}

void HandshakeAllowance::contactProven(const std::string& host, double now) {
  if (host.empty()) return;
  if (!contacts_.contains(host) && contacts_.size() >= kContactAddresses) {
    contacts_.erase(
        std::ranges::min_element(contacts_, {}, [](const auto& entry) { return entry.second; }));
  }
  contacts_[host] = now;
}

void HandshakeAllowance::rememberContacts(const std::vector<std::string>& hosts) {
  // Uptime starts at 0, so these come before any proven since, in the order given.
  double before = -1;
  for (const auto& host : hosts) {
    if (!host.empty() && !contacts_.contains(host) && contacts_.size() < kContactAddresses) {
      contacts_[host] = before;
    }
    // Decremented even for skipped hosts, so the times keep the given order: -1, -2, -3.
    before -= 1;
  }
}

void HandshakeAllowance::forgetOldestAddress() {
  addresses_.erase(std::ranges::min_element(addresses_, {},
                                            [](const auto& entry) { return entry.second.heard; }));
}

}  // namespace velmorine::runtime
