#pragma once

// The devices the full peer directory lately refused a place, so that a HELLO from one of them
// is turned away at once instead of waiting for an announcement that will not be kept; and
// when each report was last made, so that a flood reports a shortage once a minute, not once a
// datagram. Confined to the directory's queue.

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <utility>

namespace velmorine::network {

class RefusedPlaces {
 public:
  // A flood of invented devices pushes the oldest out: the cost stays bounded, and a real
  // device left out of the memory only waits for its HELLO deadline, as it always could.
  static constexpr size_t kRemembered = 256;
  // A device heard again within this long is refused again or stored, whichever it is.
  static constexpr double kRemembrance = 10.0;
  static constexpr double kReportInterval = 60.0;

  void note(const std::string& deviceID, double now);
  void forget(const std::string& deviceID) { refusedAt_.erase(deviceID); }
  bool contains(const std::string& deviceID, double now) const;
  // True (and recorded) when `code` was not reported within `interval` before `now`.
  bool takeReport(const std::string& code, double now, double interval = kReportInterval);
  // Networking stopped: the refusals were of announcements heard on links that are gone.
  void clear();

 private:
  std::map<std::string, double> refusedAt_;
  std::deque<std::pair<double, std::string>> order_;  // oldest first; stale ones skipped
  std::map<std::string, double> reportedAt_;
};

}  // namespace velmorine::network
