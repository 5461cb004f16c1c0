/*
 * Drives a ConversationScrollPosition attached to a real QScrollArea and records each
 * onBottomChanged report. In each case the content height is set, the bar is placed a given
 * distance from the end, the reports from that setup are cleared, and then one step runs. The
 * cases show which steps report. A user's wheel step reports its result, and it counts as the end
 * within 30 pixels but not at 31. Content growth or a programmatic scroll reports nothing. A burst
 * of range changes reports once, and an area with no scroll bar or no range reports being at the
 * end.
 */
#include "Velmorine/workspace/conversation_scroll_position.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <functional>
#include <string>
#include <vector>

namespace velmorine::workspace {
namespace {

// With a 200-pixel viewport and no frame, 1000 pixels of content give the bar a maximum of 800.
constexpr int kViewport = 200;

// One notch of the wheel towards the end; the tests scroll one pixel per notch.
void wheelDown(QAbstractScrollArea& area) {
  const QPointF at(10, 10);
  QWheelEvent event(at, area.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(area.viewport(), &event);
}

struct ScrollCase {
  std::string name;
  // Content taller than kViewport makes the area scrollable; shorter content leaves no range.
  int contentHeight;
  // Pixels from the end, set by the program before the step.
  int startDistance;
  std::function<void(QScrollArea&, QWidget& content)> step;
  // The reports expected after the step, in order.
  std::vector<bool> reports;
  // When false, the vertical bar is switched off, though the content is still taller than the
  // viewport.
  bool scrollBar = true;
};

class ScrollPositionTest : public ::testing::TestWithParam<ScrollCase> {};

TEST_P(ScrollPositionTest, ReportsAsTheUserAndTheContentMove) {
  const ScrollCase& test = GetParam();
  // The wheel line count is application-wide, so it is saved here and put back at the end for the
  // other tests.
  const int savedLines = QApplication::wheelScrollLines();
  QApplication::setWheelScrollLines(1);
  QScrollArea area;
  area.setFrameShape(QFrame::NoFrame);
  area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  if (!test.scrollBar) area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget;
  content->setFixedSize(100, test.contentHeight);
  area.setWidget(content);
  area.resize(150, kViewport);
  area.verticalScrollBar()->setSingleStep(1);
  area.show();
  // Lets the area lay out and give the bar its range before the observer is attached.
  QCoreApplication::processEvents();

  ConversationScrollPosition position;
  std::vector<bool> reports;
  position.onBottomChanged = [&](bool atEnd) { reports.push_back(atEnd); };
  position.observe(&area);
  QScrollBar* bar = area.verticalScrollBar();
  // For example, a start distance of 32 with a maximum of 800 puts the bar at 768.
  bar->setValue(bar->maximum() - test.startDistance);
  QCoreApplication::processEvents();
  // Reports caused by the setup itself are dropped, so only the step's reports are compared.
  reports.clear();

  test.step(area, *content);
  // Lets queued reports arrive, so a burst collapsed into one report is seen as one.
  QCoreApplication::processEvents();
  EXPECT_EQ(reports, test.reports);
  QApplication::setWheelScrollLines(savedLines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScrollPositionTest,
    ::testing::Values(
        ScrollCase{"ShorterThanTheViewport",
                   120,
                   0,
                   [](QScrollArea& area, QWidget&) { wheelDown(area); },
                   {true}},
        ScrollCase{"GrowthWithoutMovementNeverReportsFalse",
                   1000,
                   0,
                   [](QScrollArea&, QWidget& content) { content.setFixedHeight(1500); },
                   {}},
        ScrollCase{"ProgrammaticScrollAwayReportsNothing",
                   1000,
                   0,
                   [](QScrollArea& area, QWidget&) { area.verticalScrollBar()->setValue(0); },
                   {}},
        ScrollCase{"WheelEndingThirtyOneFromTheEnd",
                   1000,
                   32,
                   [](QScrollArea& area, QWidget&) { wheelDown(area); },
                   {false}},
        ScrollCase{"WheelEndingThirtyFromTheEnd",
                   1000,
                   31,
                   [](QScrollArea& area, QWidget&) { wheelDown(area); },
                   {true}},
        ScrollCase{"BurstOfRangeChangesGivesOneReport",
                   1000,
                   0,
                   [](QScrollArea& area, QWidget& content) {
                     // Ten growths of 10 pixels, each followed by a scroll to the new maximum,
                     // must give a single report.
                     for (int height = 1010; height <= 1100; height += 10) {
                       content.setFixedHeight(height);
                       area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
                     }
                   },
                   {true}},
        ScrollCase{"NoScrollBarCountsAsAtTheEnd",
                   1000,
                   1000,
                   [](QScrollArea& area, QWidget&) {
                     // The bar is off, yet a single step still reports that the view is at the
                     // end.
                     area.verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
                   },
                   {true},
                   false}),
    [](const ::testing::TestParamInfo<ScrollCase>& param) { return param.param.name; });

}  // namespace
}  // namespace velmorine::workspace
