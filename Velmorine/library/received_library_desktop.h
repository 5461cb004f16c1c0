#pragma once

// What the received library asks of the desktop: open a file, show it in the file manager, move
// a container to the trash, and choose the folder a moved container now lives in.

#include <QString>
#include <filesystem>
#include <functional>
#include <optional>

class QWidget;

namespace velmorine::library {

// Tests put recorders in place.
struct LibraryDesktop {
  // False when no application took the file.
  std::function<bool(const std::filesystem::path&)> open;
  // `done` runs on the main thread with whether the file manager (or the parent folder) showed.
  std::function<void(const std::filesystem::path&, std::function<void(bool)> done)> reveal;
  std::function<bool(const std::filesystem::path&)> trash;
  // A window-modal folder dialog with a message; answers with the folder or none.
  std::function<void(QWidget* parent, const QString& message,
                     std::function<void(std::optional<std::filesystem::path>)> chosen)>
      chooseFolder;
};
LibraryDesktop systemLibraryDesktop();

}  // namespace velmorine::library
