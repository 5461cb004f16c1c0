/*
 * Tests content failure cases: their round trip through raw names, their fixed numbering, the
 * error key and what() text, and how a caught exception is turned into a case, with unexpected
 * exceptions reported and taken as io.
 */
#include "Velmorine/transfer/content_failure.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/reported_failures.h"

namespace velmorine::transfer {
namespace {

TEST(ContentFailure, EveryCaseRoundTripsThroughItsRawValue) {
  // Walks every number from 0 to io's, so each case in that range must come back unchanged from
  // its raw name.
  for (int index = 0; index <= static_cast<int>(ContentFailure::Case::io); ++index) {
    const auto failure = static_cast<ContentFailure::Case>(index);
    EXPECT_EQ(contentFailureFromRaw(rawValue(failure)), failure) << index;
  }
  EXPECT_EQ(contentFailureFromRaw("diskSpace"), ContentFailure::Case::diskSpace);
  // diskSpace is pinned at 14, so the numbering of cases must not shift.
  EXPECT_EQ(static_cast<int>(ContentFailure::Case::diskSpace), 14);
  // Name lookup is case-sensitive; a wrongly cased name finds no case.
  EXPECT_EQ(contentFailureFromRaw("DiskSpace"), std::nullopt);
  EXPECT_EQ(contentFailureFromRaw(""), std::nullopt);
}

TEST(ContentFailure, ErrorKeyAndCaughtErrorsMapAsTransfersRecordThem) {
  EXPECT_EQ(transferErrorKey(ContentFailure::Case::diskSpace), "transfer.error.diskSpace");
  EXPECT_STREQ(ContentFailure(ContentFailure::Case::invalidManifest).what(), "invalidManifest");
  EXPECT_EQ(
      contentFailureOf(std::make_exception_ptr(ContentFailure(ContentFailure::Case::corrupt))),
      ContentFailure::Case::corrupt);
  // A system error and a null exception pointer both map to io.
  EXPECT_EQ(contentFailureOf(std::make_exception_ptr(
                std::system_error(std::make_error_code(std::errc::io_error)))),
            ContentFailure::Case::io);
  EXPECT_EQ(contentFailureOf(nullptr), ContentFailure::Case::io);
}

TEST(ContentFailure, AnyOtherCaughtErrorIsReportedAsABugAndTakenAsIo) {
  const velmorine::testing::ReportedFailures reports;
  // The place given is what gets reported, and the result is still io.
  EXPECT_EQ(contentFailureOf(std::make_exception_ptr(std::out_of_range("index")), "the reader"),
            ContentFailure::Case::io);
  EXPECT_EQ(reports.places(), std::vector<std::string>{"the reader"});
}

}  // namespace
}  // namespace velmorine::transfer
