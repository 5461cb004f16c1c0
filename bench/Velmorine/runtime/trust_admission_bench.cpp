// What admitting a new identity costs the runtime's queue, by how many trust records are held:
// the trust service's admission (a pin, and once the records are full the choice of the record
// that gives way), with the store's trust index following the pin (store/trust_index.h). Held
// 4,096 is full: every admission also forgets a record. Each figure should stay flat in the
// number held. A pin's line is synced; the CPU time leaves that wait out. The store folder is
// made under $VELMORINE_BENCH_DIR when set, else under the system's temporary folder.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "Velmorine/network/trust_service.h"
#include "Velmorine/store/local_store.h"
#include "bench/support/bench_folder.h"

namespace velmorine::runtime {
namespace {

store::Bytes keyOf(std::uint64_t number) {
  store::Bytes key(32, 0);
  for (int i = 0; i < 8; ++i) key[i] = static_cast<std::uint8_t>(number >> (8 * i));
  key[31] = 1;
  return key;
}

// A store holding `held` strangers' pinned records with their audit entries.
std::shared_ptr<store::LocalStore> storeHolding(const std::filesystem::path& folder,
                                                std::size_t held) {
  auto opened = std::make_shared<store::LocalStore>(folder);
  opened->update([&](store::StoreDocument& document) {
    for (std::uint64_t i = 0; i < held; ++i) {
      const auto id = core::Uuid::random();
      document.trust[id.to_string()] = store::TrustRecord{id, keyOf(i), false, false};
      document.audit.push_back(store::SecurityAudit{
          core::Uuid::random(), store::Date{static_cast<double>(i)}, id, "first-trust"});
    }
  });
  return opened;
}

void BM_AdmitANewIdentity(benchmark::State& state) {
  const velmorine::bench::BenchFolder folder;
  const auto held = static_cast<std::size_t>(state.range(0));
  auto store = storeHolding(folder.file("store"), held);
  network::TrustService trust(
      store, [] { return std::chrono::system_clock::now(); },
      [](const std::string&) { return false; });
  std::uint64_t next = 1'000'000;
  for (auto _ : state) {
    trust.admit(core::Uuid::random().to_string(), keyOf(next++));
  }
  state.counters["held"] = static_cast<double>(store->document().trust.size());
}
// Fewer admissions than would fill the smaller stores.
BENCHMARK(BM_AdmitANewIdentity)
    ->Arg(256)
    ->Arg(1024)
    ->Arg(4096)
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmorine::runtime

BENCHMARK_MAIN();
