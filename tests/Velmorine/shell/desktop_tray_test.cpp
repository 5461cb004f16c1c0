/*
 * Tests the tray: the entries `trayEntries` derives from a runtime snapshot, the running transfer
 * count, the unread mark, and the icon pictures `trayIconImage` draws at the sizes trays use.
 * Pixel checks and a reference image cover the program's icon plain and marked with a red dot
 * ringed in white, including a fallback picture when no icon is found. The DesktopTray tests check
 * that the menu is rebuilt only when it is about to show, that its entries call the settings and
 * quit callbacks or the model and runtime, and that the mark follows the unread counts.
 */
#include "Velmorine/shell/desktop_tray.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QPainter>
#include <filesystem>

#include "Velmorine/shell/program_icon.h"
#include "Velmorine/shell/tray_icon.h"
#include "Velmorine/widgets/contrast.h"
#include "native/product/product_identifier.h"
#include "tests/Velmorine/workspace/view_fixture.h"

namespace velmorine::shell {
namespace {

using transfer::TransferState;
using workspace::testing::transferOf;

class TrayTest : public workspace::testing::ViewFixture {
 protected:
  TrayTest() : ViewFixture(workspace::testing::markedLookup()) {}

  // Collects only the entry keys. The separator's key is the empty string, which is how it appears
  // in the expected lists.
  std::vector<std::string> keys(const runtime::RuntimeSnapshot& snapshot) {
    std::vector<std::string> found;
    for (const auto& entry : trayEntries(snapshot, *environment)) found.push_back(entry.key);
    return found;
  }
};

// A default snapshot counts as paused. The fourth entry offers the opposite of the state, the
// first is plain text, the sixth is the separator with an empty key, and the seventh carries the
// quit command.
TEST_F(TrayTest, SevenEntriesFollowTheNetworkState) {
  runtime::RuntimeSnapshot paused;
  EXPECT_EQ(keys(paused),
            (std::vector<std::string>{"network.paused", "transfers.title", "menu.open",
                                      "network.enable", "settings.title", "", "menu.quit"}));
  runtime::RuntimeSnapshot enabled;
  enabled.enabled = true;
  EXPECT_EQ(keys(enabled),
            (std::vector<std::string>{"network.enabled", "transfers.title", "menu.open",
                                      "network.pause", "settings.title", "", "menu.quit"}));
  const auto entries = trayEntries(enabled, *environment);
  EXPECT_EQ(entries[0].kind, TrayEntry::Kind::text);
  EXPECT_EQ(entries[5].kind, TrayEntry::Kind::separator);
  EXPECT_EQ(entries[6].command, TrayEntry::Command::quit);
}

struct CountCase {
  std::vector<TransferState> states;
  int running;
};

class RunningTransfers : public TrayTest, public ::testing::WithParamInterface<CountCase> {};

// Transfers are named t0, t1, and so on, all for peer "a". Entry 1's title holds the count:
// committed, unconfirmed, rejected, cancelled and failed are ended, so committed, transferring and
// pending gives 2.
TEST_P(RunningTransfers, CountOnlyThoseNotEnded) {
  runtime::RuntimeSnapshot snapshot;
  int index = 0;
  for (const auto state : GetParam().states) {
    snapshot.transfers.push_back(transferOf("t" + std::to_string(index++), "a", state));
  }
  EXPECT_EQ(trayEntries(snapshot, *environment)[1].title,
            QStringLiteral("[en] Transfers: ") + QString::number(GetParam().running));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunningTransfers,
    ::testing::Values(
        CountCase{{}, 0},
        CountCase{{TransferState::committed, TransferState::unconfirmed, TransferState::rejected,
                   TransferState::cancelled, TransferState::failed},
                  0},
        CountCase{{TransferState::committed, TransferState::transferring, TransferState::pending},
                  2},
        CountCase{{TransferState::awaitingCommit, TransferState::queued}, 2}));

// All-zero counts leave the icon unmarked, and a single count of 1 among zeros marks it.
TEST(TrayMark, ShowsWhileAnyConversationHasUnreadMessages) {
  EXPECT_FALSE(trayMarked({}));
  EXPECT_FALSE(trayMarked({{"a", 0}, {"b", 0}}));
  EXPECT_TRUE(trayMarked({{"a", 0}, {"b", 1}}));
}

// The program's own icon, as the build tree holds it beside the program.
QIcon builtProgramIcon() {
  // The path combines the build directory from the compile definition with bin/velmorine, and the
  // product identifier is passed alongside it.
  return programIcon(std::filesystem::path(VELMORINE_BINARY_DIR) / "bin" / "velmorine",
                     kProductIdentifier);
}

// At every size a tray asks for, the unmarked picture is the program's icon, and the marked one
// the same icon with a red dot at its top right corner, ringed in white, the rest unchanged: the
// ring sets the dot apart from the icon and from a dark panel, the red from a light one.
TEST(TrayIcon, IsTheProgramsIconMarkedByARingedDotThatReadsOnLightAndDarkPanels) {
  // Asserted, so no pixel checks run on a null icon.
  const QIcon program = builtProgramIcon();
  ASSERT_FALSE(program.isNull());
  // Converted to ARGB32 so that both whole-image equality and single pixel reads compare like with
  // like.
  const auto image = [&](int size, bool marked) {
    return trayIconImage(program, size, marked).convertToFormat(QImage::Format_ARGB32);
  };
  for (const int size : {16, 22, 24, 32, 48}) {
    SCOPED_TRACE(size);
    const QImage plain = image(size, false);
    const QImage marked = image(size, true);
    ASSERT_EQ(plain.size(), QSize(size, size));
    EXPECT_EQ(plain, program.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32));
    // The dot is sampled a quarter in from the top right corner and the ring at the top edge. For
    // example, at size 16 the dot pixel is (11,4) and the ring pixel is (12,0).
    const QColor red = QColor::fromRgba(marked.pixel(size - size / 4 - 1, size / 4));
    EXPECT_GT(red.red(), 200);
    EXPECT_LT(red.green(), 60);
    const QColor ring = QColor::fromRgba(marked.pixel(size - size / 4, 0));
    for (const int channel : {ring.alpha(), ring.red(), ring.green(), ring.blue()}) {
      EXPECT_GT(channel, 200);
    }
    // Two points away from the corner must match the plain picture, e.g. (6,12) and (12,21) at
    // size 24.
    for (const QPoint unmarked : {QPoint(size / 4, size / 2), QPoint(size / 2, size - 3)}) {
      EXPECT_EQ(marked.pixel(unmarked), plain.pixel(unmarked));
    }
    // The red is measured against the light panel and the ring against the dark one, each reaching
    // at least `kMarkContrast`.
    EXPECT_GE(widgets::contrastRatio(red, QColor(0xf6, 0xf5, 0xf4)), widgets::kMarkContrast);
    EXPECT_GE(widgets::contrastRatio(ring, QColor(0x24, 0x24, 0x24)), widgets::kMarkContrast);
    EXPECT_TRUE(trayIcon(program, true).availableSizes().contains(QSize(size, size)));
  }
}

// As a tray shows it, plain and marked, from 16 to 48 pixels, on a light and on a dark panel.
TEST(TrayIcon, LooksRightOnLightAndDarkPanels) {
  const QIcon program = builtProgramIcon();
  const std::vector<int> sizes = {16, 22, 24, 32, 48};
  // Each size gets a plain column and a marked column, each size+kGap wide. That gives a width of
  // 8 + 2×(142+40) = 372 and two 64-pixel rows, one per panel colour.
  constexpr int kGap = 8;
  int width = kGap;
  for (const int size : sizes) width += 2 * (size + kGap);
  constexpr int kRow = 48 + 2 * kGap;
  QImage strip(width, 2 * kRow, QImage::Format_RGB32);
  QPainter painter(&strip);
  const std::vector<QColor> panels = {QColor(0xf6, 0xf5, 0xf4), QColor(0x24, 0x24, 0x24)};
  for (std::size_t row = 0; row < panels.size(); ++row) {
    const int top = static_cast<int>(row) * kRow;
    painter.fillRect(0, top, width, kRow, panels[row]);
    int x = kGap;
    for (const int size : sizes) {
      for (const bool marked : {false, true}) {
        // Smaller icons are centred in the 48-pixel band, e.g. a 16-pixel icon drawn 16 pixels
        // below the band's top.
        painter.drawImage(x, top + kGap + (48 - size) / 2, trayIconImage(program, size, marked));
        x += size + kGap;
      }
    }
  }
  // Painting is ended before the comparison, so the strip holds everything that was drawn.
  painter.end();
  workspace::testing::expectMatchesReference(strip, "tray-icons");
}

// Where neither the prefix nor the icon theme has the program's icon, the tray still shows a
// picture, marked as it would be.
TEST(TrayIcon, WithoutTheProgramsIconTheNetworkSymbolStandsForIt) {
  // A null QIcon takes the fallback path. More than an eighth of the 576 pixels, that is over 72,
  // must be non-transparent, and the mark must change the picture.
  const QImage marked = trayIconImage(QIcon(), 24, true);
  const QImage plain = trayIconImage(QIcon(), 24, false);
  int drawn = 0;
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 24; ++x) drawn += qAlpha(plain.pixel(x, y)) > 0 ? 1 : 0;
  }
  EXPECT_GT(drawn, 24 * 24 / 8);
  EXPECT_NE(marked, plain);
}

// The callbacks are settings and then quit. Titles are recomputed only on aboutToShow, which is
// why the enabled snapshot shows nothing new until it is emitted. Entries 0 and 1 are
// informational and disabled.
TEST_F(TrayTest, TheMenuIsMadeAfreshEachTimeItOpensAndItsEntriesAct) {
  int settings = 0, quits = 0, revealed = 0;
  DesktopTray tray(*environment, {[&] { ++settings; }, [&] { ++quits; }});
  auto* menu = tray.menu();
  auto entry = [&](int index) { return menu->actions().at(index); };
  EXPECT_EQ(entry(0)->text(), QStringLiteral("[en] Networking is paused"));
  EXPECT_FALSE(entry(0)->isEnabled());
  EXPECT_FALSE(entry(1)->isEnabled());

  runtime::RuntimeSnapshot enabled;
  enabled.enabled = true;
  model->apply(enabled);
  EXPECT_EQ(entry(0)->text(), QStringLiteral("[en] Networking is paused"));  // until it opens
  Q_EMIT menu->aboutToShow();
  EXPECT_EQ(entry(0)->text(), QStringLiteral("[en] Networking is on"));
  EXPECT_EQ(entry(3)->text(), QStringLiteral("[en] Pause networking"));

  // The reveal counter is connected after this trigger, so only the second open, made once
  // visibility is reset, must emit a reveal.
  entry(2)->trigger();  // before the window exists: only marks the workspace visible
  QObject::connect(model.get(), &workspace::WorkspaceModel::workspaceRevealRequested,
                   [&] { ++revealed; });
  model->setWorkspaceVisible(false);
  entry(2)->trigger();
  EXPECT_EQ(revealed, 1);
  EXPECT_TRUE(model->workspaceVisible());
  // With networking enabled, the toggle asks to disable it. Entries 4 and 6 are settings and quit,
  // and the separator at 5 is skipped.
  entry(3)->trigger();
  entry(4)->trigger();
  entry(6)->trigger();
  EXPECT_EQ(runtime->calls, (std::vector<std::string>{"setNetworkEnabled false"}));
  EXPECT_EQ(settings, 1);
  EXPECT_EQ(quits, 1);
}

// The mark is updated straight from the model's unread counts, without the menu being opened.
// Empty braces pass no callbacks.
TEST_F(TrayTest, TheIconFollowsUnreadCounts) {
  DesktopTray tray(*environment, {});
  EXPECT_EQ(tray.marked(), false);
  model->setUnread({{"a", 1}});
  EXPECT_EQ(tray.marked(), true);
  model->setUnread({});
  EXPECT_EQ(tray.marked(), false);
}

}  // namespace
}  // namespace velmorine::shell
