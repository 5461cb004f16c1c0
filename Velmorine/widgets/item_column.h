#pragma once

// A vertical column of many items of which only a few are real widgets. Every item has an
// identity, a kind and a height measured for the column's width and the item's content; widgets
// exist only for the items within half a screen of the viewport, and a widget that leaves is
// kept for the next item of its kind. When items come and go or change height, the first
// visible item stays where it stands, unless the column stood at its end while its width or
// height changed, or while it keeps its end (a conversation following its newest items).
// A shown widget whose content grows or shrinks (a thumbnail that arrived) asks for a new
// layout; the column then measures the items on screen again.
//
// A change costs what changed: items are placed again only from the first one that changed
// on, and an item that changed while shown is shown again in its own widget.

#include <QAbstractScrollArea>
#include <QPointer>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace velmorine::widgets {

class ItemColumn : public QAbstractScrollArea {
  Q_OBJECT

 public:
  struct Item {
    std::string id;
    int kind = 0;
    // The content differs from what the column last showed under this identity.
    bool changed = true;
  };

  // What the column asks of the items' owner. Indexes refer to the items last set.
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // A new widget for items of `kind`; the column owns it.
    virtual QWidget* create(int kind, QWidget* parent) = 0;
    // Shows item `index` in `widget`, made for its kind, `width` pixels wide.
    virtual void show(QWidget* widget, std::size_t index, int width) = 0;
    // The height of item `index` at `width`; the item's widget, when it is realised, may be
    // measured itself (ItemColumn::widgetFor).
    virtual int measure(std::size_t index, int width) = 0;
    // The height of realised item `index` whose `widget` asked for a new layout; none for items
    // whose content does not change by itself (the default).
    virtual std::optional<int> remeasure(std::size_t, QWidget*, int) { return std::nullopt; }
    // The width an item's widget takes of `width`, and its left edge in it.
    virtual std::pair<int, int> placement(std::size_t, int width) { return {0, width}; }
  };

  enum class Anchor { top, bottom };

  explicit ItemColumn(Delegate& delegate, QWidget* parent = nullptr);
  ~ItemColumn() override;

  void setMargins(int left, int top, int right, int bottom);
  void setSpacing(int spacing);
  // The room below the last item alone, for a control that stands over the column's end: every
  // item keeps its place and its height, and a column kept at its end stays there.
  void setBottomMargin(int bottom);
  int bottomMargin() const { return bottom_; }
  // While set, a column at its end stays there when items come, go or change height.
  void setKeepsEnd(bool keepsEnd) { keepsEnd_ = keepsEnd; }
  bool keepsEnd() const { return keepsEnd_; }

  // Replaces the items. Items whose identity was shown before and that did not change keep
  // their height and widget; the first visible item keeps its place on screen.
  void setItems(std::vector<Item> items);
  // The items at `indexes` (ascending or not) show new content under the same identities and
  // kinds: each is shown and measured again, in the widget it has if it is realised, and what
  // follows the first of them is placed again. The rest keep their widgets and places.
  void changeItems(const std::vector<std::size_t>& indexes);
  std::size_t count() const { return rows_.size(); }
  const Item& item(std::size_t index) const { return rows_[index].item; }
  // The index of the item with `id`, or count() when there is none.
  std::size_t indexOf(const std::string& id) const;

  // Scrolls so that the item stands at the viewport's top or bottom; false for an unknown id.
  bool scrollTo(const std::string& id, Anchor anchor);
  void scrollToEnd();
  bool atEnd() const;

  // The item's rectangle in content coordinates, and the item widget shown for it (nullptr when
  // it is not realised).
  QRect itemRect(std::size_t index) const;
  QWidget* widgetFor(const std::string& id) const;
  // The realised widgets, shown or not.
  std::size_t realisedCount() const { return realised_.size(); }
  // The items that intersect the viewport.
  std::size_t visibleCount() const;
  int contentHeight() const { return contentHeight_; }
  int rowWidth() const;
  // Measures and shows every item again (a change of language or fonts).
  void invalidateAll();
  // Measures the realised items again and moves what follows those whose height changed.
  void remeasureRealised();
  // The item whose widget is or holds `widget` changed its height at the user's hand (a card
  // paged): it is measured again at once and keeps its place on screen, also at the column's
  // end, so that the control the user pressed stays under the pointer. Nothing outside a column.
  static void keepInPlace(QWidget* widget);

 protected:
  void scrollContentsBy(int dx, int dy) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  QSize viewportSizeHint() const override;

 private:
  struct Row {
    Item item;
    int height = 0;
    int measuredWidth = -1;
    int top = 0;
  };
  struct Place {
    std::string id;
    int offset = 0;  // the item's top less the scroll value
  };

  // Whether an arrangement now should end at the end.
  bool staysAtEnd() const { return keepsEnd_ && atEnd(); }
  // The first item whose bottom lies below `y`.
  std::size_t firstBelow(int y) const;
  std::optional<Place> firstVisible() const;
  // Measures what needs it, places the items from `from` on (every item after a change of
  // width), and sets the scroll range and value: the end when `keepEnd`, else `place`'s item
  // where it stood (or the first of `fallbacks`, in order, that is still listed).
  void arrange(const std::optional<Place>& place, bool keepEnd,
               const std::vector<Row>* fallbacks = nullptr, std::size_t fallbackFrom = 0,
               std::size_t from = 0);
  // Shows item `index` again in its realised `widget`.
  void showAgain(std::size_t index, QWidget* widget);
  void keepItemInPlace(QWidget* item);
  void realise();
  void release(const std::string& id);
  // Puts the controls of the realised items, in the items' order, right after the column in the
  // window's Tab order: an item's widget made later would otherwise come last.
  void orderTabs(std::size_t first, std::size_t last);
  // Scrolls a control of an item that takes the focus fully into view.
  void revealFocus(QWidget* focused);

  Delegate& delegate_;
  int left_ = 0, top_ = 0, right_ = 0, bottom_ = 0, spacing_ = 0;
  std::vector<Row> rows_;
  std::unordered_map<std::string, std::size_t> index_;
  int contentHeight_ = 0;
  int laidOutWidth_ = -1;
  bool arranging_ = false;
  bool keepsEnd_ = false;
  std::unordered_map<std::string, QWidget*> realised_;
  std::unordered_map<QWidget*, int> kindOf_;
  std::unordered_map<int, std::vector<QWidget*>> spare_;
  std::vector<QPointer<QWidget>> tabOrder_;
  QMetaObject::Connection focusWatch_;
};

}  // namespace velmorine::widgets
