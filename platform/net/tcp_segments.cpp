#include "platform/net/tcp_segments.h"

// The kernel's own tcp_info: glibc's copy stops before the segment counts. Kept apart from
// <netinet/tcp.h>, which defines the same structure.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>

namespace velmorine::platform {

std::optional<TcpSegments> tcp_segments_received(int socket) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
  // An older kernel fills less of the structure.
  if (size < offsetof(tcp_info, tcpi_segs_in) + sizeof info.tcpi_segs_in) return std::nullopt;
  // Data stamps the one age and acknowledgements the other, and a segment of data that
  // acknowledges nothing new may stamp only the first: the younger is the last segment, as the
  // kernel's own keepalive reckons.
  const uint32_t since = std::min(info.tcpi_last_data_recv, info.tcpi_last_ack_recv);
  return TcpSegments{info.tcpi_segs_in, std::chrono::milliseconds(since)};
}

}  // namespace velmorine::platform
