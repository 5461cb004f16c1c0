#pragma once

// What one route of a device (a sender address and interface, its latest port) tells of the
// keys it may be dialled for, beside the key of the process heard on it last: the other keys
// announced on it lately, each with the port it was announced with, and a key that a responder
// at its address and port proved to a dial that sought no such key. Anyone on the link can
// announce a device from the device's own address under a key and a port of its own, as often as
// the device announces: a copy takes neither the device's key nor its port from the route, and
// what it leaves stays bounded. Confined to the owner's queue; times are the system uptime in
// seconds.

#include <cstddef>
#include <cstdint>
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

  // The route's process, of the key `fingerprint` at `port` and last heard at `at`, gave way to
  // another.
  void setAside(const std::string& fingerprint, uint16_t port, double at);
  // What holds once the route's port changed: the keys set aside, with their ports. A
  // responder's key holds only for the port it answered at.
  RouteKeys besideAnotherPort() const;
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
  // The ports other than `port` that keys set aside were announced with within the route's
  // freshness, each once: a dial tries them after the route's own.
  std::vector<uint16_t> otherPorts(uint16_t port, double now) const;
  // Whether a key set aside was announced with `port`.
  bool heardAt(uint16_t port) const;
  // The keys set aside that were announced here within the route's freshness.
  std::vector<std::string> announcedLately(double now) const;

  friend bool operator==(const RouteKeys&, const RouteKeys&) = default;

 private:
  struct Heard {
    std::string fingerprint;
    uint16_t port = 0;
    double at = 0;
    friend bool operator==(const Heard&, const Heard&) = default;
  };
  std::vector<Heard> aside_;              // at most kMaximumKeys, none of them the process's own
  std::optional<std::string> awaited_;    // a responder's key, not announced here since
  std::optional<std::string> confirmed_;  // a responder's key, announced here since
};

}  // namespace velmorine::network
