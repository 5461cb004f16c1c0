// The program's log of diagnostics: each code a line, a flood of one code a line a second with
// the count of those folded, other codes unaffected, and nothing a peer names written raw.

#include "Velmorine/runtime/diagnostic_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmorine::runtime {
namespace {

class DiagnosticLogTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::ManualUptimeClock> clock =
      std::make_shared<platform::ManualUptimeClock>();
  std::vector<std::string> lines;
  DiagnosticLog log{clock, [this](std::string_view line) { lines.emplace_back(line); }};
};

TEST_F(DiagnosticLogTest, AFloodOfOneCodeIsALineASecondWithTheCountFolded) {
  for (int i = 0; i < 500; ++i) log.say("chat.strangerKeepFull");
  log.say("store.journalSetAside");
  clock->advance(0.5);
  log.say("chat.strangerKeepFull");
  clock->advance(0.5);
  log.say("chat.strangerKeepFull");
  log.say("chat.strangerKeepFull");
  clock->advance(DiagnosticLog::kInterval);
  log.say("chat.strangerKeepFull");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "diagnostic chat.strangerKeepFull\n",
                       "diagnostic store.journalSetAside\n",
                       "diagnostic chat.strangerKeepFull (500 more since the last line)\n",
                       "diagnostic chat.strangerKeepFull (1 more since the last line)\n",
                   }));
}

TEST_F(DiagnosticLogTest, CodesAreWrittenAsPlainBoundedTextAndTheirNumberIsBounded) {
  log.say("control.invalid.\x1b[2J\nforged line");
  log.say(std::string(1000, 'x'));
  EXPECT_EQ(lines[0], "diagnostic control.invalid.?[2J?forged?line\n");
  EXPECT_EQ(lines[1].size(),
            std::string("diagnostic \n").size() + DiagnosticLog::kMaximumCodeLength);
  lines.clear();
  for (size_t code = 0; code < 2 * DiagnosticLog::kMaximumCodes; ++code) {
    log.say("made.up." + std::to_string(code));
  }
  // Two codes are held already; those beyond the bound share one line, and fold like any code.
  EXPECT_EQ(lines.size(), DiagnosticLog::kMaximumCodes - 2 + 1);
  EXPECT_EQ(lines.back(), "diagnostic (other codes)\n");
}

}  // namespace
}  // namespace velmorine::runtime
