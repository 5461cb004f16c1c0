/*
 * Exercises widgets::ItemColumn through a delegate that makes QLabel rows, writes each row's id as
 * its text and reports heights from a map the test controls, counting every create, show and
 * measure call. The fixture shows a 200-wide, 300-high column with spacing 10, so each 50-high
 * item takes 60 pixels. set() hands the column a new id list and marks an item as changed only
 * when it is new to the fixture or named in `changed`. Comparing the counters before and after a
 * call therefore shows which rows the column measured or showed again. Comparing on-screen
 * positions shows what the column kept in place when items were inserted, removed, resized or
 * scrolled.
 */
#include "Velmorine/widgets/item_column.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace velmorine::workspace {
namespace {

// Viewport height. The PageUp and PageDown cases expect one page to move the scroll value by
// exactly this many pixels.
constexpr int kViewport = 300;

// Items whose heights the test sets; counts what the column asks.
class Heights : public widgets::ItemColumn::Delegate {
 public:
  // Each call counts in `created`, so a test can tell newly made widgets from reused ones. The
  // kind is kept as a property on the label.
  QWidget* create(int kind, QWidget* parent) override {
    ++created;
    auto* label = new QLabel(parent);
    label->setProperty("kind", kind);
    return label;
  }
  // Writes the id of `index` into the label, so a test can read which item a widget currently
  // shows.
  void show(QWidget* widget, std::size_t index, int) override {
    ++shown;
    static_cast<QLabel*>(widget)->setText(QString::fromStdString(ids[index]));
  }
  // Looks the height up by id with at(), so an id with no entry throws. set() gives every id a
  // height of 50 before the column sees it.
  int measure(std::size_t index, int) override {
    ++measured;
    return height.at(ids[index]);
  }
  // Goes through measure(), so a remeasure also counts in `measured` and always yields a height.
  std::optional<int> remeasure(std::size_t index, QWidget*, int width) override {
    return measure(index, width);
  }

  // Mirrors the list last passed to setItems, so column indices index it directly.
  std::vector<std::string> ids;
  std::map<std::string, int> height;
  int created = 0;
  int shown = 0;
  int measured = 0;
};

class ItemColumnTest : public ::testing::Test {
 protected:
  // With 50-high items, spacing 10 makes the 60-pixel step that positions are computed from.
  // processEvents lets the show and resize take effect before a test starts.
  ItemColumnTest() {
    column.setSpacing(10);
    column.resize(200, kViewport);
    column.show();
    QCoreApplication::processEvents();
  }

  // Items "<prefix>0", "<prefix>1", ... each 50 high.
  static std::vector<std::string> named(const std::string& prefix, int count) {
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) ids.push_back(prefix + std::to_string(i));
    return ids;
  }

  // Heights already set by a test are kept; only unknown ids get 50. `shownBefore` collects every
  // id ever passed, so passing the same list again marks nothing as changed. rows.ids is assigned
  // before setItems so that any delegate call made during setItems indexes the new list.
  void set(std::vector<std::string> ids, const std::vector<std::string>& changed = {}) {
    std::vector<widgets::ItemColumn::Item> items;
    for (const auto& id : ids) {
      if (!rows.height.contains(id)) rows.height[id] = 50;
      const bool isChanged = std::find(changed.begin(), changed.end(), id) != changed.end();
      items.push_back({id, 0, isChanged || !shownBefore.contains(id)});
      shownBefore.insert(id);
    }
    rows.ids = std::move(ids);
    column.setItems(std::move(items));
  }

  // Content top minus scroll value gives the item's position within the viewport, so 0 means it
  // sits at the top edge and a negative value means it is partly scrolled off.
  int topOnScreen(const std::string& id) {
    return column.itemRect(column.indexOf(id)).top() - column.verticalScrollBar()->value();
  }

  Heights rows;
  std::set<std::string> shownBefore;
  widgets::ItemColumn column{rows};
};

TEST_F(ItemColumnTest, RealisesOnlyRowsNearTheViewportAndReusesThem) {
  set(named("m", 1000));
  // Only rows near the viewport get widgets: fewer than twice the visible count, out of 1000
  // items.
  const std::size_t visible = column.visibleCount();
  EXPECT_LT(column.realisedCount(), 2 * visible);
  // Widgets made before scrolling. Later, after 40 pages, at most 8 more may exist, so rows
  // leaving the view must be reused for rows entering it.
  const int made = rows.created;
  for (int step = 0; step < 40; ++step) {
    column.verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_LT(column.realisedCount(), 2 * column.visibleCount());
    // The widget of each item on screen shows that item.
    const std::size_t first =
        column.indexOf("m" + std::to_string(column.verticalScrollBar()->value() / 60));
    // At 60 pixels per item, value / 60 is the index of the item at the top. For example, value
    // 1200 gives m20, whose widget must show the text "m20".
    auto* label = static_cast<QLabel*>(column.widgetFor(rows.ids[first]));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text().toStdString(), rows.ids[first]);
  }
  // Scrolling made no more than a screen's worth of spares.
  EXPECT_LE(rows.created, made + 8);
}

TEST_F(ItemColumnTest, ItemsInsertedAboveLeaveTheFirstVisibleItemInPlace) {
  set(named("m", 100));
  ASSERT_TRUE(column.scrollTo("m40", widgets::ItemColumn::Anchor::top));
  // Moving 17 pixels further leaves m40 at -17, partly above the view, so the check covers a
  // partial offset and not only item boundaries.
  column.verticalScrollBar()->setValue(column.verticalScrollBar()->value() + 17);
  const int before = topOnScreen("m40");
  auto ids = named("older", 100);
  const auto current = named("m", 100);
  ids.insert(ids.end(), current.begin(), current.end());
  set(ids);
  // Prepending 100 items moves m40's content top by 6000, yet its place on screen is unchanged
  // because the column moved its scroll value by the same amount.
  EXPECT_EQ(topOnScreen("m40"), before);

  // The first visible item removed: the next one takes its place.
  ids.erase(std::find(ids.begin(), ids.end(), "m40"));
  // With m40 at -17, m41 is at 43. Once m40 is gone, m41 must take m40's place at -17, which is 43
  // - 60.
  const int next = topOnScreen("m41");
  set(ids);
  EXPECT_EQ(topOnScreen("m41"), next - 60);
}

TEST_F(ItemColumnTest, ItemsRemovedAboveLeaveTheFirstVisibleItemInPlace) {
  set(named("m", 100));
  // m60 is put at the top. Then m0–m29 are removed above it, and m60 must still sit at 0.
  ASSERT_TRUE(column.scrollTo("m60", widgets::ItemColumn::Anchor::top));
  auto ids = named("m", 100);
  ids.erase(ids.begin(), ids.begin() + 30);
  set(ids);
  EXPECT_EQ(topOnScreen("m60"), 0);
}

TEST_F(ItemColumnTest, OnlyChangedItemsAreMeasuredAndShownAgain) {
  set(named("m", 50));
  column.scrollToEnd();
  const int measured = rows.measured;
  const int shown = rows.shown;
  set(named("m", 50));
  // The same ids with nothing new or listed as changed: no row is measured or shown again.
  EXPECT_EQ(rows.measured, measured);
  EXPECT_EQ(rows.shown, shown);
  // m49 is realised because the column is at its end. Only m49 is listed as changed, so exactly
  // one measure and one show follow, and its widget takes the new height.
  rows.height["m49"] = 120;
  set(named("m", 50), {"m49"});
  EXPECT_EQ(rows.measured, measured + 1);
  EXPECT_EQ(rows.shown, shown + 1);
  EXPECT_EQ(column.widgetFor("m49")->height(), 120);
}

// An item that changed while shown keeps its widget; what follows it moves by its growth, and
// nothing else is measured or shown again.
TEST_F(ItemColumnTest, ChangedItemsAreShownInTheirOwnWidgetsAndWhatFollowsMoves) {
  set(named("m", 30));
  // With m3 at the top, m5 is at 120 and m6 at 180, so both have widgets.
  ASSERT_TRUE(column.scrollTo("m3", widgets::ItemColumn::Anchor::top));
  QWidget* changing = column.widgetFor("m5");
  QWidget* following = column.widgetFor("m6");
  ASSERT_NE(changing, nullptr);
  const int below = topOnScreen("m6");
  const int last = column.itemRect(column.indexOf("m29")).top();
  const int measured = rows.measured;
  const int shown = rows.shown;
  rows.height["m5"] = 90;
  // changeItems takes indices rather than ids. The row keeps its widget and is measured and shown
  // once.
  column.changeItems({column.indexOf("m5")});
  EXPECT_EQ(column.widgetFor("m5"), changing);
  EXPECT_EQ(column.widgetFor("m6"), following);
  EXPECT_EQ(rows.measured, measured + 1);
  EXPECT_EQ(rows.shown, shown + 1);
  EXPECT_EQ(changing->height(), 90);
  EXPECT_EQ(topOnScreen("m3"), 0);
  // m5 grows by 90 - 50 = 40, so m6 and the last item move down by 40. m3, which is above m5,
  // stays at 0.
  EXPECT_EQ(topOnScreen("m6"), below + 40);
  EXPECT_EQ(column.itemRect(column.indexOf("m29")).top(), last + 40);

  // The same through a new list of the same identities.
  rows.height["m5"] = 50;
  set(named("m", 30), {"m5"});
  // Restoring the height through set() with m5 listed as changed keeps the widget and moves
  // everything after m5 back.
  EXPECT_EQ(column.widgetFor("m5"), changing);
  EXPECT_EQ(topOnScreen("m6"), below);
  EXPECT_EQ(column.itemRect(column.indexOf("m29")).top(), last);
}

TEST_F(ItemColumnTest, ScrollsToAnItemAtTheTopOrTheBottom) {
  set(named("m", 100));
  ASSERT_TRUE(column.scrollTo("m20", widgets::ItemColumn::Anchor::top));
  EXPECT_EQ(topOnScreen("m20"), 0);
  ASSERT_TRUE(column.scrollTo("m20", widgets::ItemColumn::Anchor::bottom));
  // Bottom anchoring puts the item's bottom edge, top + 50, on the viewport's bottom edge. The
  // viewport's own height is used, not kViewport.
  EXPECT_EQ(topOnScreen("m20") + 50, column.viewport()->height());
  // An unknown id reports false.
  EXPECT_FALSE(column.scrollTo("none", widgets::ItemColumn::Anchor::top));
}

TEST_F(ItemColumnTest, AResizeAtTheEndStaysAtTheEnd) {
  set(named("m", 100));
  column.scrollToEnd();
  // Shrinking the viewport by 80 while at the end must keep the column at its end.
  column.resize(260, kViewport - 80);
  QCoreApplication::processEvents();
  EXPECT_TRUE(column.atEnd());
  // At value 100, m2 (content top 120) is at 20 on screen and the column is away from its end.
  // Growing back then keeps m2 where it is.
  column.verticalScrollBar()->setValue(100);
  const int before = topOnScreen("m2");
  column.resize(200, kViewport);
  QCoreApplication::processEvents();
  EXPECT_EQ(topOnScreen("m2"), before);
}

TEST_F(ItemColumnTest, AShownItemThatChangesItsHeightIsMeasuredAgain) {
  set(named("m", 20));
  ASSERT_TRUE(column.scrollTo("m3", widgets::ItemColumn::Anchor::top));
  const int below = topOnScreen("m5");
  rows.height["m4"] = 140;  // its content grew (a picture arrived)
  // What a widget whose size hint changed posts to its parent without a layout.
  QCoreApplication::postEvent(column.viewport(), new QEvent(QEvent::LayoutRequest));
  // The posted LayoutRequest alone makes the column remeasure shown rows. m4 grows by 140 - 50 =
  // 90, so m5 moves down 90 while m3 stays at the top.
  QCoreApplication::processEvents();
  EXPECT_EQ(column.widgetFor("m4")->height(), 140);
  EXPECT_EQ(topOnScreen("m5"), below + 90);
  EXPECT_EQ(topOnScreen("m3"), 0);
}

TEST_F(ItemColumnTest, AColumnThatKeepsItsEndStaysThereAsItemsComeAndGrow) {
  set(named("m", 20));
  column.scrollToEnd();
  // Keeping the end is switched on after scrolling there, so the next item added must still leave
  // the column at its end.
  column.setKeepsEnd(true);
  set(named("m", 21));
  EXPECT_TRUE(column.atEnd());
  rows.height["m20"] = 200;
  // Picks up m20's new height of 200 without a new item list.
  column.remeasureRealised();
  EXPECT_TRUE(column.atEnd());
  // QRect::bottom() is top + height - 1, so adding 1 gives the pixel just below the item. That
  // edge must meet the viewport's bottom.
  EXPECT_EQ(
      column.itemRect(column.indexOf("m20")).bottom() + 1 - column.verticalScrollBar()->value(),
      column.viewport()->height());

  // Away from the end it stays where the user put it.
  column.verticalScrollBar()->setValue(100);
  // At value 100 the column is away from its end, so a new item at the end leaves m5 where the
  // user put it.
  const int before = topOnScreen("m5");
  set(named("m", 22));
  EXPECT_EQ(topOnScreen("m5"), before);
  // Without keeping its end, a new item at the end stays out of sight.
  column.setKeepsEnd(false);
  // Without keeping its end, a column scrolled to its end before an item is added is no longer at
  // its end afterwards.
  column.scrollToEnd();
  set(named("m", 23));
  EXPECT_FALSE(column.atEnd());
}

// Room below the last item moves nothing and measures nothing again; a column kept at its end
// ends below the room.
TEST_F(ItemColumnTest, ABottomMarginMovesNoItem) {
  set(named("m", 30));
  // The margin only adds room below the last item. Nothing above moves, and nothing is measured
  // again.
  column.verticalScrollBar()->setValue(200);
  const int before = topOnScreen("m5");
  const int measured = rows.measured;
  column.setBottomMargin(60);
  EXPECT_EQ(topOnScreen("m5"), before);
  EXPECT_EQ(rows.measured, measured);

  column.setKeepsEnd(true);
  column.scrollToEnd();
  // When kept at its end, the last item's bottom sits 90 pixels above the viewport's bottom edge,
  // leaving the margin visible.
  column.setBottomMargin(90);
  EXPECT_TRUE(column.atEnd());
  EXPECT_EQ(
      column.itemRect(column.indexOf("m29")).bottom() + 1 - column.verticalScrollBar()->value(),
      column.viewport()->height() - 90);
  column.setBottomMargin(0);
  EXPECT_TRUE(column.atEnd());
}

// One key press, the scroll value before it, and the value expected after it.
struct KeyCase {
  std::string name;
  Qt::Key key;
  int startValue;
  int expectedValue;  // -1: the maximum
};

class ItemColumnKeys : public ItemColumnTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ItemColumnKeys, ScrollThroughTheScrollBarsActions) {
  const KeyCase& test = GetParam();
  set(named("m", 100));
  column.verticalScrollBar()->setValue(test.startValue);
  // Counts scroll-bar actions other than SliderNoAction. Each key must scroll through exactly one
  // action rather than by setting the value directly.
  int actions = 0;
  QObject::connect(column.verticalScrollBar(), &QAbstractSlider::actionTriggered,
                   [&](int action) { actions += action != QAbstractSlider::SliderNoAction; });
  QTest::keyClick(&column, test.key);
  // For example, PageUp from 1000 expects 700, and Up expects 980. So the cases assume a page step
  // of kViewport and a line step of 20.
  const int expected =
      test.expectedValue < 0 ? column.verticalScrollBar()->maximum() : test.expectedValue;
  EXPECT_EQ(column.verticalScrollBar()->value(), expected);
  EXPECT_EQ(actions, 1);
}

// The test names come from each case's name field.
INSTANTIATE_TEST_SUITE_P(
    Keys, ItemColumnKeys,
    ::testing::Values(KeyCase{"PageUp", Qt::Key_PageUp, 1000, 1000 - kViewport},
                      KeyCase{"PageDown", Qt::Key_PageDown, 1000, 1000 + kViewport},
                      KeyCase{"Home", Qt::Key_Home, 1000, 0}, KeyCase{"End", Qt::Key_End, 1000, -1},
                      KeyCase{"Up", Qt::Key_Up, 1000, 980},
                      KeyCase{"Down", Qt::Key_Down, 1000, 1020}),
    [](const ::testing::TestParamInfo<KeyCase>& param) { return param.param.name; });

}  // namespace
}  // namespace velmorine::workspace
