/*
 * Opens window-modal Qt file dialogs that delete themselves on close and report through callbacks.
 * `openPicker` shares setup between `pickFolder` and `pickFiles`, which turn the selection into
 * paths. A message goes in a label below Qt's own grid-laid dialog. Where no such grid exists, the
 * message becomes the title instead.
 */
#include "Velmorine/widgets/file_pickers.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>

#include "Velmorine/widgets/file_listing_locale.h"

namespace velmorine::widgets {

namespace {

// Qt's widget dialog lays itself out in a grid; the desktop's has none.
bool addMessage(QFileDialog* dialog, const PickerRequest& request) {
  auto* grid = qobject_cast<QGridLayout*>(dialog->layout());
  if (grid == nullptr) return false;
  auto* text = new QLabel(request.message);
  text->setObjectName(request.messageName);
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Adds a new bottom row spanning every column.
  grid->addWidget(text, grid->rowCount(), 0, 1, grid->columnCount());
  return true;
}

QFileDialog* openPicker(const PickerRequest& request, QFileDialog::FileMode mode,
                        std::function<void(QStringList)> accepted,
                        std::function<void()> cancelled) {
  // Parented to the top-level window, so window modality blocks that whole window.
  auto* dialog = new QFileDialog(request.parent ? request.parent->window() : nullptr);
  if (!request.objectName.isEmpty()) dialog->setObjectName(request.objectName);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setFileMode(mode);
  if (mode == QFileDialog::Directory) dialog->setOption(QFileDialog::ShowDirsOnly, true);
  if (request.start) dialog->setDirectory(QString::fromStdString(request.start->string()));
  if (!request.title.isEmpty()) dialog->setWindowTitle(request.title);
  if (!request.acceptLabel.isEmpty()) {
    dialog->setLabelText(QFileDialog::Accept, request.acceptLabel);
  }
  // True when there is no message or its label was added.
  const bool messageShown = request.message.isEmpty() || addMessage(dialog, request);
  if (!messageShown) dialog->setWindowTitle(request.message);
  // With the dialog as context, the connection ends with it. Each finish calls exactly one of the
  // two callbacks.
  QObject::connect(
      dialog, &QFileDialog::finished, dialog,
      [dialog, accepted = std::move(accepted), cancelled = std::move(cancelled)](int result) {
        if (result == QDialog::Accepted) {
          accepted(dialog->selectedFiles());
        } else {
          cancelled();
        }
      });
  listInDefaultLocale(dialog);
  dialog->open();
  // A desktop dialog that could not show falls back to Qt's, which has room for the message.
  if (!messageShown) {
    addMessage(dialog, request);
    listInDefaultLocale(dialog);
  }
  return dialog;
}

}  // namespace

QFileDialog* pickFolder(const PickerRequest& request,
                        std::function<void(std::optional<std::filesystem::path>)> chosen) {
  return openPicker(
      request, QFileDialog::Directory,
      [chosen](const QStringList& files) {
        // An empty selection is reported as nullopt, as a cancel is.
        if (files.isEmpty() || files.front().isEmpty()) {
          chosen(std::nullopt);
        } else {
          chosen(std::filesystem::path(files.front().toStdString()));
        }
      },
      [chosen] { chosen(std::nullopt); });
}

QFileDialog* pickFiles(
    const PickerRequest& request,
    std::function<void(std::optional<std::vector<std::filesystem::path>>)> chosen) {
  return openPicker(
      request, QFileDialog::ExistingFiles,
      [chosen](const QStringList& files) {
        std::vector<std::filesystem::path> paths;
        paths.reserve(static_cast<std::size_t>(files.size()));
        for (const auto& file : files) paths.emplace_back(file.toStdString());
        // An accepted dialog always yields a vector, even an empty one; only a cancel gives
        // nullopt.
        chosen(std::move(paths));
      },
      [chosen] { chosen(std::nullopt); });
}

}  // namespace velmorine::widgets
