#include "Velmorine/workspace/banner_room.h"

#include <QApplication>
#include <QEvent>
#include <QLayout>
#include <algorithm>

namespace velmorine::workspace {

namespace {

// The least height a column item takes at `width`: its height for that width where it wraps.
int leastHeight(QLayoutItem& item, int width) {
  if (item.hasHeightForWidth())
    return std::max(item.heightForWidth(width), item.minimumSize().height());
  return item.minimumSize().height();
}

}  // namespace

BannerRoom::BannerRoom(QWidget* banner, QWidget* parent) : QScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::NoFocus);
  viewport()->setAutoFillBackground(false);
  // The banner is as tall as its room lets it be, and its height for its width in the room
  // (never the taller one its texts would need at their narrowest).
  banner->setSizePolicy(banner->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
  setWidget(banner);
  // The banner paints its own surface (setWidget turns the fill on).
  banner->setAutoFillBackground(false);
  banner->installEventFilter(this);
  parent->installEventFilter(this);
  // A part of the banner the keyboard reaches from outside scrolls into view, as one reached
  // from inside it does.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now != nullptr && widget() != nullptr && widget()->isAncestorOf(now)) {
      ensureWidgetVisible(now);
    }
  });
}

void BannerRoom::setPane(QWidget* pane) {
  pane_ = pane;
  fit();
}

bool BannerRoom::eventFilter(QObject* watched, QEvent* event) {
  const bool contentChanged = watched == widget() && event->type() == QEvent::LayoutRequest;
  const bool columnResized = watched == parentWidget() && event->type() == QEvent::Resize;
  if (contentChanged || columnResized) fit();
  return QScrollArea::eventFilter(watched, event);
}

void BannerRoom::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  fit();
}

void BannerRoom::fit() {
  auto* banner = widget();
  auto* column = parentWidget() ? parentWidget()->layout() : nullptr;
  if (banner == nullptr || column == nullptr) return;
  // The column's width as it is now: while the column is resized, its layout still has the
  // width before.
  const QMargins margins = column->contentsMargins();
  const int width = parentWidget()->width() - margins.left() - margins.right();
  const int whole =
      banner->hasHeightForWidth() ? banner->heightForWidth(width) : banner->sizeHint().height();
  // What the rest of the column needs: the other items whole, the pane its minimum.
  int others = 0;
  int shown = 0;
  for (int index = 0; index < column->count(); ++index) {
    auto* item = column->itemAt(index);
    if (item->isEmpty()) continue;
    ++shown;
    if (item->widget() == this) continue;
    others += item->widget() == pane_ ? item->minimumSize().height() : leastHeight(*item, width);
  }
  const int spacing = std::max(column->spacing(), 0) * std::max(shown - 1, 0);
  const int room = parentWidget()->height() - others - spacing - margins.top() - margins.bottom();
  const int height = std::min(whole, std::max(room, kLeastHeight));
  if (height != this->height() || minimumHeight() != height || maximumHeight() != height) {
    setFixedHeight(height);
  }
}

PaneSlot::PaneSlot(QWidget* parent) : QWidget(parent) {}

void PaneSlot::setPane(QWidget* pane) {
  pane_ = pane;
  if (pane == nullptr) return;
  pane->setParent(this);
  pane->setGeometry(rect());
  pane->installEventFilter(this);
  pane->show();
  updateGeometry();
}

QSize PaneSlot::sizeHint() const { return pane_ ? pane_->sizeHint() : QSize(); }

QSize PaneSlot::minimumSizeHint() const { return pane_ ? pane_->minimumSizeHint() : QSize(); }

bool PaneSlot::eventFilter(QObject* watched, QEvent* event) {
  if (watched == pane_ && event->type() == QEvent::LayoutRequest) updateGeometry();
  return QWidget::eventFilter(watched, event);
}

void PaneSlot::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (pane_) pane_->setGeometry(rect());
}

}  // namespace velmorine::workspace
