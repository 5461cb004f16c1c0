/*
 * Tests unexpected-failure reporting. report_unexpected_failure describes the exception being
 * handled, or the one it is given, and hands where and what to the installed handler.
 * set_unexpected_failure_handler swaps handlers and returns the one before. failure_of runs a
 * step, returns what it threw, and reports only types outside its expected list. Each test runs
 * with remember installed.
 */
#include "platform/dispatch/unexpected_failure.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace velmorine::platform {
namespace {

struct Report {
  std::string where;
  std::string what;
};
// Written by remember; tests clear it between cases.
Report last_report;

void remember(std::string_view where, std::string_view what) {
  last_report = {std::string(where), std::string(what)};
}

// Sends reports to `remember` for the test's length, then gives the test build's handler back.
class UnexpectedFailureTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = set_unexpected_failure_handler(&remember); }
  void TearDown() override { set_unexpected_failure_handler(previous_); }

  UnexpectedFailureHandler previous_ = nullptr;
};

TEST_F(UnexpectedFailureTest, ReportsWhereAndWhatOfTheFailureBeingHandled) {
  struct Case {
    std::exception_ptr failure;
    std::string what;
  };
  // bad_alloc's text comes from the library; an exception of no standard type gets a fixed
  // description.
  const Case cases[] = {
      {std::make_exception_ptr(std::logic_error("index past the end")), "index past the end"},
      {std::make_exception_ptr(std::bad_alloc()), std::bad_alloc().what()},
      {std::make_exception_ptr(42), "an exception of unknown type"},
  };
  for (const auto& c : cases) {
    try {
      std::rethrow_exception(c.failure);
    } catch (...) {
      report_unexpected_failure("runtime step");
    }
    EXPECT_EQ(last_report.where, "runtime step");
    EXPECT_EQ(last_report.what, c.what);
  }
  // A null failure given explicitly, outside any catch, is reported as no exception.
  report_unexpected_failure("outside a handler", nullptr);
  EXPECT_EQ(last_report.what, "no exception");
}

TEST_F(UnexpectedFailureTest, ReplacingTheHandlerGivesTheOneBefore) {
  // The test build's own: without it a bug would pass every test as an expected failure.
  EXPECT_NE(previous_, nullptr);
  // SetUp installed remember, so it comes back; then nullptr, just installed, is returned in its
  // turn. TearDown restores previous_.
  EXPECT_EQ(set_unexpected_failure_handler(nullptr), &remember);
  EXPECT_EQ(set_unexpected_failure_handler(&remember), nullptr);
}

TEST_F(UnexpectedFailureTest, AStepHandsBackItsFailureAndReportsOnlyTheUnexpected) {
  struct Case {
    const char* name;
    std::exception_ptr thrown;
    bool reported;
  };
  // range_error derives from runtime_error, so it counts as expected; logic_error matches neither
  // listed type and is reported.
  const Case cases[] = {
      {"nothing", nullptr, false},
      {"an expected type", std::make_exception_ptr(std::invalid_argument("refused")), false},
      {"one derived from an expected type", std::make_exception_ptr(std::range_error("too far")),
       false},
      {"any other", std::make_exception_ptr(std::logic_error("bug")), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so an unreported case shows an empty where.
    last_report = {};
    const auto failure = failure_of<std::invalid_argument, std::runtime_error>("a step", [&] {
      if (c.thrown) std::rethrow_exception(c.thrown);
    });
    // The step's exception comes back as is, and null when it threw nothing.
    EXPECT_EQ(failure, c.thrown);
    EXPECT_EQ(last_report.where, c.reported ? "a step" : "");
  }
}

}  // namespace
}  // namespace velmorine::platform
