#pragma once

// A device of the hostile host heard by the receiver and in session with it, as the benchmarks'
// made-up devices are.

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

}  // namespace velmorine::runtime::bench
