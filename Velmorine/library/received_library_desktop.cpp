/*
 * Fills a LibraryDesktop with the platform's implementations. Opening and trashing hand the path
 * straight to platform functions and return their result. Revealing goes through the session D-Bus
 * connection and answers through the `done` callback. Choosing a folder opens the shared folder
 * picker under fixed object names, so the dialog and its message can be found by name.
 */
#include "Velmorine/library/received_library_desktop.h"

#include <QDBusConnection>

#include "Velmorine/widgets/file_pickers.h"
#include "platform/desktop/file_manager.h"

namespace velmorine::library {

LibraryDesktop systemLibraryDesktop() {
  LibraryDesktop desktop;
  desktop.open = [](const std::filesystem::path& item) { return platform::openFile(item); };
  desktop.reveal = [](const std::filesystem::path& item, std::function<void(bool)> done) {
    platform::revealItem(item, QDBusConnection::sessionBus(), std::move(done));
  };
  desktop.trash = [](const std::filesystem::path& item) { return platform::moveToTrash(item); };
  // `chosen` is moved into the picker, which answers through it later, not before this lambda
  // returns.
  desktop.chooseFolder = [](QWidget* parent, const QString& message,
                            std::function<void(std::optional<std::filesystem::path>)> chosen) {
    // The message is the dialog's text, under its folder view, not its window title.
    widgets::PickerRequest request;
    request.parent = parent;
    request.objectName = QStringLiteral("library.reconnectDialog");
    request.message = message;
    request.messageName = QStringLiteral("library.reconnectMessage");
    widgets::pickFolder(request, std::move(chosen));
  };
  return desktop;
}

}  // namespace velmorine::library
