// Discovery datagrams per second: reading an announcement, and recording it in a directory
// of 512 peers.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "Velmorine/network/peer_directory.h"
#include "native/protocol/discovery_announcement.h"
#include "native/protocol/ve_protocol.h"

namespace {

using namespace velmorine;

std::string device(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

// A sender address of its own for device n: one address holds only a few places.
std::string hostOf(int n) {
  return "10.1." + std::to_string(n / 256 % 256) + "." + std::to_string(n % 256);
}

std::vector<uint8_t> datagram(int n, uint64_t sequence) {
  return *VEProtocol::discoveryWithID(device(n), "Kitchen laptop " + std::to_string(n),
                                      std::string(64, 'a'), std::string(64, 'b'), 40000, 15,
                                      sequence);
}

const core::Uuid kLocal = *core::Uuid::parse("0a1b2c3d-4e5f-4a6b-9c7d-8e9fa0b1c2d3");

void BM_parse_discovery(benchmark::State& state) {
  const auto bytes = datagram(1, 12345);
  for (auto _ : state) {
    auto result = protocol::parse_discovery(bytes, kLocal);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
  state.counters["datagrams/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_parse_discovery);

// The path of one heard datagram through the runtime: read it, then record it among 512
// known peers (each refresh a higher sequence on a known route).
void BM_parse_and_upsert_512_peers(benchmark::State& state) {
  constexpr int kPeers = 512;
  std::vector<std::vector<uint8_t>> datagrams;
  for (int n = 1; n <= kPeers; ++n) datagrams.push_back(datagram(n, 1));
  network::PeerDirectory directory(nullptr);
  for (int n = 1; n <= kPeers; ++n) {
    directory.hear(*VEProtocol::parseDiscovery(datagrams[n - 1], kLocal.to_string()), hostOf(n),
                   "eth0", 1.0);
  }
  uint64_t sequence = 2;
  double now = 2.0;
  size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const int n = static_cast<int>(i % kPeers) + 1;
    if (n == 1) ++sequence;
    auto bytes = datagram(n, sequence);
    state.ResumeTiming();
    auto announcement = VEProtocol::parseDiscovery(bytes, kLocal.to_string());
    benchmark::DoNotOptimize(directory.hear(*announcement, hostOf(n), "eth0", now));
    now += 0.001;
    ++i;
  }
  state.counters["datagrams/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_parse_and_upsert_512_peers);

// Only the directory's part: announcements are read beforehand.
void BM_PeerDirectory_upsert_512_peers(benchmark::State& state) {
  constexpr int kPeers = 512;
  constexpr int kRounds = 64;
  std::vector<VEAnnouncement> announcements;
  std::vector<std::string> hosts;
  for (int round = 0; round < kRounds; ++round) {
    for (int n = 1; n <= kPeers; ++n) {
      announcements.push_back(
          *VEProtocol::parseDiscovery(datagram(n, round + 1), kLocal.to_string()));
      hosts.push_back(hostOf(n));
    }
  }
  network::PeerDirectory directory(nullptr);
  double now = 1.0;
  size_t i = 0;
  for (auto _ : state) {
    if (i == announcements.size()) {
      // Start over with a fresh directory so each upsert refreshes a known route again.
      state.PauseTiming();
      directory = network::PeerDirectory(nullptr);
      i = 0;
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(directory.hear(announcements[i], hosts[i], "eth0", now));
    now += 0.001;
    ++i;
  }
  state.counters["datagrams/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peers"] = static_cast<double>(directory.peers().size());
}
BENCHMARK(BM_PeerDirectory_upsert_512_peers);

// A flood of invented devices into a full directory: every announcement is a new device that
// takes the place of the weakest, least recently heard one. The first argument 0 sends the
// devices in rising identifier order, 1 in falling order (where identifier order and hearing
// order are opposite, the worst case for a search through the map). The second argument 0
// sends each from an address of its own, so that the directory's places are taken; 1 sends
// them all from one address, whose own few places are taken.
void BM_PeerDirectory_replace_in_full_512(benchmark::State& state) {
  constexpr int kPeers = 512;
  constexpr int kDevices = 2 * kPeers;  // cycling through twice as many keeps each one new
  const bool falling = state.range(0) != 0;
  const bool oneAddress = state.range(1) != 0;
  std::vector<VEAnnouncement> announcements;
  std::vector<std::string> hosts;
  for (int i = 0; i < kDevices; ++i) {
    const int n = falling ? kDevices - i : i + 1;
    announcements.push_back(*VEProtocol::parseDiscovery(datagram(n, 1), kLocal.to_string()));
    hosts.push_back(oneAddress ? "10.0.0.66" : hostOf(n));
  }
  // What the runtime asks: a trust record, history or an open session, looked up by
  // identifier. Every other of the invented devices is pinned, as a device making identities
  // would have them.
  std::set<std::string> kept;
  for (int n = 1; n <= 8; ++n) kept.insert(device(n));
  network::PeerDirectory directory([&kept](const std::string& id) {
    if (kept.contains(id)) return network::PeerStanding::kept;
    return id.back() % 2 == 0 ? network::PeerStanding::pinned : network::PeerStanding::announced;
  });
  double now = 1.0;
  size_t i = 0;
  // Fill every place, each from an address of its own.
  for (int n = 1; n <= kPeers; ++n) {
    directory.hear(*VEProtocol::parseDiscovery(datagram(100000 + n, 1), kLocal.to_string()),
                   hostOf(100000 + n), "eth0", now);
    now += 0.001;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        directory.hear(announcements[i % kDevices], hosts[i % kDevices], "eth0", now));
    ++i;
    now += 0.001;
  }
  state.counters["datagrams/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peers"] = static_cast<double>(directory.peers().size());
}
BENCHMARK(BM_PeerDirectory_replace_in_full_512)->ArgsProduct({{0, 1}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
