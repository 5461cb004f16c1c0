// What one snapshot costs with a large window: a started runtime holding 10 or 10,000 queued
// messages (queued ones stay in the window whatever its limits), after which only a transfer's
// figures changed (the publisher's `next(true)`) or a peer changed (`next(false)`, as every
// announcement that changes a row makes). The target: 10,000 messages cost about what 10 do,
// since nothing of the window changed.

#include <benchmark/benchmark.h>

#include "bench/Velmorine/runtime/runtime_bench_support.h"
#include "bench/support/ratio_reporter.h"

namespace velmorine::runtime::bench {
namespace {

constexpr size_t kContacts = 20;

std::string contactAt(size_t index) { return numberedID(0x5a000000, index + 1); }

// A started runtime whose window holds `count` queued messages, every one as the history holds
// it (as a loaded page leaves them): no snapshot here waits on a write.
struct WindowRuntime {
  explicit WindowRuntime(BenchWorld& world, size_t count)
      : runtime(world, folder.folder.path(), folder.keychain) {
    runtime.start();
    inside(runtime).queue().sync([&] {
      for (size_t index = 0; index < count; ++index) {
        RuntimeMessage message;
        message.id = numberedID(0x5b000000, index + 1);
        message.frameID = numberedID(0x5c000000, index + 1);
        message.contact =
            network::DeviceContact::ownOf(network::DeviceID(contactAt(index % kContacts)));
        message.text = "Message " + std::to_string(index);
        message.outgoing = true;
        message.delivery = MessageDelivery::queued;
        const auto record = inside(runtime).historyRecord(message);
        inside(runtime).window.noteMessage(record.key(), record.payload, message,
                                           message.contact.id());
        inside(runtime).window.addMessage(std::move(message));
      }
      benchmark::DoNotOptimize(inside(inside(runtime).snapshots).next(false));
      held = inside(runtime).window.messages().size();
    });
  }

  // The stop settles queued messages without an outbox row as failed, each a write: these
  // were only the window's load.
  ~WindowRuntime() {
    inside(runtime).queue().sync([&] {
      for (size_t index = 0; index < kContacts; ++index) {
        inside(runtime).window.forgetContact(contactAt(index));
      }
    });
  }

  // Seconds for one snapshot, from the build to its release.
  double snapshot(bool figuresOnly) {
    double seconds = 0;
    inside(runtime).queue().sync([&] {
      const auto started = Clock::now();
      {
        auto built = inside(inside(runtime).snapshots).next(figuresOnly);
        benchmark::DoNotOptimize(built);
      }
      seconds = secondsSince(started);
    });
    return seconds;
  }

  SeededFolder folder;
  BenchRuntime runtime;
  size_t held = 0;
};

void snapshotBenchmark(benchmark::State& state, bool figuresOnly) {
  BenchWorld world;
  WindowRuntime window(world, static_cast<size_t>(state.range(0)));
  for (auto _ : state) state.SetIterationTime(window.snapshot(figuresOnly));
  state.counters["window_messages"] = static_cast<double>(window.held);
}

void BM_FiguresSnapshot(benchmark::State& state) { snapshotBenchmark(state, true); }
BENCHMARK(BM_FiguresSnapshot)
    ->ArgName("messages")
    ->Arg(10)
    ->Arg(10000)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_PeerSnapshot(benchmark::State& state) { snapshotBenchmark(state, false); }
BENCHMARK(BM_PeerSnapshot)
    ->ArgName("messages")
    ->Arg(10)
    ->Arg(10000)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

using velmorine::bench::RatioReporter;

RatioReporter ratios() {
  return RatioReporter(
      [](const RatioReporter& runs, std::ostream& out) {
        for (const char* kind : {"BM_FiguresSnapshot", "BM_PeerSnapshot"}) {
          const std::string name = kind;
          const double small = runs.time(name + "/messages:10", benchmark::kMicrosecond);
          if (small <= 0) continue;
          const double large = runs.time(name + "/messages:10000", benchmark::kMicrosecond);
          out << velmorine::bench::printed(
              "%s: 10,000 messages / 10 messages = %.2f (%.1f us / %.1f us; target about 1)\n",
              kind, large / small, large, small);
        }
      },
      RatioReporter::nameWithArguments);
}

}  // namespace
}  // namespace velmorine::runtime::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  auto reporter = velmorine::runtime::bench::ratios();
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
