/*
 * Tests the desktop menu bar that DesktopMenuBar builds into a QMainWindow's menu bar, with
 * translations marked so that each translated title starts with "[en] ". The fixture hands in
 * settings, about and quit callbacks that only record their names, so a test can check which ran
 * and in what order. Other entries act on the workspace model, the runtime and the current
 * preparation, which the view fixture supplies. The tests cover the order of the menus, each
 * entry's shortcut, menu and title, when the conversation entries are enabled, the network entry's
 * text and toggling, help and the edit commands on a focused field.
 */
#include "Velmorine/shell/desktop_menu_bar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include "tests/Velmorine/workspace/view_fixture.h"

namespace velmorine::shell {
namespace {

using workspace::testing::peer;

class MenuBarTest : public workspace::testing::ViewFixture {
 protected:
  // Each callback appends one fixed name to `calls`, so a trigger shows up as a string whose
  // position gives the order in which the actions ran.
  MenuBarTest() : ViewFixture(workspace::testing::markedLookup()) {
    DesktopMenuBar::Actions actions;
    actions.showSettings = [this] { calls.push_back("settings"); };
    actions.showAbout = [this] { calls.push_back("about"); };
    actions.quit = [this] { calls.push_back("quit"); };
    menus = new DesktopMenuBar(*environment, window.menuBar(), std::move(actions));
  }

  // A missing key fails the current test with that key in the message but still returns null, so a
  // caller that needs the entry asserts before it uses it.
  QAction* action(const std::string& key) {
    auto* found = menus->action(key);
    EXPECT_NE(found, nullptr) << key;
    return found;
  }

  QMainWindow window;
  DesktopMenuBar* menus;
  std::vector<std::string> calls;
};

// Only the program menu's title is shown without the "[en] " marker; every other menu goes through
// translation. The four standard entries below must not exist at all, not even as hidden entries.
TEST_F(MenuBarTest, MenusInOrderWithoutTheEntriesLinuxHasNoUseFor) {
  QStringList titles;
  for (auto* entry : window.menuBar()->actions()) titles.push_back(entry->text());
  EXPECT_EQ(titles, (QStringList{"Velmorine", "[en] File", "[en] Edit", "[en] View",
                                 "[en] Conversation", "[en] Network", "[en] Window", "[en] Help"}));
  for (const char* absent : {"menu.standard.hide", "menu.standard.hideOthers",
                             "menu.standard.showAll", "menu.standard.services"}) {
    EXPECT_EQ(menus->action(absent), nullptr) << absent;
  }
}

// An empty `shortcut` means the entry must have no shortcut, and `menu` is the key passed to
// `menus->menu`.
struct CommandCase {
  std::string key;
  QKeySequence shortcut;
  std::string menu;
  // A standard key, whose sequence the platform knows only once the application runs.
  std::optional<QKeySequence::StandardKey> standard = std::nullopt;
};

class Commands : public MenuBarTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(Commands, EachEntryHasItsMenuShortcutAndTitle) {
  auto* entry = action(GetParam().key);
  ASSERT_NE(entry, nullptr);
  // A standard key wins over the literal sequence, so the full screen case compares against
  // whatever sequence the running platform assigns.
  const QKeySequence shortcut =
      GetParam().standard ? QKeySequence(*GetParam().standard) : GetParam().shortcut;
  EXPECT_EQ(entry->shortcut(), shortcut);
  // The shortcut context is only checked when there is a shortcut. Application scope lets a
  // shortcut fire from any window of the program, not only the main one.
  if (!shortcut.isEmpty()) {
    EXPECT_EQ(entry->shortcutContext(), Qt::ApplicationShortcut);
  }
  EXPECT_TRUE(menus->menu(GetParam().menu)->actions().contains(entry));
  EXPECT_TRUE(entry->text().startsWith(QStringLiteral("[en] "))) << entry->text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, Commands,
    ::testing::Values(
        CommandCase{"menu.standard.about", {}, "Velmorine"},
        CommandCase{"settings.title", QKeySequence(Qt::CTRL | Qt::Key_Comma), "Velmorine"},
        CommandCase{"menu.quit", QKeySequence(Qt::CTRL | Qt::Key_Q), "Velmorine"},
        CommandCase{"transfer.add", QKeySequence(Qt::CTRL | Qt::Key_O), "menu.standard.file"},
        CommandCase{"transfer.addFolder", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O),
                    "menu.standard.file"},
        CommandCase{"menu.standard.close", QKeySequence(Qt::CTRL | Qt::Key_W),
                    "menu.standard.file"},
        CommandCase{"menu.standard.undo", QKeySequence(Qt::CTRL | Qt::Key_Z), "menu.standard.edit"},
        CommandCase{"menu.standard.redo", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z),
                    "menu.standard.edit"},
        CommandCase{"menu.standard.cut", QKeySequence(Qt::CTRL | Qt::Key_X), "menu.standard.edit"},
        CommandCase{"menu.standard.copy", QKeySequence(Qt::CTRL | Qt::Key_C), "menu.standard.edit"},
        CommandCase{"menu.standard.paste", QKeySequence(Qt::CTRL | Qt::Key_V),
                    "menu.standard.edit"},
        CommandCase{"menu.standard.delete", {}, "menu.standard.edit"},
        CommandCase{"menu.standard.selectAll", QKeySequence(Qt::CTRL | Qt::Key_A),
                    "menu.standard.edit"},
        CommandCase{
            "menu.standard.enterFullScreen", {}, "menu.standard.view", QKeySequence::FullScreen},
        CommandCase{"conversation.clear", {}, "menu.conversation"},
        CommandCase{"security.details", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_I),
                    "menu.conversation"},
        CommandCase{"network.enable", {}, "menu.network"},
        CommandCase{"menu.standard.minimize", QKeySequence(Qt::CTRL | Qt::Key_M),
                    "menu.standard.window"},
        CommandCase{"menu.standard.zoom", {}, "menu.standard.window"},
        CommandCase{"menu.standard.bringAllFront", {}, "menu.standard.window"},
        CommandCase{"about.help", {}, "menu.standard.help"}),
    [](const auto& param) {
      // Parameter names may hold only letters, digits and underscores, so the dots are dropped,
      // e.g. "menu.standard.about" becomes "menustandardabout".
      std::string name = param.param.key;
      std::erase(name, '.');
      return name;
    });

// Clearing needs only a selected peer, while the details entry also needs that peer in the current
// list. After `applyPeers({})` the selection remains, so clear stays enabled and details does not.
// The peer is listed again before details is triggered so that the entry is enabled.
TEST_F(MenuBarTest, ConversationEntriesNeedASelectionAndDetailsAPeerStillListed) {
  EXPECT_FALSE(action("conversation.clear")->isEnabled());
  EXPECT_FALSE(action("security.details")->isEnabled());
  applyPeers({peer("a")});
  model->setSelectedPeerID("a");
  EXPECT_TRUE(action("conversation.clear")->isEnabled());
  EXPECT_TRUE(action("security.details")->isEnabled());
  applyPeers({});
  EXPECT_TRUE(action("conversation.clear")->isEnabled());
  EXPECT_FALSE(action("security.details")->isEnabled());

  action("conversation.clear")->trigger();
  EXPECT_TRUE(model->clearConfirmation());
  applyPeers({peer("a")});
  action("security.details")->trigger();
  EXPECT_TRUE(model->securityDetailsVisible());
}

// The entry offers the opposite of the snapshot's state. The first trigger asks to enable
// networking while the model still reports it as paused, and the text changes only once a snapshot
// says networking is enabled.
TEST_F(MenuBarTest, TheNetworkEntryFollowsTheSnapshotAndAsksForTheOpposite) {
  auto* network = action("network.enable");
  EXPECT_EQ(network->text(), QStringLiteral("[en] Turn on networking"));
  network->trigger();
  runtime::RuntimeSnapshot enabled;
  enabled.enabled = true;
  model->apply(enabled);
  EXPECT_EQ(network->text(), QStringLiteral("[en] Pause networking"));
  network->trigger();
  EXPECT_EQ(runtime->calls,
            (std::vector<std::string>{"setNetworkEnabled true", "setNetworkEnabled false"}));
}

// The reveal counter is connected only after the first trigger. The second trigger, after both
// flags are reset, must emit exactly one reveal request and set both flags again.
TEST_F(MenuBarTest, HelpRevealsTheWorkspaceMarksItVisibleAndAsksForTheHelpSheet) {
  action("about.help")->trigger();  // nothing to reveal yet: only the flags
  EXPECT_TRUE(model->helpRequested());
  EXPECT_TRUE(model->workspaceVisible());
  int revealed = 0;
  QObject::connect(model.get(), &workspace::WorkspaceModel::workspaceRevealRequested,
                   [&] { ++revealed; });
  model->setHelpRequested(false);
  model->setWorkspaceVisible(false);
  action("about.help")->trigger();
  EXPECT_EQ(revealed, 1);
  EXPECT_TRUE(model->workspaceVisible());
  EXPECT_TRUE(model->helpRequested());
}

// Only about, settings and quit reach the recorded callbacks. The two file entries go to the
// current preparation instead, and ask for files and then folders.
TEST_F(MenuBarTest, ProgramEntriesCallTheirActions) {
  action("menu.standard.about")->trigger();
  action("settings.title")->trigger();
  action("menu.quit")->trigger();
  action("transfer.add")->trigger();
  action("transfer.addFolder")->trigger();
  EXPECT_EQ(calls, (std::vector<std::string>{"about", "settings", "quit"}));
  EXPECT_EQ(current().picks,
            (std::vector<transfer::AttachmentPick>{transfer::AttachmentPick::files,
                                                   transfer::AttachmentPick::folders}));
}

// The field must be the active window and hold focus, because the edit entries act on the focused
// widget. Delete removes the selected text, and undo then restores all of it.
TEST_F(MenuBarTest, EditEntriesActOnTheFocusedField) {
  QLineEdit field;
  field.setText(QStringLiteral("hello world"));
  field.show();
  field.activateWindow();
  field.setFocus();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&field));
  action("menu.standard.selectAll")->trigger();
  EXPECT_EQ(field.selectedText(), QStringLiteral("hello world"));
  action("menu.standard.delete")->trigger();
  EXPECT_EQ(field.text(), QString());
  action("menu.standard.undo")->trigger();
  EXPECT_EQ(field.text(), QStringLiteral("hello world"));
}

}  // namespace
}  // namespace velmorine::shell
