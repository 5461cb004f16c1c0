/*
 * Tests MessageEditor and its ComposerTextView against a draft held by the fixture. The editor
 * reads and writes the draft through two lambdas, counting every write, and calls a send callback
 * that counts sends. compose() and commit() send input method events, so a test can start and end
 * a composition the way an input method does. The tests cover Ctrl+Return sending without
 * inserting text, Return inserting line breaks, sending held back while composing, Tab moving
 * focus, font scaling, and outside changes to the draft showing only when nothing is being
 * composed.
 */
#include "Velmorine/workspace/composer_text_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QInputMethodEvent>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace velmorine::workspace {
namespace {

// An input method starting to compose `preedit` at the cursor.
void compose(QWidget* view, const QString& preedit) {
  // A preedit with no attributes leaves the text marked as composing without committing anything.
  QInputMethodEvent event(preedit, {});
  QApplication::sendEvent(view, &event);
}

void commit(QWidget* view, const QString& text) {
  // Committing ends the composition. An empty commit string ends it with nothing inserted.
  QInputMethodEvent event;
  event.setCommitString(text);
  QApplication::sendEvent(view, &event);
}

class ComposerTest : public ::testing::Test {
 protected:
  ComposerTest() {
    auto* column = new QVBoxLayout(&window);
    column->addWidget(&editor);
    column->addWidget(after);
    // The first argument binds the draft through a getter and a setter. The setter counts writes,
    // so a test can tell showing the draft from writing it back.
    editor.update({[this] { return draft; },
                   [this](std::string text) {
                     draft = std::move(text);
                     ++writes;
                   }},
                  QStringLiteral("Message"), [this] { ++sends; });
    window.show();
    view()->setFocus();
  }

  ComposerTextView* view() { return editor.textView(); }

  std::string draft;
  int writes = 0;
  int sends = 0;
  QWidget window;
  MessageEditor editor{&window};
  // Gives Tab a widget to move to after the editor.
  QPushButton* after = new QPushButton(QStringLiteral("next"), &window);
};

class ControlReturn : public ComposerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ControlReturn, SendsOnceAndInsertsNothing) {
  draft = GetParam();
  editor.refresh();
  // With an empty or a non-empty draft, Ctrl+Return sends exactly once and leaves the text as it
  // was.
  QTest::keyClick(view(), Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(sends, 1);
  EXPECT_EQ(view()->toPlainText().toStdString(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Texts, ControlReturn, ::testing::Values("", "hello"));

// The desktop's font at 14 points where the body is 13, and still when the desktop's font changes.
TEST_F(ComposerTest, WritesInTheApplicationsFontAtFourteenThirteenthsOfItsSize) {
  const QFont before = QApplication::font();
  // 13 points gives 14, and 10 gives 10 × 14 / 13 ≈ 10.77, in the same family. The font before the
  // test is restored afterwards.
  for (const qreal body : {13.0, 10.0}) {
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setPointSizeF(body);
    QApplication::setFont(font);
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(view()->font().pointSizeF(), body * 14 / 13);
    EXPECT_EQ(view()->font().family(), QStringLiteral("DejaVu Serif"));
  }
  QApplication::setFont(before);
  QCoreApplication::processEvents();
}

TEST_F(ComposerTest, ReturnAndTheKeypadsEnterInsertALineBreak) {
  QTest::keyClicks(view(), QStringLiteral("a"));
  QTest::keyClick(view(), Qt::Key_Return);
  // KeypadModifier marks Enter as the keypad key. Like Return, it inserts a line break, giving
  // "a\n\nb" with nothing sent.
  QTest::keyClick(view(), Qt::Key_Enter, Qt::KeypadModifier);
  QTest::keyClicks(view(), QStringLiteral("b"));
  EXPECT_EQ(sends, 0);
  EXPECT_EQ(draft, "a\n\nb");
}

TEST_F(ComposerTest, ControlReturnWhileComposingDoesNothing) {
  compose(view(), QStringLiteral("ka"));
  ASSERT_TRUE(view()->hasMarkedText());
  ASSERT_TRUE(isComposingText(view()));
  // Ctrl+Return is ignored while text is marked. After the commit the same keys send.
  QTest::keyClick(view(), Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(sends, 0);
  commit(view(), QStringLiteral("か"));
  EXPECT_FALSE(view()->hasMarkedText());
  EXPECT_EQ(draft, "か");
  QTest::keyClick(view(), Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(sends, 1);
}

TEST_F(ComposerTest, TabMovesTheFocusAndInsertsNoTab) {
  QApplication::setActiveWindow(&window);
  view()->setFocus();
  ASSERT_TRUE(view()->hasFocus());
  QTest::keyClick(view(), Qt::Key_Tab);
  EXPECT_TRUE(after->hasFocus());
  EXPECT_EQ(view()->toPlainText(), QString());
  // Backtab returns focus from the button to the editor.
  QTest::keyClick(after, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_TRUE(view()->hasFocus());
}

TEST_F(ComposerTest, ADraftChangedFromOutsideShowsUnlessComposing) {
  draft = "restored";
  editor.refresh();
  EXPECT_EQ(view()->toPlainText(), QStringLiteral("restored"));
  // Showing the bound text is not a change to write back.
  EXPECT_EQ(writes, 0);

  compose(view(), QStringLiteral("ni"));
  // A refresh during a composition leaves the text alone. After an empty commit ends it, the same
  // refresh shows the cleared draft.
  draft.clear();
  editor.refresh();
  EXPECT_EQ(view()->toPlainText(), QStringLiteral("restored"));
  commit(view(), QString());
  draft.clear();
  editor.refresh();
  EXPECT_EQ(view()->toPlainText(), QString());
}

TEST_F(ComposerTest, TypingUpdatesTheDraftOnEveryChange) {
  QTest::keyClicks(view(), QStringLiteral("hey"));
  EXPECT_EQ(draft, "hey");
  // Each of the three keystrokes writes the draft once.
  EXPECT_EQ(writes, 3);
  QTest::keyClick(view(), Qt::Key_Backspace);
  EXPECT_EQ(draft, "he");
}

}  // namespace
}  // namespace velmorine::workspace
