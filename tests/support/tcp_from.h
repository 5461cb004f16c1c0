#pragma once

// A TCP client socket of a test, from a source address of its choosing.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace velmorine::testing {

// A socket bound to `source` and connecting to `host`:`port`: connected when it returns, or
// under way when `flags` holds SOCK_NONBLOCK; -1 when it cannot be made or the connection fails.
inline int connectFrom(const std::string& source, const std::string& host, uint16_t port,
                       int flags = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  ::inet_pton(AF_INET, host.c_str(), &remote.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 &&
       !((flags & SOCK_NONBLOCK) && errno == EINPROGRESS))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace velmorine::testing
