/*
 * Keeps four window-modal dialogs in step with four model flags: the security-details sheet, the
 * help sheet, the clear-conversation alert and the error alert. Each follow method reads its flag
 * and either opens the dialog if it is set and none is open, or closes the open one quietly if the
 * flag was cleared. When a dialog finishes, its handler writes the flag back to false unless
 * `closing_` is set. `closing_` is shared by all four handlers. The QPointer fields drop to null
 * when their dialog is deleted, so a later flag can build a fresh dialog.
 */
#include "Velmorine/workspace/workspace_sheets.h"

#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>

#include "Velmorine/widgets/alert_title_width.h"
#include "Velmorine/widgets/alerts.h"
#include "Velmorine/widgets/text_label.h"
#include "Velmorine/widgets/view_text.h"
#include "Velmorine/workspace/security_inspector.h"

namespace velmorine::workspace {

namespace {

// The title is used both as the window title and as the main text, and the message appears beneath
// it as informative text.
QMessageBox* makeAlert(QWidget* parent, const QString& title, const QString& message) {
  auto* alert = widgets::newAlert(parent, QString());
  alert->setWindowTitle(title);
  alert->setText(title);
  alert->setInformativeText(message);
  return alert;
}

}  // namespace

// An exact match is needed. For example, "send.busy" gives "error.notSent", while "send.busyNow"
// or any other unlisted key gives "error.title".
std::string errorTitleKey(std::string_view errorKey) {
  // Refusals the program expects are titled with what did not happen.
  static constexpr std::string_view kNotSent[] = {"send.offline",
                                                  "send.networkPaused",
                                                  "send.blocked",
                                                  "send.keyChanged",
                                                  "send.keyUnconfirmed",
                                                  "send.keyChangedCancelled",
                                                  "send.keyUnconfirmedCancelled",
                                                  "send.invalidText",
                                                  "send.tooLarge",
                                                  "send.busy"};
  if (std::ranges::find(kNotSent, errorKey) != std::end(kNotSent)) return "error.notSent";
  return "error.title";
}

// The tab argument is ignored, so every tab shows the help text. Done accepts the dialog, and
// `finished` then reaches whichever handler the caller connected.
QDialog* makeHelpPlaceholderSheet(ViewEnvironment& environment, const std::string&,
                                  QWidget* parent) {
  auto* sheet = new QDialog(parent);
  sheet->setObjectName(QStringLiteral("about.sheet"));
  sheet->setWindowTitle(environment.text("about.help"));
  auto* column = new QVBoxLayout(sheet);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(12);
  auto* title =
      new widgets::TextLabel(widgets::TextStyle::title3, widgets::TextTone::primary, sheet);
  title->setText(environment.text("about.help"));
  auto* body = new widgets::TextLabel(widgets::TextStyle::body, widgets::TextTone::primary, sheet);
  body->setWrapping(true);
  body->setText(environment.text("about.helpBody"));
  auto* done = new QPushButton(widgets::buttonTitle(environment.text("action.done")), sheet);
  done->setObjectName(QStringLiteral("action.done"));
  done->setDefault(true);
  QObject::connect(done, &QPushButton::clicked, sheet, &QDialog::accept);
  column->addWidget(title);
  column->addWidget(body);
  column->addWidget(done, 0, Qt::AlignRight);
  sheet->setFixedWidth(420);
  return sheet;
}

// The window is the QObject parent, so this object and its handlers go away with the window.
WorkspaceSheets::WorkspaceSheets(ViewEnvironment& environment, QWidget* window,
                                 AboutSheetFactory makeAboutSheet)
    : QObject(window),
      environment_(environment),
      window_(window),
      makeAboutSheet_(std::move(makeAboutSheet)) {
  auto& model = environment_.model();
  connect(&model, &WorkspaceModel::securityDetailsVisiblePublished, this,
          &WorkspaceSheets::followSecurityDetails);
  connect(&model, &WorkspaceModel::helpRequestedPublished, this, &WorkspaceSheets::followHelp);
  connect(&model, &WorkspaceModel::clearConfirmationPublished, this, &WorkspaceSheets::followClear);
  connect(&model, &WorkspaceModel::errorKeyPublished, this, &WorkspaceSheets::followError);
  // The snapshot and selection signals keep an open inspector showing the selected peer as it is
  // now.
  connect(&model, &WorkspaceModel::snapshotPublished, this,
          &WorkspaceSheets::refreshSecurityDetails);
  connect(&model, &WorkspaceModel::selectedPeerIDPublished, this,
          &WorkspaceSheets::refreshSecurityDetails);
  // These calls open any dialog whose flag is already set before construction. For a cleared flag,
  // `dismissQuietly` gets a null pointer and does nothing.
  followSecurityDetails();
  followHelp();
  followClear();
  followError();
}

WorkspaceSheets::~WorkspaceSheets() {
  // `closing_` is set before the deletions, so a `finished` signal emitted while a dialog goes
  // leaves the model's flags untouched. A QPointer to a dialog already deleted yields null here,
  // and deleting null does nothing.
  closing_ = true;
  for (QDialog* dialog :
       {securityDetails_.data(), help_.data(), static_cast<QDialog*>(clear_.data()),
        static_cast<QDialog*>(error_.data())}) {
    delete dialog;
  }
}

// `done` emits `finished` synchronously, so the write-back handler runs inside this call and sees
// `closing_` true. `closing_` is reset afterwards so a later close by the user still writes its
// flag back.
void WorkspaceSheets::dismissQuietly(QDialog* dialog) {
  if (dialog == nullptr) return;
  closing_ = true;
  dialog->done(QDialog::Rejected);
  closing_ = false;
}

void WorkspaceSheets::followSecurityDetails() {
  auto& model = environment_.model();
  if (!model.securityDetailsVisible()) {
    dismissQuietly(securityDetails_);
    return;
  }
  // A flag republished as true while its sheet is open changes nothing.
  if (securityDetails_) return;
  auto* sheet = new QDialog(window_);
  sheet->setObjectName(QStringLiteral("security.sheet"));
  // After closing, the sheet is deleted. This nulls `securityDetails_` and `inspector_` (its
  // child), so the next true flag builds both again.
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->setWindowTitle(environment_.text("security.details"));
  // Wider where the title needs it ("Сведения о безопасности").
  sheet->setFixedWidth(std::max(kSheetWidth, widgets::titleBarWidth(*sheet)));
  auto* column = new QVBoxLayout(sheet);
  column->setContentsMargins(0, 0, 0, 0);
  inspector_ = new SecurityInspector(environment_, sheet);
  inspector_->setMinimumHeight(420);
  column->addWidget(inspector_, 1);
  auto* done = new QPushButton(widgets::buttonTitle(environment_.text("action.done")), sheet);
  done->setObjectName(QStringLiteral("action.done"));
  done->setAutoDefault(false);
  // Escape rejects the dialog, which is the cancel shortcut of this button as well.
  connect(done, &QPushButton::clicked, sheet, &QDialog::reject);
  column->addWidget(done, 0, Qt::AlignHCenter);
  column->addSpacing(12);
  connect(sheet, &QDialog::finished, this, [this] {
    if (!closing_) environment_.model().setSecurityDetailsVisible(false);
  });
  securityDetails_ = sheet;
  // Refreshing before `open` fills the inspector and sizes the sheet before it first appears.
  refreshSecurityDetails();
  sheet->open();
}

void WorkspaceSheets::refreshSecurityDetails() {
  // The model's snapshot and selection signals arrive whether or not a sheet is open.
  if (!securityDetails_ || !inspector_) return;
  const auto* peer = environment_.model().selectedPeer();
  // With no peer selected, the inspector is hidden and the sheet keeps only the Done button.
  inspector_->setVisible(peer != nullptr);
  if (peer != nullptr) inspector_->setPeer(*peer);
  // The width is fixed, so `adjustSize` only lets the height follow what the inspector now shows.
  securityDetails_->adjustSize();
}

void WorkspaceSheets::followHelp() {
  auto& model = environment_.model();
  if (!model.helpRequested()) {
    dismissQuietly(help_);
    return;
  }
  if (help_) return;
  QDialog* sheet = makeAboutSheet_(environment_, "help", window_);
  // These attributes are set here whatever the factory returns, so the write-back and rebuild work
  // the same for any about sheet.
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowModality(Qt::WindowModal);
  connect(sheet, &QDialog::finished, this, [this] {
    if (!closing_) environment_.model().setHelpRequested(false);
  });
  help_ = sheet;
  sheet->open();
}

void WorkspaceSheets::followClear() {
  auto& model = environment_.model();
  if (!model.clearConfirmation()) {
    dismissQuietly(clear_);
    return;
  }
  if (clear_) return;
  auto* alert = makeAlert(window_, environment_.text("conversation.clear"),
                          environment_.text("conversation.clearHelp"));
  alert->setObjectName(QStringLiteral("conversation.clearAlert"));
  auto* cancel = alert->addButton(widgets::buttonTitle(environment_.text("action.cancel")),
                                  QMessageBox::RejectRole);
  auto* clear = alert->addButton(widgets::buttonTitle(environment_.text("conversation.clear")),
                                 QMessageBox::DestructiveRole);
  setDestructive(clear, true);
  // Cancel is both the escape and the default button, so neither Return nor Escape clears the
  // conversation.
  alert->setEscapeButton(cancel);
  alert->setDefaultButton(cancel);
  // The clear acts on the selection of the moment it is confirmed; a peer gone from the
  // snapshot by then clears nothing.
  connect(clear, &QPushButton::clicked, this,
          [this] { environment_.model().clearSelectedConversation(); });
  // This runs after either button, so both end with `clearConfirmation` false.
  connect(alert, &QDialog::finished, this, [this] {
    if (!closing_) environment_.model().setClearConfirmation(false);
  });
  clear_ = alert;
  alert->open();
}

void WorkspaceSheets::followError() {
  auto& model = environment_.model();
  if (!model.errorKey()) {
    dismissQuietly(error_);
    return;
  }
  // A title given by the model wins; otherwise the key decides. For example, errorKey
  // "send.offline" with no errorTitle is titled with the text of "error.notSent".
  const QString title =
      environment_.text(model.errorTitle().value_or(errorTitleKey(*model.errorKey())));
  // A new error arriving while the alert is open replaces its title and message in place instead
  // of stacking a second alert.
  if (error_) {
    error_->setWindowTitle(title);
    error_->setText(title);
    error_->setInformativeText(environment_.text(*model.errorKey()));
    return;
  }
  auto* alert = makeAlert(window_, title, environment_.text(*model.errorKey()));
  alert->setObjectName(QStringLiteral("error.alert"));
  auto* ok = alert->addButton(widgets::buttonTitle(environment_.text("action.ok")),
                              QMessageBox::RejectRole);
  alert->setEscapeButton(ok);
  alert->setDefaultButton(ok);
  connect(alert, &QDialog::finished, this, [this] {
    // The key is cleared so that the next error is published as a change and opens the alert
    // again.
    if (!closing_) environment_.model().setErrorKey(std::nullopt);
  });
  error_ = alert;
  alert->open();
}

}  // namespace velmorine::workspace
