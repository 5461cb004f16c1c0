// Starting on a history that strangers filled: 10 devices the user never answered sent texts of
// 4 KiB, a history of 300 MiB (VELMORINE_BENCH_STRANGER_MIB sets another size), after a
// conversation of 200 texts with a contact. From `start` to the first snapshot, cold (the file's
// pages dropped from the page cache first) and warm, beside the same start where the strangers sent
// 1 MiB; and the query of the peers the user addressed, beside the walk the start made before it
// was kept (each peer's records newest first up to one the user sent: for a stranger, all of them).
// Target: the large history's start within 1.2 times the small one's.

#include <fcntl.h>

#include <cstdlib>

#include "bench/Velmorine/runtime/runtime_bench_support.h"

namespace velmorine::runtime::bench {
namespace {

constexpr int64_t kStrangers = 10;
constexpr size_t kTextBytes = 4096;
constexpr int64_t kContactTexts = 200;
constexpr int64_t kSmallMiB = 1;

int64_t largeMiB() {
  const char* text = std::getenv("VELMORINE_BENCH_STRANGER_MIB");
  const int64_t mib = text != nullptr ? std::atoll(text) : 300;
  return mib > kSmallMiB ? mib : 300;
}

const std::string& contact() { return seededContact(); }

// The folder of a history whose strangers sent `mib` MiB, made once per run. Each received text
// is kept twice, in its record and as its receipt.
SeededFolder& seededFolder(int64_t mib) {
  const int64_t strangerTexts = (mib << 20) / static_cast<int64_t>(2 * kTextBytes);
  return seededFolderOnce(mib, kContactTexts + strangerTexts, [](int64_t number) {
    if (number < kContactTexts) return SeedMessage{contact(), number % 2 == 0};
    return SeedMessage{numberedID(0x57a40000, static_cast<uint64_t>(number % kStrangers)), false,
                       kTextBytes};
  });
}

std::filesystem::path historyFile(SeededFolder& seeded) {
  return seeded.folder.path() / kHistoryFileName;
}

// Drops the history file's pages from the page cache, as after a reboot; other files stay.
void dropFromCache(const std::filesystem::path& file) {
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0 || ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED) != 0) {
    throw std::runtime_error("cannot drop the history from the page cache");
  }
  ::close(descriptor);
}

double startOnce(SeededFolder& seeded, bool cold) {
  if (cold) dropFromCache(historyFile(seeded));
  BenchWorld world;
  BenchRuntime runtime(world, seeded.folder.path(), seeded.keychain);
  return runtime.start();
}

void startBenchmark(benchmark::State& state, bool cold) {
  SeededFolder& large = seededFolder(largeMiB());
  SeededFolder& small = seededFolder(kSmallMiB);
  double largeSeconds = 0;
  double smallSeconds = 0;
  for (auto _ : state) {
    const double seconds = startOnce(large, cold);
    state.SetIterationTime(seconds);
    largeSeconds += seconds;
    smallSeconds += startOnce(small, cold);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["large_ms"] = largeSeconds / n * 1e3;
  state.counters["small_ms"] = smallSeconds / n * 1e3;
  state.counters["large_to_small"] = largeSeconds / smallSeconds;
  state.counters["historyMiB"] =
      static_cast<double>(std::filesystem::file_size(historyFile(large))) / (1 << 20);
  state.counters["seed_s"] = large.seedSeconds;
}

void BM_StartCold(benchmark::State& state) { startBenchmark(state, true); }
BENCHMARK(BM_StartCold)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StartWarm(benchmark::State& state) { startBenchmark(state, false); }
BENCHMARK(BM_StartWarm)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// The walk the start made before, for the record: one query per peer.
constexpr const char* kWalkBefore =
    "SELECT 1 FROM records WHERE peer=? AND (CASE WHEN json_valid(CAST(payload AS TEXT)) "
    "THEN json_extract(CAST(payload AS TEXT),'$.outgoing') IS 1 OR (kind<>'message' AND "
    "(json_type(CAST(payload AS TEXT),'$.location') IS 'text' OR "
    "json_extract(CAST(payload AS TEXT),'$.state') IN "
    "('accepting','transferring','awaitingCommit','committed'))) ELSE 0 END) "
    "ORDER BY seq DESC LIMIT 1";

// Cold: the kept set against the walk, each on a new connection with the file out of the cache.
void BM_PeersTheUserAddressedCold(benchmark::State& state) {
  SeededFolder& large = seededFolder(largeMiB());
  double keptSeconds = 0;
  double walkSeconds = 0;
  for (auto _ : state) {
    dropFromCache(historyFile(large));
    {
      store::ConversationHistory history(historyFile(large));
      const auto started = Clock::now();
      const auto addressed = history.peersTheUserAddressed();
      const double seconds = secondsSince(started);
      if (addressed != std::vector<std::string>{contact()}) {
        throw std::runtime_error("the addressed peers are wrong");
      }
      state.SetIterationTime(seconds);
      keptSeconds += seconds;
    }
    dropFromCache(historyFile(large));
    store::ConversationHistory history(historyFile(large));
    const auto started = Clock::now();
    for (const auto& peer : history.peers()) {
      benchmark::DoNotOptimize(history.queryInteger(kWalkBefore, {peer}));
    }
    walkSeconds += secondsSince(started);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["kept_ms"] = keptSeconds / n * 1e3;
  state.counters["walk_before_ms"] = walkSeconds / n * 1e3;
}
BENCHMARK(BM_PeersTheUserAddressedCold)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmorine::runtime::bench

BENCHMARK_MAIN();
