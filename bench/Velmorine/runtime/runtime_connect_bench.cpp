// Connecting two runtimes over loopback: from `connectPeer` until both snapshots show the
// admitted session (and until both runtimes admitted it), beside a bare secure connection and
// peer session doing the same handshake (connect, prelude, Noise XX, HELLO both ways) in the
// same run. Ratios: bare time / runtime time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "Velmorine/network/secure_connection_failure.h"
#include "bench/Velmorine/runtime/runtime_bench_support.h"
#include "bench/support/secure_session_pair.h"

namespace velmorine::runtime::bench {
namespace {

// Closes every session of `a` and waits until both runtimes hold none.
void disconnect(BenchRuntime& a, BenchRuntime& b) {
  inside(a).queue().sync([&] {
    const auto open = inside(a).sessionTable.all();
    for (const auto& [id, session] : open) {
      session->close(std::make_exception_ptr(network::SecureConnectionFailure::closed()));
    }
  });
  const auto deadline = Clock::now() + kPatience;
  for (BenchRuntime* runtime : {&a, &b}) {
    while (true) {
      bool idle = false;
      inside(*runtime).queue().sync([&] {
        const auto summary = (*runtime)->sessionsSummary();
        idle = summary.sessions.empty() && summary.activePeers == 0 && summary.attempts == 0;
      });
      if (idle) break;
      if (Clock::now() > deadline) throw std::runtime_error("the sessions did not close");
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  // The snapshots saying so have reached the main queue.
  a.syncMain();
}

void BM_ConnectPeerBesideBareHandshake(benchmark::State& state) {
  BenchWorld world;
  TemporaryFolder aFolder;
  TemporaryFolder bFolder;
  // When each runtime admitted the session: the diagnostic it gives on its queue right then,
  // the runtime's counterpart of a bare session's onReady.
  struct Admissions {
    std::mutex mutex;
    Clock::time_point a;
    Clock::time_point b;
  };
  auto admissions = std::make_shared<Admissions>();
  auto noteAdmission = [admissions](Clock::time_point Admissions::*side) {
    return [admissions, side](const std::string& code) {
      static const std::string ready = "control.ready";
      if (code != ready) return;
      std::lock_guard lock(admissions->mutex);
      (*admissions).*side = Clock::now();
    };
  };
  BenchRuntime a(world, aFolder.path(), std::make_shared<MemoryIdentityKeychain>(),
                 noteAdmission(&Admissions::a));
  BenchRuntime b(world, bFolder.path(), std::make_shared<MemoryIdentityKeychain>(),
                 noteAdmission(&Admissions::b));
  a.startNetworking();
  b.startNetworking();
  // The first connection trusts each key (a store write each side); later ones find it trusted.
  connectPair(a, b);
  const std::string aID = a.id();
  const std::string bID = b.id();
  velmorine::bench::SecureSessionPair bare;

  double runtimeSeconds = 0;
  double admittedSeconds = 0;
  double bareSeconds = 0;
  for (auto _ : state) {
    disconnect(a, b);
    const uint64_t aBefore = a.snapshotCount();
    const uint64_t bBefore = b.snapshotCount();
    const auto started = Clock::now();
    a->connectPeer(DeviceID(bID));
    if (!a.waitFor([&](const RuntimeSnapshot& s) { return admitted(s, bID); }, aBefore) ||
        !b.waitFor([&](const RuntimeSnapshot& s) { return admitted(s, aID); }, bBefore)) {
      state.SkipWithError("the runtimes did not connect");
      break;
    }
    const double seconds = secondsSince(started);
    runtimeSeconds += seconds;
    state.SetIterationTime(seconds);
    {
      std::lock_guard lock(admissions->mutex);
      admittedSeconds +=
          std::chrono::duration<double>(std::max(admissions->a, admissions->b) - started).count();
    }

    bare.disconnect();
    bareSeconds += bare.connect();
  }
  const double n = static_cast<double>(state.iterations());
  // To the snapshots on the main queue (what the interface sees), and to the admission itself.
  state.counters["runtime_ms"] = runtimeSeconds / n * 1e3;
  state.counters["admitted_ms"] = admittedSeconds / n * 1e3;
  state.counters["bare_ms"] = bareSeconds / n * 1e3;
  state.counters["bare_to_runtime"] = bareSeconds / runtimeSeconds;
  state.counters["bare_to_admitted"] = bareSeconds / admittedSeconds;
}
BENCHMARK(BM_ConnectPeerBesideBareHandshake)
    ->Iterations(300)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmorine::runtime::bench

BENCHMARK_MAIN();
