// What a stranger costs the store on disk: the bytes written for each key pinned on first contact
// into a store already full of strangers' records (4,096, with their audit entries), and for
// each change of the name a pinned device announces. Each pin and name is a journal line, and
// the journal is folded into the document once it outgrows it, so the cost per change is its
// own line plus its share of the folds, not the whole document.
//
// Counters, per change: "written" the bytes handed to write calls (/proc/self/io wchar, folds
// included), "stored" the bytes the kernel sent to storage (write_bytes, whole pages; 0 on a
// file system without a backing device), and "document" the size of the whole document, which
// each change used to cost. The store folder is made under $VELMORINE_BENCH_DIR when set, else
// under the system's temporary folder.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "Velmorine/network/trust_service.h"
#include "Velmorine/store/local_store.h"
#include "bench/support/bench_folder.h"
#include "native/protocol/ve_protocol.h"
#include "native/secure/ve_protocol_key_codes.h"

namespace velmorine::network {
namespace {

// The process's write counters from /proc/self/io.
std::map<std::string, double> ioCounters() {
  std::map<std::string, double> counters;
  std::ifstream io("/proc/self/io");
  std::string name;
  double value = 0;
  while (io >> name >> value) counters[name.substr(0, name.size() - 1)] = value;
  return counters;
}

store::Bytes keyOf(std::uint64_t number) {
  store::Bytes key(32, 0);
  for (int i = 0; i < 8; ++i) key[i] = static_cast<std::uint8_t>(number >> (8 * i));
  key[31] = 1;
  return key;
}

// A store full of strangers' pinned records, as a fill by thousands of identities leaves it.
std::shared_ptr<store::LocalStore> fullStore(const std::filesystem::path& folder) {
  auto opened = std::make_shared<store::LocalStore>(folder);
  opened->update([](store::StoreDocument& document) {
    for (std::uint64_t i = 0; i < store::LocalStore::kMaximumTrustRecords; ++i) {
      const auto id = core::Uuid::random();
      document.trust[id.to_string()] = store::TrustRecord{id, keyOf(i), false, false};
      document.audit.push_back(store::SecurityAudit{
          core::Uuid::random(), store::Date{static_cast<double>(i)}, id, "first-trust"});
    }
  });
  return opened;
}

void report(benchmark::State& state, const std::map<std::string, double>& before,
            const store::LocalStore& store) {
  const auto after = ioCounters();
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["written"] = (after.at("wchar") - before.at("wchar")) / iterations;
  state.counters["stored"] = (after.at("write_bytes") - before.at("write_bytes")) / iterations;
  state.counters["document"] = static_cast<double>(std::filesystem::file_size(store.url()));
}

void BM_PinIntoAFullStoreOfStrangers(benchmark::State& state) {
  const auto folder = velmorine::bench::newBenchFolder();
  {
    auto store = fullStore(folder);
    TrustService trust(
        store, [] { return std::chrono::system_clock::now(); },
        [](const std::string&) { return false; });
    std::uint64_t next = 1'000'000;
    const auto before = ioCounters();
    for (auto _ : state) {
      trust.admit(core::Uuid::random().to_string(), keyOf(next++));
    }
    report(state, before, *store);
  }
  std::filesystem::remove_all(folder);
}
// Enough pins for the journal to be folded into the document at least once.
BENCHMARK(BM_PinIntoAFullStoreOfStrangers)->Iterations(8000)->Unit(benchmark::kMillisecond);

void BM_NameChangeOfAPinnedDevice(benchmark::State& state) {
  const auto folder = velmorine::bench::newBenchFolder();
  {
    auto store = fullStore(folder);
    const auto& [contact, record] = *store->document().trust.begin();
    const std::string device = record.claimedID.to_string();
    const std::string fingerprint = *VEProtocol::fingerprint(record.publicKey);
    bool odd = false;
    const auto before = ioCounters();
    for (auto _ : state) {
      odd = !odd;
      store->rememberPeerName(device, fingerprint, odd ? "Odd name" : "Even name", "linux");
    }
    report(state, before, *store);
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_NameChangeOfAPinnedDevice)->Iterations(8000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmorine::network

BENCHMARK_MAIN();
