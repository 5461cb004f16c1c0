#include "Velmorine/workspace/alert_title_width.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QSpacerItem>

namespace velmorine::workspace {

namespace {

// Room for the close, minimise and maximise buttons and the bar's margins.
constexpr int kTitleBarControls = 140;

}  // namespace

int titleBarWidth(const QWidget& window) {
  // Title bars commonly set the title in bold.
  QFont font = window.font();
  font.setBold(true);
  const QString shown =
      window.windowTitle() + QStringLiteral(" \u2014 ") + QGuiApplication::applicationDisplayName();
  return QFontMetrics(font).horizontalAdvance(shown) + kTitleBarControls;
}

void widenForTitle(QMessageBox* alert) {
  auto* grid = qobject_cast<QGridLayout*>(alert->layout());
  if (grid == nullptr) return;
  // The message box sizes itself to its layout's minimum, which this row raises.
  grid->addItem(new QSpacerItem(titleBarWidth(*alert), 0, QSizePolicy::Fixed, QSizePolicy::Minimum),
                grid->rowCount(), 0, 1, grid->columnCount());
}

}  // namespace velmorine::workspace
