// The main window applying a snapshot in which one peer comes online (or goes offline again):
// the model takes the snapshot, the views follow it and the window paints what changed, as the
// user would see it. 512 peers (the runtime's limit, 100 of them sharing a name) beside 8 peers;
// the ratio and the time of the large list against one frame (16 ms) are printed after the runs.
// Then a list in which one row gives way to another, with 64 or 4,096 rows.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QStyleFactory>
#include <functional>
#include <map>
#include <random>

#include "Velmorine/text/localization_tables.h"
#include "Velmorine/text/text_lookup.h"
#include "Velmorine/workspace/workspace_view.h"
#include "bench/Velmorine/workspace/idle_workspace.h"
#include "bench/support/ratio_reporter.h"
#include "native/protocol/uuid.h"

namespace velmorine::workspace {
namespace {

constexpr double kFrameMilliseconds = 16.0;

widgets::TextLookup tableLookup() {
  static const auto tables = text::LocalizationTables::fromFolder(VELMORINE_LOCALIZATION_DIR);
  return [](std::string_view key, std::string_view language) -> const std::string& {
    return text::localizedString(tables, key, language, {});
  };
}

// `count` peers, the first `sharing` of them named alike; peer 3 online when `online`.
runtime::RuntimeSnapshot peersSnapshot(int count, int sharing, bool online) {
  runtime::RuntimeSnapshot snapshot;
  snapshot.status = "network.searching";
  snapshot.enabled = true;
  std::mt19937 random(11);
  for (int index = 0; index < count; ++index) {
    runtime::RuntimePeer peer;
    core::Uuid::Bytes bytes{};
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    peer.contact = network::DeviceContact::ownOf(network::DeviceID(core::Uuid(bytes).to_string()));
    peer.name = index < sharing ? "Office" : "Device " + std::to_string(index);
    peer.platform = index % 3 == 0 ? "linux" : "macos";
    peer.online = index % 2 == 0;
    peer.safetyCode = peer.online ? std::optional<std::string>("31415 92653") : std::nullopt;
    snapshot.peers.push_back(std::move(peer));
  }
  snapshot.peers[3].online = online;
  return snapshot;
}

// The main window shown over the model, which takes `first`, then `second` and `first` in turn,
// once for each run; `shown` runs once `first` is applied.
void applyInTurn(benchmark::State& state, std::shared_ptr<const runtime::RuntimeSnapshot> first,
                 std::shared_ptr<const runtime::RuntimeSnapshot> second,
                 const std::function<void(WorkspaceModel&)>& shown = {}) {
  const auto model = bench::makeIdleModel();
  ViewEnvironment environment(*model, tableLookup());
  WorkspaceViewParts parts;
  parts.launchGate = [](WorkspaceModel&) {};
  WorkspaceView view(environment, parts);
  view.resize(1120, 760);
  view.show();
  model->apply(first);
  if (shown) shown(*model);
  QCoreApplication::processEvents();
  bool turn = false;
  for (auto _ : state) {
    model->apply(turn ? first : second);
    // Posted layouts and the paint of what changed.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    turn = !turn;
  }
}

void BM_PeerComesOnline(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const int sharing = static_cast<int>(state.range(1));
  const auto offline =
      std::make_shared<const runtime::RuntimeSnapshot>(peersSnapshot(count, sharing, false));
  const auto online =
      std::make_shared<const runtime::RuntimeSnapshot>(peersSnapshot(count, sharing, true));
  // The peer whose row changes is on screen, selected (the inspector column shows it too).
  applyInTurn(state, offline, online,
              [&](WorkspaceModel& model) { model.setSelectedPeerID(offline->peers[3].id()); });
}

BENCHMARK(BM_PeerComesOnline)
    ->Args({8, 2})
    ->Args({512, 100})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A made-up device that wrote is listed, and the next snapshot lists another in its place, as in
// a flood of them: the main thread's work for each snapshot with 64 rows (the strangers' bound) or
// with 4,096 (every trust record).
void BM_ANewPeerIsListed(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const auto before =
      std::make_shared<const runtime::RuntimeSnapshot>(peersSnapshot(count + 1, 0, false));
  auto shifted = peersSnapshot(count + 1, 0, false);
  runtime::RuntimePeer newcomer = shifted.peers[5];
  newcomer.contact =
      network::DeviceContact::ownOf(network::DeviceID(core::Uuid::random().to_string()));
  shifted.peers.erase(shifted.peers.begin() + 5);
  shifted.peers.push_back(std::move(newcomer));
  const auto after = std::make_shared<const runtime::RuntimeSnapshot>(std::move(shifted));
  applyInTurn(state, before, after);
}

BENCHMARK(BM_ANewPeerIsListed)->Arg(64)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

using velmorine::bench::RatioReporter;

// Runs named by their arguments alone ("512/100": peers, then messages).
RatioReporter ratios() {
  return RatioReporter(
      [](const RatioReporter& runs, std::ostream& out) {
        if (runs.time("8/2") > 0) {
          out << "512 peers / 8 peers = " << runs.timeRatio("512/100", "8/2")
              << " (target at most 2)\n"
              << "512 peers: " << runs.time("512/100") << " ms of a " << kFrameMilliseconds
              << " ms frame\n";
        }
      },
      [](const RatioReporter::Run& run) { return run.run_name.args; });
}

}  // namespace
}  // namespace velmorine::workspace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  benchmark::Initialize(&argc, argv);
  auto reporter = velmorine::workspace::ratios();
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
