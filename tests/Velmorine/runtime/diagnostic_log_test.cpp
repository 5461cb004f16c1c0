// The program's log of diagnostics: each code a line, a flood of one code a line a second with
// the count of those folded (also of a burst that stops), other codes unaffected, and nothing a
// peer names written raw.

#include "Velmorine/runtime/diagnostic_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmorine::runtime {
namespace {

class DiagnosticLogTest : public ::testing::Test {
 protected:
  // Says each code and runs the log, as its own queue would.
  void say(std::string_view code, int times = 1) {
    for (int i = 0; i < times; ++i) log.say(code);
    log.runReady();
  }
  void advance(double seconds) {
    clock->advance(seconds);
    log.runReady();
  }

  std::shared_ptr<platform::ManualUptimeClock> clock =
      std::make_shared<platform::ManualUptimeClock>();
  std::vector<std::string> lines;
  DiagnosticLog log{clock, [this](std::string_view line) { lines.emplace_back(line); },
                    platform::SerialQueue::Runner::caller};
};

TEST_F(DiagnosticLogTest, AFloodOfOneCodeIsALineASecondWithTheCountFolded) {
  say("chat.strangerKeepFull", 500);
  say("store.journalSetAside");
  advance(0.5);
  say("chat.strangerKeepFull");
  advance(0.5);
  // Its second is out: the burst's count is written though nothing more was said.
  EXPECT_EQ(lines.back(), "diagnostic chat.strangerKeepFull (499 more since the last line)\n");
  say("chat.strangerKeepFull", 2);
  advance(DiagnosticLog::kInterval);
  say("chat.strangerKeepFull");
  advance(DiagnosticLog::kInterval);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "diagnostic chat.strangerKeepFull\n",
                       "diagnostic store.journalSetAside\n",
                       "diagnostic chat.strangerKeepFull (499 more since the last line)\n",
                       "diagnostic chat.strangerKeepFull (1 more since the last line)\n",
                       "diagnostic chat.strangerKeepFull\n",
                   }));
}

// A burst that stops: its count is written when its second is out, and only once.
TEST_F(DiagnosticLogTest, ABurstThatStopsIsCountedWhenItsSecondIsOut) {
  say("control.invalid", 500);
  advance(DiagnosticLog::kInterval / 2);
  EXPECT_EQ(lines, std::vector<std::string>{"diagnostic control.invalid\n"});
  advance(DiagnosticLog::kInterval / 2);
  advance(10 * DiagnosticLog::kInterval);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "diagnostic control.invalid\n",
                       "diagnostic control.invalid (498 more since the last line)\n",
                   }));
  // One said alone after that is a line of its own, with nothing folded to tell.
  say("control.invalid");
  EXPECT_EQ(lines.back(), "diagnostic control.invalid\n");
}

TEST(DiagnosticLogEnd, WritesTheCountOfABurstCutShortByTheEnd) {
  auto clock = std::make_shared<platform::ManualUptimeClock>();
  std::vector<std::string> lines;
  {
    DiagnosticLog log{clock, [&](std::string_view line) { lines.emplace_back(line); },
                      platform::SerialQueue::Runner::caller};
    for (int i = 0; i < 3; ++i) log.say("history.invalidRecord");
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "diagnostic history.invalidRecord\n",
                       "diagnostic history.invalidRecord (1 more since the last line)\n",
                   }));
}

TEST_F(DiagnosticLogTest, CodesAreWrittenAsPlainBoundedTextAndTheirNumberIsBounded) {
  say("control.invalid.\x1b[2J\nforged line");
  say(std::string(1000, 'x'));
  EXPECT_EQ(lines[0], "diagnostic control.invalid.?[2J?forged?line\n");
  EXPECT_EQ(lines[1].size(),
            std::string("diagnostic \n").size() + DiagnosticLog::kMaximumCodeLength);
  lines.clear();
  for (size_t code = 0; code < 2 * DiagnosticLog::kMaximumCodes; ++code) {
    say("made.up." + std::to_string(code));
  }
  // Two codes are held already; those beyond the bound share one line, and fold like any code.
  EXPECT_EQ(lines.size(), DiagnosticLog::kMaximumCodes - 2 + 1);
  EXPECT_EQ(lines.back(), "diagnostic (other codes)\n");
}

}  // namespace
}  // namespace velmorine::runtime
