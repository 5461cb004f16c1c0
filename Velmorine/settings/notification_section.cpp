/*
 * Builds the notification group box: a checkbox and three wrapping caption lines, with every text
 * looked up from the view's environment. A tick or untick goes through setNotificationsEnabled,
 * which saves the preference through the runtime and then either asks the lifecycle for
 * authorization or disables push and withdraws what was posted. The checkbox is then set back from
 * the snapshot, so it always shows the saved value. Both status lines are redrawn whenever the
 * lifecycle publishes either of its statuses, and refresh redraws every text and the checkbox.
 */
#include "Velmorine/settings/notification_section.h"

#include <QCheckBox>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "Velmorine/settings/return_key.h"
#include "Velmorine/settings/settings_view.h"
#include "Velmorine/widgets/text_label.h"

namespace velmorine::settings {

void setNotificationsEnabled(bool enabled, QPointer<workspace::WorkspaceModel> model,
                             shell::DesktopLifecycle& lifecycle) {
  // The model is held through a QPointer: once it is gone the preference is not written, but the
  // lifecycle calls below still run.
  if (model) {
    model->runtime().updatePreferences([enabled](store::AppPreferences& preferences) {
      preferences.notificationsEnabled = enabled;
    });
  }
  // Switching on ends after the authorization request; switching off disables push first and then
  // withdraws the notifications.
  if (enabled) {
    lifecycle.requestNotificationAuthorization();
    return;
  }
  lifecycle.push().disable();
  lifecycle.withdrawNotifications();
}

NotificationSection::NotificationSection(SettingsView& view) : view_(view) {
  setObjectName(QStringLiteral("notifications.title"));
  auto* column = new QVBoxLayout(this);
  column->setSpacing(8);
  toggle_ = new QCheckBox(this);
  toggle_->setObjectName(QStringLiteral("notifications.toggle"));
  clickOnReturn(toggle_);
  // Each caption is a secondary-toned, wrapping label owned by the section, named by the string it
  // is given so tests and lookups can find it.
  auto caption = [this](const char* name) {
    auto* label =
        new widgets::TextLabel(widgets::TextStyle::caption, widgets::TextTone::secondary, this);
    label->setObjectName(QString::fromLatin1(name));
    label->setWrapping(true);
    return label;
  };
  status_ = caption("notifications.status");
  push_ = caption("notifications.push");
  privacy_ = caption("notifications.privacy");
  column->addWidget(toggle_);
  column->addWidget(status_);
  column->addWidget(push_);
  column->addWidget(privacy_);

  connect(toggle_, &QCheckBox::toggled, this, [this](bool on) {
    setNotificationsEnabled(on, QPointer(&view_.model()), view_.lifecycle());
    // The toggle follows the snapshot that carries the saved preference.
    const QSignalBlocker quiet(toggle_);
    toggle_->setChecked(view_.model().snapshot().preferences.notificationsEnabled);
  });
  // Both lifecycle signals lead to the same slot, which rewrites both lines whichever status
  // changed.
  connect(&view_.lifecycle(), &shell::DesktopLifecycle::notificationStatusPublished, this,
          &NotificationSection::syncStatus);
  connect(&view_.lifecycle(), &shell::DesktopLifecycle::pushNotificationStatusPublished, this,
          &NotificationSection::syncStatus);
  refresh();
}

void NotificationSection::syncStatus() {
  // A notification service that answers allows notifications; beside an unticked box it means
  // only that they could be shown.
  const std::string& status = view_.lifecycle().notificationStatus();
  const bool off = !view_.model().snapshot().preferences.notificationsEnabled;
  // Example: with the box unticked and the status equal to kNotificationsEnabled, the line reads
  // "notifications.available"; with the box ticked, the status key is shown as it stands.
  status_->setText(view_.environment().text(
      off && status == shell::kNotificationsEnabled ? "notifications.available" : status));
  push_->setText(view_.environment().text(view_.lifecycle().pushNotificationStatus()));
}

void NotificationSection::refresh() {
  const auto& text = view_.environment();
  setTitle(text.text("notifications.title"));
  toggle_->setText(text.text("notifications.enable"));
  {
    // Blocked so that setting the box from the snapshot does not count as a user toggle, which
    // would save the preference and send the request or withdrawal again.
    const QSignalBlocker quiet(toggle_);
    toggle_->setChecked(view_.model().snapshot().preferences.notificationsEnabled);
  }
  privacy_->setText(text.text("notifications.privacy"));
  syncStatus();
}

}  // namespace velmorine::settings
