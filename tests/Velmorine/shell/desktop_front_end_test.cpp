/*
 * Tests for the desktop front end over the fixture's workspace model and a lookup that returns
 * texts marked with their language, such as "[en] Settings". Each test builds a front end with
 * `make`, which always replaces the launch gate with a no-op and, unless a test supplies its own,
 * stores window frames in the fixture's temporary folder. Two front ends in one test therefore
 * share saved geometry. The tests cover window sizes and hiding on close, the settings window made
 * on first use, frames kept across launches and quits, language switches reaching menus, the tray,
 * windows and Qt's own texts, and keyboard focus order and shortcuts.
 */
#include "Velmorine/shell/desktop_front_end.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>

#include "Velmorine/shell/desktop_menu_bar.h"
#include "Velmorine/shell/desktop_tray.h"
#include "Velmorine/shell/menu_localization.h"
#include "Velmorine/workspace/sidebar_view.h"
#include "Velmorine/workspace/workspace_sheets.h"
#include "tests/Velmorine/workspace/view_fixture.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::shell {
namespace {

using workspace::testing::peer;

class FrontEndTest : public workspace::testing::ViewFixture {
 protected:
  FrontEndTest() : ViewFixture(workspace::testing::markedLookup()) {}

  // Without a frames file of its own, each front end in a test reads and writes the same
  // windows.ini. FramesAreKeptAcrossLaunches depends on this to read back what the first front end
  // saved.
  std::unique_ptr<DesktopFrontEnd> make(FrontEndParts parts = {}) {
    parts.view.launchGate = [](workspace::WorkspaceModel&) {};
    if (parts.framesFile.empty()) parts.framesFile = frames / "Velmorine" / "windows.ini";
    return std::make_unique<DesktopFrontEnd>(*model, workspace::testing::markedLookup(),
                                             std::move(parts));
  }

  // Runs queued events and then the deferred deletions they caused, so retitling and deleteLater
  // have finished before anything is checked.
  static void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // The object names of the controls Tab visits, from the one focused until it comes round,
  // read from the device name on; each must have a name for assistive technology.
  static std::string tabOrder() {
    // Tab presses run from the widget that has focus at the start. A focused widget without an
    // accessible name fails the test, naming its class and object name.
    QStringList names;
    QWidget* first = QApplication::focusWidget();
    EXPECT_NE(first, nullptr);
    // The 80-step cap ends the walk if focus never comes back to the first widget.
    for (int step = 0; first != nullptr && step < 80; ++step) {
      QWidget* focus = QApplication::focusWidget();
      if (step > 0 && focus == first) break;
      auto* accessible = QAccessible::queryAccessibleInterface(focus);
      EXPECT_FALSE(accessible == nullptr || accessible->text(QAccessible::Name).isEmpty())
          << focus->metaObject()->className() << " " << focus->objectName().toStdString();
      names.push_back(focus->objectName());
      QTest::keyClick(focus, Qt::Key_Tab);
    }
    const auto start = names.indexOf(QStringLiteral("deviceName.edit"));
    // Rotates the cycle so it reads from the device name. For example, [peers.list,
    // deviceName.edit, x] has start 1 and becomes "deviceName.edit x peers.list". If the device
    // name is missing, start is -1 and the visited order is kept.
    if (start > 0) names = names.mid(start) + names.mid(0, start);
    return names.join(QLatin1Char(' ')).toStdString();
  }

  // Keyboard events need an active window, so each keyboard test asserts activation before
  // pressing keys.
  static bool active(QWidget* window) {
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
  }

  velmorine::testing::TemporaryFolder frames;
};

TEST_F(FrontEndTest, TheMainWindowStartsAt1120By760AndKeepsAtLeast900By600) {
  auto frontEnd = make();
  frontEnd->start();
  auto* main = frontEnd->mainWindow();
  EXPECT_TRUE(main->isVisible());
  EXPECT_EQ(main->size(), QSize(1120, 760));
  EXPECT_EQ(main->minimumSize(), QSize(900, 600));
  EXPECT_EQ(main->windowTitle(), QStringLiteral("Velmorine"));
  EXPECT_EQ(frontEnd->settingsWindow(), nullptr);  // made on first use
}

// Closing hides the main window rather than destroying it. Revealing through the model shows the
// same object again.
TEST_F(FrontEndTest, ClosingHidesAndRevealingBringsTheSameWindowBack) {
  auto frontEnd = make();
  frontEnd->start();
  auto* main = frontEnd->mainWindow();
  main->close();
  EXPECT_FALSE(main->isVisible());
  EXPECT_FALSE(model->workspaceVisible());
  model->revealWorkspace();
  EXPECT_EQ(frontEnd->mainWindow(), main);
  EXPECT_TRUE(main->isVisible());
}

// The status refreshes once each time the window shows: once when revealed through the model and
// once from the menu action, so the count is 2.
TEST_F(FrontEndTest, TheSettingsWindowIsMadeOnceAndRefreshesTheStatusEachTimeItShows) {
  int refreshes = 0;
  FrontEndParts parts;
  parts.refreshStatus = [&] { ++refreshes; };
  auto frontEnd = make(std::move(parts));
  model->revealSettings();
  QWidget* settings = frontEnd->settingsWindow();
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->size(), QSize(620, 700));
  EXPECT_EQ(settings->minimumSize(), QSize(560, 620));
  EXPECT_EQ(settings->windowTitle(), QStringLiteral("[en] Settings"));
  settings->close();
  EXPECT_FALSE(settings->isVisible());
  frontEnd->menus()->action("settings.title")->trigger();
  EXPECT_EQ(frontEnd->settingsWindow(), settings);
  EXPECT_TRUE(settings->isVisible());
  EXPECT_EQ(refreshes, 2);
}

// The inner scope destroys the first front end. The second one must come up at the saved sizes,
// without start and before settings are shown.
TEST_F(FrontEndTest, FramesAreKeptAcrossLaunches) {
  {
    auto frontEnd = make();
    frontEnd->start();
    frontEnd->mainWindow()->resize(1000, 700);
    frontEnd->showSettings();
    frontEnd->settingsWindow()->resize(600, 650);
    frontEnd->settingsWindow()->close();
    frontEnd->mainWindow()->close();
  }
  const QSettings saved(QString::fromStdString((frames / "Velmorine" / "windows.ini").string()),
                        QSettings::IniFormat);
  // The saved file keeps one geometry key per window: main/geometry and settings/geometry.
  EXPECT_FALSE(saved.value("main/geometry").toByteArray().isEmpty());
  EXPECT_FALSE(saved.value("settings/geometry").toByteArray().isEmpty());
  auto again = make();
  EXPECT_EQ(again->mainWindow()->size(), QSize(1000, 700));
  again->showSettings();
  EXPECT_EQ(again->settingsWindow()->size(), QSize(600, 650));
}

// Quitting from the menu or the tray leaves the windows open to the program's end: their frames
// are kept as the quit starts, with or without the desktop's lifecycle.
TEST_F(FrontEndTest, FramesAreKeptWhenTheProgramQuits) {
  // Runs once with a quit hook, standing for the desktop lifecycle, and once without. Each run
  // uses its own frames file.
  for (const bool lifecycle : {true, false}) {
    SCOPED_TRACE(lifecycle ? "lifecycle" : "alone");
    velmorine::testing::TemporaryFolder folder;
    const auto file = folder / "windows.ini";
    int quits = 0;
    FrontEndParts parts;
    parts.framesFile = file;
    if (lifecycle) parts.quit = [&quits] { ++quits; };
    {
      auto frontEnd = make(std::move(parts));
      frontEnd->start();
      frontEnd->mainWindow()->resize(1000, 700);
      frontEnd->menus()->action("menu.quit")->trigger();
      // After quitting, the window is still open, yet the file already holds its geometry, so it
      // was written as the quit began.
      EXPECT_TRUE(frontEnd->mainWindow()->isVisible());
      const QSettings saved(QString::fromStdString(file.string()), QSettings::IniFormat);
      EXPECT_FALSE(saved.value("main/geometry").toByteArray().isEmpty());
    }
    // The quit hook runs once with a lifecycle. Without one, the front end quits on its own and
    // the counter stays 0.
    EXPECT_EQ(quits, lifecycle ? 1 : 0);
    FrontEndParts again;
    again.framesFile = file;
    EXPECT_EQ(make(std::move(again))->mainWindow()->size(), QSize(1000, 700));
  }
}

// An absolute XDG_CONFIG_HOME is used as given. A relative one is ignored in favour of
// HOME/.config. With neither, the path is empty.
TEST(WindowFrames, LieInTheUsersConfigurationFolder) {
  auto lookup = [](std::map<std::string, std::string> values) {
    return text::EnvironmentLookup([values](const char* name) -> std::optional<std::string> {
      const auto found = values.find(name);
      if (found == values.end()) return std::nullopt;
      return found->second;
    });
  };
  EXPECT_EQ(windowFramesFile(lookup({{"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}})),
            std::filesystem::path("/x/Velmorine/windows.ini"));
  EXPECT_EQ(windowFramesFile(lookup({{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/h"}})),
            std::filesystem::path("/h/.config/Velmorine/windows.ini"));
  EXPECT_EQ(windowFramesFile(lookup({})), std::filesystem::path());
}

// The menu quit and a direct quit() together still shut the runtime down only once.
TEST_F(FrontEndTest, QuittingWithoutALifecycleShutsTheRuntimeDownOnce) {
  auto frontEnd = make();
  frontEnd->menus()->action("menu.quit")->trigger();
  frontEnd->quit();
  EXPECT_EQ(runtime->calls, (std::vector<std::string>{"shutdown"}));
}

TEST_F(FrontEndTest, ALanguageSwitchRetitlesMenusTrayWindowsAndTextFields) {
  auto frontEnd = make();
  frontEnd->start();
  frontEnd->showSettings();
  switchLanguage("ja");
  settle();

  for (auto* entry : frontEnd->mainWindow()->menuBar()->actions()) {
    // The menu titled with the program name keeps that name in every language.
    if (entry->text() == QStringLiteral("Velmorine")) continue;
    EXPECT_TRUE(entry->text().startsWith("[ja] ")) << entry->text().toStdString();
    for (auto* item : entry->menu()->actions()) {
      if (!item->isSeparator()) {
        EXPECT_TRUE(item->text().startsWith("[ja] ")) << item->text().toStdString();
      }
    }
  }
  // The tray menu is read as it would be when opened, after its aboutToShow signal.
  Q_EMIT frontEnd->tray()->menu()->aboutToShow();
  for (auto* item : frontEnd->tray()->menu()->actions()) {
    if (!item->isSeparator()) {
      EXPECT_TRUE(item->text().startsWith("[ja] ")) << item->text().toStdString();
    }
  }
  EXPECT_EQ(frontEnd->settingsWindow()->windowTitle(), QStringLiteral("[ja] Settings"));
  EXPECT_EQ(frontEnd->mainWindow()->windowTitle(), QStringLiteral("Velmorine"));
  EXPECT_EQ(frontEnd->menuLocalization()->language(), "ja");

  // Even Qt's standard context menu for a text field comes back marked, so its texts are
  // translated through the lookup as well.
  QLineEdit field(frontEnd->settingsWindow());
  std::unique_ptr<QMenu> context(field.createStandardContextMenu());
  context->popup(QPoint(0, 0));
  settle();
  EXPECT_TRUE(context->actions().front()->text().startsWith("[ja] "));
  context->close();
}

// Qt's own texts (standard buttons, the file pickers) switch with the preference, and back.
TEST_F(FrontEndTest, QtsOwnTextsFollowTheLanguage) {
  auto frontEnd = make();
  QDialogButtonBox box(QDialogButtonBox::Cancel);
  const auto cancel = [&] {
    settle();
    return box.button(QDialogButtonBox::Cancel)->text();
  };
  switchLanguage("en");
  settle();
  EXPECT_EQ(frontEnd->qtTranslations().language(), "en");
  EXPECT_EQ(cancel(), QStringLiteral("Cancel"));
  switchLanguage("ru");
  settle();
  EXPECT_EQ(frontEnd->qtTranslations().language(), "ru");
  // The Russian button text is checked only if Qt's Russian catalogue is installed. Without it,
  // only the reported language is checked.
  const bool catalogues = QFile::exists(text::QtTranslations::defaultFolder() + "/qtbase_ru.qm");
  if (catalogues) {
    EXPECT_EQ(cancel(), QStringLiteral("Отмена"));
  }
  switchLanguage("en");
  settle();
  EXPECT_EQ(frontEnd->qtTranslations().language(), "en");
  EXPECT_EQ(cancel(), QStringLiteral("Cancel"));
  switchLanguage("ja");
  settle();
  // The front end is destroyed while Japanese is selected. Cancel reading in English afterwards
  // shows that it removed the translations it had installed.
  frontEnd.reset();
  // Gone, the front end leaves Qt as it found it.
  EXPECT_EQ(cancel(), QStringLiteral("Cancel"));
}

// Keyboard only: Tab reaches every control of the window in reading order, each named for
// assistive technology; arrows walk the peer list.
TEST_F(FrontEndTest, EveryControlIsReachableByKeyboardAndNamed) {
  auto frontEnd = make();
  applyPeers({peer("a"), peer("b"), peer("c")});
  frontEnd->start();
  ASSERT_TRUE(active(frontEnd->mainWindow()));
  EXPECT_EQ(tabOrder(),
            "deviceName.edit peers.list section.transfers section.received network.toggle "
            "transfer.add settings.open welcome welcome.enable network.settings action.dismiss");

  // A peer whose key changed, in a window wide enough for the inspector.
  auto changed = peer("b");
  // A changed key without a safety code brings up the trust controls that appear in the second
  // expected order.
  changed.keyChanged = true;
  changed.safetyCode.reset();
  applyPeers({peer("a"), changed, peer("c")});
  model->setSelectedPeerID("b");
  // Focus goes back to the device name so the second walk starts where the first one did.
  frontEnd->workspace()->findChild<QWidget*>(QStringLiteral("deviceName.edit"))->setFocus();
  EXPECT_EQ(tabOrder(),
            "deviceName.edit peers.list section.transfers section.received network.toggle "
            "transfer.add settings.open conversation.inspector conversation.actions trust.cancel "
            "trust.replace trust.separate conversation.list composer.text composer.add "
            "composer.addFolder action.dismiss security.inspector security.block");

  // Arrows in the list select a peer.
  auto* list = frontEnd->workspace()->sidebar()->peerList();
  list->setFocus();
  // Setting the current row selects that peer, so the arrow keys below move the selection one row
  // at a time.
  list->setCurrentIndex(list->model()->index(0, 0));
  EXPECT_EQ(model->selectedPeerID(), "a");
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(model->selectedPeerID(), "b");
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(model->selectedPeerID(), "c");
  QTest::keyClick(list, Qt::Key_Up);
  EXPECT_EQ(model->selectedPeerID(), "b");
}

TEST_F(FrontEndTest, ShortcutsWorkFromTheKeyboard) {
  auto frontEnd = make();
  applyPeers({peer("a")});
  model->setSelectedPeerID("a");
  frontEnd->start();
  auto* main = frontEnd->mainWindow();
  ASSERT_TRUE(active(main));

  // Ctrl+O asks the fixture's chooser once, which counts as one choose call.
  QTest::keyClick(main, Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(current().chooseCalls, 1);

  QTest::keyClick(main, Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_TRUE(model->securityDetailsVisible());
  auto* sheet = frontEnd->workspace()->sheets()->securityDetailsSheet();
  ASSERT_NE(sheet, nullptr);
  // Escape closes the security sheet. settle lets the close and deletion finish before visibility
  // is read from the model.
  QTest::keyClick(sheet, Qt::Key_Escape);
  settle();
  EXPECT_FALSE(model->securityDetailsVisible());

  ASSERT_TRUE(active(main));
  // Ctrl+Comma makes and shows the settings window.
  QTest::keyClick(main, Qt::Key_Comma, Qt::ControlModifier);
  QWidget* settings = frontEnd->settingsWindow();
  ASSERT_NE(settings, nullptr);
  ASSERT_TRUE(active(settings));
  // Ctrl+W closes the window in front: here the settings window, which has no menu bar.
  QTest::keyClick(settings, Qt::Key_W, Qt::ControlModifier);
  EXPECT_FALSE(settings->isVisible());
  EXPECT_TRUE(main->isVisible());
  ASSERT_TRUE(active(main));
  // With the main window in front, Ctrl+W hides it.
  QTest::keyClick(main, Qt::Key_W, Qt::ControlModifier);
  EXPECT_FALSE(main->isVisible());
}

}  // namespace
}  // namespace velmorine::shell
