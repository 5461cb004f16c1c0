/*
 * Checks that alerts grow wide enough to show their title beside the application's display name in
 * the title bar. Each case builds an alert on a shown window, opens it, lets events run, and
 * expects its width to be at least `titleBarWidth`. Some cases then hide it, change its texts and
 * open it again. The cases cover alerts from `newAlert`, alerts whose icon and informative text
 * are set after creation, and a plain `QMessageBox` opted in through `keepWideForTitle`.
 */
#include "Velmorine/widgets/alert_title_width.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "Velmorine/widgets/alerts.h"

namespace velmorine::widgets {
namespace {

// Ways the views make an alert: its texts and icon set before or after it is made wide, shown
// once or again with other texts.
struct AlertCase {
  const char* name;
  // Builds the alert with the given window as its parent.
  std::function<QMessageBox*(QWidget* window)> make;
  // An empty function means the alert is shown only once.
  std::function<void(QMessageBox*)> beforeShowingAgain;
};

QMessageBox* errorAlert(QWidget* window) {
  auto* alert = newAlert(window, QStringLiteral("test.errorAlert"), QMessageBox::Warning);
  alert->setWindowTitle(QStringLiteral("Something went wrong"));
  alert->setText(QStringLiteral("Failed."));
  return alert;
}

class AlertWidth : public ::testing::TestWithParam<AlertCase> {
 protected:
  // A non-empty display name widens what the title bar must hold. TearDown clears it so later
  // tests start without it.
  void SetUp() override { QGuiApplication::setApplicationDisplayName(QStringLiteral("Velmorine")); }
  void TearDown() override { QGuiApplication::setApplicationDisplayName(QString()); }
};

TEST_P(AlertWidth, HoldsItsTitleAndTheApplicationsName) {
  QWidget window;
  window.resize(640, 480);
  window.show();
  QMessageBox* alert = GetParam().make(&window);
  alert->open();
  // Lets the pending layout and resizing run before the width is read.
  QCoreApplication::processEvents();
  EXPECT_GE(alert->width(), titleBarWidth(*alert));
  if (GetParam().beforeShowingAgain) {
    // Hidden first, so the new texts take effect through a fresh open.
    alert->hide();
    GetParam().beforeShowingAgain(alert);
    alert->open();
    QCoreApplication::processEvents();
    EXPECT_GE(alert->width(), titleBarWidth(*alert));
  }
  alert->close();
}

INSTANTIATE_TEST_SUITE_P(
    Table, AlertWidth,
    ::testing::Values(AlertCase{"ShortTexts", errorAlert, {}},
                      // Both lay the message box out anew after it was made.
                      AlertCase{"IconAndHelpSetLater",
                                [](QWidget* window) {
                                  auto* alert = newAlert(window, QStringLiteral("test.laterAlert"));
                                  alert->setWindowTitle(QStringLiteral("Something went wrong"));
                                  alert->setText(QStringLiteral("Failed."));
                                  alert->setIcon(QMessageBox::Critical);
                                  alert->setInformativeText(QStringLiteral("Try again."));
                                  return alert;
                                },
                                {}},
                      AlertCase{"ShownAgainWithALongerTitle", errorAlert,
                                [](QMessageBox* alert) {
                                  alert->setInformativeText(QStringLiteral("Try again."));
                                  // A longer, non-Latin title, so the second open needs more width
                                  // than the first.
                                  alert->setWindowTitle(
                                      QStringLiteral("Что-то пошло не так при отправке"));
                                }},
                      AlertCase{"AMessageBoxOfItsOwn",
                                [](QWidget* window) {
                                  auto* alert = new QMessageBox(window);
                                  // Makes `close` at the end of the test free this box.
                                  alert->setAttribute(Qt::WA_DeleteOnClose);
                                  // Called before the title and text are set, so the width rule
                                  // has to follow changes made after it.
                                  keepWideForTitle(alert);
                                  alert->setWindowTitle(QStringLiteral("Something went wrong"));
                                  alert->setText(QStringLiteral("Failed."));
                                  return alert;
                                },
                                {}}),
    [](const auto& parameter) { return std::string(parameter.param.name); });

}  // namespace
}  // namespace velmorine::widgets
