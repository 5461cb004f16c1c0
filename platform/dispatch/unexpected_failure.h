#pragma once

// Where a failure that no code expected ends up: a bug, or memory running out. Code catches the
// failures it expects where they can happen (a history failure, a content failure, a file-system
// error) and lets every other one through; a boundary that must not throw (a callback from Qt, a
// destructor, a queue's step, a thread's top) catches the rest last and hands it here, so it is
// never mistaken for the failure expected there.

#include <exception>
#include <string_view>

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

}  // namespace velmorine::platform
