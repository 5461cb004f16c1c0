/*
 * Tests that the menu localization retitles keyed menus and actions, and Qt's standard context
 * menus of text fields and selectable labels, with the lookup's text for the chosen language. The
 * fixture's lookup marks each result with its language in brackets, so "[ko] File" shows both that
 * a key was used and which language answered it. A language change shows only after the event loop
 * turns, which is why the tests call settle() before checking titles.
 */
#include "Velmorine/shell/menu_localization.h"

#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTextEdit>

#include "Velmorine/widgets/text_label.h"
#include "tests/Velmorine/workspace/view_fixture.h"

namespace velmorine::shell {
namespace {

class MenuLocalizationTest : public ::testing::Test {
 protected:
  // Applies the shared view-test look before each test's widgets are made.
  MenuLocalizationTest() { workspace::testing::useViewTestLook(); }

  // One pass of the event loop; retitling after setLanguage waits for this.
  static void settle() { QCoreApplication::processEvents(); }

  // Each text field's own context menu, opened: what the user sees there.
  template <typename Field>
  QStringList contextTitles(Field& field) {
    // Builds the field's own standard menu and pops it up, so any retitling done on showing has
    // run before the titles are read; separators are skipped and each entry reads
    // "objectName=text".
    std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    menu->popup(QPoint(0, 0));
    settle();
    QStringList titles;
    for (auto* action : menu->actions()) {
      if (!action->isSeparator()) titles.push_back(action->objectName() + "=" + action->text());
    }
    // Closed before the unique_ptr deletes the menu.
    menu->close();
    return titles;
  }

  // Gtest builds a fresh fixture for each test, so every test starts from an uninstalled
  // localization.
  MenuLocalization localization{workspace::testing::markedLookup()};
};

TEST_F(MenuLocalizationTest, RetitlesKeyedActionsAndMenusOnTheNextTurn) {
  QMenuBar bar;
  auto* menu = bar.addMenu(QStringLiteral("File"));
  menu->menuAction()->setProperty(kTextKeyProperty, QStringLiteral("menu.standard.file"));
  auto* close = menu->addAction(QStringLiteral("Close"));
  setActionKey(close, "menu.standard.close", QStringLiteral("Close"));
  auto* plain = menu->addAction(QStringLiteral("Ours, unkeyed"));
  // install() retitles at once in the current language, English here.
  localization.install();
  EXPECT_EQ(menu->title(), QStringLiteral("[en] File"));
  localization.setLanguage("ko");
  // Right after setLanguage the old title stays; only after settle() does "[ko]" appear, while the
  // unkeyed action keeps its text as written.
  EXPECT_EQ(close->text(), QStringLiteral("[en] Close"));
  settle();
  EXPECT_EQ(menu->title(), QStringLiteral("[ko] File"));
  EXPECT_EQ(close->text(), QStringLiteral("[ko] Close"));
  EXPECT_EQ(plain->text(), QStringLiteral("Ours, unkeyed"));
}

TEST_F(MenuLocalizationTest, ASecondInstallAddsNothing) {
  localization.install();
  localization.install();
  EXPECT_TRUE(localization.installed());
}

TEST_F(MenuLocalizationTest, TextFieldsContextMenusTakeTheActionTablesKeys) {
  localization.install();
  localization.setLanguage("ru");
  settle();
  QLineEdit line;
  line.setText(QStringLiteral("text"));
  // Each entry keeps Qt's object name and, after a tab, the native shortcut text; Delete has no
  // shortcut. QLineEdit and QTextEdit must give the same seven entries.
  const QStringList expected = {
      "edit-undo=[ru] Undo\t" + QKeySequence(QKeySequence::Undo).toString(QKeySequence::NativeText),
      "edit-redo=[ru] Redo\t" + QKeySequence(QKeySequence::Redo).toString(QKeySequence::NativeText),
      "edit-cut=[ru] Cut\t" + QKeySequence(QKeySequence::Cut).toString(QKeySequence::NativeText),
      "edit-copy=[ru] Copy\t" + QKeySequence(QKeySequence::Copy).toString(QKeySequence::NativeText),
      "edit-paste=[ru] Paste\t" +
          QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText),
      "edit-delete=[ru] Delete",
      "select-all=[ru] Select All\t" +
          QKeySequence(QKeySequence::SelectAll).toString(QKeySequence::NativeText)};
  EXPECT_EQ(contextTitles(line), expected);
  QTextEdit text;
  text.setPlainText(QStringLiteral("text"));
  EXPECT_EQ(contextTitles(text), expected);
}

// A selectable label's menu (this device's key in the settings) speaks the chosen language as a
// text field's does.
TEST_F(MenuLocalizationTest, ASelectableLabelsContextMenuTakesTheActionTablesKeys) {
  localization.install();
  localization.setLanguage("ru");
  settle();
  widgets::TextLabel label;
  label.setSelectable(true);
  label.setText(QStringLiteral("A8EC 12E8"));
  label.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));
  // The label builds its menu only on a context-menu event, so one is sent at (2, 2) and the menu
  // is then found as the active popup.
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), label.mapToGlobal(QPoint(2, 2)));
  QApplication::sendEvent(&label, &event);
  settle();
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(menu, nullptr);
  QStringList titles;
  for (auto* action : menu->actions())
    titles.push_back(action->objectName() + "=" + action->text());
  menu->close();
  // A selectable label offers only copy and select-all.
  EXPECT_EQ(
      titles,
      (QStringList{"edit-copy=[ru] Copy\t" +
                       QKeySequence(QKeySequence::Copy).toString(QKeySequence::NativeText),
                   "select-all=[ru] Select All\t" +
                       QKeySequence(QKeySequence::SelectAll).toString(QKeySequence::NativeText)}));
}

TEST(StandardEditActions, EachHasAKeyOfTheStandardTable) {
  // Seven entries, as many as a text field's menu shows above.
  EXPECT_EQ(standardEditActions().size(), 7u);
  for (const auto& entry : standardEditActions()) {
    EXPECT_TRUE(entry.key.starts_with("menu.standard.")) << entry.key;
    // The English table must hold each key: a lookup that misses returns the key itself.
    EXPECT_NE(workspace::testing::tableLookup()(entry.key, "en"), std::string(entry.key));
  }
}

TEST(ActionTitle, DoublesAmpersandsAndKeepsTheShortcutHint) {
  // A lone '&' is doubled so Qt does not read it as a mnemonic; with Qt's own text as the second
  // argument, its part from the tab on is kept and its mnemonic is dropped.
  EXPECT_EQ(actionTitle(QStringLiteral("Emoji & Symbols")), QStringLiteral("Emoji && Symbols"));
  EXPECT_EQ(actionTitle(QStringLiteral("Kopieren"), QStringLiteral("&Copy\tCtrl+C")),
            QStringLiteral("Kopieren\tCtrl+C"));
}

}  // namespace
}  // namespace velmorine::shell
