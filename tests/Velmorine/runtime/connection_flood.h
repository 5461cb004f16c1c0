#pragma once

// Idle TCP connections to one listener from many addresses of one namespace, each flood from a
// thread of its own until it is destroyed. ConnectionFlood holds a few from each address; a
// PacedFlood opens them at a steady rate, from each address in turn.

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

// A round opens one connection from each address that holds fewer than `perAddress` open or
// opening, and closes those the listener closed; rounds come at most once every `pace`. A
// listener that shares out its places keeps closing some, and each one closed is opened again:
// the flood holds more than the listener keeps, as fast as the listener takes them and no faster
// than `pace` allows, whatever the machine. Needs the namespace's addresses to be its own (see
// `addAddresses`).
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

// Idle TCP connections to one listener from many addresses of one namespace, from a thread of
// their own until the flood is destroyed: `perSecond` of them, from each address in turn, each
// held until the listener closes it or `hold` passed. With many addresses each connects seldom
// and looks quiet. Needs the namespace's addresses to be its own (see `addAddressRange`).
class PacedFlood {
 public:
  PacedFlood(std::string ns, std::vector<std::string> sources, std::string host, uint16_t port,
             double perSecond, std::chrono::milliseconds hold)
      : thread_([this, ns = std::move(ns), sources = std::move(sources), host = std::move(host),
                 port, perSecond, hold] {
          velmorine::testing::InNamespace inside(ns);
          if (!inside.entered()) return;
          run(sources, host, port, perSecond, hold);
        }) {}
  ~PacedFlood() {
    running_ = false;
    thread_.join();
  }
  PacedFlood(const PacedFlood&) = delete;
  PacedFlood& operator=(const PacedFlood&) = delete;

  // Gives the host namespace `ns` the addresses `prefix``first` onwards (`prefix` three numbers
  // and a dot, of a /24 of its own), `count` of them, on its LAN interface, and the namespace
  // `listener` a route to them on its own; their texts, or none when they could not be added.
  static std::vector<std::string> addAddressRange(const std::string& ns,
                                                  const std::string& listener,
                                                  const std::string& prefix, int first, int count) {
    std::string batch;
    std::vector<std::string> added;
    for (int n = first; n < first + count; ++n) {
      added.push_back(prefix + std::to_string(n));
      batch += "addr add " + added.back() + "/32 dev lan0\n";
    }
    if (!velmorine::testing::sh("printf '" + batch + "' | ip -n " + ns + " -batch -") ||
        !velmorine::testing::sh("ip -n " + listener + " route add " + prefix + "0/24 dev lan0")) {
      return {};
    }
    return added;
  }

  size_t opened() const { return opened_; }
  // Waits until `count` more were opened.
  bool opens(size_t count) {
    const size_t until = opened_ + count;
    return NamespaceDevice::waitFor([&] { return opened_ >= until; });
  }

 private:
  struct Connection {
    int fd;
    std::chrono::steady_clock::time_point opened;
  };

  void run(const std::vector<std::string>& sources, const std::string& host, uint16_t port,
           double perSecond, std::chrono::milliseconds hold) {
    std::vector<Connection> open;
    const auto started = std::chrono::steady_clock::now();
    size_t next = 0;
    while (running_ && !sources.empty()) {
      const auto now = std::chrono::steady_clock::now();
      const auto due =
          static_cast<size_t>(std::chrono::duration<double>(now - started).count() * perSecond);
      for (; next < due; ++next) {
        const int fd = velmorine::testing::connectFrom(sources[next % sources.size()], host, port,
                                                       SOCK_NONBLOCK);
        if (fd < 0) continue;
        open.push_back({fd, now});
        ++opened_;
      }
      std::vector<pollfd> polled;
      for (const auto& connection : open) polled.push_back({connection.fd, POLLIN, 0});
      ::poll(polled.data(), polled.size(), 0);
      for (size_t index = polled.size(); index-- > 0;) {
        char byte;
        const bool closed =
            polled[index].revents != 0 && ::recv(open[index].fd, &byte, 1, MSG_DONTWAIT) <= 0;
        if (!closed && now - open[index].opened < hold) continue;
        ::close(open[index].fd);
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(index));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the pace, not an order
    }
    for (const auto& connection : open) ::close(connection.fd);
  }

  std::atomic<bool> running_ = true;
  std::atomic<size_t> opened_ = 0;
  std::thread thread_;
};

}  // namespace velmorine::runtime::testing
