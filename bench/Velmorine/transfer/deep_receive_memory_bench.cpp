// What a deep receive leaves in memory: two runtimes in namespaces of their own (run it as root,
// from a folder on the disk to measure) send a folder 496 levels deep holding 3,600 empty files
// in its innermost folder (4,096 entries), and the benchmark prints the process's resident size
// and heap in use before the offer, at the commit and 8 s after it. Once the receive has ended,
// the resident size should come back near where it started: the heap's free pages go back to the
// system as after released offers.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include "bench/Velmorine/transfer/transfer_lan.h"

namespace velmorine::transfer {
namespace {

constexpr int kFolders = 496;
constexpr int kEntries = 4096;

double residentMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  }
  return 0;
}

double heapInUseMiB() {
  const struct mallinfo2 heap = ::mallinfo2();
  return static_cast<double>(heap.uordblks + heap.hblkhd) / kMiB;
}

fs::path deepFolder(const fs::path& root) {
  const fs::path top = root / "deep";
  fs::path inner = top;
  for (int i = 1; i < kFolders; ++i) inner /= "d";
  fs::create_directories(inner);
  for (int i = kFolders; i < kEntries; ++i) {
    std::ofstream(inner / std::to_string(i)).flush();
  }
  return top;
}

void BM_ResidentAfterADeepReceive(benchmark::State& state) {
  Pair& lan = pair("deep-receive");
  if (!lan.why().empty()) {
    state.SkipWithError(lan.why().c_str());
    return;
  }
  const auto batch = prepared(deepFolder(lan.root()));
  for (auto _ : state) {
    const double residentBefore = residentMiB(), heapBefore = heapInUseMiB();
    lan.send(batch);
    const double residentAtCommit = residentMiB(), heapAtCommit = heapInUseMiB();
    // Eight seconds of the runtimes' ticks.
    const auto committed = Clock::now();
    lan.a().until([&] { return secondsSince(committed) >= 8; }, std::chrono::seconds(8));
    state.counters["rss_MiB_before"] = residentBefore;
    state.counters["rss_MiB_at_commit"] = residentAtCommit;
    state.counters["rss_MiB_8s_after"] = residentMiB();
    state.counters["heap_MiB_before"] = heapBefore;
    state.counters["heap_MiB_at_commit"] = heapAtCommit;
    state.counters["heap_MiB_8s_after"] = heapInUseMiB();
    clearUntimed(lan.root() / "received");
  }
}
BENCHMARK(BM_ResidentAfterADeepReceive)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace velmorine::transfer

BENCHMARK_MAIN();
