#pragma once

// Where a failure that no code expected ends up: a bug, or memory running out. Code catches the
// failures it expects where they can happen (a history failure, a content failure, a file-system
// error) and lets every other one through; a boundary that must not throw (a callback from Qt, a
// destructor, a queue's step, a thread's top) catches the rest last and hands it here, so it is
// never mistaken for the failure expected there.

#include <exception>
#include <string_view>
#include <type_traits>
#include <utility>

namespace velmorine::platform {

// Receives where the failure was caught and what it says.
using UnexpectedFailureHandler = void (*)(std::string_view where, std::string_view what);

// Reports the exception being handled (or `failure`), by default on the error stream. Call it
// only inside a catch block or with a failure in hand.
void report_unexpected_failure(std::string_view where) noexcept;
void report_unexpected_failure(std::string_view where, std::exception_ptr failure) noexcept;

// Replaces where reports go and returns the handler before; nullptr restores the error stream.
// The test programs install one that fails the running test.
UnexpectedFailureHandler set_unexpected_failure_handler(UnexpectedFailureHandler handler) noexcept;

// Whether `failure` is one of the types `Expected`.
template <typename... Expected>
bool is_one_of(const std::exception_ptr& failure) {
  if constexpr (sizeof...(Expected) == 0) {
    return false;
  } else {
    return [&]<typename First, typename... Rest>(std::type_identity<First>,
                                                 std::type_identity<Rest>...) {
      try {
        std::rethrow_exception(failure);
      } catch (const First&) {
        return true;
      } catch (...) {
        return is_one_of<Rest...>(failure);
      }
    }(std::type_identity<Expected>()...);
  }
}

// Runs `step` where nothing may be thrown and gives back what it failed with, or null. A failure
// of one of the types `Expected` is handed back as it is; any other is a bug, reported as caught
// at `where`, and handed back all the same so that the caller ends what it ran as for a failure.
template <typename... Expected, typename Step>
std::exception_ptr failure_of(std::string_view where, Step&& step) noexcept {
  try {
    std::forward<Step>(step)();
    return nullptr;
  } catch (...) {
    auto failure = std::current_exception();
    if (!is_one_of<Expected...>(failure)) report_unexpected_failure(where, failure);
    return failure;
  }
}

}  // namespace velmorine::platform
