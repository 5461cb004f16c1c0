#pragma once

// What the benchmarks' made-up devices do: a device of the hostile host heard by the receiver
// and in session with it, and a text it sends.

#include <algorithm>
#include <stdexcept>
#include <string>

#include "bench/Velmorine/runtime/runtime_bench_support.h"
#include "tests/Velmorine/runtime/hostile_host.h"

namespace velmorine::runtime::bench {

// The hostile host's current device, heard by the receiver, in session with it.
inline bool connectTo(BenchRuntime& receiver, testing::HostileHost& sender) {
  receiver.discovery()->hear(*sender.announcement());
  receiver.announce();
  const auto sent = receiver.discovery()->sent();
  const auto announcement = VEProtocol::parseDiscovery(sent.back(), sender.id());
  return announcement && sender.connect("127.0.0.1", *announcement);
}

inline size_t acknowledgements(const testing::HostileHost& sender) {
  const auto kinds = sender.received();
  return static_cast<size_t>(std::ranges::count(kinds, std::string("CHAT_ACK")));
}

// Sends one new text; true when it was acknowledged, false when the session closed without.
inline bool sendText(testing::HostileHost& sender, const std::string& text) {
  const size_t before = acknowledgements(sender);
  const auto id = core::Uuid::random().to_string();
  const auto chat =
      VEProtocol::chatWithSender(sender.id(), id, core::Uuid::random().to_string(), text);
  if (!chat) throw std::runtime_error("a text the wire refuses");
  if (!sender.send(*chat)) return false;
  testing::HostileHost::waitFor(
      [&] { return acknowledgements(sender) > before || sender.closed(); });
  return acknowledgements(sender) > before;
}

}  // namespace velmorine::runtime::bench
