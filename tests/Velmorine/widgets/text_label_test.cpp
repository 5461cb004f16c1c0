#include "Velmorine/widgets/text_label.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>

namespace velmorine::widgets {
namespace {

// A selectable label copies as a text field does: what is selected, with its line breaks as
// they show (the selection alone reads them as paragraph separators), and nothing without a
// selection.
class SelectableLabel : public ::testing::Test {
 protected:
  SelectableLabel() {
    label.setSelectable(true);
    label.setText(QStringLiteral("ABCD EFGH\nIJKL MNOP"));
    QApplication::clipboard()->setText(QStringLiteral("before"));
  }

  static QString clipboard() { return QApplication::clipboard()->text(); }

  // The entries of the context menu opened at the label, which is closed again.
  std::vector<std::pair<std::string, bool>> menuEntries() {
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2),
                            label.mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(&label, &event);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return {};
    std::vector<std::pair<std::string, bool>> entries;
    for (auto* action : menu->actions()) {
      entries.emplace_back(action->objectName().toStdString(), action->isEnabled());
    }
    return entries;
  }

  QAction* menuEntry(const char* name) {
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2),
                            label.mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(&label, &event);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    return menu == nullptr ? nullptr : menu->findChild<QAction*>(QString::fromLatin1(name));
  }

  TextLabel label;
};

TEST_F(SelectableLabel, CopiesItsSelectionWithItsLineBreaks) {
  label.copy();
  EXPECT_EQ(clipboard(), QStringLiteral("before"));
  label.selectAll();
  label.copy();
  EXPECT_EQ(clipboard(), QStringLiteral("ABCD EFGH\nIJKL MNOP"));
  label.setSelection(5, 4);
  label.copy();
  EXPECT_EQ(clipboard(), QStringLiteral("EFGH"));
}

TEST_F(SelectableLabel, ItsContextMenuSelectsAllAndCopies) {
  label.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));
  EXPECT_EQ(menuEntries(), (std::vector<std::pair<std::string, bool>>{{"edit-copy", false},
                                                                      {"select-all", true}}));
  QApplication::activePopupWidget()->close();
  auto* selectAll = menuEntry("select-all");
  ASSERT_NE(selectAll, nullptr);
  selectAll->trigger();
  QApplication::activePopupWidget()->close();
  EXPECT_EQ(label.selectedText().size(), label.text().size());
  auto* copy = menuEntry("edit-copy");
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->isEnabled());
  copy->trigger();
  QApplication::activePopupWidget()->close();
  EXPECT_EQ(clipboard(), QStringLiteral("ABCD EFGH\nIJKL MNOP"));
}

// Tab takes a label that the keyboard reaches whole, as it takes a field's text, so that Ctrl+C
// copies it at once.
TEST_F(SelectableLabel, TabTakesItWhole) {
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* field = new QLineEdit(&window);
  auto* key = new TextLabel(TextStyle::body, TextTone::primary, &window);
  key->setSelectable(true);
  key->setFocusPolicy(Qt::StrongFocus);
  key->setText(label.text());
  column->addWidget(field);
  column->addWidget(key);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  field->setFocus();
  QTest::keyClick(field, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), key);
  EXPECT_EQ(key->selectedText().size(), key->text().size());
  QTest::keyClick(key, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard(), QStringLiteral("ABCD EFGH\nIJKL MNOP"));
}

// A label that is only read offers no menu and selects nothing.
TEST(PlainLabel, OffersNothingToCopy) {
  TextLabel label;
  label.setText(QStringLiteral("ABCD"));
  label.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), label.mapToGlobal(QPoint(2, 2)));
  QApplication::sendEvent(&label, &event);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  label.selectAll();
  EXPECT_FALSE(label.hasSelectedText());
}

}  // namespace
}  // namespace velmorine::widgets
