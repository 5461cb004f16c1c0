/*
 * Builds each view's alert as a window-modal, plain-text message box that deletes itself on close
 * and is kept wide for its title.
 */
#include "Velmorine/widgets/alerts.h"

#include "Velmorine/widgets/alert_title_width.h"

namespace velmorine::widgets {

QMessageBox* newAlert(QWidget* parent, const QString& objectName, QMessageBox::Icon icon) {
  auto* alert = new QMessageBox(parent);
  alert->setObjectName(objectName);
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setWindowModality(Qt::WindowModal);
  alert->setIcon(icon);
  alert->setTextFormat(Qt::PlainText);
  // Set after the icon and text format, so the width setting comes last during construction.
  keepWideForTitle(alert);
  return alert;
}

}  // namespace velmorine::widgets
