#pragma once

// What one route of a device (a sender address and interface, its latest port) tells of the
// keys it may be dialled for, beside the key of the process heard on it last: the other keys
// announced on it lately, and a key that a responder at its address and port proved to a dial
// that sought no such key. Anyone on the link can announce a device from the device's own
// address under a key of its own, as often as the device announces: a copy under a made-up key
// takes none of the device's keys from the route, and what it leaves stays bounded. Confined to
// the owner's queue; times are the system uptime in seconds.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace velmorine::network {

// How long a route's announcement is worth dialling for: a device announces again well within it.
inline constexpr double kRouteFreshness = 10.0;

class RouteKeys {
 public:
  // Keys kept beside the process's own, the least recently heard giving way: room for copies of
  // the device's announcements from its address between two of its own. Copies made faster
  // than that push the device's key out sooner, and an answer (below) makes that good.
  static constexpr size_t kMaximumKeys = 3;

  // The route's process, of the key `fingerprint` and last heard at `at`, gave way to another.
  void setAside(const std::string& fingerprint, double at);
  // `fingerprint` was announced on the route now, its process's key. True when a responder there
  // had proved that key to a dial that did not seek it: the dial may go again, and from now on
  // seeks the key on this route, however many other keys are announced here meanwhile.
  bool announced(const std::string& fingerprint);
  // A responder at the route's address and port proved `fingerprint`, which the dial over it did
  // not seek. The latest one is kept until the device announces it there.
  void answered(const std::string& fingerprint);
  // Whether a dial over the route seeks `fingerprint` beside the process's key: set aside within
  // the route's freshness, or proven by a responder there and announced since.
  bool seeks(const std::string& fingerprint, double now) const;

  friend bool operator==(const RouteKeys&, const RouteKeys&) = default;

 private:
  struct Heard {
    std::string fingerprint;
    double at = 0;
    friend bool operator==(const Heard&, const Heard&) = default;
  };
  std::vector<Heard> aside_;              // at most kMaximumKeys, none of them the process's own
  std::optional<std::string> awaited_;    // a responder's key, not announced here since
  std::optional<std::string> confirmed_;  // a responder's key, announced here since
};

}  // namespace velmorine::network
