/*
 * Tests WorkspaceSheets, which opens a modal sheet or alert whenever a WorkspaceModel flag or
 * error key is set, and closes it when that value is cleared. Each test sets a value on the model,
 * fetches the open dialog through a `sheets` accessor, closes it by Escape, a button or the model,
 * and then settles events. Afterwards it checks that the model value was reset and that the
 * accessor returns nullptr, which shows the dialog was deleted. The texts come from
 * `markedLookup()`, and each one the tests expect carries an "[en] " mark.
 */
#include "Velmorine/workspace/workspace_sheets.h"

#include <gtest/gtest.h>

#include <QPushButton>

#include "Velmorine/widgets/alert_title_width.h"
#include "tests/Velmorine/workspace/view_fixture.h"

namespace velmorine::workspace::testing {
namespace {

class SheetsTest : public ViewFixture {
 protected:
  SheetsTest() : ViewFixture(markedLookup()) {
    // The window is shown before the sheets exist, so that a WindowModal sheet has a visible
    // parent and `isVisible()` can become true.
    window.resize(900, 600);
    window.show();
    // Parented to `window`, so the QObject tree deletes the sheets along with the window at the
    // end of the fixture.
    sheets = new WorkspaceSheets(*environment, &window);
  }

  static void settle() {
    // Outside an event loop, `processEvents` does not run `deleteLater` deletions, so the second
    // call sends them explicitly; only then can an accessor's nullptr show that a closed dialog is
    // gone.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Returns the first button whose role matches, or nullptr if the alert has none.
  static QPushButton* withRole(QMessageBox* alert, QMessageBox::ButtonRole role) {
    for (auto* button : alert->buttons()) {
      if (alert->buttonRole(button) == role) return static_cast<QPushButton*>(button);
    }
    return nullptr;
  }

  QWidget window;
  WorkspaceSheets* sheets;
};

TEST_F(SheetsTest, SecurityDetailsFollowTheFlagBothWays) {
  applyPeers({peer("a")});
  model->setSelectedPeerID("a");
  model->setSecurityDetailsVisible(true);
  auto* sheet = sheets->securityDetailsSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_GE(sheet->width(), WorkspaceSheets::kSheetWidth);
  EXPECT_TRUE(sheets->securityDetailsInspector()->isVisible());
  EXPECT_EQ(sheets->securityDetailsInspector()->peer()->id(), "a");

  // Escape closes the sheet itself; the model's flag must follow that close, not only set it.
  QTest::keyClick(sheet, Qt::Key_Escape);
  settle();
  EXPECT_FALSE(model->securityDetailsVisible());
  EXPECT_EQ(sheets->securityDetailsSheet(), nullptr);

  // Set back from elsewhere: the sheet closes.
  model->setSecurityDetailsVisible(true);
  ASSERT_NE(sheets->securityDetailsSheet(), nullptr);
  model->setSecurityDetailsVisible(false);
  settle();
  EXPECT_EQ(sheets->securityDetailsSheet(), nullptr);
  EXPECT_FALSE(model->securityDetailsVisible());
}

TEST_F(SheetsTest, SecurityDetailsWithoutASelectedPeerShowOnlyDone) {
  model->setSecurityDetailsVisible(true);
  auto* sheet = sheets->securityDetailsSheet();
  ASSERT_NE(sheet, nullptr);
  // With no peer selected the inspector stays hidden, but the Done button can still end the sheet
  // and clear the flag.
  EXPECT_FALSE(sheets->securityDetailsInspector()->isVisible());
  auto* done = sheet->findChild<QPushButton*>(QStringLiteral("action.done"));
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->text(), QStringLiteral("[en] Done"));
  done->click();
  settle();
  EXPECT_FALSE(model->securityDetailsVisible());
}

TEST_F(SheetsTest, HelpShowsTheAboutSheetAndItsEndClearsTheRequest) {
  model->setHelpRequested(true);
  ASSERT_NE(sheets->helpSheet(), nullptr);
  EXPECT_TRUE(sheets->helpSheet()->isVisible());
  sheets->helpSheet()->findChild<QPushButton*>(QStringLiteral("action.done"))->click();
  settle();
  EXPECT_FALSE(model->helpRequested());
}

TEST_F(SheetsTest, ClearingAsksAndClearsTheSelectedConversation) {
  applyPeers({peer("a")});
  model->setSelectedPeerID("a");
  model->setClearConfirmation(true);
  auto* alert = sheets->clearAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), QStringLiteral("[en] Clear conversation"));
  EXPECT_EQ(withRole(alert, QMessageBox::DestructiveRole)->text(),
            QStringLiteral("[en] Clear conversation"));
  // Escape dismisses the alert without clearing, while the confirmation flag is still reset.
  QTest::keyClick(alert, Qt::Key_Escape);
  settle();
  EXPECT_FALSE(model->clearConfirmation());
  EXPECT_TRUE(clears.empty());

  model->setClearConfirmation(true);
  withRole(sheets->clearAlert(), QMessageBox::DestructiveRole)->click();
  settle();
  EXPECT_FALSE(model->clearConfirmation());
  ASSERT_EQ(clears.size(), 1u);
  // The clear goes to the selected peer's contact, whose device for peer "a" is "wire-a".
  EXPECT_EQ(clears[0].contact.device().text(), "wire-a");
  EXPECT_EQ(clears[0].contact.id(), "a");
}

TEST_F(SheetsTest, AClearConfirmedAfterItsPeerVanishedClearsNothing) {
  applyPeers({peer("a")});
  model->setSelectedPeerID("a");
  model->setClearConfirmation(true);
  // The peer disappears while the alert is open, so confirming it finds no contact to clear.
  applyPeers({});
  withRole(sheets->clearAlert(), QMessageBox::DestructiveRole)->click();
  settle();
  EXPECT_TRUE(clears.empty());
  EXPECT_FALSE(model->clearConfirmation());
}

TEST_F(SheetsTest, TheErrorAlertShowsTheKeysTextAndItsDismissalClearsIt) {
  model->setErrorKey("send.offline");
  auto* alert = sheets->errorAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), QStringLiteral("[en] Message not sent"));
  EXPECT_EQ(alert->informativeText(), QStringLiteral("[en] The device cannot be reached."));
  QTest::keyClick(alert, Qt::Key_Escape);
  settle();
  EXPECT_EQ(model->errorKey(), std::nullopt);

  // A second way out, the reject button, must also clear the key and delete the alert.
  model->setErrorKey("send.busy");
  withRole(sheets->errorAlert(), QMessageBox::RejectRole)->click();
  settle();
  EXPECT_EQ(model->errorKey(), std::nullopt);
  EXPECT_EQ(sheets->errorAlert(), nullptr);
}

// A refusal the program expects is titled with what did not happen; the generic title is for
// what nobody expected.
TEST_F(SheetsTest, TheErrorAlertIsTitledWithWhatHappened) {
  // Expected send refusals are titled "error.notSent"; `send.unavailable` and storage failures
  // fall back to "error.title".
  for (const auto& [key, title] :
       {std::pair{"send.offline", "error.notSent"}, std::pair{"send.blocked", "error.notSent"},
        std::pair{"send.invalidText", "error.notSent"}, std::pair{"send.tooLarge", "error.notSent"},
        std::pair{"send.busy", "error.notSent"}, std::pair{"send.unavailable", "error.title"},
        std::pair{"storage.unavailable", "error.title"}}) {
    model->setErrorKey(key);
    auto* alert = sheets->errorAlert();
    ASSERT_NE(alert, nullptr) << key;
    EXPECT_EQ(alert->text(), environment->text(title)) << key;
    EXPECT_EQ(alert->windowTitle(), environment->text(title)) << key;
  }
  // One alert open, retitled with the key it shows.
  model->setErrorKey("send.offline");
  // Setting a key while an alert is open reuses that alert and changes its text.
  EXPECT_EQ(sheets->errorAlert()->text(), QStringLiteral("[en] Message not sent"));
  model->setErrorKey(std::nullopt);
}

// Each title bar holds the whole title with the application's name.
TEST_F(SheetsTest, DialogsAreWideEnoughForTheirTitles) {
  applyPeers({peer("a")});
  model->setSelectedPeerID("a");
  // All three dialogs are opened together, so each must size itself while the others are also
  // shown.
  model->setClearConfirmation(true);
  model->setErrorKey("send.offline");
  model->setSecurityDetailsVisible(true);
  settle();
  for (QDialog* dialog :
       {static_cast<QDialog*>(sheets->clearAlert()), static_cast<QDialog*>(sheets->errorAlert()),
        sheets->securityDetailsSheet()}) {
    ASSERT_NE(dialog, nullptr);
    EXPECT_GE(dialog->width(), widgets::titleBarWidth(*dialog))
        << dialog->objectName().toStdString();
  }
}

}  // namespace
}  // namespace velmorine::workspace::testing
