// What offers nobody accepts cost a receiver: a peer writing its frames by hand offers a folder of
// 4,096 entries with paths of about 1,000 bytes over loopback, waits until the receiver shows it
// pending, and cancels it, again and again. Printed after 1, 10 and 100 rounds: the resident
// memory of the process (the receiver's runtime; the sender's frames are gone once sent) and the
// size of the receiver's history file, with the ratios of the 100th round to the 10th (target:
// at most 1.2); and what the process wrote to disk per round (/proc/self/io write_bytes: the
// receiver's, as the sender writes nothing) against the frame bytes the peer sent (target: a
// small multiple, well below 1).

#include <unistd.h>

#include <fstream>
#include <limits>

#include "bench/Velmorine/runtime/runtime_bench_support.h"
#include "tests/Velmorine/runtime/hostile_host.h"

namespace velmorine::runtime::bench {
namespace {

constexpr size_t kEntries = 4096;

double residentMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      double kilobytes = 0;
      status >> kilobytes;
      return kilobytes / 1024;
    }
    status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return 0;
}

// The bytes this process has caused to be written to the storage layer so far.
double writtenMegabytes() {
  std::ifstream io("/proc/self/io");
  std::string key;
  while (io >> key) {
    if (key == "write_bytes:") {
      double bytes = 0;
      io >> bytes;
      return bytes / (1 << 20);
    }
    io.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return 0;
}

double frameMegabytes(const std::vector<VEFrame>& frames) {
  double bytes = 0;
  for (const auto& frame : frames) {
    bytes += static_cast<double>(frame.frame().header_utf8.size() + frame.frame().payload.size());
  }
  return bytes / (1 << 20);
}

double fileMegabytes(const std::filesystem::path& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  return error ? 0 : static_cast<double>(size) / (1 << 20);
}

bool shows(BenchRuntime& receiver, const std::string& id, transfer::TransferState state) {
  return receiver.waitFor([&](const RuntimeSnapshot& snapshot) {
    for (const auto& transfer : snapshot.transfers) {
      if (transfer.id == id) return transfer.state == state;
    }
    return false;
  });
}

void BM_CancelledOffersOf4096Entries(benchmark::State& state) {
  for (auto _ : state) {
    BenchWorld world;
    TemporaryFolder folder;
    BenchRuntime receiver(world, folder.path(), std::make_shared<MemoryIdentityKeychain>());
    receiver.startNetworking();
    testing::HostileHost sender;
    receiver.discovery()->hear(*sender.announcement());
    receiver.announce();
    const auto sent = receiver.discovery()->sent();
    const auto announcement = VEProtocol::parseDiscovery(sent.back(), sender.id());
    if (!announcement || !sender.connect("127.0.0.1", *announcement)) {
      state.SkipWithError("the sender never reached the receiver");
      return;
    }
    const auto history = folder.path() / kHistoryFileName;
    std::map<int, std::pair<double, double>> measured;
    double sentMegabytes = 0;
    inside(receiver).queue().sync([] {});
    const double writtenBefore = writtenMegabytes();
    for (int round = 1; round <= 100; ++round) {
      const std::string id = core::Uuid::random().to_string();
      const auto manifest = sender.manifestFrames(id, kEntries);
      sentMegabytes += frameMegabytes(manifest);
      if (!sender.send(sender.offerFrame(id, kEntries)) || !sender.send(manifest) ||
          !shows(receiver, id, transfer::TransferState::pending) ||
          !sender.send(sender.frame("CANCEL", id, {{"reason", "cancelled"}})) ||
          !shows(receiver, id, transfer::TransferState::cancelled)) {
        state.SkipWithError("a round did not end as cancelled");
        return;
      }
      if (round == 1 || round == 10 || round == 100) {
        inside(receiver).queue().sync([] {});
        measured[round] = {residentMegabytes(), fileMegabytes(history)};
      }
    }
    for (const int round : {1, 10, 100}) {
      state.counters["rss_MB_" + std::to_string(round)] = measured[round].first;
      state.counters["history_MB_" + std::to_string(round)] = measured[round].second;
    }
    // The runtime's last saves of the round land on its queue after the snapshot showed it.
    inside(receiver).queue().sync([] {});
    const double written = writtenMegabytes() - writtenBefore;
    state.counters["written_MB_per_round"] = written / 100;
    state.counters["sent_MB_per_round"] = sentMegabytes / 100;
    state.counters["written_over_sent"] = written / sentMegabytes;
    state.counters["rss_100_over_10"] = measured[100].first / measured[10].first;
    state.counters["history_100_over_10"] = measured[100].second / measured[10].second;
  }
}

}  // namespace

BENCHMARK(BM_CancelledOffersOf4096Entries)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace velmorine::runtime::bench

BENCHMARK_MAIN();
