/*
 * Opens, reveals and trashes local files through Qt's desktop services, the freedesktop
 * FileManager1 D-Bus service and xdg-open. revealItem first asks the file manager, asynchronously,
 * to show the item with ShowItems. When the bus is not connected or that call fails, it falls back
 * to openFolder on the parent directory, which runs xdg-open and judges success by its exit.
 * Either way, the optional callback is told the result once, from a Qt signal handler.
 */
#include "platform/desktop/file_manager.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFile>
#include <QProcess>
#include <QUrl>
#include <memory>
#include <utility>

namespace velmorine::platform {

namespace {

QUrl fileUrl(const std::filesystem::path& item) {
  return QUrl::fromLocalFile(QString::fromStdString(item.string()));
}

void openFolder(const std::filesystem::path& folder, std::function<void(bool)> done) {
  // Started through QProcess rather than the toolkit's URL opener, which starts xdg-open detached
  // and so cannot tell that it found no application.
  auto* process = new QProcess;
  process->setProgram(QStringLiteral("xdg-open"));
  process->setArguments({fileUrl(folder).toString(QUrl::FullyEncoded)});
  // What the file manager it starts writes goes nowhere: a pipe nobody reads could stall it.
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  // Both connected lambdas share this one callback; std::exchange empties it on the first report,
  // so the callback can never run twice.
  auto report = std::make_shared<std::function<void(bool)>>(std::move(done));
  auto finish = [process, report](bool opened) {
    process->deleteLater();
    // With no callback given, the process is still scheduled for deletion.
    if (!*report) return;
    const auto once = std::exchange(*report, {});
    once(opened);
  };
  QObject::connect(process, &QProcess::finished, process,
                   [finish](int code, QProcess::ExitStatus status) {
                     // Only a normal exit with status 0 counts as opened; a crash or a nonzero
                     // exit gives false.
                     finish(status == QProcess::NormalExit && code == 0);
                   });
  QObject::connect(process, &QProcess::errorOccurred, process,
                   [finish](QProcess::ProcessError error) {
                     // A crash is reported by `finished` as well; a start that failed only here.
                     if (error == QProcess::FailedToStart) finish(false);
                   });
  process->start();
}

}  // namespace

bool openFile(const std::filesystem::path& item) {
  return QDesktopServices::openUrl(fileUrl(item));
}

void revealItem(const std::filesystem::path& item, QDBusConnection bus,
                std::function<void(bool)> done) {
  auto openParent = [item](std::function<void(bool)> opened) {
    openFolder(item.parent_path(), std::move(opened));
  };
  if (!bus.isConnected()) {
    openParent(std::move(done));
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QString::fromLatin1(kFileManagerService), QString::fromLatin1(kFileManagerPath),
      QString::fromLatin1(kFileManagerService), QStringLiteral("ShowItems"));
  // ShowItems takes a list of URIs and a startup identifier, sent empty here.
  call << QStringList{fileUrl(item).toString(QUrl::FullyEncoded)} << QString();
  // The call gives up after 5000 ms. An unanswered call then finishes as an error and takes the
  // fallback below.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [watcher, openParent, done](QDBusPendingCallWatcher*) {
                     watcher->deleteLater();
                     if (!watcher->isError()) {
                       if (done) done(true);
                       return;
                     }
                     // `done` is passed even when empty, since openFolder checks for an empty
                     // callback itself.
                     openParent(done);
                   });
}

bool moveToTrash(const std::filesystem::path& item) {
  return QFile::moveToTrash(QString::fromStdString(item.string()));
}

}  // namespace velmorine::platform
