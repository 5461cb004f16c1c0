/*
 * Shows the import's alerts as a blocking QMessageBox and its folder choice through the widgets'
 * picker, each tagged with a fixed object name.
 */
#include "Velmorine/shell/legacy_import_dialogs.h"

#include <QMessageBox>
#include <QPushButton>

#include "Velmorine/widgets/alert_title_width.h"
#include "Velmorine/widgets/file_pickers.h"

namespace velmorine::shell {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

std::optional<std::size_t> QtLegacyImportDialogs::runAlert(const LegacyImportAlert& alert) {
  QMessageBox box(parent_);
  box.setObjectName(kAlertName);
  box.setIcon(QMessageBox::Information);
  box.setTextFormat(Qt::PlainText);
  widgets::keepWideForTitle(&box);
  box.setText(qt(alert.message));
  box.setInformativeText(qt(alert.informativeText));
  std::vector<QAbstractButton*> buttons;
  for (std::size_t index = 0; index < alert.buttons.size(); ++index) {
    // The first button accepts and every later one rejects; with buttons Import, Later, Cancel,
    // clicking Later returns 1.
    const auto role = index == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole;
    buttons.push_back(box.addButton(qt(alert.buttons[index]), role));
  }
  if (!buttons.empty()) {
    // Default is the first button, Escape the last; with a single button both are the same one.
    box.setDefaultButton(static_cast<QPushButton*>(buttons.front()));
    box.setEscapeButton(buttons.back());
  }
  box.exec();
  // Maps the clicked button back to its index in alert.buttons, and gives none when it matches
  // none of them.
  for (std::size_t index = 0; index < buttons.size(); ++index) {
    if (box.clickedButton() == buttons[index]) return index;
  }
  return std::nullopt;
}

void QtLegacyImportDialogs::chooseFolder(const LegacyImportPicker& picker, FolderChosen chosen) {
  // Returns at once; chosen is passed on to the picker to be called with the result.
  widgets::pickFolder({.parent = parent_,
                       .objectName = QString::fromLatin1(kPickerName),
                       .start = picker.startFolder,
                       .message = qt(picker.message),
                       .messageName = QString::fromLatin1(kPickerMessageName),
                       .title = qt(picker.title),
                       .acceptLabel = qt(picker.prompt)},
                      std::move(chosen));
}

}  // namespace velmorine::shell
