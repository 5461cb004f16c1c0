#include "Velmorine/library/worker_read.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmorine::library {
namespace {

std::vector<std::string> reports;

class WorkerRead : public ::testing::Test {
 protected:
  void SetUp() override {
    reports.clear();
    previous_ = platform::set_unexpected_failure_handler(
        [](std::string_view where, std::string_view) { reports.emplace_back(where); });
  }
  void TearDown() override { platform::set_unexpected_failure_handler(previous_); }

 private:
  platform::UnexpectedFailureHandler previous_ = nullptr;
};

TEST_F(WorkerRead, GivesWhatWasRead) {
  EXPECT_EQ(readOnWorker("read", [] { return 7; }), 7);
  EXPECT_TRUE(reports.empty());
}

TEST_F(WorkerRead, FilesThatFailAsFilesDoGiveNothingUnreported) {
  const std::vector<std::function<int()>> failing = {
      []() -> int { throw transfer::ContentFailure(transfer::ContentFailure::Case::changed); },
      []() -> int { throw platform::BookmarkDataError("foreign"); },
      []() -> int { throw std::system_error(ENOENT, std::generic_category(), "open"); },
  };
  for (size_t i = 0; i < failing.size(); ++i) {
    EXPECT_EQ(readOnWorker("read", failing[i]), std::nullopt) << i;
  }
  EXPECT_TRUE(reports.empty());
}

TEST_F(WorkerRead, ABugGivesNothingAndIsReported) {
  EXPECT_EQ(readOnWorker("received preview", []() -> int { throw std::logic_error("bug"); }),
            std::nullopt);
  EXPECT_EQ(reports, std::vector<std::string>{"received preview"});
}

}  // namespace
}  // namespace velmorine::library
