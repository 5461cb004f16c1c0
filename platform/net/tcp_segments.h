#pragma once

// How many TCP segments a connected socket has had from its peer's end, acknowledgements and
// window updates included, as the kernel counts them, and how long ago the last of them came. A
// count that moves says the device at the other end is there even while its program sends
// nothing: its kernel is taking our bytes. The age dates that sign when it came, not when the
// count was next read.

#include <chrono>
#include <cstdint>
#include <optional>

namespace velmorine::platform {

struct TcpSegments {
  uint32_t count = 0;
  // Since the last segment from the peer's end, on the system's uptime (the kernel's own
  // measure, in its ticks).
  std::chrono::milliseconds sinceLast{0};
};

// nullopt when the socket is not a connected TCP socket or the kernel does not count.
std::optional<TcpSegments> tcp_segments_received(int socket);

}  // namespace velmorine::platform
