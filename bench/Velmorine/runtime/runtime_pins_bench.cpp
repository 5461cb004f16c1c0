// What a new device's pin costs the runtime's queue, by how many trust records are held: made-up
// identities, one after another, are heard and shake hands with a runtime whose store already
// holds 100 or 4,000 strangers' pinned records (4,096 is full: every pin then also takes a
// record's place). Printed per pin: the processor time of the runtime's queue thread (the
// handshake, the pin, the sessions' bookkeeping and the snapshots it brought about) and the
// wall time from the dial to the session ready. Target: the same however many records are held.
//
// Then the same with a text: each of the strangers held wrote one (so the history names them
// all), and each new identity writes one once pinned. Printed per device: the processor time of
// the runtime's queue thread and of the main queue's (which takes each snapshot and frees the one
// before, as an interface does), and the rows the last snapshot lists. Target: the same with 100
// or 4,096 strangers held.

#include <time.h>

#include "Velmorine/runtime/handshake_allowance.h"
#include "bench/Velmorine/runtime/hostile_texts.h"

namespace velmorine::runtime::bench {
namespace {

constexpr int kPins = 200;

double threadSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The processor time the runtime's queue thread used so far.
double queueSeconds(BenchRuntime& runtime) {
  double seconds = 0;
  inside(runtime.runtime).queue().sync([&] { seconds = threadSeconds(); });
  return seconds;
}

double mainSeconds(BenchWorld& world) {
  double seconds = 0;
  world.main.sync([&] { seconds = threadSeconds(); });
  return seconds;
}

// Strangers' records, as a flood of identities leaves them: each with its pin's audit entry,
// seen in the order they were pinned; with `texts`, each with one text it sent in the history.
void seedStrangers(const std::filesystem::path& folder, int64_t held, bool texts = false) {
  std::vector<std::string> strangers;
  seedStore(folder, [&](store::StoreDocument& document) {
    for (int64_t i = 0; i < held; ++i) {
      const auto id = core::Uuid::random();
      strangers.push_back(id.to_string());
      std::vector<uint8_t> key(32, 0);
      for (int byte = 0; byte < 8; ++byte) key[byte] = static_cast<uint8_t>(i >> (8 * byte));
      key[31] = 1;
      document.trust[id.to_string()] = store::TrustRecord{id, key, false, false};
      document.audit.push_back(store::SecurityAudit{
          core::Uuid::random(), store::Date{static_cast<double>(i)}, id, "first-trust"});
    }
  });
  if (!texts) return;
  seedHistory(
      folder, held,
      [&](int64_t number) {
        return SeedMessage{.contact = strangers[static_cast<size_t>(number)], .outgoing = false};
      },
      std::vector<uint8_t>(32, 0x5a));
}

// The new identity of the hostile host, heard by the receiver, in session with it. Uptime moves
// on by one address's steady rate of handshakes, so that every one is answered at once.
bool pinAnother(BenchWorld& world, BenchRuntime& receiver, testing::HostileHost& sender) {
  world.clock->advance(1.0 / HandshakeAllowance::kPerAddress.perSecond);
  sender.becomeAnother();
  return connectTo(receiver, sender);
}

void BM_PinANewDevice(benchmark::State& state) {
  const int64_t held = state.range(0);
  for (auto _ : state) {
    BenchWorld world;
    TemporaryFolder folder;
    seedStrangers(folder.path(), held);
    BenchRuntime receiver(world, folder.path(), std::make_shared<MemoryIdentityKeychain>());
    receiver.startNetworking();
    testing::HostileHost sender;
    const double cpuBefore = queueSeconds(receiver);
    const uint64_t snapshotsBefore = receiver.snapshotCount();
    const auto started = Clock::now();
    for (int pin = 0; pin < kPins; ++pin) {
      if (!pinAnother(world, receiver, sender)) {
        state.SkipWithError(("a new device was not admitted, pin " + std::to_string(pin)).c_str());
        return;
      }
    }
    const double wall = secondsSince(started);
    const double cpu = queueSeconds(receiver) - cpuBefore;
    size_t records = 0;
    inside(receiver.runtime).queue().sync([&] {
      records = inside(receiver.runtime).store->document().trust.size();
    });
    state.counters["queue_cpu_ms_per_pin"] = cpu / kPins * 1e3;
    state.counters["wall_ms_per_pin"] = wall / kPins * 1e3;
    state.counters["snapshots_per_pin"] =
        static_cast<double>(receiver.snapshotCount() - snapshotsBefore) / kPins;
    state.counters["records_after"] = static_cast<double>(records);
  }
}
BENCHMARK(BM_PinANewDevice)
    ->Arg(100)
    ->Arg(4000)
    ->Arg(4096)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

void BM_PinAndWriteANewDevice(benchmark::State& state) {
  const int64_t held = state.range(0);
  for (auto _ : state) {
    BenchWorld world;
    TemporaryFolder folder;
    seedStrangers(folder.path(), held, true);
    BenchRuntime receiver(world, folder.path(), std::make_shared<MemoryIdentityKeychain>());
    receiver.startNetworking();
    testing::HostileHost sender;
    const size_t rowsBefore =
        receiver.withLatest([](const RuntimeSnapshot& snapshot) { return snapshot.peers.size(); });
    const double cpuBefore = queueSeconds(receiver);
    const double mainBefore = mainSeconds(world);
    const uint64_t snapshotsBefore = receiver.snapshotCount();
    const auto started = Clock::now();
    for (int pin = 0; pin < kPins; ++pin) {
      if (!pinAnother(world, receiver, sender) || !sender.write("a text of a made-up device")) {
        state.SkipWithError(("a new device did not write, device " + std::to_string(pin)).c_str());
        return;
      }
    }
    const double wall = secondsSince(started);
    const double cpu = queueSeconds(receiver) - cpuBefore;
    receiver.syncMain();
    const double main = mainSeconds(world) - mainBefore;
    state.counters["queue_cpu_ms_per_device"] = cpu / kPins * 1e3;
    state.counters["main_cpu_ms_per_device"] = main / kPins * 1e3;
    state.counters["wall_ms_per_device"] = wall / kPins * 1e3;
    state.counters["snapshots_per_device"] =
        static_cast<double>(receiver.snapshotCount() - snapshotsBefore) / kPins;
    state.counters["rows_before"] = static_cast<double>(rowsBefore);
    state.counters["rows_after"] =
        receiver.withLatest([](const RuntimeSnapshot& snapshot) { return snapshot.peers.size(); });
  }
}
BENCHMARK(BM_PinAndWriteANewDevice)->Arg(100)->Arg(4096)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace velmorine::runtime::bench

BENCHMARK_MAIN();
