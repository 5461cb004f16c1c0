#pragma once

// Idle TCP connections to one listener from many addresses of one namespace, from a thread of
// their own until the flood is destroyed: a round opens one connection from each address that
// holds fewer than `perAddress` open or opening, and closes those the listener closed; rounds
// come at most once every `pace`. A listener that shares out its places keeps closing some, and
// each one closed is opened again: the flood holds more than the listener keeps, as fast as the
// listener takes them and no faster than `pace` allows, whatever the machine. Needs the
// namespace's addresses to be its own (see `addAddresses`).

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/Velmorine/runtime/namespace_device.h"
#include "tests/harness/lan_namespaces.h"
#include "tests/support/tcp_from.h"

namespace velmorine::runtime::testing {

class ConnectionFlood {
 public:
  ConnectionFlood(std::string ns, std::vector<std::string> sources, std::string host, uint16_t port,
                  size_t perAddress, std::chrono::milliseconds pace)
      : thread_([this, ns = std::move(ns), sources = std::move(sources), host = std::move(host),
                 port, perAddress, pace] {
          velmorine::testing::InNamespace inside(ns);
          if (!inside.entered()) return;
          run(sources, host, port, perAddress, pace);
        }) {}
  ~ConnectionFlood() {
    running_ = false;
    thread_.join();
  }
  ConnectionFlood(const ConnectionFlood&) = delete;
  ConnectionFlood& operator=(const ConnectionFlood&) = delete;

  // Gives the host namespace `ns` the addresses 10.215.0.`first` onwards, `count` of them, on
  // its LAN interface; their texts.
  static std::vector<std::string> addAddresses(const std::string& ns, int first, int count) {
    std::vector<std::string> added;
    for (int n = first; n < first + count; ++n) {
      const std::string address = velmorine::testing::Lan::address(n);
      if (!velmorine::testing::sh("ip -n " + ns + " addr add " + address + "/24 dev lan0")) break;
      added.push_back(address);
    }
    return added;
  }

  size_t opened() const { return opened_; }
  // Waits until the listener closed `count` more of its connections.
  bool closesMore(size_t count) {
    const size_t until = closed_ + count;
    return NamespaceDevice::waitFor([&] { return closed_ >= until; });
  }

 private:
  struct Connection {
    int fd;
    size_t source;
  };

  void run(const std::vector<std::string>& sources, const std::string& host, uint16_t port,
           size_t perAddress, std::chrono::milliseconds pace) {
    std::vector<Connection> open;
    std::vector<size_t> held(sources.size(), 0);
    while (running_) {
      const auto started = std::chrono::steady_clock::now();
      for (size_t source = 0; source < sources.size(); ++source) {
        if (held[source] >= perAddress) continue;
        const int fd = velmorine::testing::connectFrom(sources[source], host, port, SOCK_NONBLOCK);
        if (fd < 0) continue;
        open.push_back({fd, source});
        ++held[source];
        ++opened_;
      }
      std::vector<pollfd> polled;
      for (const auto& connection : open) polled.push_back({connection.fd, POLLIN, 0});
      ::poll(polled.data(), polled.size(), 0);
      for (size_t index = polled.size(); index-- > 0;) {
        if (polled[index].revents == 0) continue;
        char byte;
        if (::recv(open[index].fd, &byte, 1, MSG_DONTWAIT) > 0) continue;  // never sent
        ::close(open[index].fd);
        --held[open[index].source];
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(index));
        ++closed_;
      }
      std::this_thread::sleep_until(started + pace);  // the pace, not an order
    }
    for (const auto& connection : open) ::close(connection.fd);
  }

  std::atomic<bool> running_ = true;
  std::atomic<size_t> opened_ = 0, closed_ = 0;
  std::thread thread_;
};

}  // namespace velmorine::runtime::testing
