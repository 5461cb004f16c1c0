#pragma once

// Every alert of the views is a message box that belongs to its window: modal to that window
// only, deleted once closed, showing its texts as plain text, never as markup a peer's name
// could carry, and wide enough for its title.

#include <QMessageBox>
#include <QString>

namespace velmorine::widgets {

QMessageBox* newAlert(QWidget* parent, const QString& objectName,
                      QMessageBox::Icon icon = QMessageBox::NoIcon);

}  // namespace velmorine::widgets
