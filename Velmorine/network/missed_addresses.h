#pragma once

// The addresses of one device where a dial of ours lately reached no device it sought (nothing
// answered the connection in time, the handshake ran out of time, or the listener there proved a
// key not announced there), while they hold no route of the device. Anyone can announce a device
// from more addresses than its routes have places, where nothing of it listens: an address missed
// lately that is heard again takes no place from another missed one, so that the device's own
// address, heard among them, finds one. A missed address that holds a route keeps its miss on the
// route (PeerRoute::missedAt); one moves to the other as the route goes or comes. Confined to the
// directory's queue; times are the system uptime in seconds.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmorine::network {

// How long a miss counts: a dial goes round the routes copies hold within it.
inline constexpr double kMissHold = 30.0;

class MissedAddresses {
 public:
  // Misses kept of one device, the oldest giving way: four times its places for routes, so that
  // copies from that many addresses each count as missed once a dial tried them.
  static constexpr size_t kRemembered = 64;

  // A dial missed the device at `host` at `when`, or a route missed then gave its place up.
  void note(const std::string& host, double when);
  // When a dial missed the device at `host`, while the miss counts at `now`.
  std::optional<double> at(const std::string& host, double now) const;
  // A route at `host` holds its miss now, or a handshake proved the device there.
  void forget(const std::string& host);
  bool empty() const { return missed_.empty(); }

  friend bool operator==(const MissedAddresses&, const MissedAddresses&) = default;

 private:
  std::vector<std::pair<std::string, double>> missed_;  // at most kRemembered, a host once
};

}  // namespace velmorine::network
