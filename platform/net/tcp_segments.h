#pragma once

// How many TCP segments a connected socket has had from its peer's end, acknowledgements and
// window updates included, as the kernel counts them. A count that moves says the device at the
// other end is there even while its program sends nothing: its kernel is taking our bytes.

#include <cstdint>
#include <optional>

namespace velmorine::platform {

// nullopt when the socket is not a connected TCP socket or the kernel does not count.
std::optional<uint32_t> tcp_segments_received(int socket);

}  // namespace velmorine::platform
