// What waits for a device goes once the device is back: a text, or a file through the outbox,
// handed over while the receiver was away (the sender's dial to it refused), timed from the
// receiver's first announcement after it came back on its data until its window shows the text or
// the offer; beside the same text or file sent while their session is open, timed from the send
// until the same. The world's clock stands still while timing, so no five-second work runs: the
// announcement's dial and the session's readiness deliver alone. Printed below the table: each
// median's ratio, back / open.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

#include "Velmorine/transfer/content_preparation.h"
#include "bench/Velmorine/runtime/runtime_bench_support.h"
#include "bench/support/ratio_reporter.h"
#include "tests/Velmorine/transfer/content_files.h"

namespace velmorine::runtime::bench {
namespace {

namespace fs = std::filesystem;

enum class Waiting { text, file };

// Two contacts, the sender's identifier sorting first, so that the session of its dial is the one
// both keep whatever the receiver dials.
class AwaitingPair {
 public:
  AwaitingPair() {
    fs::create_directories(source_.path() / "Waiting");
    velmorine::testing::writeFile(source_.path() / "Waiting" / "a.bin",
                                  velmorine::testing::patternBytes(50000, 9));
    auto one = std::make_unique<BenchRuntime>(world_, firstFolder_.path(), firstKeys_);
    auto other = std::make_unique<BenchRuntime>(world_, secondFolder_.path(), secondKeys_);
    one->startNetworking();
    other->startNetworking();
    if (other->id() < one->id()) {
      std::swap(one, other);
      swapped_ = true;
    }
    sender = std::move(one);
    receiver = std::move(other);
    connectPair(*sender, *receiver);
    receiverID = receiver->id();
  }

  // Hands the receiver a text, or a folder to the outbox; what the receiver's window shows it by.
  std::string leave(Waiting waiting, int round) {
    if (waiting == Waiting::text) {
      const std::string text = "while you were away " + std::to_string(round);
      sender->runtime->sendText(network::DeviceContact::ownOf(network::DeviceID(receiverID)), text);
      return text;
    }
    transfer::ContentCancellation cancellation;
    const auto batch =
        transfer::prepareBatch({transfer::ContentUrl::file(source_.path() / "Waiting", true)},
                               false, cancellation, {}, nullptr);
    // Staged and recorded once the completion comes; the outbox's pass then dials.
    auto staged = std::make_shared<std::promise<void>>();
    sender->runtime->sendFiles(batch, network::DeviceContact::ownOf(network::DeviceID(receiverID)),
                               [staged](auto) { staged->set_value(); });
    if (staged->get_future().wait_for(kPatience) != std::future_status::ready) {
      throw std::runtime_error("the batch was never staged");
    }
    return batch->id().to_string();
  }
  // Whether the receiver's window shows it: the text received, or an offer pending beside those
  // counted before.
  static bool shows(const RuntimeSnapshot& snapshot, Waiting waiting, const std::string& text,
                    size_t offersBefore) {
    if (waiting == Waiting::text) {
      return std::ranges::any_of(snapshot.messages, [&](const RuntimeMessage& message) {
        return !message.outgoing && message.text == text;
      });
    }
    return pendingOffers(snapshot) > offersBefore;
  }
  static size_t pendingOffers(const RuntimeSnapshot& snapshot) {
    return static_cast<size_t>(std::ranges::count_if(snapshot.transfers, [](const auto& transfer) {
      return !transfer.outgoing && transfer.state == transfer::TransferState::pending;
    }));
  }

  // Ends the round's batch, cancelled by the sender once offered, on both sides: a batch that did
  // not end holds back the next one to the same contact.
  void settle(Waiting waiting, const std::string& shown) {
    if (waiting != Waiting::file) return;
    sender->runtime->cancelTransfer(TransferID(shown));
    if (!sender->waitFor([&](const RuntimeSnapshot& snapshot) {
          return std::ranges::any_of(snapshot.transfers, [&](const auto& transfer) {
            return transfer.id == shown && transfer.state == transfer::TransferState::cancelled;
          });
        })) {
      throw std::runtime_error("the batch was never cancelled");
    }
    if (!receiver->waitFor([](const RuntimeSnapshot& s) { return pendingOffers(s) == 0; })) {
      throw std::runtime_error("the receiver never heard of the cancel");
    }
  }
  // The receiver goes; the sender's session with it ends.
  void receiverGoes() {
    receiver.reset();
    waitOnSender([&] { return inside(*sender).sessionTable.all().empty(); });
  }
  // The receiver starts again on its data, not yet announced.
  void receiverStarts() {
    receiver = std::make_unique<BenchRuntime>(world_, receiverFolder(), receiverKeys());
    receiver->startNetworking();
  }
  void waitOnSender(const std::function<bool()>& condition) {
    const auto deadline = Clock::now() + kPatience;
    while (true) {
      bool done = false;
      inside(*sender).queue().sync([&] { done = condition(); });
      if (done) return;
      if (Clock::now() > deadline) throw std::runtime_error("the sender never settled");
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  // Moves the clock on before the receiver announces: a route's sequence holds lower ones off for
  // a second, and the sender announces itself for a dial once a second at most.
  void nextRound() { world_.clock->advance(kDialAnnouncementInterval); }

 private:
  const fs::path& receiverFolder() const {
    return swapped_ ? firstFolder_.path() : secondFolder_.path();
  }
  const std::shared_ptr<MemoryIdentityKeychain>& receiverKeys() const {
    return swapped_ ? firstKeys_ : secondKeys_;
  }

  // Before the runtimes, which it outlives.
  BenchWorld world_;
  TemporaryFolder source_;
  TemporaryFolder firstFolder_, secondFolder_;
  std::shared_ptr<MemoryIdentityKeychain> firstKeys_ = std::make_shared<MemoryIdentityKeychain>();
  std::shared_ptr<MemoryIdentityKeychain> secondKeys_ = std::make_shared<MemoryIdentityKeychain>();
  bool swapped_ = false;

 public:
  std::unique_ptr<BenchRuntime> sender;
  std::unique_ptr<BenchRuntime> receiver;
  std::string receiverID;
};

// Waits until the receiver shows what waited, `started` the moment timing began: the iteration's
// time, added to `seconds`, and the round's batch settled. False (the run marked) when it never
// showed.
bool timedUntilShown(benchmark::State& state, AwaitingPair& pair, Waiting waiting,
                     const std::string& shown, size_t offersBefore, Clock::time_point started,
                     double& seconds) {
  if (!pair.receiver->waitFor([&](const RuntimeSnapshot& s) {
        return AwaitingPair::shows(s, waiting, shown, offersBefore);
      })) {
    state.SkipWithError("what waited never went");
    return false;
  }
  const double elapsed = secondsSince(started);
  seconds += elapsed;
  state.SetIterationTime(elapsed);
  pair.settle(waiting, shown);
  return true;
}

size_t offersShown(AwaitingPair& pair) {
  return pair.receiver->withLatest(
      [](const RuntimeSnapshot& s) { return AwaitingPair::pendingOffers(s); });
}

// A text and a file, each timed apart.
void eachWaiting(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgName("file")
      ->Arg(static_cast<int>(Waiting::text))
      ->Arg(static_cast<int>(Waiting::file))
      ->Iterations(30)
      ->Repetitions(3)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

void BM_WaitingForADeviceBack(benchmark::State& state) {
  const auto waiting = static_cast<Waiting>(state.range(0));
  AwaitingPair pair;
  double seconds = 0;
  int round = 0;
  for (auto _ : state) {
    pair.receiverGoes();
    const std::string shown = pair.leave(waiting, ++round);
    // The dial to the receiver's old port was refused.
    pair.waitOnSender([&] {
      return !inside(*pair.sender).sessionTable.isConnecting(network::DeviceID(pair.receiverID));
    });
    pair.receiverStarts();
    pair.nextRound();
    const size_t offersBefore = offersShown(pair);
    const auto started = Clock::now();
    pair.receiver->announce();
    if (!timedUntilShown(state, pair, waiting, shown, offersBefore, started, seconds)) return;
  }
  state.counters["back_ms"] = seconds / static_cast<double>(state.iterations()) * 1e3;
}
BENCHMARK(BM_WaitingForADeviceBack)->Apply(eachWaiting);

void BM_SentWithTheSessionOpen(benchmark::State& state) {
  const auto waiting = static_cast<Waiting>(state.range(0));
  AwaitingPair pair;
  double seconds = 0;
  int round = 0;
  for (auto _ : state) {
    const size_t offersBefore = offersShown(pair);
    const auto started = Clock::now();
    const std::string shown = pair.leave(waiting, ++round);
    if (!timedUntilShown(state, pair, waiting, shown, offersBefore, started, seconds)) return;
  }
  state.counters["open_ms"] = seconds / static_cast<double>(state.iterations()) * 1e3;
}
BENCHMARK(BM_SentWithTheSessionOpen)->Apply(eachWaiting);

// Each median of the device back against the same sent with the session open.
velmorine::bench::RatioReporter ratios() {
  return velmorine::bench::RatioReporter(
      [](const auto& runs, std::ostream& out) {
        for (const auto& [name, argument] : {std::pair{"text", "file:0"}, {"file", "file:1"}}) {
          const std::string suffix = std::string("/") + argument;
          if (const double ratio = runs.timeRatio("BM_WaitingForADeviceBack" + suffix,
                                                  "BM_SentWithTheSessionOpen" + suffix);
              ratio > 0) {
            out << name << ": device back / session open = " << ratio << "\n";
          }
        }
      },
      velmorine::bench::RatioReporter::nameWithArguments);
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
