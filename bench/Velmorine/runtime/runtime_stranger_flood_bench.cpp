// What a flood of texts from devices that are not the user's contacts costs on disk, and that it
// stops at the bound (stranger_keep.h): one device sends texts of 200 bytes until the runtime
// refuses one, then devices made one after another send texts of 12 KiB (the longest there are)
// until all strangers together are refused, then 100 more texts are tried, each on a new session
// after its refusal.
// Printed: the texts kept and refused, what the history keeps of strangers against the bound,
// the history file's size when the bound was reached and at the end (target: no growth after
// the bound), and the kept texts' rate.

#include <filesystem>

#include "bench/Velmorine/runtime/hostile_texts.h"

namespace velmorine::runtime::bench {
namespace {

double fileMegabytes(const std::filesystem::path& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  return error ? 0 : static_cast<double>(size) / (1 << 20);
}

void BM_StrangersFloodWithTexts(benchmark::State& state) {
  for (auto _ : state) {
    BenchWorld world;
    TemporaryFolder folder;
    BenchRuntime receiver(world, folder.path(), std::make_shared<MemoryIdentityKeychain>());
    receiver.startNetworking();
    const auto historyFile = folder.path() / kHistoryFileName;
    testing::HostileHost sender;
    if (!connectTo(receiver, sender)) {
      state.SkipWithError("the stranger never reached the receiver");
      return;
    }
    double smallKept = 0;
    while (sendText(sender, std::string(200, 's'))) ++smallKept;

    double largeKept = 0;
    double devices = 1;
    const auto started = Clock::now();
    // The longest text there is: 4,095 UTF-16 units of three UTF-8 bytes each.
    std::string large;
    for (int unit = 0; unit < 4095; ++unit) large += "\u20ac";
    // New devices until one is refused its very first text: all strangers together are full.
    for (bool firstRefused = false; !firstRefused; ++devices) {
      sender.becomeAnother();
      if (!connectTo(receiver, sender)) {
        state.SkipWithError("a new device never reached the receiver");
        return;
      }
      for (bool first = true;; first = false) {
        if (!sendText(sender, large)) {
          firstRefused = first;
          break;
        }
        ++largeKept;
      }
    }
    const double largeSeconds = secondsSince(started);
    inside(receiver).queue().sync([] {});
    const double atBound = fileMegabytes(historyFile);

    double refused = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (sender.closed() && !connectTo(receiver, sender)) break;
      if (!sendText(sender, large)) ++refused;
    }
    inside(receiver).queue().sync([] {});
    store::ConversationHistory::Kept kept;
    inside(receiver).queue().sync([&] { kept = inside(receiver).history->kept(std::nullopt); });

    state.counters["small_texts_kept"] = smallKept;
    state.counters["large_texts_kept"] = largeKept;
    state.counters["devices"] = devices;
    state.counters["large_texts_per_s"] = largeKept / largeSeconds;
    state.counters["refused_of_100_after"] = refused;
    state.counters["kept_MiB"] = static_cast<double>(kept.bytes) / (1 << 20);
    state.counters["bound_MiB"] = static_cast<double>(StrangerKeepBound{}.together) / (1 << 20);
    state.counters["history_MiB_at_bound"] = atBound;
    state.counters["history_MiB_after"] = fileMegabytes(historyFile);
  }
}
BENCHMARK(BM_StrangersFloodWithTexts)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace velmorine::runtime::bench

BENCHMARK_MAIN();
