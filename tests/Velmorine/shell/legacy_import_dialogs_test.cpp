// The import's dialogs as the user sees them on the offscreen platform: Qt's message box,
// answered from a timer once it shows, and the widgets' folder picker.

#include "Velmorine/shell/legacy_import_dialogs.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "Velmorine/shell/legacy_import_gate.h"
#include "Velmorine/store/history/conversation_history_failure.h"
#include "Velmorine/store/local_store_error.h"
#include "Velmorine/text/language_code.h"
#include "Velmorine/text/text_lookup.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::shell {
namespace {

// Waits, on the event loop, for the next modal dialog and hands it to `answer` once.
class NextDialog {
 public:
  // Polls every 5 ms from the moment it is built. The caller must build it before opening the
  // dialog, because its ticks are what answer the dialog while the call that opened it is still
  // waiting.
  explicit NextDialog(std::function<void(QWidget*)> answer) : answer_(std::move(answer)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* dialog = QApplication::activeModalWidget();
      // Ticks that come before the dialog is active and visible are skipped.
      if (dialog == nullptr || !dialog->isVisible()) return;
      // Stopping first keeps a tick during `answer_` from answering the same dialog a second time.
      timer_.stop();
      answer_(dialog);
    });
    timer_.start();
  }

 private:
  std::function<void(QWidget*)> answer_;
  QTimer timer_;
};

// What the alert showed, copied inside the answering callback before the click closes it.
struct ShownAlert {
  QString objectName, text, informativeText;
  QStringList buttons;
  QString defaultButton;
};

// Shows `show` and clicks the alert's button `click` (or presses Escape when none).
ShownAlert answerAlert(const std::function<void()>& show, std::optional<int> click) {
  // Filled in by the callback while show() runs, so it holds the box as it looked before the
  // click.
  ShownAlert shown;
  NextDialog next([&](QWidget* widget) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    ASSERT_NE(box, nullptr);
    shown.objectName = box->objectName();
    shown.text = box->text();
    shown.informativeText = box->informativeText();
    for (auto* button : box->buttons()) shown.buttons.push_back(button->text());
    if (box->defaultButton() != nullptr) shown.defaultButton = box->defaultButton()->text();
    // `click` indexes box->buttons(), which follow the platform's order rather than the order the
    // alert was given in.
    if (click) {
      box->buttons()[*click]->click();
    } else {
      QTest::keyClick(box, Qt::Key_Escape);
    }
  });
  show();
  return shown;
}

// The localized string for key, as a QString to compare with what the widgets show.
QString shownText(std::string_view key, std::string_view language) {
  return QString::fromStdString(text::localizedString(key, language));
}

// Each call to failure builds a fresh exception; key is the text expected as the alert's
// informative line.
struct FailureCase {
  const char* name;
  std::function<std::exception_ptr()> failure;
  std::string_view key;
};

// Captures the error by value, so each call makes a new exception_ptr holding its own copy.
template <typename Error>
std::function<std::exception_ptr()> failing(Error error) {
  return [error] { return std::make_exception_ptr(error); };
}

using Case = LegacyMacImportError::Case;

// Every failure case runs once per supported language.
class LegacyImportFailureAlert
    : public ::testing::TestWithParam<std::tuple<FailureCase, std::string_view>> {};

TEST_P(LegacyImportFailureAlert, ShowsTheKeyOfTheFailureInTheGivenLanguage) {
  const auto& [failureCase, language] = GetParam();
  QtLegacyImportDialogs dialogs;
  const auto shown =
      answerAlert([&] { presentLegacyImportFailure(dialogs, failureCase.failure(), language); }, 0);
  EXPECT_EQ(shown.objectName, QtLegacyImportDialogs::kAlertName);
  EXPECT_EQ(shown.text, shownText("migration.failed", language));
  EXPECT_EQ(shown.informativeText, shownText(failureCase.key, language));
  EXPECT_EQ(shown.buttons, QStringList{shownText("action.ok", language)});
  // The table of that language, not English shown in its place.
  if (language != text::kEnglishCode) {
    // If this language showed the English text, the two would be equal and this check would fail.
    EXPECT_NE(shown.informativeText, shownText(failureCase.key, "en"));
  }
}

// Several kinds of error share a key. A locked store reads as busy. File system, keychain and
// history failures all read as invalid, like an identity mismatch.
INSTANTIATE_TEST_SUITE_P(
    Failures, LegacyImportFailureAlert,
    ::testing::Combine(
        ::testing::Values(
            FailureCase{"SourceBusy", failing(LegacyMacImportError(Case::sourceBusy)),
                        "migration.busy"},
            FailureCase{"StoreLocked", failing(store::LocalStoreError::alreadyRunning()),
                        "migration.busy"},
            FailureCase{"Unfinished", failing(LegacyMacImportError(Case::unfinished)),
                        "migration.unfinished"},
            FailureCase{"DestinationUsed", failing(LegacyMacImportError(Case::destinationUsed)),
                        "migration.used"},
            FailureCase{"InvalidSource", failing(LegacyMacImportError(Case::invalidSource)),
                        "migration.invalid"},
            FailureCase{"IdentityMismatch", failing(LegacyMacImportError(Case::identityMismatch)),
                        "migration.invalid"},
            FailureCase{"FileSystem",
                        failing(std::system_error(ENOSPC, std::generic_category(), "write")),
                        "migration.invalid"},
            FailureCase{"Keychain", failing(store::LocalStoreError::keychain(-26275)),
                        "migration.invalid"},
            FailureCase{"History", failing(store::ConversationHistoryFailure::storage(26)),
                        "migration.invalid"}),
        ::testing::ValuesIn(text::kSupportedLanguageCodes)),
    [](const auto& tested) {
      // Test names may hold only letters, digits and underscores, so hyphens are dropped: a code
      // such as pt-BR gives SourceBusy_ptBR.
      std::string language(std::get<1>(tested.param));
      language.erase(std::remove(language.begin(), language.end(), '-'), language.end());
      return std::string(std::get<0>(tested.param).name) + "_" + language;
    });

// Korean text, answered with its only button.
TEST(LegacyImportAlerts, ReadyAlertSaysTheImportCompletesAtTheNextStart) {
  QtLegacyImportDialogs dialogs;
  const auto shown = answerAlert([&] { presentLegacyImportReady(dialogs, "ko"); }, 0);
  EXPECT_EQ(shown.text, shownText("migration.ready", "ko"));
  EXPECT_EQ(shown.informativeText, shownText("migration.restart", "ko"));
  EXPECT_EQ(shown.buttons, QStringList{shownText("action.ok", "ko")});
}

// Uses a two-button offer to check three ways of answering: Escape, the second button by index,
// and the button labeled choose wherever the platform put it.
TEST(LegacyImportAlerts, FirstButtonIsTheDefaultAndEscapeTheLast) {
  QtLegacyImportDialogs dialogs;
  const LegacyImportAlert offer{"title", "help", {"choose", "later"}};
  std::optional<std::size_t> answer;
  const auto shown = answerAlert([&] { answer = dialogs.runAlert(offer); }, std::nullopt);
  EXPECT_EQ(shown.defaultButton, "choose");
  // Escape answers 1, the last of the offer's buttons, while the default shown is the first.
  EXPECT_EQ(answer, 1u);
  answerAlert([&] { answer = dialogs.runAlert(offer); }, 1);
  EXPECT_EQ(answer, 1u);
  // Buttons stand in the platform's order; the answer is the button's place in the alert.
  const int choose = shown.buttons.indexOf("choose");
  answerAlert([&] { answer = dialogs.runAlert(offer); }, choose);
  EXPECT_EQ(answer, 0u);
}

// The folder picker.

struct ShownPicker {
  // Read from the open dialog before it is answered.
  QString title, accept, message;
  bool foldersOnly = false;
  QString directory;
};

// Opens the picker and answers it: chooses `choose`, or cancels when none.
ShownPicker answerPicker(QtLegacyImportDialogs& dialogs, const LegacyImportPicker& picker,
                         const std::optional<std::filesystem::path>& choose,
                         std::optional<std::filesystem::path>& chosen) {
  // Stays false until the picker's callback runs, which the test expects only once the dialog
  // closes.
  bool answered = false;
  dialogs.chooseFolder(picker, [&](std::optional<std::filesystem::path> folder) {
    answered = true;
    chosen = std::move(folder);
  });
  ShownPicker shown;
  QFileDialog* dialog = nullptr;
  // chooseFolder returns with the picker still open, so it is looked up among the visible
  // top-level widgets by its object name. A later match overrides an earlier one.
  for (auto* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == QtLegacyImportDialogs::kPickerName && widget->isVisible()) {
      dialog = qobject_cast<QFileDialog*>(widget);
    }
  }
  EXPECT_NE(dialog, nullptr);
  if (dialog == nullptr) return shown;
  EXPECT_FALSE(answered) << "the picker answers once it closes";
  shown.title = dialog->windowTitle();
  shown.accept = dialog->labelText(QFileDialog::Accept);
  if (auto* label = dialog->findChild<QLabel*>(QtLegacyImportDialogs::kPickerMessageName)) {
    shown.message = label->text();
  }
  // Counts as folders-only only when both the directory mode and the dirs-only option are set.
  shown.foldersOnly =
      dialog->fileMode() == QFileDialog::Directory && dialog->testOption(QFileDialog::ShowDirsOnly);
  shown.directory = dialog->directory().absolutePath();
  if (choose) {
    dialog->selectFile(QString::fromStdString(choose->string()));
    static_cast<QDialog*>(dialog)->accept();  // as the choose button does
  } else {
    dialog->reject();
  }
  EXPECT_TRUE(answered);
  // Runs pending deferred deletions now, so a picker queued for deletion on closing does not
  // linger among the top-level widgets a later call searches.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return shown;
}

// The picker must open at home and return the chosen subfolder, with a Russian title, message and
// accept label.
TEST(LegacyImportPicker, ChoosesOneFolderFromWhereItStarts) {
  velmorine::testing::TemporaryFolder home;
  std::filesystem::create_directories(home / "old" / "Velmorine");
  QtLegacyImportDialogs dialogs;
  const LegacyImportPicker picker{text::localizedString("migration.title", "ru"),
                                  text::localizedString("migration.picker", "ru"),
                                  text::localizedString("migration.choose", "ru"), home.path()};
  std::optional<std::filesystem::path> chosen;
  const auto shown = answerPicker(dialogs, picker, home / "old" / "Velmorine", chosen);
  EXPECT_EQ(shown.title, shownText("migration.title", "ru"));
  EXPECT_EQ(shown.accept, shownText("migration.choose", "ru"));
  EXPECT_EQ(shown.message, shownText("migration.picker", "ru"));
  EXPECT_TRUE(shown.foldersOnly);
  EXPECT_EQ(shown.directory.toStdString(), home.path().string());
  EXPECT_EQ(chosen, home / "old" / "Velmorine");
}

TEST(LegacyImportPicker, CancelChoosesNothing) {
  velmorine::testing::TemporaryFolder home;
  QtLegacyImportDialogs dialogs;
  std::optional<std::filesystem::path> chosen = home.path();
  // chosen starts with a path so that cancelling is seen to clear it, not merely leave it unset.
  answerPicker(dialogs, {"t", "m", "p", home.path()}, std::nullopt, chosen);
  EXPECT_FALSE(chosen);
}

}  // namespace
}  // namespace velmorine::shell
