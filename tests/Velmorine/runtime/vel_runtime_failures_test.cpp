// Where a step against the history ends when it fails: a failure of the history marks it
// unavailable as the step asks and reaches no report; a bug reaches the report and the
// diagnostic, and then takes the same safe path, so that it neither stops the queue nor passes
// silently for a failure of the history.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/Velmorine/runtime/history_seed.h"
#include "tests/Velmorine/runtime/runtime_fixture.h"
#include "tests/support/reported_failures.h"

namespace velmorine::runtime {
namespace {

using testing::RuntimeWorld;
using testing::TestRuntime;
using Then = VelRuntimeTestPeer::OnHistoryFailure;

enum class Failure {
  none,
  readOnlyHistory,          // a write the history refuses: ConversationHistoryFailure
  unencodableRecord,        // a message whose text is not UTF-8: StoreEncodingError
  logicErrorInTransaction,  // a bug inside the history's own transaction
  indexOutOfRange,          // a bug reading what the history gave: std::out_of_range
};

struct FailureCase {
  const char* name;
  Failure failure;
  Then then;
  bool bug;        // reaches the report and the diagnostic
  bool marked;     // the history shows as unavailable
  bool published;  // a snapshot follows
};

class RuntimeHistoryStep : public ::testing::TestWithParam<FailureCase> {
 protected:
  RuntimeWorld world;
};

TEST_P(RuntimeHistoryStep, EndsAsTheFailureDeserves) {
  const auto& c = GetParam();
  TestRuntime runtime(world);
  ASSERT_TRUE(runtime.start());
  const std::string contact = testing::newID();
  const auto seeded = testing::outgoingMessage(contact, MessageDelivery::queued);
  runtime.onQueue([&] {
    testing::enqueueSeed(*inside(runtime).history, seeded);
    if (c.failure == Failure::readOnlyHistory) {
      inside(runtime).history->execute("PRAGMA query_only=1");
    }
  });
  runtime.settle();
  const size_t published = runtime.snapshots.size();
  const velmorine::testing::ReportedFailures reported;

  const bool completed = runtime.onQueue([&] {
    auto&& self = inside(runtime);
    auto& history = *self.history;
    return self.runAgainstHistory(
        "failureTest",
        [&] {
          switch (c.failure) {
            case Failure::none:
              history.queryInteger("SELECT 1", {});
              break;
            case Failure::readOnlyHistory:
              history.inImmediateTransaction([&] { history.clearConversation(contact); });
              break;
            case Failure::unencodableRecord: {
              auto message = testing::outgoingMessage(contact, MessageDelivery::queued);
              message.text = "\xff\xfe";
              self.historyRecord(message);
              break;
            }
            case Failure::logicErrorInTransaction:
              history.inImmediateTransaction([] { throw std::logic_error("a broken invariant"); });
              break;
            case Failure::indexOutOfRange: {
              store::ConversationOutboxQuery query;
              query.kind = "message";
              query.peer = testing::newID();
              history.pendingOutboxEntries(query).at(0);
              break;
            }
          }
        },
        c.then);
  });
  runtime.settle();

  EXPECT_EQ(completed, c.failure == Failure::none);
  EXPECT_EQ(reported.places(),
            c.bug ? std::vector<std::string>{"failureTest"} : std::vector<std::string>{});
  EXPECT_EQ(runtime.diagnosticCount("runtime.unexpectedFailure"), c.bug ? 1u : 0u);
  EXPECT_EQ(runtime.onQueue([&] { return inside(runtime).historyUnavailable; }), c.marked);
  EXPECT_EQ(runtime.snapshots.size() > published, c.published);
  if (c.published) {
    EXPECT_EQ(runtime.latest().status, "storage.unavailable");
  }
  // Whatever failed inside it, the history's transaction is closed and the next one runs.
  runtime.onQueue([&] {
    auto& history = *inside(runtime).history;
    history.execute("PRAGMA query_only=0");
    EXPECT_NO_THROW(history.inImmediateTransaction([&] { history.clearConversation(contact); }));
  });
}

INSTANTIATE_TEST_SUITE_P(
    Failures, RuntimeHistoryStep,
    ::testing::Values(
        FailureCase{"Completes", Failure::none, Then::markAndPublish, false, false, false},
        FailureCase{"ReadOnlyHistory", Failure::readOnlyHistory, Then::markAndPublish, false, true,
                    true},
        FailureCase{"ReadOnlyHistoryMarkOnly", Failure::readOnlyHistory, Then::markOnly, false,
                    true, false},
        FailureCase{"ReadOnlyHistoryCarryOn", Failure::readOnlyHistory, Then::carryOn, false, false,
                    false},
        FailureCase{"UnencodableRecord", Failure::unencodableRecord, Then::markAndPublish, false,
                    true, true},
        FailureCase{"LogicErrorInTransaction", Failure::logicErrorInTransaction,
                    Then::markAndPublish, true, true, true},
        FailureCase{"IndexOutOfRange", Failure::indexOutOfRange, Then::markOnly, true, true, false},
        FailureCase{"BugWhereFailureIsOptional", Failure::logicErrorInTransaction, Then::carryOn,
                    true, false, false}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace velmorine::runtime
