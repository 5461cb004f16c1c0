// velmorine: the program. It takes no command line; it shows its windows on the desktop it finds,
// runs once per login, and keeps running in the tray while its windows are closed.

#include <filesystem>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <cstdio>

#include "Velmorine/library/library_panes.h"
#include "Velmorine/library/media_backend.h"
#include "Velmorine/settings/about_view.h"
#include "Velmorine/settings/settings_parts.h"
#include "Velmorine/settings/settings_view.h"
#include "Velmorine/shell/desktop_contrast.h"
#include "Velmorine/shell/desktop_front_end.h"
#include "Velmorine/shell/desktop_lifecycle.h"
#include "Velmorine/shell/display_check.h"
#include "Velmorine/shell/front_end_lifecycle.h"
#include "Velmorine/shell/legacy_import_gate.h"
#include "Velmorine/shell/program_icon.h"
#include "Velmorine/shell/second_start.h"
#include "Velmorine/shell/single_instance.h"
#include "Velmorine/workspace/application_runtime.h"
#include "Velmorine/workspace/content_attachments.h"
#include "Velmorine/workspace/view_environment.h"
#include "Velmorine/workspace/workspace_model.h"
#include "native/product/product_identifier.h"
#include "native/protocol/frame_memory.h"
#include "platform/bundle/bundle.h"
#include "platform/desktop/quit_signals.h"

int main(int argc, char** argv) {
  // Before any thread starts: large frames stay fast, and every thread keeps the quit signals
  // blocked so that only the lifecycle's signal reader takes them.
  velmorine::protocol::keep_frame_buffers_on_heap();
  velmorine::platform::blockQuitSignals();

  const auto environment = velmorine::text::processEnvironment();
  if (const auto missing = velmorine::shell::missingDisplay(environment)) {
    std::fprintf(stderr, "%s\n", missing->c_str());
    return 1;
  }

  velmorine::library::chooseMediaBackend();
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Velmorine"));
  QApplication::setApplicationDisplayName(QStringLiteral("Velmorine"));
  const QString identifier =
      QString::fromLatin1(velmorine::kProductIdentifier.data(),
                          static_cast<qsizetype>(velmorine::kProductIdentifier.size()));
  QGuiApplication::setDesktopFileName(identifier);
  QApplication::setWindowIcon(velmorine::shell::programIcon(
      QCoreApplication::applicationFilePath().toStdString(), velmorine::kProductIdentifier));
  // The program lives on in the tray while its windows are closed.
  QApplication::setQuitOnLastWindowClosed(false);

  // The lifecycle answers Activate on the program's bus name: a second start shows this one.
  auto lifecycle = std::make_unique<velmorine::shell::DesktopLifecycle>(
      velmorine::shell::DesktopLifecycle::applicationEnvironment(
          QCoreApplication::applicationFilePath().toStdString()));

  // One program per login: a second start shows the first and ends. A first one that does not
  // answer, or that holds the data folder where the bus did not reach it, gets no second window
  // beside it: the second start says so and ends.
  QDBusConnection bus = QDBusConnection::sessionBus();
  const auto dataFolder = velmorine::platform::applicationSupportFolder();
  const auto claim = velmorine::shell::claimSingleInstance(bus, identifier);
  switch (claim) {
    case velmorine::shell::InstanceClaim::revealedOther:
      return 0;
    case velmorine::shell::InstanceClaim::otherSilent:
      return velmorine::shell::sayFirstDoesNotAnswer(
          velmorine::text::processTextLookup(), velmorine::shell::chosenPreferences(dataFolder));
    case velmorine::shell::InstanceClaim::claimed:
    case velmorine::shell::InstanceClaim::noBus:
      break;
  }
  if (velmorine::shell::dataFolderHeldByAnother(dataFolder)) {
    // The name goes back: this start has nothing to show a later one.
    if (claim == velmorine::shell::InstanceClaim::claimed) {
      bus.interface()->unregisterService(identifier);
    }
    return velmorine::shell::sayFirstDoesNotAnswer(velmorine::text::processTextLookup(),
                                                   velmorine::shell::chosenPreferences(dataFolder));
  }

  // The real runtime over the user's data folder, handed to the model that drives it.
  velmorine::shell::FrontEndParts parts;
  parts.framesFile = velmorine::shell::windowFramesFile(environment);
  // The pickers keep the folder the user last took files from beside the windows' frames.
  const auto pickerSettings = parts.framesFile.empty()
                                  ? std::filesystem::path()
                                  : parts.framesFile.parent_path() / "pickers.ini";
  velmorine::workspace::WorkspaceModel model(
      velmorine::workspace::makeApplicationRuntime(),
      velmorine::workspace::contentAttachmentFactory(pickerSettings));
  velmorine::shell::connectLifecycle(parts, *lifecycle);
  // The settings view refreshes the lifecycle's status each time it shows.
  parts.makeSettingsContent = [&lifecycle](velmorine::workspace::ViewEnvironment& views,
                                           QWidget* parent) -> QWidget* {
    return new velmorine::settings::SettingsView(
        views, *lifecycle, velmorine::settings::applicationSettingsParts(), parent);
  };
  parts.view.makeAboutSheet = velmorine::settings::aboutSheetFactory();
  parts.view.panes = velmorine::library::withLibraryPanes(std::move(parts.view.panes));
  // The runtime's first start passes the import gate: a pending import is finished before the
  // store opens, and the one-time offer is settled; once quitting began it starts nothing.
  parts.view.launchGate = [&lifecycle](velmorine::workspace::WorkspaceModel& gated) {
    const auto quitting = [&lifecycle] {
      const auto state = lifecycle->terminationState();
      return state == velmorine::shell::TerminationCoordinator::State::cleaning ||
             state == velmorine::shell::TerminationCoordinator::State::finished;
    };
    velmorine::shell::offerLegacyImportAtLaunch(
        QPointer<velmorine::workspace::WorkspaceModel>(&gated),
        velmorine::shell::applicationLegacyImport(quitting));
  };
  velmorine::shell::DesktopFrontEnd frontEnd(model, velmorine::widgets::applicationTextLookup(),
                                             std::move(parts));
  velmorine::shell::DesktopContrast contrast(frontEnd.environment(), bus);
  lifecycle->installQuitSignals();
  frontEnd.start();
  const int status = QApplication::exec();
  // The lifecycle goes first: its hooks into the model and the menus end with it.
  lifecycle.reset();
  return status;
}
