#pragma once

// The pickers of files and folders every view opens: window-modal, asynchronous (they return at
// once and answer through a callback), and the desktop's own dialog wherever the platform theme
// offers one; elsewhere (and on the offscreen platform) Qt's widget dialog.

#include <QString>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

class QFileDialog;
class QWidget;

namespace velmorine::widgets {

struct PickerRequest {
  // The dialog is modal to this widget's window; none makes it an application-modal window.
  QWidget* parent = nullptr;
  QString objectName;
  // Where the dialog starts; none leaves Qt's choice (often where a dialog was last).
  std::optional<std::filesystem::path> start;
  // Shown under the folder view (named `messageName`); in the title where the desktop's dialog
  // has no room for it.
  QString message;
  QString messageName;
  // The window's title and the choosing button's text; empty leaves Qt's.
  QString title;
  QString acceptLabel;
};

// One folder, or none when the user cancelled.
QFileDialog* pickFolder(const PickerRequest& request,
                        std::function<void(std::optional<std::filesystem::path>)> chosen);

// One or more existing files, or none when the user cancelled.
QFileDialog* pickFiles(
    const PickerRequest& request,
    std::function<void(std::optional<std::vector<std::filesystem::path>>)> chosen);

}  // namespace velmorine::widgets
