/*
 * Builds the lifecycle's environment of buses, main queue, texts and process exits, and connects
 * the desktop's notifications, launcher badge, activation, power events and application state to
 * the workspace model. The constructor creates the platform objects on the session and system
 * buses. attach() then binds to one model and subscribes to its snapshots, language, incoming
 * messages and unread counts. Work that a signal triggers is mostly posted to the main queue and
 * guarded by a QPointer, so a lifecycle destroyed in the meantime does nothing. Sleep and
 * power-off pass the observer's `paused` callback on to the runtime's suspend, or call it at once
 * when there is no model.
 */
#include "Velmorine/shell/desktop_lifecycle.h"

#include <QGuiApplication>
#include <utility>

#include "Velmorine/reminders/reminder_service_client.h"
#include "Velmorine/shell/launcher_count.h"
#include "Velmorine/text/language_code.h"
#include "Velmorine/workspace/main_queue.h"
#include "native/product/product_identifier.h"
#include "platform/desktop/application_activation.h"
#include "platform/desktop/desktop_notifications.h"
#include "platform/desktop/launcher_badge.h"
#include "platform/desktop/power_observer.h"
#include "platform/desktop/quit_signals.h"

namespace velmorine::shell {

// The default exits: quitEventLoop ends Qt's event loop with code 0, while endProcess calls
// _exit(0), which ends the process without running destructors or atexit handlers.
DesktopLifecycle::Environment::Environment(QDBusConnection session, QDBusConnection system)
    : sessionBus(std::move(session)),
      systemBus(std::move(system)),
      productIdentifier(kProductIdentifier),
      mainQueue(workspace::postToMainQueue),
      text(text::processTextLookup()),
      preferredLanguages([] { return text::systemPreferredLanguages(text::processEnvironment()); }),
      quitEventLoop([] { QCoreApplication::exit(0); }),
      endProcess([] { ::_exit(0); }) {
  // Assigned in the body rather than the initializer list because `text` is declared after
  // `confirmation`, so it is only initialized once the body runs.
  confirmation = std::make_shared<QuitAlert>(text);
  delays = eventLoopDelays();
}

DesktopLifecycle::Environment DesktopLifecycle::applicationEnvironment(
    const std::filesystem::path& executable) {
  Environment environment(QDBusConnection::sessionBus(), QDBusConnection::systemBus());
  // The login item exists only when a configuration folder can be resolved from XDG_CONFIG_HOME or
  // HOME; otherwise loginItem stays empty and refreshStatus publishes startup.unavailable.
  if (const auto config =
          platform::userConfigFolder(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"))) {
    // The entry's file name is the product identifier followed by ".LoginHelper.desktop".
    environment.loginItem.emplace(*config, environment.productIdentifier + ".LoginHelper.desktop",
                                  platform::loginHelperProgram(executable),
                                  environment.productName);
  }
  // The constructor leaves `push` null, and attach() and the status code use it without a check,
  // so an Environment built any other way needs `push` set before attach.
  environment.push = std::make_shared<QueuedPushRegistration>(
      reminders::ReminderServiceClient::shared(), platform::system_push_provider(),
      workspace::postToMainQueue);
  return environment;
}

// termination_ is declared after environment_, so terminationSteps() runs once the environment has
// been moved in.
DesktopLifecycle::DesktopLifecycle(Environment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)), termination_(terminationSteps()) {
  platform::DesktopNotifications::Options options;
  options.applicationName = environment_.productName;
  options.desktopEntry = environment_.productIdentifier;
  notifications_ =
      new platform::DesktopNotifications(environment_.sessionBus, std::move(options), this);
  // Clicks on notifications posted here carry no route, so they go straight to navigation by peer.
  notifications_->onAction = [this](const std::string& thread, const std::string& action) {
    notificationResponse(thread, std::nullopt, action);
  };
  badge_ = std::make_unique<platform::LauncherBadge>(environment_.sessionBus,
                                                     environment_.productIdentifier);
  activation_ = new platform::ApplicationActivation(
      environment_.sessionBus, environment_.productIdentifier, [this] { reopen(); }, this);
  // Closing the last window leaves the application running.
  if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    application->setQuitOnLastWindowClosed(false);
  }
}

DesktopLifecycle::~DesktopLifecycle() {
  // The registration is shared and may outlive the lifecycle, so the callbacks attach() installed
  // are cleared here.
  if (environment_.push) {
    environment_.push->onStatus = nullptr;
    environment_.push->onRegistrationChanged = nullptr;
  }
}

// Each setter emits its signal even when the status is unchanged.
void DesktopLifecycle::setLoginStatus(std::string status) {
  loginStatus_ = std::move(status);
  Q_EMIT loginStatusPublished();
}

void DesktopLifecycle::setNotificationStatus(std::string status) {
  notificationStatus_ = std::move(status);
  Q_EMIT notificationStatusPublished();
}

void DesktopLifecycle::setPushNotificationStatus(std::string status) {
  pushNotificationStatus_ = std::move(status);
  Q_EMIT pushNotificationStatusPublished();
}

std::string DesktopLifecycle::resolvedLanguage(const runtime::RuntimeSnapshot& snapshot) const {
  // Asked again at every call, so a change in the system's languages is picked up without a
  // restart.
  const auto preferred = environment_.preferredLanguages();
  return std::string(text::resolvedLanguageCode(snapshot.preferences.language, preferred));
}

void DesktopLifecycle::attach(workspace::WorkspaceModel& model) {
  // model_ is a QPointer: once the attached model is destroyed it reads null, and a later attach
  // binds again.
  if (model_) return;
  model_ = &model;
  QPointer<DesktopLifecycle> self(this);

  environment_.push->onStatus = [self](const std::string& status) {
    if (self) self->setPushNotificationStatus(status);
  };
  // Captures only the model weakly, so a registration change reconfigures reminders even after the
  // lifecycle itself has gone.
  environment_.push->onRegistrationChanged = [weakModel = QPointer(&model)] {
    if (weakModel) weakModel->runtime().configureReminders();
  };

  // The snapshot whose hooks gathered notices is the model's now; its peers may go with the
  // next one.
  connect(&model, &workspace::WorkspaceModel::snapshotPublished, this,
          [this] { noticeOfPeer_.clear(); });
  // Both watchers run after the publishing call has returned. The second one keeps the
  // snapshot it was published with.
  connect(&model, &workspace::WorkspaceModel::snapshotPublished, this, [self, this] {
    // Deferred, so a remote contact waiting for its peer is tried again against each new snapshot.
    environment_.mainQueue([self] {
      if (self) self->pendingNavigation();
    });
  });
  connect(&model, &workspace::WorkspaceModel::snapshotPublished, this, [self, this] {
    if (!model_) return;
    // The snapshot is captured at publish time. observedNotificationPreference_ starts empty, so
    // the first run refreshes; after that only a flip, such as true to false, does.
    environment_.mainQueue([self, snapshot = model_->sharedSnapshot()] {
      if (!self || !self->model_ || !self->model_->hasReceivedSnapshot()) return;
      const bool enabled = snapshot->preferences.notificationsEnabled;
      if (self->observedNotificationPreference_ == enabled) return;
      self->observedNotificationPreference_ = enabled;
      self->refreshStatus();
    });
  });

  // menus may be null; setMenuRetitling can also install them after attach.
  if (environment_.menus) {
    environment_.menus->install();
    environment_.menus->setLanguage(model.snapshot().preferences.language);
  }
  connect(&model, &workspace::WorkspaceModel::languageChanged, this,
          [this](const std::string& language) {
            if (environment_.menus) environment_.menus->setLanguage(language);
          });

  connect(&model, &workspace::WorkspaceModel::incomingNotification, this,
          [this](const runtime::RuntimePeer* peer, const runtime::RuntimeSnapshot& snapshot) {
            post(peer, snapshot, "notifications.message", "im.received");
          });
  connect(&model, &workspace::WorkspaceModel::incomingFileNotification, this,
          [this](const runtime::RuntimePeer* peer, const runtime::RuntimeSnapshot& snapshot) {
            post(peer, snapshot, "notifications.file", "transfer");
          });

  const auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  // Without a GUI application there is no state to follow, so the model is treated as active.
  model.setApplicationActive(application == nullptr ||
                             QGuiApplication::applicationState() == Qt::ApplicationActive);
  connect(&model, &workspace::WorkspaceModel::unreadChanged, this,
          &DesktopLifecycle::scheduleBadge);
  observePower();
  if (application != nullptr) {
    activeConnection_ = connect(application, &QGuiApplication::applicationStateChanged, this,
                                &DesktopLifecycle::applicationStateChanged);
  }
  // Shows the badge and status once right away, before any signal arrives.
  updateBadge();
  refreshStatus();
}

// A snapshot changes the counts once per new message: the badge follows once it has settled.
void DesktopLifecycle::scheduleBadge() {
  // Coalesces bursts: three unreadChanged signals in one turn of the main queue give one badge
  // update.
  if (badgeScheduled_) return;
  badgeScheduled_ = true;
  environment_.mainQueue([self = QPointer(this)] {
    if (!self) return;
    self->badgeScheduled_ = false;
    self->updateBadge();
  });
}

void DesktopLifecycle::updateBadge() {
  if (!model_) return;
  // The badge's count comes from the unread map and the notification preference together.
  badge_->show(
      launcherCount(model_->unread(), model_->snapshot().preferences.notificationsEnabled));
}

void DesktopLifecycle::observePower() {
  // Creates the observer once; further calls keep the existing one.
  if (power_ != nullptr) return;
  power_ = new platform::PowerObserver(environment_.systemBus, environment_.productName,
                                       "Pausing the network before sleep", this);
  power_->onSleep = [this](std::function<void()> paused) { sleep(std::move(paused)); };
  power_->onWake = [this] { wake(); };
  power_->onPowerOff = [this](std::function<void()> paused) { powerOff(std::move(paused)); };
}

void DesktopLifecycle::sleep(std::function<void()> paused) {
  // Without a model nothing needs pausing, so sleep is released at once.
  if (!model_) {
    paused();
    return;
  }
  model_->runtime().suspend(std::move(paused));
}

void DesktopLifecycle::wake() {
  // After power-off has started, a wake no longer resumes the runtime.
  if (!systemEnding_ && model_) model_->runtime().resume();
}

void DesktopLifecycle::powerOff(std::function<void()> paused) {
  // Set first, so a wake arriving during the suspension is ignored.
  setSystemEnding();
  if (!model_) {
    paused();
    return;
  }
  // Running transfers are cancelled and marked cancelled before networking is suspended.
  model_->attachments()->cancel();
  model_->attachments()->setError(transfer::ContentFailure::Case::cancelled);
  model_->runtime().suspend(std::move(paused));
}

void DesktopLifecycle::applicationStateChanged(Qt::ApplicationState state) {
  // Activation work is deferred to the main queue, while deactivation is applied to the model at
  // once.
  if (state == Qt::ApplicationActive) {
    environment_.mainQueue([self = QPointer(this)] {
      if (self) self->becameActive();
    });
    return;
  }
  if (model_) model_->setApplicationActive(false);
}

void DesktopLifecycle::becameActive() {
  if (!model_) return;
  model_->setApplicationActive(true);
  model_->runtime().refreshDeviceName();
  // Only a workspace that is already visible is marked seen on activation.
  if (model_->workspaceVisible()) model_->markWorkspaceVisible();
  refreshStatus();
}

void DesktopLifecycle::reopen() {
  if (!model_) return;
  model_->revealWorkspace();
  // A receiver may have let the model go.
  if (model_) model_->markWorkspaceVisible();
}

}  // namespace velmorine::shell
