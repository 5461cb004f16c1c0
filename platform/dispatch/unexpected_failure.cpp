/*
 * Reports failures caught where nothing may be thrown. Reports go to a process-wide handler,
 * swapped atomically, or to stderr when none is set. The failure is rethrown to read its
 * description: what() for a std::exception, a fixed phrase for any other type.
 */
#include "platform/dispatch/unexpected_failure.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace velmorine::platform {
namespace {

std::atomic<UnexpectedFailureHandler> installed_handler{nullptr};

std::string description_of(const std::exception_ptr& failure) {
  // current_exception() gives null outside a catch block, which lands here.
  if (!failure) return "no exception";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& known) {
    return known.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

}  // namespace

void report_unexpected_failure(std::string_view where) noexcept {
  report_unexpected_failure(where, std::current_exception());
}

void report_unexpected_failure(std::string_view where, std::exception_ptr failure) noexcept {
  try {
    const auto what = description_of(failure);
    // The handler is loaded once, so a concurrent replacement only affects later reports.
    if (const auto handler = installed_handler.load()) {
      handler(where, what);
      return;
    }
    // %.*s with the size is used because a string_view need not end in a null character.
    std::fprintf(stderr, "unexpected failure in %.*s: %s\n", static_cast<int>(where.size()),
                 where.data(), what.c_str());
  } catch (...) {
    // Out of memory even for the description: the line is all that is lost.
    std::fputs("unexpected failure\n", stderr);
  }
}

UnexpectedFailureHandler set_unexpected_failure_handler(UnexpectedFailureHandler handler) noexcept {
  return installed_handler.exchange(handler);
}

}  // namespace velmorine::platform
