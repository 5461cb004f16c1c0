#pragma once

// A stranger in the middle: it listens in a namespace and passes every connection it takes on
// to another address byte for byte, reading nothing of it. Both ends see the stranger's
// address, not each other's. The port it passes them on to is asked at each, as the other end
// may have restarted on another.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/harness/lan_namespaces.h"
#include "tests/Velmorine/runtime/namespace_device.h"
#include "tests/support/tcp_from.h"

namespace velmorine::runtime::testing {

class TcpRelay {
 public:
  TcpRelay(std::string ns, uint16_t port, std::string toHost, std::function<uint16_t()> toPort)
      : thread_([this, ns = std::move(ns), port, toHost = std::move(toHost),
                 toPort = std::move(toPort)] {
          velmorine::testing::inNamespace(ns, [&] { run(port, toHost, toPort); });
          listening_ = false;
          ended_ = true;
        }) {}
  ~TcpRelay() {
    running_ = false;
    thread_.join();
  }
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  // Waits until it listens.
  bool listening() {
    return NamespaceDevice::waitFor([&] { return listening_ || ended_; }) && listening_;
  }
  // The connections it took and passed on.
  size_t relayed() const { return relayed_; }

 private:
  static bool writeAll(int fd, const char* data, ssize_t size) {
    while (size > 0) {
      const ssize_t written = ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
      if (written <= 0) return false;
      data += written;
      size -= written;
    }
    return true;
  }

  void run(uint16_t port, const std::string& toHost, const std::function<uint16_t()>& toPort) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return;
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(listener, 16) != 0) {
      ::close(listener);
      return;
    }
    listening_ = true;
    std::vector<std::pair<int, int>> pairs;  // (taken, passed on)
    while (running_) {
      std::vector<pollfd> polled{{listener, POLLIN, 0}};
      for (const auto& [taken, passed] : pairs) {
        polled.push_back({taken, POLLIN, 0});
        polled.push_back({passed, POLLIN, 0});
      }
      if (::poll(polled.data(), polled.size(), 100) <= 0) continue;  // a tick to see `running_`
      // A pair taken below was not polled this turn: it is read from the next one.
      const size_t polledPairs = pairs.size();
      if (polled[0].revents & POLLIN) {
        const int taken = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (taken >= 0) {
          const int passed = velmorine::testing::connectFrom("0.0.0.0", toHost, toPort());
          if (passed < 0) {
            ::close(taken);
          } else {
            pairs.emplace_back(taken, passed);
            ++relayed_;
          }
        }
      }
      std::vector<std::pair<int, int>> open;
      for (size_t index = 0; index < pairs.size(); ++index) {
        const auto [taken, passed] = pairs[index];
        bool alive = true;
        if (index >= polledPairs) {
          open.emplace_back(taken, passed);
          continue;
        }
        for (const auto& [from, to, ready] :
             {std::tuple(taken, passed, polled[1 + 2 * index].revents),
              std::tuple(passed, taken, polled[2 + 2 * index].revents)}) {
          if (!alive || !(ready & (POLLIN | POLLHUP | POLLERR))) continue;
          char buffer[65536];
          const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
          alive = got > 0 && writeAll(to, buffer, got);
        }
        if (alive) {
          open.emplace_back(taken, passed);
        } else {
          ::close(taken);
          ::close(passed);
        }
      }
      pairs = std::move(open);
    }
    for (const auto& [taken, passed] : pairs) {
      ::close(taken);
      ::close(passed);
    }
    ::close(listener);
  }

  std::atomic<bool> running_ = true, listening_ = false, ended_ = false;
  std::atomic<size_t> relayed_ = 0;
  std::thread thread_;
};

}  // namespace velmorine::runtime::testing
