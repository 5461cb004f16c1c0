/*
 * Lays out a long list of items in a scroll area and keeps live widgets only for the rows near the
 * viewport. Each row holds its item's measured height and its top in content coordinates; arrange
 * places rows from a start index, sets the scroll range and value, then realise creates, reuses or
 * releases widgets for a band around the viewport and orders their Tab chain. setItems,
 * changeItems, remeasuring and resizing all take the first visible item before changing anything
 * and end in arrange, which puts it back at the same offset. The delegate supplies widgets,
 * content and heights, and released widgets are pooled per kind.
 */
#include "Velmorine/widgets/item_column.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <algorithm>

#include "Velmorine/widgets/control_styles.h"

namespace velmorine::widgets {

namespace {

// Spare widgets kept per kind beyond those on screen.
constexpr std::size_t kGreatestSpare = 6;

}  // namespace

ItemColumn::ItemColumn(Delegate& delegate, QWidget* parent)
    : QAbstractScrollArea(parent), delegate_(delegate) {
  setFocusPolicy(Qt::StrongFocus);
  // Tab stops here, to scroll by keyboard.
  showKeyboardFocus(this);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  verticalScrollBar()->setSingleStep(20);
  viewport()->setBackgroundRole(QPalette::Window);
  viewport()->setAutoFillBackground(true);
  // Watches focus across the whole application, so a control inside an item that takes the focus
  // by any route is scrolled into view; the handle is kept for the destructor.
  focusWatch_ = connect(qApp, &QApplication::focusChanged, this,
                        [this](QWidget*, QWidget* now) { revealFocus(now); });
}

ItemColumn::~ItemColumn() {
  // The base class still moves the focus while it goes, and this is no column by then.
  disconnect(focusWatch_);
}

void ItemColumn::setMargins(int left, int top, int right, int bottom) {
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
  // The margins change the row width, so every widget is released and every row measured again.
  invalidateAll();
}

void ItemColumn::setBottomMargin(int bottom) {
  if (bottom == bottom_) return;
  bottom_ = bottom;
  // Only the room below the last row changed: passing count() as the start places no row again
  // while the width is unchanged, and only the content height and scroll range move.
  arrange(firstVisible(), staysAtEnd(), nullptr, 0, rows_.size());
}

void ItemColumn::setSpacing(int spacing) {
  spacing_ = spacing;
  arrange(firstVisible(), staysAtEnd());
}

int ItemColumn::rowWidth() const { return std::max(0, viewport()->width() - left_ - right_); }

std::size_t ItemColumn::indexOf(const std::string& id) const {
  const auto found = index_.find(id);
  // An unknown id maps to count(), the past-the-end value callers test for.
  return found == index_.end() ? rows_.size() : found->second;
}

std::size_t ItemColumn::firstBelow(int y) const {
  // A binary search, valid because tops ascend with the index. Example: rows at 0 (height 50) and
  // 60 (height 40), y 55: the first row ends at 50, which is at or above 55, so the result is 1.
  const auto found = std::partition_point(
      rows_.begin(), rows_.end(), [y](const Row& row) { return row.top + row.height <= y; });
  return static_cast<std::size_t>(found - rows_.begin());
}

std::optional<ItemColumn::Place> ItemColumn::firstVisible() const {
  const int value = verticalScrollBar()->value();
  const std::size_t first = firstBelow(value);
  if (first >= rows_.size()) return std::nullopt;
  // The offset is negative when the row is partly scrolled off the top: value 80 and top 60 give
  // -20.
  return Place{rows_[first].item.id, rows_[first].top - value};
}

void ItemColumn::setItems(std::vector<Item> items) {
  const bool keepEnd = staysAtEnd();
  const auto place = firstVisible();
  // indexOf still reads the old map here; the old index is where the search for a fallback starts
  // if this item disappears.
  const std::size_t oldFirst = place ? indexOf(place->id) : 0;
  std::vector<Row> old = std::move(rows_);
  rows_.clear();
  rows_.reserve(items.size());
  bool sameIDs = old.size() == items.size();
  // Items before this one stand where they stood: the same identities, unchanged.
  std::size_t firstMoved = items.size();
  for (std::size_t i = 0; i < items.size(); ++i) {
    Row row{std::move(items[i])};
    const Row* before = nullptr;
    // Same position is the fast path; otherwise index_, which still describes the old list until
    // it is rebuilt below, finds the item where it was.
    if (i < old.size() && old[i].item.id == row.item.id) {
      before = &old[i];
    } else {
      sameIDs = false;
      if (const auto found = index_.find(row.item.id); found != index_.end()) {
        before = &old[found->second];
      }
    }
    // Measurements are reused only for the same kind and unchanged content. The top is copied too,
    // but every row from firstMoved on is placed again by arrange.
    if (before != nullptr && before->item.kind == row.item.kind && !row.item.changed) {
      row.height = before->height;
      row.measuredWidth = before->measuredWidth;
      row.top = before->top;
      // An unchanged item that now stands at another index also starts the re-placement here.
      if (before != &old[i] && firstMoved == items.size()) firstMoved = i;
    } else {
      // New, re-kinded or changed items carry the flag so the pass over realised widgets below
      // shows them again.
      row.item.changed = true;
      if (firstMoved == items.size()) firstMoved = i;
    }
    rows_.push_back(std::move(row));
  }
  // The map is rebuilt only when the identities or their order differ.
  if (!sameIDs) {
    index_.clear();
    index_.reserve(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i) index_.emplace(rows_[i].item.id, i);
  }
  // A widget whose item went away or changed kind goes back to the spares; one whose item
  // changed shows it again where it is.
  std::vector<std::string> stale;
  std::vector<std::pair<std::size_t, QWidget*>> changed;
  for (const auto& [id, widget] : realised_) {
    const std::size_t at = indexOf(id);
    // A missing id or a new kind releases the widget to the pool of the kind it was made for.
    if (at == rows_.size() || kindOf_[widget] != rows_[at].item.kind) {
      stale.push_back(id);
    } else if (rows_[at].item.changed) {
      changed.emplace_back(at, widget);
    }
  }
  // release erases from realised_, so ids are gathered first and released after the loop.
  for (const auto& id : stale) release(id);
  for (const auto& [at, widget] : changed) showAgain(at, widget);
  // Rows before firstMoved never carry the flag, since any flagged row sets firstMoved at or
  // before itself.
  for (std::size_t i = firstMoved; i < rows_.size(); ++i) rows_[i].item.changed = false;
  arrange(place, keepEnd, &old, oldFirst, firstMoved);
}

void ItemColumn::changeItems(const std::vector<std::size_t>& indexes) {
  if (indexes.empty()) return;
  const bool keepEnd = staysAtEnd();
  const auto place = firstVisible();
  std::size_t first = rows_.size();
  for (const std::size_t at : indexes) {
    if (at >= rows_.size()) continue;
    first = std::min(first, at);
    // A width of -1 makes arrange measure the row again. When every index is out of range, first
    // stays count() and arrange places no row again.
    rows_[at].measuredWidth = -1;
    if (QWidget* widget = widgetFor(rows_[at].item.id)) showAgain(at, widget);
  }
  arrange(place, keepEnd, nullptr, 0, first);
}

void ItemColumn::showAgain(std::size_t index, QWidget* widget) {
  delegate_.show(widget, index, delegate_.placement(index, rowWidth()).second);
}

void ItemColumn::invalidateAll() {
  for (auto& row : rows_) row.measuredWidth = -1;
  std::vector<std::string> all;
  for (const auto& entry : realised_) all.push_back(entry.first);
  for (const auto& id : all) release(id);
  // A column scrolled to its end with something to scroll also stays there; one whose content fits
  // has maximum 0, counts as at its end, and keeps its first visible item instead.
  arrange(firstVisible(), staysAtEnd() || (atEnd() && verticalScrollBar()->maximum() > 0));
}

void ItemColumn::remeasureRealised() {
  // Nothing happens while hidden, before the first layout, or while arrange runs, so it is not
  // entered again from inside itself.
  if (!isVisible() || laidOutWidth_ < 0 || arranging_) return;
  const int width = rowWidth();
  std::size_t first = rows_.size();
  for (const auto& [id, widget] : realised_) {
    const std::size_t at = indexOf(id);
    if (at == rows_.size()) continue;
    Row& row = rows_[at];
    const auto height = delegate_.remeasure(at, widget, width);
    // No height from the delegate leaves the row untouched, its measured width included.
    if (!height) continue;
    row.measuredWidth = width;
    if (std::max(0, *height) != row.height) {
      row.height = std::max(0, *height);
      first = std::min(first, at);
    }
  }
  // Rows are placed again only from the topmost one whose height changed.
  if (first < rows_.size()) arrange(firstVisible(), staysAtEnd(), nullptr, 0, first);
}

void ItemColumn::keepInPlace(QWidget* widget) {
  // Walks up until an ancestor's parent is a column whose viewport is that ancestor; the widget
  // just below the viewport is the item widget. No enclosing column means nothing happens.
  for (QWidget* item = widget; item != nullptr && item->parentWidget() != nullptr;
       item = item->parentWidget()) {
    QWidget* viewport = item->parentWidget();
    auto* column = qobject_cast<ItemColumn*>(viewport->parentWidget());
    if (column != nullptr && column->viewport() == viewport) {
      column->keepItemInPlace(item);
      return;
    }
  }
}

void ItemColumn::keepItemInPlace(QWidget* item) {
  if (!isVisible() || laidOutWidth_ < 0 || arranging_) return;
  const auto found =
      std::ranges::find_if(realised_, [item](const auto& entry) { return entry.second == item; });
  if (found == realised_.end()) return;
  const std::size_t at = indexOf(found->first);
  if (at == rows_.size()) return;
  Row& row = rows_[at];
  const int width = rowWidth();
  const auto remeasured = delegate_.remeasure(at, item, width);
  // Without a remeasured height the delegate's ordinary measurement is used.
  const int height = std::max(0, remeasured ? *remeasured : delegate_.measure(at, width));
  row.measuredWidth = width;
  if (height == row.height) return;
  // Rows before this one do not move, so its top stays and the scroll value is restored unchanged,
  // unless a shorter range clamps it.
  const Place place{row.item.id, row.top - verticalScrollBar()->value()};
  row.height = height;
  arrange(place, false, nullptr, 0, at);
}

void ItemColumn::arrange(const std::optional<Place>& place, bool keepEnd,
                         const std::vector<Row>* fallbacks, std::size_t fallbackFrom,
                         std::size_t from) {
  // A hidden column has no width of its own yet: showing it lays it out.
  if (!isVisible()) {
    // -1 marks the column as not laid out: showEvent then arranges it, and the remeasuring methods
    // do nothing.
    laidOutWidth_ = -1;
    return;
  }
  const int width = rowWidth();
  // Items before `from` were placed at this width already.
  const std::size_t start = width == laidOutWidth_ ? std::min(from, rows_.size()) : 0;
  // Example: start 3 with row 2 at top 100, height 40 and spacing 8 gives y 148.
  int y = start == 0 ? top_ : rows_[start - 1].top + rows_[start - 1].height + spacing_;
  for (std::size_t i = start; i < rows_.size(); ++i) {
    Row& row = rows_[i];
    // Only rows not yet measured at this width ask the delegate; rows reused by setItems bring
    // their width along.
    if (row.measuredWidth != width) {
      row.height = std::max(0, delegate_.measure(i, width));
      row.measuredWidth = width;
    }
    row.top = y;
    y += row.height + spacing_;
  }
  // An empty list is as tall as its top and bottom margins.
  contentHeight_ = (rows_.empty() ? top_ : rows_.back().top + rows_.back().height) + bottom_;
  laidOutWidth_ = width;

  QScrollBar* bar = verticalScrollBar();
  // While the range and value change, scrollContentsBy does not realise, so realise runs once, at
  // the end.
  arranging_ = true;
  const int viewportHeight = viewport()->height();
  bar->setPageStep(std::max(1, viewportHeight));
  // Example: content 1000 and viewport 300 give a range of 0 to 700.
  bar->setRange(0, std::max(0, contentHeight_ - viewportHeight));
  if (keepEnd) {
    bar->setValue(bar->maximum());
  } else if (place) {
    std::size_t at = indexOf(place->id);
    if (at == rows_.size() && fallbacks != nullptr) {
      // The item is gone: the next one that is still listed takes its place.
      for (std::size_t i = fallbackFrom + 1; i < fallbacks->size() && at == rows_.size(); ++i) {
        at = indexOf((*fallbacks)[i].item.id);
      }
    }
    if (at < rows_.size()) bar->setValue(rows_[at].top - place->offset);
  }
  arranging_ = false;
  // Called in every case, since an unchanged scroll value raises no scrollContentsBy.
  realise();
}

void ItemColumn::release(const std::string& id) {
  const auto found = realised_.find(id);
  if (found == realised_.end()) return;
  QWidget* widget = found->second;
  realised_.erase(found);
  widget->hide();
  auto& spares = spare_[kindOf_[widget]];
  if (spares.size() < kGreatestSpare) {
    spares.push_back(widget);
  } else {
    // It may be the sender of the signal being handled.
    kindOf_.erase(widget);
    // The entry in kindOf_ goes with the widget, so the map holds no pointer to a deleted one.
    widget->deleteLater();
  }
}

std::size_t ItemColumn::visibleCount() const {
  const int value = verticalScrollBar()->value();
  const int bottom = value + viewport()->height();
  std::size_t count = 0;
  // Counts from the first row reaching into the viewport until a row starts at or below its bottom
  // edge.
  for (std::size_t i = firstBelow(value); i < rows_.size() && rows_[i].top < bottom; ++i) ++count;
  return count;
}

void ItemColumn::realise() {
  const int value = verticalScrollBar()->value();
  const int viewportHeight = viewport()->height();
  // Half a screen above and below what shows: scrolling by a step finds its rows made.
  const int margin = viewportHeight / 4;
  const int bandTop = value - margin;
  // Example: viewport 400 tall at value 1000 gives a band from 900 to 1500.
  const int bandBottom = value + viewportHeight + margin;
  const std::size_t first = firstBelow(bandTop);
  std::size_t last = first;
  while (last < rows_.size() && rows_[last].top < bandBottom) ++last;

  std::vector<std::string> leaving;
  for (const auto& [id, widget] : realised_) {
    const std::size_t at = indexOf(id);
    if (at < first || at >= last) leaving.push_back(id);
  }
  for (const auto& id : leaving) release(id);

  const int width = rowWidth();
  for (std::size_t i = first; i < last; ++i) {
    const Row& row = rows_[i];
    // operator[] adds an empty entry for a row without a widget, filled in just below.
    QWidget*& widget = realised_[row.item.id];
    const auto [x, itemWidth] = delegate_.placement(i, width);
    if (widget == nullptr) {
      auto& spares = spare_[row.item.kind];
      if (!spares.empty()) {
        widget = spares.back();
        spares.pop_back();
      } else {
        widget = delegate_.create(row.item.kind, viewport());
        kindOf_[widget] = row.item.kind;
      }
      // Geometry is in viewport coordinates (the content top less the scroll value) and is set
      // before the delegate fills the widget and before it is shown.
      widget->setGeometry(left_ + x, row.top - value, itemWidth, row.height);
      delegate_.show(widget, i, itemWidth);
      widget->show();
    } else {
      widget->setGeometry(left_ + x, row.top - value, itemWidth, row.height);
    }
  }
  orderTabs(first, last);
}

void ItemColumn::orderTabs(std::size_t first, std::size_t last) {
  std::vector<QPointer<QWidget>> order;
  for (std::size_t i = first; i < last; ++i) {
    QWidget* item = realised_[rows_[i].item.id];
    // Depth first, in the order made: the reading order of a row laid out top to bottom.
    for (QWidget* control : item->findChildren<QWidget*>()) {
      // Only controls that take Tab focus join; the list is compared with the last one so an
      // unchanged order sets nothing.
      if ((control->focusPolicy() & Qt::TabFocus) != 0) order.emplace_back(control);
    }
  }
  if (order == tabOrder_) return;
  tabOrder_ = order;
  // The chain starts at the column itself, so Tab moves from it into the first realised control.
  QWidget* previous = this;
  for (QWidget* control : order) {
    QWidget::setTabOrder(previous, control);
    previous = control;
  }
}

void ItemColumn::revealFocus(QWidget* focused) {
  if (focused == nullptr || !viewport()->isAncestorOf(focused)) return;
  const QRect area = viewport()->rect();
  const QRect shown(focused->mapTo(viewport(), QPoint(0, 0)), focused->size());
  int move = 0;
  // Example: viewport 0 to 299 and a control at 280 to 329 give a move of 30. A control taller
  // than the viewport has its top aligned instead.
  if (shown.bottom() > area.bottom()) move = shown.bottom() - area.bottom();
  if (shown.top() - move < area.top()) move = shown.top() - area.top();
  // The scroll bar clamps the new value to its range.
  if (move != 0) verticalScrollBar()->setValue(verticalScrollBar()->value() + move);
}

bool ItemColumn::scrollTo(const std::string& id, Anchor anchor) {
  const std::size_t at = indexOf(id);
  if (at == rows_.size()) return false;
  const Row& row = rows_[at];
  // Example: top 500, height 100, viewport 300 and Anchor::bottom give value 300, putting the
  // row's bottom at the viewport's bottom.
  const int value = anchor == Anchor::top ? row.top : row.top + row.height - viewport()->height();
  verticalScrollBar()->setValue(std::clamp(value, 0, verticalScrollBar()->maximum()));
  return true;
}

void ItemColumn::scrollToEnd() { verticalScrollBar()->setValue(verticalScrollBar()->maximum()); }

bool ItemColumn::atEnd() const {
  return verticalScrollBar()->value() >= verticalScrollBar()->maximum();
}

QRect ItemColumn::itemRect(std::size_t index) const {
  // `index` must be below count().
  const Row& row = rows_[index];
  return {left_, row.top, rowWidth(), row.height};
}

QWidget* ItemColumn::widgetFor(const std::string& id) const {
  const auto found = realised_.find(id);
  return found == realised_.end() ? nullptr : found->second;
}

void ItemColumn::scrollContentsBy(int, int) {
  // The offsets are unused: realise places every widget from the scroll value itself.
  if (!arranging_) realise();
}

bool ItemColumn::viewportEvent(QEvent* event) {
  // A realised widget whose size hint changed posts this to the viewport, which has no layout.
  if (event->type() == QEvent::LayoutRequest) remeasureRealised();
  return QAbstractScrollArea::viewportEvent(event);
}

void ItemColumn::resizeEvent(QResizeEvent* event) {
  // Taken before the base class resizes; a column never laid out does not count as at its end.
  const bool wasAtEnd =
      laidOutWidth_ >= 0 && atEnd() && (keepsEnd_ || verticalScrollBar()->maximum() > 0);
  const auto place = firstVisible();
  QAbstractScrollArea::resizeEvent(event);
  // Arranged after the base class, so the viewport already has its new size.
  arrange(place, wasAtEnd);
}

void ItemColumn::showEvent(QShowEvent* event) {
  QAbstractScrollArea::showEvent(event);
  // Lays out a column that was arranged while hidden.
  if (laidOutWidth_ < 0) arrange(firstVisible(), staysAtEnd());
}

void ItemColumn::keyPressEvent(QKeyEvent* event) {
  // The scroll area moves by lines and pages itself; Home and End go through the scroll bar's
  // actions too, so that they count as the user's movement.
  if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::ControlModifier) {
    if (event->key() == Qt::Key_Home) {
      verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
      return;
    }
    if (event->key() == Qt::Key_End) {
      verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
      return;
    }
  }
  QAbstractScrollArea::keyPressEvent(event);
}

QSize ItemColumn::viewportSizeHint() const { return {400, 300}; }

}  // namespace velmorine::widgets
