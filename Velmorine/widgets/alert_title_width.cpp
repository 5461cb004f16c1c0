#include "Velmorine/widgets/alert_title_width.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSpacerItem>

namespace velmorine::widgets {

namespace {

// Room for the close, minimise and maximise buttons and the bar's margins.
constexpr int kTitleBarControls = 140;

// Widens the alert it watches as it shows: the message box sizes itself to its layout's minimum
// then, which a row of this width raises. A layout made anew since gets a row of its own.
class TitleWidthKeeper : public QObject {
 public:
  explicit TitleWidthKeeper(QMessageBox* alert) : QObject(alert), alert_(alert) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == alert_ && event->type() == QEvent::Show) widen();
    return false;
  }

 private:
  void widen() {
    auto* grid = qobject_cast<QGridLayout*>(alert_->layout());
    if (grid == nullptr) return;
    const int width = titleBarWidth(*alert_);
    if (grid == widened_) {
      // The title may have changed since the alert last showed.
      spacer_->changeSize(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
      grid->invalidate();
      return;
    }
    spacer_ = new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    grid->addItem(spacer_, grid->rowCount(), 0, 1, grid->columnCount());
    widened_ = grid;
  }

  QMessageBox* alert_;
  QPointer<QGridLayout> widened_;
  QSpacerItem* spacer_ = nullptr;  // owned by `widened_`
};

}  // namespace

int titleBarWidth(const QWidget& window) {
  // Title bars commonly set the title in bold.
  QFont font = window.font();
  font.setBold(true);
  const QString shown =
      window.windowTitle() + QStringLiteral(" \u2014 ") + QGuiApplication::applicationDisplayName();
  return QFontMetrics(font).horizontalAdvance(shown) + kTitleBarControls;
}

void keepWideForTitle(QMessageBox* alert) {
  alert->installEventFilter(new TitleWidthKeeper(alert));
}

}  // namespace velmorine::widgets
