#pragma once

// The steps of a connection's and a session's read handling run on their queue, which nothing
// may throw out of: what ends the connection or the session is caught here and handed back.

#include <exception>
#include <functional>
#include <string_view>

namespace velmorine::network {

// Runs `step` and returns what it threw, or nothing. The failures of the channel, of a peer's
// frames and HELLO, of the trust service and the store behind it are expected; anything else
// is a bug, reported as caught in `where`, and returned all the same so that it ends the
// connection or the session as a failure does.
std::exception_ptr failureOfStep(std::string_view where, const std::function<void()>& step);

}  // namespace velmorine::network
