/*
 * Tests that failureOfStep runs a step at once and hands back what it threw as an exception
 * pointer. Failures caused by a peer, the channel, the decoder, trust, the store, JSON parsing or
 * a route come back without a report, while any other exception is reported under the step's name
 * and still handed back. The fixture's ReportedFailures collects those reports, so each test
 * checks the places named by `places()`.
 */
#include "Velmorine/network/step_failure.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "Velmorine/network/bridge_error.h"
#include "Velmorine/network/peer_session_failure.h"
#include "Velmorine/network/secure_connection_failure.h"
#include "Velmorine/network/trust_failure.h"
#include "Velmorine/store/local_store_error.h"
#include "tests/support/reported_failures.h"

namespace velmorine::network {
namespace {

// The reports of one test are kept instead of failing it.
class StepFailure : public ::testing::Test {
 protected:
  const velmorine::testing::ReportedFailures reports;
};

TEST_F(StepFailure, AStepThatEndsWellGivesNoFailure) {
  bool ran = false;
  // A step that returns normally gives an empty exception pointer, which tests false; `ran` shows
  // the step was called before failureOfStep returned.
  EXPECT_FALSE(failureOfStep("step", [&] { ran = true; }));
  EXPECT_TRUE(ran);
  EXPECT_TRUE(reports.places().empty());
}

TEST_F(StepFailure, WhatAPeerOrTheChannelCausesIsHandedBackUnreported) {
  // One thrower per kind of failure that goes back to the caller unreported; parsing the lone "{"
  // throws an nlohmann::json exception.
  const std::vector<std::function<void()>> expected = {
      [] { throw PeerSessionFailure(PeerSessionFailure::Case::unexpectedFrame); },
      [] { throw SecureConnectionFailure::capacity(); },
      [] {
        throw BridgeError(VEError{"decoder", 3, ""});
      },
      [] { throw TrustFailure(TrustFailure::Case::blocked); },
      [] { throw store::LocalStoreError::alreadyRunning(); },
      [] { const auto unfinished = nlohmann::json::parse("{"); },
      [] { throw std::invalid_argument("route"); },
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    // Streaming `i` names the entry whose failure was not handed back.
    EXPECT_TRUE(failureOfStep("step", expected[i])) << i;
  }
  EXPECT_TRUE(reports.places().empty());
}

TEST_F(StepFailure, ABugIsReportedAndStillEndsTheStep) {
  // Reading index 1 of an empty vector through `at` throws std::out_of_range, which matches none
  // of the kinds above. It is therefore reported under the given step name and also returned, so
  // the caller still ends the step.
  const auto failure = failureOfStep("peer session frame", [] {
    std::vector<int> none;
    (void)none.at(1);
  });
  ASSERT_TRUE(failure);
  EXPECT_THROW(std::rethrow_exception(failure), std::out_of_range);
  EXPECT_EQ(reports.places(), std::vector<std::string>{"peer session frame"});
}

}  // namespace
}  // namespace velmorine::network
