/*
 * Builds and runs the desktop front end: an unparented main window holding the workspace view, a
 * menu bar and a tray that send show and quit requests back here, and a settings window built on
 * its first show. The ViewEnvironment is built first and passed to every piece. An event filter on
 * both windows saves their geometry to an INI file whenever either one hides or closes, and each
 * window restores its geometry when it is built. On each snapshot, followLanguage sets Qt's
 * translations and, once the settings window exists, its title and locale. Parts missing from
 * FrontEndParts fall back to defaults: a placeholder settings page, a direct language hook for the
 * menus, and a shutdown that ends the event loop.
 */
#include "Velmorine/shell/desktop_front_end.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLocale>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "Velmorine/shell/desktop_menu_bar.h"
#include "Velmorine/shell/desktop_tray.h"
#include "Velmorine/shell/menu_localization.h"
#include "Velmorine/text/text_lookup.h"
#include "Velmorine/widgets/text_label.h"
#include "Velmorine/workspace/main_queue.h"
#include "Velmorine/workspace/window_tracking.h"
#include "platform/bundle/bundle.h"

namespace velmorine::shell {

namespace {

// The stand-in for the settings window's content.
QWidget* settingsPlaceholder(workspace::ViewEnvironment& environment, QWidget* parent) {
  // The placeholder redraws on every snapshot. The connection uses content as its context, so it
  // ends when content is deleted; the environment is captured by reference and must outlive
  // content.
  auto* content = new QWidget(parent);
  content->setObjectName(QStringLiteral("settings.content"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(8);
  auto* title =
      new widgets::TextLabel(widgets::TextStyle::title2, widgets::TextTone::primary, content);
  auto* version =
      new widgets::TextLabel(widgets::TextStyle::callout, widgets::TextTone::secondary, content);
  column->addWidget(title);
  column->addWidget(version);
  column->addStretch(1);
  auto refresh = [title, version, &environment] {
    title->setText(environment.text("settings.title"));
    const auto bundle = platform::Bundle::withDefaults();
    version->setText(environment.text("settings.version") + QStringLiteral(" ") +
                     QString::fromStdString(text::applicationVersionText(&bundle)));
  };
  QObject::connect(&environment.model(), &workspace::WorkspaceModel::snapshotPublished, content,
                   refresh);
  refresh();
  return content;
}

// A frame saved on a taller screen, or a size a small screen cannot hold, would run off this
// one: the window, its title bar included, takes at most the screen's free area and stands in
// it; its content scrolls.
void keepOnScreen(QWidget* window) {
  const QScreen* screen = window->screen();
  if (screen == nullptr) return;
  const QRect available = screen->availableGeometry();
  const QRect inner = window->geometry();
  const QRect outer = window->frameGeometry();
  // Each side of the frame is the gap between the outer frame rectangle and the client rectangle.
  QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(),
                 outer.right() - inner.right(), outer.bottom() - inner.bottom());
  // Not shown yet, the window has no frame: allow for a title bar.
  if (frame.isNull()) {
    frame.setTop(window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window));
  }
  const QSize room = available.size().shrunkBy(frame);
  // The minimum is lowered first so the resize below can go under a minimum larger than the room.
  window->setMinimumSize(window->minimumSize().boundedTo(room));
  window->resize(window->size().boundedTo(room));
  const QSize whole = window->size().grownBy(frame);
  // Example: a 1280 by 800 free area at the origin with a 30-pixel title bar leaves a room of 1280
  // by 770; a 620 by 700 window spans 620 by 730 with its frame, and a left edge of 900 is clamped
  // to 1280 - 620 = 660. Because the size was bounded to the room, the whole window fits the free
  // area, so each clamp's upper bound is never below its lower one, as std::clamp requires.
  window->move(std::clamp(outer.left(), available.left(), available.right() + 1 - whole.width()),
               std::clamp(outer.top(), available.top(), available.bottom() + 1 - whole.height()));
}

}  // namespace

std::filesystem::path windowFramesFile(const text::EnvironmentLookup& environment) {
  std::filesystem::path config;
  // Only absolute paths are accepted: an empty or relative XDG_CONFIG_HOME falls through to HOME,
  // and a HOME that is also unusable gives an empty path, which keeps no frames.
  if (const auto xdg = environment("XDG_CONFIG_HOME");
      xdg && !xdg->empty() && xdg->front() == '/') {
    config = *xdg;
  } else if (const auto home = environment("HOME");
             home && !home->empty() && home->front() == '/') {
    config = std::filesystem::path(*home) / ".config";
  } else {
    return {};
  }
  return config / "Velmorine" / "windows.ini";
}

DesktopFrontEnd::DesktopFrontEnd(workspace::WorkspaceModel& model, widgets::TextLookup lookup,
                                 FrontEndParts parts)
    : model_(model), parts_(std::move(parts)) {
  // The environment is made first because the workspace view, menus, tray and settings content all
  // take it.
  environment_ = std::make_unique<workspace::ViewEnvironment>(model_, lookup);
  makeAboutSheet_ = parts_.view.makeAboutSheet
                        ? parts_.view.makeAboutSheet
                        : workspace::AboutSheetFactory(workspace::makeHelpPlaceholderSheet);
  localization_ = new MenuLocalization(lookup, this);

  // The main window has no parent, so the destructor deletes it.
  main_ = new QMainWindow();
  main_->setObjectName(QStringLiteral("main"));
  main_->setWindowTitle(QStringLiteral("Velmorine"));
  workspace_ = new workspace::WorkspaceView(*environment_, std::move(parts_.view), main_);
  main_->setCentralWidget(workspace_);
  auto* tracking = new workspace::WindowTracking(model_, this);
  tracking->track(main_);
  // With no saved frame, or one that fails to restore, the window opens at kMainSize.
  if (!restoreFrame(main_, "main")) main_->resize(kMainSize);
  main_->installEventFilter(this);

  DesktopMenuBar::Actions menuActions;
  menuActions.showSettings = [this] { showSettings(); };
  menuActions.showAbout = [this] {
    // The about sheet on its "privacy" tab, over the main window.
    showMain();
    // The factory may return null, in which case nothing opens.
    if (auto* sheet = makeAboutSheet_(*environment_, "privacy", main_)) {
      sheet->setAttribute(Qt::WA_DeleteOnClose);
      sheet->setWindowModality(Qt::WindowModal);
      sheet->open();
    }
  };
  menuActions.quit = [this] { quit(); };
  menus_ = new DesktopMenuBar(*environment_, main_->menuBar(), std::move(menuActions));

  DesktopTray::Actions trayActions;
  trayActions.showSettings = [this] { showSettings(); };
  trayActions.quit = [this] { quit(); };
  tray_ = std::make_unique<DesktopTray>(*environment_, std::move(trayActions));

  connect(&model_, &workspace::WorkspaceModel::workspaceRevealRequested, this,
          &DesktopFrontEnd::showMain);
  connect(&model_, &workspace::WorkspaceModel::settingsRevealRequested, this,
          &DesktopFrontEnd::showSettings);
  connect(&model_, &workspace::WorkspaceModel::snapshotPublished, this,
          &DesktopFrontEnd::followLanguage);
  // Run once at construction, so Qt's texts match the snapshot's language before any snapshot is
  // published.
  followLanguage();

  localization_->install();
  if (parts_.attachLifecycle) {
    parts_.attachLifecycle(model_, *localization_);
  } else {
    // Without an attached lifecycle, each language change goes straight from the model to the
    // menus, and the current language is applied once right away.
    connect(&model_, &workspace::WorkspaceModel::languageChanged, localization_,
            [localization = localization_](const std::string& language) {
              localization->setLanguage(language);
            });
    localization_->setLanguage(model_.snapshot().preferences.language);
  }
}

// Teardown order matters: the model's signals are cut first, then the filters are removed so
// hiding windows saves no frames, then the tray goes before the windows.
DesktopFrontEnd::~DesktopFrontEnd() {
  // No request reaches a front end half destroyed.
  disconnect(&model_, nullptr, this, nullptr);
  // A window hides as it goes: no frame is saved from a window half destroyed.
  if (main_) main_->removeEventFilter(this);
  if (settings_) settings_->removeEventFilter(this);
  tray_.reset();
  // Both windows are unparented and owned here; a QPointer whose window is already gone is null,
  // and deleting null does nothing.
  delete settings_;
  delete main_;
}

void DesktopFrontEnd::start() { showMain(); }

void DesktopFrontEnd::showMain() {
  if (!main_) return;
  // A minimised window is restored first; show alone does not bring it back.
  if (main_->isMinimized()) main_->showNormal();
  main_->show();
  main_->raise();
  main_->activateWindow();
}

void DesktopFrontEnd::showSettings() {
  // The settings window is built on first use and kept afterwards; closing it only hides it.
  if (!settings_) {
    settings_ = new QWidget();
    settings_->setObjectName(QStringLiteral("settings"));
    settings_->setMinimumSize(kSettingsMinimumSize);
    auto* column = new QVBoxLayout(settings_);
    column->setContentsMargins(0, 0, 0, 0);
    auto* content = parts_.makeSettingsContent
                        ? parts_.makeSettingsContent(*environment_, settings_)
                        : settingsPlaceholder(*environment_, settings_);
    column->addWidget(content);
    if (!restoreFrame(settings_, "settings")) settings_->resize(kSettingsSize);
    // Run after the frame is restored, so a frame saved on a larger screen is fitted to this one.
    keepOnScreen(settings_);
    settings_->installEventFilter(this);
    // Gives the new window its title and locale at once, without waiting for the next snapshot.
    followLanguage();
  }
  if (settings_->isMinimized()) settings_->showNormal();
  settings_->show();
  settings_->raise();
  settings_->activateWindow();
  // The status refresh runs on every show, not only the first.
  if (parts_.refreshStatus) parts_.refreshStatus();
}

void DesktopFrontEnd::quit() {
  // A quit ends the program with its windows still open: no hide or close keeps their frames.
  if (main_) saveFrame(main_, "main");
  if (settings_) saveFrame(settings_, "settings");
  if (parts_.quit) {
    parts_.quit();
    return;
  }
  // quitting_ makes a second quit request a no-op while the shutdown is under way.
  if (quitting_) return;
  quitting_ = true;
  // The shutdown's completion posts the quit to the main queue, so the event loop ends from there
  // rather than inside the completion itself.
  model_.runtime().shutdown([] { workspace::postToMainQueue([] { QCoreApplication::quit(); }); });
}

void DesktopFrontEnd::followLanguage() {
  // The snapshot's language is resolved against the system's preferred languages to get the code
  // used for Qt's translations and the window locale.
  const auto code = text::resolvedLanguageCode(
      environment_->language(), text::systemPreferredLanguages(text::processEnvironment()));
  qtTranslations_.setLanguage(code);
  if (settings_) {
    const QString title = environment_->text("settings.title");
    // The title and locale are compared first and set only when they differ.
    if (settings_->windowTitle() != title) settings_->setWindowTitle(title);
    const QLocale locale(QString::fromLatin1(code.data(), static_cast<qsizetype>(code.size())));
    if (settings_->locale() != locale) settings_->setLocale(locale);
  }
}

bool DesktopFrontEnd::eventFilter(QObject* watched, QEvent* event) {
  // Both hide and close save the frame; the filter returns false, so every event still reaches its
  // window.
  if (event->type() == QEvent::Hide || event->type() == QEvent::Close) {
    if (watched == main_) saveFrame(main_, "main");
    if (watched == settings_) saveFrame(settings_, "settings");
  }
  return false;
}

void DesktopFrontEnd::saveFrame(QWidget* window, const char* name) const {
  // With no file configured, or no window, nothing is written.
  if (parts_.framesFile.empty() || window == nullptr) return;
  std::error_code ignored;
  // The folder is created first so QSettings can write the file; a failure to create it is ignored
  // here.
  std::filesystem::create_directories(parts_.framesFile.parent_path(), ignored);
  // The key "main/geometry" is stored in the INI file as the geometry entry of a "main" group.
  QSettings frames(QString::fromStdString(parts_.framesFile.string()), QSettings::IniFormat);
  frames.setValue(QString::fromLatin1(name) + QStringLiteral("/geometry"), window->saveGeometry());
}

bool DesktopFrontEnd::restoreFrame(QWidget* window, const char* name) const {
  if (parts_.framesFile.empty()) return false;
  const QSettings frames(QString::fromStdString(parts_.framesFile.string()), QSettings::IniFormat);
  const auto geometry =
      frames.value(QString::fromLatin1(name) + QStringLiteral("/geometry")).toByteArray();
  // Empty saved bytes or a failed restore give false, and the caller then uses its default size.
  return !geometry.isEmpty() && window->restoreGeometry(geometry);
}

}  // namespace velmorine::shell
