/*
 * Checks readOnWorker in three cases. A read's value comes back unchanged. The three exception
 * kinds listed as file failures give std::nullopt and no report. Any other exception gives
 * std::nullopt and one report, placed under the label passed in. The fixture's ReportedFailures
 * member collects those reports, so a test can assert on them instead of failing.
 */
#include "Velmorine/library/worker_read.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/reported_failures.h"

namespace velmorine::library {
namespace {

// The reports of one test are kept instead of failing it.
class WorkerRead : public ::testing::Test {
 protected:
  // Lives as long as the test, so places() holds only the labels of reports made during this test.
  const velmorine::testing::ReportedFailures reports;
};

TEST_F(WorkerRead, GivesWhatWasRead) {
  EXPECT_EQ(readOnWorker("read", [] { return 7; }), 7);
  EXPECT_TRUE(reports.places().empty());
}

TEST_F(WorkerRead, FilesThatFailAsFilesDoGiveNothingUnreported) {
  const std::vector<std::function<int()>> failing = {
      []() -> int { throw transfer::ContentFailure(transfer::ContentFailure::Case::changed); },
      []() -> int { throw platform::BookmarkDataError("foreign"); },
      []() -> int { throw std::system_error(ENOENT, std::generic_category(), "open"); },
  };
  for (size_t i = 0; i < failing.size(); ++i) {
    // Streaming i names which entry of failing gave something other than nullopt.
    EXPECT_EQ(readOnWorker("read", failing[i]), std::nullopt) << i;
  }
  EXPECT_TRUE(reports.places().empty());
}

TEST_F(WorkerRead, ABugGivesNothingAndIsReported) {
  EXPECT_EQ(readOnWorker("received preview", []() -> int { throw std::logic_error("bug"); }),
            std::nullopt);
  EXPECT_EQ(reports.places(), std::vector<std::string>{"received preview"});
}

}  // namespace
}  // namespace velmorine::library
