#include "platform/net/tcp_segments.h"

// The kernel's own tcp_info: glibc's copy stops before the segment counts. Kept apart from
// <netinet/tcp.h>, which defines the same structure.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace velmorine::platform {

std::optional<uint32_t> tcp_segments_received(int socket) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
  // An older kernel fills less of the structure.
  if (size < offsetof(tcp_info, tcpi_segs_in) + sizeof info.tcpi_segs_in) return std::nullopt;
  return info.tcpi_segs_in;
}

}  // namespace velmorine::platform
