// The history part alone: where a failure of a step against the history ends, what the start
// says of a history it could not open, the outbox rows that cannot be read passed over but never
// lost, the pending texts placed in the window as their rows say, a trim of the window that
// waits while the history fails and spares pending texts, the window following an outbox move
// only when the history took it, and what clearing and forgetting a conversation take.

#include "Velmorine/runtime/history_desk.h"

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Velmorine/runtime/history_keys.h"
#include "Velmorine/store/document_fields.h"
#include "Velmorine/store/history/conversation_history_failure.h"
#include "tests/Velmorine/runtime/history_part.h"
#include "tests/Velmorine/runtime/history_seed.h"
#include "tests/support/reported_failures.h"

namespace velmorine::runtime {
namespace {

using testing::newID;

class HistoryDeskTest : public ::testing::Test, public testing::HistoryPart {};

// What a step throws, and what the step's caller said should follow a failure.
enum class Thrown { historyFailure, unencodable, bug };

struct FailedStep {
  const char* name;
  Thrown thrown;
  OnHistoryFailure then;
  bool unavailable;
  bool published;
};

void PrintTo(const FailedStep& row, std::ostream* out) { *out << row.name; }

class StepFailure : public HistoryDeskTest, public ::testing::WithParamInterface<FailedStep> {};

TEST_P(StepFailure, EndsAsTheCallerSaidAndABugIsReportedToo) {
  const auto& row = GetParam();
  velmorine::testing::ReportedFailures reported;
  bool completed = true;
  onQueue([&] {
    completed = history->runAgainst(
        "step",
        [&] {
          switch (row.thrown) {
            case Thrown::historyFailure:
              throw store::ConversationHistoryFailure::storage(5);
            case Thrown::unencodable:
              throw store::StoreEncodingError("unencodable");
            case Thrown::bug:
              throw std::logic_error("bug");
          }
        },
        row.then);
  });

  EXPECT_FALSE(completed);
  bool unavailable = false;
  onQueue([&] { unavailable = history->unavailable(); });
  EXPECT_EQ(unavailable, row.unavailable);
  EXPECT_EQ(published > 0, row.published);
  const bool bug = row.thrown == Thrown::bug;
  EXPECT_EQ(reported.places(), bug ? std::vector<std::string>{"step"} : std::vector<std::string>{});
  EXPECT_EQ(saidTimes("runtime.unexpectedFailure"), bug ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StepFailure,
    ::testing::Values(FailedStep{"historyFailureMarkedAndPublished", Thrown::historyFailure,
                                 OnHistoryFailure::markAndPublish, true, true},
                      FailedStep{"historyFailureMarkedOnly", Thrown::historyFailure,
                                 OnHistoryFailure::markOnly, true, false},
                      FailedStep{"historyFailureCarriedOn", Thrown::historyFailure,
                                 OnHistoryFailure::carryOn, false, false},
                      FailedStep{"unencodableRecordMarked", Thrown::unencodable,
                                 OnHistoryFailure::markAndPublish, true, true},
                      FailedStep{"bugMarkedAndPublished", Thrown::bug,
                                 OnHistoryFailure::markAndPublish, true, true},
                      FailedStep{"bugCarriedOn", Thrown::bug, OnHistoryFailure::carryOn, false,
                                 false}),
    [](const auto& test) { return std::string(test.param.name); });

// A record written after a failure says the history works again.
TEST_F(HistoryDeskTest, ARecordWrittenAfterAFailureMakesTheHistoryAvailable) {
  bool unavailable = false;
  onQueue([&] {
    history->runAgainst("step", [] { throw store::ConversationHistoryFailure::storage(5); });
    unavailable = history->unavailable();
  });
  ASSERT_TRUE(unavailable);
  onQueue([&] {
    history->saveMessage(testing::outgoingMessage(newID(), MessageDelivery::acknowledged));
    unavailable = history->unavailable();
  });
  EXPECT_FALSE(unavailable);
}

// What the start shows while the history is not open: a later version's file is not damaged,
// and the user is told so rather than that the history is unavailable.
struct Unopened {
  const char* name;
  std::vector<const char*> steps;  // "open", "close", "newer", in order
  std::string_view status;
};

void PrintTo(const Unopened& row, std::ostream* out) { *out << row.name; }

class UnopenedHistory : public HistoryDeskTest, public ::testing::WithParamInterface<Unopened> {};

TEST_P(UnopenedHistory, IsToldAsWhatKeptItClosed) {
  std::string status;
  bool open = true;
  onQueue([&] {
    for (const std::string step : GetParam().steps) {
      if (step == "open") history->open(file);
      if (step == "close") history->close();
      if (step == "newer") history->closeAsNewer();
    }
    status = history->unopenedStatus();
    open = history->isOpen();
  });
  EXPECT_EQ(status, GetParam().status);
  EXPECT_EQ(open, GetParam().steps.back() == std::string_view("open"));
}

INSTANTIATE_TEST_SUITE_P(
    Starts, UnopenedHistory,
    ::testing::Values(Unopened{"closed", {"close"}, "storage.unavailable"},
                      Unopened{"newer", {"newer"}, "storage.newerHistory"},
                      Unopened{"newerThenOpened", {"newer", "open"}, "storage.unavailable"},
                      Unopened{"newerThenClosed", {"newer", "close"}, "storage.unavailable"}),
    [](const auto& test) { return std::string(test.param.name); });

// A pending text whose row holds what cannot be read as it: reported, left stored and passed
// over, so that the contact's later texts go on without it, and each contact's head is found.
struct UnreadableRow {
  const char* name;
  // Spoils the record of the message as written.
  void (*spoil)(store::ConversationHistoryRecord& record);
};

void PrintTo(const UnreadableRow& row, std::ostream* out) { *out << row.name; }

class UnreadableOutboxRow : public HistoryDeskTest,
                            public ::testing::WithParamInterface<UnreadableRow> {};

TEST_P(UnreadableOutboxRow, IsReportedAndPassedOverButKept) {
  const std::string contact = newID(), other = newID();
  const auto bad = testing::outgoingMessage(contact, MessageDelivery::queued, "spoilt");
  const auto next = testing::outgoingMessage(contact, MessageDelivery::queued, "next");
  const auto others = testing::outgoingMessage(other, MessageDelivery::queued, "other");
  auto spoilt = testing::recordOf(bad);
  GetParam().spoil(spoilt);
  file->enqueue(spoilt, testing::peerKey(), file->epoch(contact), std::nullopt);
  testing::enqueueSeed(*file, next);
  testing::enqueueSeed(*file, others);

  std::optional<ReadableRow> oldest;
  std::vector<ReadableRow> heads;
  onQueue([&] {
    oldest = history->oldestReadableRow(contact);
    heads = history->readableOutboxHeads();
  });
  ASSERT_TRUE(oldest);
  EXPECT_EQ(oldest->message, next);
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(heads[0].message, next);
  EXPECT_EQ(heads[1].message, others);
  EXPECT_GE(saidTimes("history.invalidRecord"), 1u);
  EXPECT_EQ(testing::outboxRows(*file, spoilt.id).size(), 1u) << "the spoilt row was dropped";
}

INSTANTIATE_TEST_SUITE_P(
    Spoilt, UnreadableOutboxRow,
    ::testing::Values(UnreadableRow{"payloadNotAMessage",
                                    [](store::ConversationHistoryRecord& record) {
                                      const std::string text = R"({"text":"no message"})";
                                      record.payload.assign(text.begin(), text.end());
                                    }},
                      UnreadableRow{
                          "anotherMessagesIdentifier",
                          [](store::ConversationHistoryRecord& record) { record.id = newID(); }},
                      UnreadableRow{"anotherContactsMessage",
                                    [](store::ConversationHistoryRecord& record) {
                                      auto message = decodeRuntimeMessage(record.payload);
                                      message.contact =
                                          DeviceContact(message.contact.device(), newID());
                                      record.payload = encodeRuntimeMessage(message);
                                    }}),
    [](const auto& test) { return std::string(test.param.name); });

// One more acknowledged text of a contact than the window keeps of one not shown, all paged in
// while it was shown; then another contact is shown. The trim lets its oldest go, unless the
// history fails (what goes could not be read back) or the oldest has a pending row.
struct Trim {
  const char* name;
  bool historyFails;
  bool oldestPending;
  bool oldestKept;
};

void PrintTo(const Trim& row, std::ostream* out) { *out << row.name; }

class WindowTrim : public HistoryDeskTest, public ::testing::WithParamInterface<Trim> {};

TEST_P(WindowTrim, SparesWhatIsPendingAndWaitsWhileTheHistoryFails) {
  const std::string contact = newID();
  std::vector<RuntimeMessage> written;
  std::vector<store::ConversationHistoryRecord> records;
  for (size_t n = 0; n <= kOtherMessageWindow; ++n) {
    written.push_back(testing::outgoingMessage(contact, MessageDelivery::acknowledged));
    written.back().date = store::Date{800000000.0 + static_cast<double>(n)};
    records.push_back(testing::recordOf(written.back()));
  }
  testing::saveSeedRecords(*file, records);
  std::vector<store::ConversationOutboxEntry> pending;
  if (GetParam().oldestPending) {
    store::ConversationOutboxEntry row;
    row.record = records[0];
    pending.push_back(row);
  }
  const auto held = [&] {
    size_t count = 0;
    bool oldest = false;
    onQueue([&] {
      const auto& messages = history->view().messages();
      count = messages.size();
      oldest = std::ranges::any_of(
          messages, [&](const RuntimeMessage& message) { return message.id == written[0].id; });
    });
    return std::pair(count, oldest);
  };
  onQueue([&] {
    history->loadConversation(contact, false);
    while (history->view().earlierHistory().contains(contact)) {
      history->loadConversation(contact, true);
    }
    history->loadConversation(newID(), false);
  });
  ASSERT_EQ(held(), std::pair(kOtherMessageWindow + 1, true));

  onQueue([&] {
    if (GetParam().historyFails) {
      history->runAgainst("step", [] { throw store::ConversationHistoryFailure::storage(5); });
    }
    history->trimWindow(pending, {}, {});
  });
  EXPECT_EQ(held(), std::pair(GetParam().oldestKept ? kOtherMessageWindow + 1 : kOtherMessageWindow,
                              GetParam().oldestKept));
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowTrim,
                         ::testing::Values(Trim{"settled", false, false, false},
                                           Trim{"oldestPending", false, true, true},
                                           Trim{"historyFailing", true, false, true}),
                         [](const auto& test) { return std::string(test.param.name); });

// The pending texts placed in the window at their row's place, each shown as its row's state
// says: waiting to be sent, handed over, or in need of the user after an uncertain end.
struct PendingRow {
  const char* name;
  std::optional<store::ConversationOutboxState> state;  // none: as queued
  MessageDelivery shown;
};

void PrintTo(const PendingRow& row, std::ostream* out) { *out << row.name; }

class OutboxPlaced : public HistoryDeskTest, public ::testing::WithParamInterface<PendingRow> {};

TEST_P(OutboxPlaced, AtItsRowsPlaceAsItsRowsStateSays) {
  // Written as handed over: only the row's state says where it stands.
  const auto message = testing::outgoingMessage(newID(), MessageDelivery::sending);
  auto row = testing::enqueueSeed(*file, message);
  if (GetParam().state) {
    file->transitionOutboxEntry(row, *GetParam().state, testing::recordOf(message), 0);
  }
  std::optional<RuntimeMessage> shown;
  std::optional<int64_t> placed;
  onQueue([&] {
    history->reconcileOutbox();
    for (const auto& held : history->view().messages()) {
      if (held.id == message.id) shown = held;
    }
    const auto& order = *history->view().historyOrder();
    if (const auto found = order.find(messageKey(message)); found != order.end()) {
      placed = found->second;
    }
  });
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->delivery, GetParam().shown);
  EXPECT_EQ(placed, row.sequence);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OutboxPlaced,
    ::testing::Values(PendingRow{"waiting", std::nullopt, MessageDelivery::queued},
                      PendingRow{"sending", store::ConversationOutboxState::sending,
                                 MessageDelivery::sending},
                      PendingRow{"needsTheUser", store::ConversationOutboxState::attention,
                                 MessageDelivery::unconfirmed}),
    [](const auto& test) { return std::string(test.param.name); });

// An outbox row moved for a text: the window follows the write, at the row's place. A move the
// history refuses (the conversation was cleared since the row was read) throws to the step's
// caller, and the window stays as it was: it never claims a write that did not happen.
struct OutboxMove {
  const char* name;
  bool clearedSinceRead;
};

void PrintTo(const OutboxMove& row, std::ostream* out) { *out << row.name; }

class OutboxRowMoved : public HistoryDeskTest, public ::testing::WithParamInterface<OutboxMove> {};

TEST_P(OutboxRowMoved, IsFollowedByTheWindowOnlyWhenTheHistoryTookIt) {
  const auto queued = testing::outgoingMessage(newID(), MessageDelivery::queued);
  const auto row = testing::enqueueSeed(*file, queued);
  if (GetParam().clearedSinceRead) {
    file->inImmediateTransaction([&] { file->clearConversation(queued.contact.id()); });
  }
  auto sending = queued;
  sending.delivery = MessageDelivery::sending;
  bool threw = false;
  const std::vector<uint8_t>* remembered = nullptr;
  std::optional<int64_t> placed;
  onQueue([&] {
    try {
      history->transitionOutboxEntry(row, store::ConversationOutboxState::sending, sending, 0,
                                     row.sequence);
    } catch (const store::ConversationHistoryFailure&) {
      threw = true;
    }
    remembered = history->view().savedPayload(messageKey(sending));
    placed = history->placeOf(messageKey(sending));
  });

  EXPECT_EQ(threw, GetParam().clearedSinceRead);
  if (GetParam().clearedSinceRead) {
    EXPECT_EQ(remembered, nullptr);
    EXPECT_EQ(placed, std::nullopt);
  } else {
    ASSERT_NE(remembered, nullptr);
    EXPECT_EQ(*remembered, encodeRuntimeMessage(sending));
    EXPECT_EQ(placed, row.sequence);
  }
}

INSTANTIATE_TEST_SUITE_P(Moves, OutboxRowMoved,
                         ::testing::Values(OutboxMove{"taken", false},
                                           OutboxMove{"refusedAfterAClear", true}),
                         [](const auto& test) { return std::string(test.param.name); });

// Two contacts, each with a text and an ended transfer in the window. Clearing one contact's
// conversation deletes its records but leaves the window to the forget that follows; the forget
// takes that contact's texts and transfers, and only those. Deleting one transfer record takes
// that transfer from the history and the window, and nothing else.
class ConversationForgotten : public HistoryDeskTest {
 protected:
  struct Contact {
    std::string id = newID();
    RuntimeMessage message;
    transfer::RuntimeTransfer transfer;
  };

  ConversationForgotten() {
    for (Contact* contact : {&cleared, &kept}) {
      contact->message = testing::outgoingMessage(contact->id, MessageDelivery::acknowledged);
      contact->transfer = testing::transferOf(contact->id, transfer::TransferState::committed);
      testing::saveSeedRecords(
          *file, {testing::recordOf(contact->message), testing::recordOf(contact->transfer)});
    }
    onQueue([&] { history->loadStartWindow(200); });
  }

  // What the window shows of `contact`: whether its text and its transfer are there.
  std::pair<bool, bool> shown(const Contact& contact) {
    std::pair<bool, bool> held;
    onQueue([&] {
      held.first = history
                       ->findInWindow([&](const RuntimeMessage& message) {
                         return message.id == contact.message.id;
                       })
                       .has_value();
      held.second = history->historyTransfers().contains(transferKey(contact.transfer));
    });
    return held;
  }
  size_t recordsOf(const Contact& contact) {
    return file->loadRecords(contact.id, std::nullopt, 10, false).records.size();
  }

  Contact cleared;
  Contact kept;
};

TEST_F(ConversationForgotten, ClearingLeavesTheWindowToTheForgetWhichTakesOnlyThatContact) {
  ASSERT_EQ(shown(cleared), std::pair(true, true));
  onQueue([&] { history->clearConversation(cleared.id); });
  EXPECT_EQ(recordsOf(cleared), 0u);
  EXPECT_EQ(shown(cleared), std::pair(true, true));

  onQueue([&] { history->forgetConversation(cleared.id); });
  EXPECT_EQ(shown(cleared), std::pair(false, false));
  EXPECT_EQ(shown(kept), std::pair(true, true));
  EXPECT_EQ(recordsOf(kept), 2u);
}

TEST_F(ConversationForgotten, DeletingATransferRecordTakesItFromHistoryAndWindowAndNothingElse) {
  onQueue([&] { history->deleteTransferRecord(cleared.id, cleared.transfer.id); });
  EXPECT_EQ(shown(cleared), std::pair(true, false));
  EXPECT_EQ(recordsOf(cleared), 1u);
  EXPECT_EQ(shown(kept), std::pair(true, true));
  EXPECT_EQ(recordsOf(kept), 2u);
}

}  // namespace
}  // namespace velmorine::runtime
