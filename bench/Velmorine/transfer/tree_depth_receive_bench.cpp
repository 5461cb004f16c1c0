// The processor time of a staged receive of a 4,096-entry tree (set-up, each file's seal, the
// verification and the commit) by the shape of the tree, on the disk of the folder the benchmark
// runs in (run it from the build folder, not from a tmpfs):
// - flat: one folder holding 4,095 empty files;
// - deep: 496 folders nested one in the next, 3,600 empty files in the innermost.
// The receive should cost about the same for both: the summary prints deep over flat.

#include <benchmark/benchmark.h>
#include <time.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "Velmorine/transfer/atomic_receive.h"
#include "Velmorine/transfer/content_digest.h"
#include "bench/support/ratio_reporter.h"

namespace velmorine::transfer {
namespace {

constexpr int kEntries = 4096;
constexpr int kDeepFolders = 496;
constexpr const char* kModified = "2024-05-01T10:20:30.000Z";

double processSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::string emptyDigest() {
  ContentDigest digest;
  return digest.hexOfCopy();
}

// Nested folders "d/d/..." (each name one letter keeps the deepest path under the path limit),
// then empty files filling the innermost up to the entry count.
std::vector<ContentEntry> treeOf(int folders) {
  std::vector<ContentEntry> entries;
  std::string path;
  for (int i = 0; i < folders; ++i) {
    path += i == 0 ? "d" : "/d";
    entries.push_back({i, path, true, 0, kModified, std::nullopt});
  }
  const std::string digest = emptyDigest();
  for (int i = folders; i < kEntries; ++i) {
    entries.push_back({i, path + "/" + std::to_string(i), false, 0, kModified, digest});
  }
  return entries;
}

// One whole receive; the clean-up after it is not measured.
double receiveSeconds(const std::filesystem::path& destination,
                      const std::vector<ContentEntry>& entries) {
  const double start = processSeconds();
  AtomicReceive receive(ContentUrl::file(destination, true), core::Uuid::random(), entries, 1, 0);
  for (const ContentEntry& entry : entries) {
    if (entry.directory) continue;
    receive.beginFile(entry.index);
    receive.finishFile(entry.index);
  }
  const ContentUrl final = receive.commit();
  const double seconds = processSeconds() - start;
  receive.cancel();
  std::filesystem::remove_all(final.path());
  return seconds;
}

void treeBenchmark(benchmark::State& state, int folders) {
  const auto destination = std::filesystem::current_path() / "velmorine-tree-depth-bench";
  std::filesystem::remove_all(destination);
  std::filesystem::create_directories(destination);
  const std::vector<ContentEntry> entries = treeOf(folders);
  for (auto _ : state) state.SetIterationTime(receiveSeconds(destination, entries));
  std::filesystem::remove_all(destination);
  state.counters["entries_per_cpu_s"] = benchmark::Counter(
      static_cast<double>(kEntries) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

void BM_FlatTreeReceive(benchmark::State& state) { treeBenchmark(state, 1); }
BENCHMARK(BM_FlatTreeReceive)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DeepTreeReceive(benchmark::State& state) { treeBenchmark(state, kDeepFolders); }
BENCHMARK(BM_DeepTreeReceive)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

bench::RatioReporter ratios() {
  return bench::RatioReporter([](const bench::RatioReporter& runs, std::ostream& out) {
    const double flat = runs.time("BM_FlatTreeReceive", benchmark::kMillisecond);
    const double deep = runs.time("BM_DeepTreeReceive", benchmark::kMillisecond);
    if (flat <= 0 || deep <= 0) return;
    out << bench::printed(
        "processor time of a 4,096-entry receive, deep / flat = %.2f (%.1f ms / %.1f ms; "
        "target about 1)\n",
        deep / flat, deep, flat);
  });
}

}  // namespace
}  // namespace velmorine::transfer

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  auto reporter = velmorine::transfer::ratios();
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
