// What a flood of texts from devices that are not the user's contacts costs on disk, and that it
// stops at the bound (stranger_keep.h): one device sends texts of 200 bytes until the runtime
// refuses one (its own bound), then twice as many devices as the conversations kept send one
// text of 12 KiB (the longest there is) each, then devices made one after another send such
// texts until their own bound refuses one, past the bytes of all strangers together.
// Printed: the texts kept and refused, the conversations and bytes the history keeps of
// strangers against the bound, the history file's size after each stage (target: no growth
// once the bound is reached) and the kept texts' rate.

#include <filesystem>

#include "Velmorine/runtime/handshake_allowance.h"
#include "bench/Velmorine/runtime/hostile_texts.h"

namespace velmorine::runtime::bench {
namespace {

double fileMegabytes(const std::filesystem::path& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  return error ? 0 : static_cast<double>(size) / (1 << 20);
}

void BM_StrangersFloodWithTexts(benchmark::State& state) {
  const StrangerKeepBound bound;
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
    while (sender.write(std::string(200, 's'))) ++smallKept;

    // The longest text there is: 4,095 UTF-16 units of three UTF-8 bytes each.
    std::string large;
    for (int unit = 0; unit < 4095; ++unit) large += "\u20ac";
    double largeKept = 0;
    double refused = 0;
    double devices = 1;
    const auto started = Clock::now();
    // A new device, and as many texts as `texts` says or its own bound allows.
    const auto writes = [&](int texts) {
      // At one address's steady rate of handshakes, so that each is answered at once.
      world.clock->advance(1.0 / HandshakeAllowance::kPerAddress.perSecond);
      sender.becomeAnother();
      ++devices;
      if (!connectTo(receiver, sender)) return false;
      for (int text = 0; text < texts; ++text) {
        if (!sender.write(large)) {
          ++refused;
          break;
        }
        ++largeKept;
      }
      return true;
    };
    for (size_t device = 0; device < 2 * bound.conversations; ++device) {
      if (!writes(1)) {
        state.SkipWithError("a new device never reached the receiver");
        return;
      }
    }
    inside(receiver).queue().sync([] {});
    const double afterMany = fileMegabytes(historyFile);
    const int64_t devicesToFill = 2 * bound.together / bound.perDevice;
    for (int64_t device = 0; device < devicesToFill; ++device) {
      if (!writes(1000)) {
        state.SkipWithError("a new device never reached the receiver");
        return;
      }
    }
    const double largeSeconds = secondsSince(started);
    inside(receiver).queue().sync([] {});
    store::ConversationHistory::Kept kept;
    size_t conversations = 0;
    inside(receiver).queue().sync([&] {
      kept = inside(receiver).history->kept(std::nullopt);
      conversations = inside(receiver).history->peers().size();
    });

    state.counters["small_texts_kept"] = smallKept;
    state.counters["large_texts_kept"] = largeKept;
    state.counters["refused"] = refused;
    state.counters["devices"] = devices;
    state.counters["large_texts_per_s"] = largeKept / largeSeconds;
    state.counters["conversations_kept"] = static_cast<double>(conversations);
    state.counters["conversations_bound"] = static_cast<double>(bound.conversations);
    state.counters["kept_MiB"] = static_cast<double>(kept.bytes) / (1 << 20);
    state.counters["bound_MiB"] = static_cast<double>(bound.together) / (1 << 20);
    state.counters["history_MiB_after_many"] = afterMany;
    state.counters["history_MiB_after_large"] = fileMegabytes(historyFile);
  }
}
BENCHMARK(BM_StrangersFloodWithTexts)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace velmorine::runtime::bench

BENCHMARK_MAIN();
