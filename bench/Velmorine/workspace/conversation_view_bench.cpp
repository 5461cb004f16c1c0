// The conversation pane at the size of the runtime's window (1,000 history messages, 128 pending
// ones and 250 transfers, with the transfer views' cards) beside a small conversation:
// - a snapshot in which one transfer's byte count moves, applied and painted;
// - the same with 10,000 messages loaded beside 10, and two transfers in both;
// - one viewport-high scroll step of the item column, rendered offscreen, with 100,000 synthetic
//   items beside 100;
// - opening the pane.
// The realised widgets are counted beside the rows on screen; the ratios are printed at the end.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QScrollBar>
#include <QStyleFactory>
#include <map>
#include <utility>

#include "Velmorine/library/library_panes.h"
#include "Velmorine/text/localization_tables.h"
#include "Velmorine/text/text_lookup.h"
#include "Velmorine/widgets/item_column.h"
#include "Velmorine/workspace/conversation_view.h"
#include "bench/Velmorine/workspace/idle_workspace.h"
#include "bench/support/ratio_reporter.h"

namespace velmorine::workspace {
namespace {

constexpr double kFrameMilliseconds = 16.0;

widgets::TextLookup tableLookup() {
  static const auto tables = text::LocalizationTables::fromFolder(VELMORINE_LOCALIZATION_DIR);
  return [](std::string_view key, std::string_view language) -> const std::string& {
    return text::localizedString(tables, key, language, {});
  };
}

runtime::RuntimePeer benchPeer() {
  runtime::RuntimePeer peer;
  peer.contact = network::DeviceContact(network::DeviceID("0b7e3c1a-0000-4000-8000-0000000000ff"),
                                        "0b7e3c1a-0000-4000-8000-000000000001");
  peer.name = "Office";
  peer.online = true;
  return peer;
}

// `messages` history messages, `pending` queued ones after them, and `transfers` transfers spread
// over the same time; the last transfer holds `bytes`. Stamped as the runtime stamps them: the
// messages alike in every snapshot, each transfer by its value.
runtime::RuntimeSnapshot conversation(int messages, int pending, int transfers,
                                      std::uint64_t bytes) {
  runtime::RuntimeSnapshot snapshot;
  snapshot.enabled = true;
  snapshot.peers = {benchPeer()};
  const auto& peer = snapshot.peers.front();
  const int total = messages + pending;
  for (int i = 0; i < total; ++i) {
    runtime::RuntimeMessage message;
    message.id = "message-" + std::to_string(i);
    message.contact = peer.contact;
    message.outgoing = i % 3 != 0 || i >= messages;
    message.text = i % 5 == 0 ? "A longer message that goes on for a while so that it wraps onto "
                                "a second line and perhaps a third one in a narrow window."
                              : "Message number " + std::to_string(i);
    message.date = store::Date{1000.0 + i * 60};
    message.delivery = i >= messages ? runtime::MessageDelivery::queued
                                     : (message.outgoing ? runtime::MessageDelivery::acknowledged
                                                         : runtime::MessageDelivery::received);
    if (i >= messages) snapshot.queuedMessageIDs.insert(message.id);
    snapshot.messages.push_back(std::move(message));
  }
  for (int i = 0; i < transfers; ++i) {
    transfer::RuntimeTransfer transfer;
    transfer.id = "transfer-" + std::to_string(i);
    transfer.contact = peer.contact;
    transfer.name = "holiday-" + std::to_string(i) + ".jpg";
    transfer.outgoing = i % 2 == 0;
    transfer.totalBytes = 1 << 20;
    transfer.bytes = i + 1 == transfers ? bytes : transfer.totalBytes;
    transfer.state = i + 1 == transfers ? transfer::TransferState::transferring
                                        : transfer::TransferState::committed;
    transfer.itemCount = 1;
    transfer.createdAt = store::Date{1000.0 + (total * 60.0 * (i + 1)) / transfers};
    snapshot.transferStamps.push_back(i + 1 == transfers ? bytes + transfers : i + 1);
    snapshot.transfers.push_back(std::move(transfer));
  }
  snapshot.messagesStamp = 1;
  return snapshot;
}

struct Pane {
  explicit Pane(const runtime::RuntimeSnapshot& snapshot)
      : model(bench::makeIdleModel()), environment(*model, tableLookup()) {
    model->apply(snapshot);
    model->setSelectedPeerID(benchPeer().id());
    const auto panes = library::withLibraryPanes(placeholderPanes());
    view.reset(
        static_cast<ConversationView*>(panes.makeConversation(environment, benchPeer(), nullptr)));
    view->resize(760, 700);
    view->show();
    QCoreApplication::processEvents();
  }
  std::unique_ptr<WorkspaceModel> model;
  ViewEnvironment environment;
  std::unique_ptr<ConversationView> view;
};

void count(benchmark::State& state, const widgets::ItemColumn& column) {
  state.counters["realised"] = static_cast<double>(column.realisedCount());
  state.counters["onScreen"] = static_cast<double>(column.visibleCount());
}

// A pane showing `first` applies `second` and `first` in turn, each with what it posts.
void applyInTurn(benchmark::State& state, runtime::RuntimeSnapshot first,
                 runtime::RuntimeSnapshot second) {
  const auto before = std::make_shared<const runtime::RuntimeSnapshot>(std::move(first));
  const auto after = std::make_shared<const runtime::RuntimeSnapshot>(std::move(second));
  Pane pane(*before);
  bool turn = false;
  for (auto _ : state) {
    pane.model->apply(turn ? before : after);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    turn = !turn;
  }
  count(state, *pane.view->list());
}

void BM_TransferBytes(benchmark::State& state) {
  const bool large = state.range(0) != 0;
  const int messages = large ? 1000 : 8;
  const int pending = large ? 128 : 0;
  const int transfers = large ? 250 : 2;
  applyInTurn(state, conversation(messages, pending, transfers, 1000),
              conversation(messages, pending, transfers, 2000));
}

BENCHMARK(BM_TransferBytes)
    ->ArgName("large")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One transfer card's bytes move while the conversation holds `messages` messages: the cost
// should be that of the card, whatever the length of the conversation.
void BM_OneCard(benchmark::State& state) {
  const int messages = static_cast<int>(state.range(0));
  applyInTurn(state, conversation(messages, 0, 2, 1000), conversation(messages, 0, 2, 2000));
}

BENCHMARK(BM_OneCard)
    ->ArgName("messages")
    ->Arg(10)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// Rows of three heights with a line of text, as a list of many short messages would be.
class SyntheticRows : public widgets::ItemColumn::Delegate {
 public:
  QWidget* create(int, QWidget* parent) override { return new QLabel(parent); }
  void show(QWidget* widget, std::size_t index, int) override {
    static_cast<QLabel*>(widget)->setText(QStringLiteral("Item %1").arg(index));
  }
  int measure(std::size_t index, int) override { return 40 + static_cast<int>(index % 3) * 20; }
};

void BM_ScrollStep(benchmark::State& state) {
  const auto items = static_cast<std::size_t>(state.range(0));
  SyntheticRows rows;
  widgets::ItemColumn column(rows);
  column.setSpacing(16);
  column.resize(700, 600);
  column.show();
  std::vector<widgets::ItemColumn::Item> list;
  list.reserve(items);
  for (std::size_t i = 0; i < items; ++i) list.push_back({"item:" + std::to_string(i), 0, true});
  column.setItems(std::move(list));
  // The middle of the list, stepping down and up again by a viewport each time.
  QScrollBar* bar = column.verticalScrollBar();
  bar->setValue(bar->maximum() / 2);
  QCoreApplication::processEvents();
  QImage image(column.size(), QImage::Format_RGB32);
  bool down = true;
  for (auto _ : state) {
    bar->triggerAction(down ? QAbstractSlider::SliderPageStepAdd
                            : QAbstractSlider::SliderPageStepSub);
    column.render(&image);
    down = !down;
  }
  count(state, column);
}

BENCHMARK(BM_ScrollStep)->ArgName("items")->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_OpenConversation(benchmark::State& state) {
  const bool large = state.range(0) != 0;
  const auto snapshot = large ? conversation(1000, 128, 250, 1000) : conversation(8, 0, 2, 1000);
  auto model = bench::makeIdleModel();
  ViewEnvironment environment(*model, tableLookup());
  model->apply(snapshot);
  model->setSelectedPeerID(benchPeer().id());
  const auto panes = library::withLibraryPanes(placeholderPanes());
  for (auto _ : state) {
    std::unique_ptr<QWidget> view(panes.makeConversation(environment, benchPeer(), nullptr));
    view->resize(760, 700);
    view->show();
    QCoreApplication::processEvents();
  }
}

BENCHMARK(BM_OpenConversation)
    ->ArgName("large")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

using velmorine::bench::RatioReporter;

RatioReporter ratios() {
  return RatioReporter(
      [](const RatioReporter& runs, std::ostream& out) {
        out << "one transfer's bytes, window maximum / 10 items = "
            << runs.timeRatio("BM_TransferBytes/large:1/real_time",
                              "BM_TransferBytes/large:0/real_time")
            << " (target at most 2)\n"
            << "one card's bytes, 10,000 messages / 10 = "
            << runs.timeRatio("BM_OneCard/messages:10000/real_time",
                              "BM_OneCard/messages:10/real_time")
            << " (target at most 1.2)\n"
            << "window maximum: " << runs.time("BM_TransferBytes/large:1/real_time") << " ms of a "
            << kFrameMilliseconds << " ms frame\n"
            << "scroll step, 100,000 items / 100 = "
            << runs.timeRatio("BM_ScrollStep/items:100000", "BM_ScrollStep/items:100")
            << " (target at most 1.5)\n"
            << "opening, window maximum / 10 items = "
            << runs.timeRatio("BM_OpenConversation/large:1/real_time",
                              "BM_OpenConversation/large:0/real_time")
            << " (" << runs.time("BM_OpenConversation/large:1/real_time") << " ms)\n";
        for (const auto& [name, run] : runs.runs()) {
          if (!run.counters.contains("realised")) continue;
          out << name << ": " << runs.counter(name, "realised") << " realised widgets for "
              << runs.counter(name, "onScreen") << " rows on screen\n";
        }
      },
      RatioReporter::fullName);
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
