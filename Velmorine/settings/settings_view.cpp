/*
 * Builds the settings content: four sections stacked in a vertically scrolling column, plus the
 * about sheet, the device-reset confirmation and the error alert, each opened over the window.
 * Every section gets this view and reaches the model, the lifecycle and the texts through it. Each
 * dialog follows a flag (showAbout_, confirmDeviceReset_, or the model's error key): setting the
 * flag calls a follow method that opens the dialog or closes it quietly. When the user finishes a
 * dialog, its finished handler writes the flag back, unless closing_ shows that the view closed it
 * itself. Each snapshot refreshes every section, and a language change re-texts any open dialog.
 */
#include "Velmorine/settings/settings_view.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "Velmorine/settings/about_section.h"
#include "Velmorine/settings/about_view.h"
#include "Velmorine/settings/general_section.h"
#include "Velmorine/settings/network_section.h"
#include "Velmorine/settings/notification_section.h"
#include "Velmorine/widgets/alerts.h"
#include "Velmorine/widgets/view_text.h"

namespace velmorine::settings {

namespace {

// Alerts are named by the given string, so each one can be found by its object name.
QMessageBox* makeAlert(QWidget* parent, const char* name) {
  return widgets::newAlert(parent, QString::fromLatin1(name));
}

}  // namespace

// The environment and lifecycle references are set in the initializer list before the sections are
// built, since section constructors read the model and lifecycle through this view.
SettingsView::SettingsView(workspace::ViewEnvironment& environment,
                           shell::DesktopLifecycle& lifecycle, SettingsParts parts, QWidget* parent)
    : QWidget(parent), environment_(environment), lifecycle_(lifecycle), parts_(std::move(parts)) {
  setObjectName(QStringLiteral("settings.content"));
  setMinimumSize(kMinimumSize);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(8, 8, 8, 8);

  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("settings.scroll"));
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The column widget has no parent until setWidget hands it to the scroll area, which then owns
  // it.
  auto* sections = new QWidget();
  auto* column = new QVBoxLayout(sections);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(16);
  general_ = new GeneralSection(*this);
  network_ = new NetworkSection(*this);
  notifications_ = new NotificationSection(*this);
  about_ = new AboutSection(*this);
  for (QWidget* section :
       std::initializer_list<QWidget*>{general_, network_, notifications_, about_}) {
    column->addWidget(section);
  }
  column->addStretch(1);
  scroll_->setWidget(sections);
  outer->addWidget(scroll_);

  auto& model = environment_.model();
  // The name and the language last seen are kept here, so followSnapshot acts only when either one
  // changes.
  displayName_ = model.snapshot().preferences.displayName;
  language_ = environment_.language();
  connect(&model, &workspace::WorkspaceModel::snapshotPublished, this,
          &SettingsView::followSnapshot);
  connect(&model, &workspace::WorkspaceModel::settingsErrorKeyPublished, this,
          &SettingsView::followError);
  connect(&model, &workspace::WorkspaceModel::deviceNameEditRequestedPublished, this,
          &SettingsView::followNameEdit);
  general_->refillName();
  // An error key already set when the view is built opens its alert at once.
  followError();
}

// The dialogs are parented to the window rather than to this view, so they are deleted here.
// closing_ is raised first so that no finished handler run during teardown writes back a flag or
// the error key. A QPointer whose dialog is already gone gives null, and deleting null does
// nothing.
SettingsView::~SettingsView() {
  closing_ = true;
  for (QDialog* dialog :
       {static_cast<QDialog*>(aboutSheet_.data()), static_cast<QDialog*>(reset_.data()),
        static_cast<QDialog*>(error_.data())}) {
    delete dialog;
  }
}

void SettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Every opening starts from the stored name, over an edit left unsaved.
  general_->refillName();
  lifecycle_.refreshStatus();
  // And at the top, the keyboard on its first control, as the first opening was: the window is
  // hidden when closed, and would show again where it was left, below its first heading, with
  // the keyboard on a control out of view. A window shown again by the desktop (restored from
  // its minimised state) is where the user left it.
  if (!event->spontaneous()) {
    scroll_->verticalScrollBar()->setValue(0);
    general_->nameField()->setFocus(Qt::TabFocusReason);
  }
  // An edit request that arrived while the window was hidden was left pending; it is acted on now
  // that the window is visible.
  followNameEdit();
}

void SettingsView::keyPressEvent(QKeyEvent* event) {
  // Escape closes the settings window as it closes the about sheet: it comes here when no
  // control took it (an open list takes it first). The sheet and the alerts over the window are
  // windows of their own, and take their Escape themselves.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    window()->close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void SettingsView::followNameEdit() {
  auto& model = environment_.model();
  // The request stays set while hidden and is cleared only when acted on, so the field is focused
  // and selected once per request.
  if (!model.deviceNameEditRequested() || !isVisible()) return;
  model.setDeviceNameEditRequested(false);
  scroll_->ensureWidgetVisible(general_->nameField());
  general_->nameField()->setFocus(Qt::OtherFocusReason);
  general_->nameField()->selectAll();
}

void SettingsView::followSnapshot() {
  const auto& preferences = model().snapshot().preferences;
  general_->refresh();
  network_->refresh();
  notifications_->refresh();
  about_->refresh();
  // The name field is refilled only when the stored name changed, so a snapshot about something
  // else leaves an edit in progress alone.
  if (preferences.displayName != displayName_) {
    displayName_ = preferences.displayName;
    general_->refillName();
  }
  // The sections re-text themselves in refresh; only the open dialogs need refreshTexts, and only
  // on a language change.
  if (environment_.language() != language_) {
    language_ = environment_.language();
    refreshTexts();
  }
}

void SettingsView::refreshTexts() {
  // Only dialogs that are open are re-texted; each QPointer is null once its dialog is gone.
  if (reset_) {
    reset_->setWindowTitle(environment_.text("devices.reset"));
    reset_->setText(environment_.text("devices.reset"));
    reset_->setInformativeText(environment_.text("devices.resetDescription"));
    for (auto* button : reset_->buttons()) {
      // The accept-role button is the confirmation and gets the reset title; any other button gets
      // the cancel title.
      const bool confirming = reset_->buttonRole(button) == QMessageBox::AcceptRole;
      button->setText(
          widgets::buttonTitle(environment_.text(confirming ? "devices.reset" : "action.cancel")));
    }
  }
  if (error_) {
    error_->setWindowTitle(environment_.text("error.title"));
    error_->setText(environment_.text("error.title"));
    error_->setInformativeText(
        environment_.text(model().settingsErrorKey().value_or("error.title")));
    for (auto* button : error_->buttons()) {
      button->setText(widgets::buttonTitle(environment_.text("action.ok")));
    }
  }
}

// closing_ is raised around done so the finished handler leaves the flag as the caller set it,
// then lowered so later user closes write back again.
void SettingsView::dismissQuietly(QDialog* dialog) {
  if (dialog == nullptr) return;
  closing_ = true;
  dialog->done(QDialog::Rejected);
  closing_ = false;
}

void SettingsView::setShowAbout(bool shown) {
  showAbout_ = shown;
  followAbout();
}

void SettingsView::followAbout() {
  if (!showAbout_) {
    dismissQuietly(aboutSheet_);
    return;
  }
  // An open sheet stays as it is; a repeated request opens no second one.
  if (aboutSheet_) return;
  auto* sheet = new AboutView(environment_, parts_.about, "privacy", window());
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowModality(Qt::WindowModal);
  connect(sheet, &QDialog::finished, this, [this] {
    if (!closing_) showAbout_ = false;
  });
  aboutSheet_ = sheet;
  sheet->open();
}

void SettingsView::setConfirmDeviceReset(bool shown) {
  confirmDeviceReset_ = shown;
  followReset();
}

void SettingsView::followReset() {
  if (!confirmDeviceReset_) {
    dismissQuietly(reset_);
    return;
  }
  if (reset_) return;
  auto* alert = makeAlert(window(), "devices.resetConfirmation");
  // Buttons are added without text; refreshTexts fills them in, along with the title and message.
  auto* confirm = alert->addButton(QString(), QMessageBox::AcceptRole);
  confirm->setObjectName(QStringLiteral("devices.reset"));
  auto* cancel = alert->addButton(QString(), QMessageBox::RejectRole);
  cancel->setObjectName(QStringLiteral("action.cancel"));
  // Cancel is both the Escape and the default button, so neither Escape nor Return resets the
  // devices.
  alert->setEscapeButton(cancel);
  alert->setDefaultButton(cancel);
  connect(confirm, &QPushButton::clicked, this, &SettingsView::resetDevices);
  connect(alert, &QDialog::finished, this, [this] {
    if (!closing_) confirmDeviceReset_ = false;
  });
  // Assigned before refreshTexts, which finds the alert through reset_.
  reset_ = alert;
  refreshTexts();
  alert->open();
}

void SettingsView::resetDevices() {
  // The runtime's result is passed to the model's finishDeviceReset, through a weak pointer to the
  // model.
  model().runtime().resetDevices([model = QPointer(&model())](bool success) {
    // A completion after the model went is dropped.
    if (model) model->finishDeviceReset(success);
  });
}

void SettingsView::followError() {
  const auto& key = model().settingsErrorKey();
  if (!key) {
    dismissQuietly(error_);
    return;
  }
  if (!error_) {
    auto* alert = makeAlert(window(), "settings.errorAlert");
    auto* ok = alert->addButton(QString(), QMessageBox::RejectRole);
    ok->setObjectName(QStringLiteral("action.ok"));
    alert->setEscapeButton(ok);
    alert->setDefaultButton(ok);
    connect(alert, &QDialog::finished, this, [this] {
      // Dismissing the alert clears the model's error key, unless this view closed the alert
      // itself.
      if (!closing_) model().setSettingsErrorKey(std::nullopt);
    });
    error_ = alert;
    refreshTexts();
    alert->open();
    return;
  }
  // With an alert already open, only its texts are redrawn, so a new key replaces the message and
  // no second alert opens.
  refreshTexts();
}

}  // namespace velmorine::settings
