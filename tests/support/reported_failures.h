#pragma once

// While one lives, what reaches the place for bugs is collected instead of failing the test: for
// the tests that throw a bug on purpose, to see it reported and not taken as an expected failure.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/unexpected_failure.h"

namespace velmorine::testing {

class ReportedFailures {
 public:
  ReportedFailures() : previous_(platform::set_unexpected_failure_handler(&remember)) {
    const std::lock_guard lock(mutex());
    placesHeld().clear();
  }
  ~ReportedFailures() { platform::set_unexpected_failure_handler(previous_); }
  ReportedFailures(const ReportedFailures&) = delete;
  ReportedFailures& operator=(const ReportedFailures&) = delete;

  // Where each report came from, oldest first.
  std::vector<std::string> places() const {
    const std::lock_guard lock(mutex());
    return placesHeld();
  }

 private:
  // Reports may come from a file queue's thread.
  static std::mutex& mutex() {
    static std::mutex held;
    return held;
  }
  static std::vector<std::string>& placesHeld() {
    static std::vector<std::string> held;
    return held;
  }
  static void remember(std::string_view where, std::string_view) {
    const std::lock_guard lock(mutex());
    placesHeld().emplace_back(where);
  }

  platform::UnexpectedFailureHandler previous_;
};

}  // namespace velmorine::testing
