// The durable message outbox as the runtime drives it on hand-moved clocks: acknowledgements that
// expire, the back-off of rows put back, the five-second pump and its reminders, and rows that
// cannot be read.

#include <gtest/gtest.h>

#include <set>

#include "tests/Velmorine/reminders/late_reminder_client.h"
#include "tests/Velmorine/runtime/history_seed.h"
#include "tests/Velmorine/runtime/runtime_fixture.h"
#include "tests/Velmorine/runtime/scripted_peer.h"

namespace velmorine::runtime {
namespace {

using reminders::testing::LateReminderClient;
using store::ConversationOutboxState;
using testing::RuntimeWorld;
using testing::ScriptedPeer;
using testing::TestRuntime;

class RuntimeOutbox : public ::testing::Test {
 protected:
  double wall() const {
    return std::chrono::duration<double>(world.wallNow().time_since_epoch()).count();
  }
  std::vector<store::ConversationOutboxEntry> rows(TestRuntime& runtime, const std::string& id) {
    return runtime.onQueue([&] { return testing::outboxRows(*inside(runtime).history, id); });
  }
  // Moves both clocks by one second and lets the runtime's tick run.
  void tick(TestRuntime& runtime) {
    world.advance(1);
    runtime.settle();
  }
  // A text the runtime takes; the message's identifier.
  std::string send(TestRuntime& runtime, const std::string& peer, const std::string& text) {
    std::optional<std::optional<SendRejection>> result;
    runtime->sendText(DeviceContact::ownOf(DeviceID(peer)), text,
                      [&](auto rejection) { result = rejection; });
    EXPECT_TRUE(world.main.waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result.value_or(SendRejection::unavailable), std::nullopt);
    runtime.settle();
    for (const auto& message : runtime.latest().messages) {
      if (message.outgoing && message.text == text) return message.id;
    }
    ADD_FAILURE() << "no message for " << text;
    return "";
  }
  // Connects `peer` and hands it a text; the message's identifier.
  std::string handOver(TestRuntime& runtime, ScriptedPeer& peer) {
    EXPECT_TRUE(peer.connect());
    const std::string id = send(runtime, peer.id(), "anyone there?");
    EXPECT_TRUE(peer.waitForChats(1));
    return id;
  }
  // The states the message went through in the snapshots from `from` on, each change once.
  static std::vector<MessageDelivery> deliveriesOf(const TestRuntime& runtime,
                                                   const std::string& id, size_t from) {
    std::vector<MessageDelivery> seen;
    for (size_t index = from; index < runtime.snapshots.size(); ++index) {
      for (const auto& message : runtime.snapshots[index].messages) {
        if (message.id != id) continue;
        if (seen.empty() || seen.back() != message.delivery) seen.push_back(message.delivery);
      }
    }
    return seen;
  }
  // Starts a runtime on `folder` whose reminder client holds each contact's grant for `key`, lets
  // one pump pass run, and gives the events it asked to be reminded of; `after` looks at the
  // runtime before it goes.
  std::set<std::string> remindedInOnePass(const std::filesystem::path& folder,
                                          const std::vector<std::string>& contacts,
                                          const std::vector<uint8_t>& key,
                                          const std::function<void(TestRuntime&)>& after = {}) {
    auto client = std::make_shared<LateReminderClient>(world.clock);
    for (const auto& contact : contacts) {
      client->setReceivedGrant(contact, key,
                               network::ReminderGrant{"route", "bearer", wall() + 3600});
    }
    TestRuntime runtime(world, testing::RuntimeOptions().withFolder(folder).withReminders(client));
    EXPECT_TRUE(runtime.startNetworking());
    EXPECT_TRUE(runtime.waitOnQueue(
        [&] { return inside(runtime).reminderSchedule.grantCount() == contacts.size(); }));
    tick(runtime);
    std::set<std::string> reminded;
    for (const auto& reminder : client->reminders()) reminded.insert(reminder.event);
    if (after) after(runtime);
    return reminded;
  }

  RuntimeWorld world;
};

// The text reads "sending" all along: its session stays up to take it again, and nothing moves
// that the user would see until the acknowledgement.
TEST_F(RuntimeOutbox, AnExpiredAcknowledgementPutsTheRowBackUncertainAndItGoesAgainAfterItsWait) {
  TestRuntime runtime(world);
  ASSERT_TRUE(runtime.startNetworking());
  ScriptedPeer peer(world, runtime, {.acknowledges = false});
  const std::string id = handOver(runtime, peer);
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(rows(runtime, id).at(0).state, ConversationOutboxState::sending);
  const size_t mark = runtime.snapshots.size() - 1;

  // One second short of the acknowledgement's time nothing moves; at its time the row goes back
  // as uncertain, due after the wait of one attempt.
  const double timeout = VEChatLedger::kDefaultTimeoutMilliseconds / 1000.0;
  world.advance(timeout - 1);
  runtime.settle();
  EXPECT_EQ(rows(runtime, id).at(0).state, ConversationOutboxState::sending);
  tick(runtime);
  const auto row = rows(runtime, id).at(0);
  EXPECT_EQ(row.state, ConversationOutboxState::uncertain);
  EXPECT_EQ(row.retryAfter, wall() + 2);
  EXPECT_EQ(row.attempts, 1);
  ASSERT_EQ(runtime.latest().messages.size(), 1u);
  EXPECT_EQ(runtime.latest().messages[0].delivery, MessageDelivery::sending);

  // The peer keeps durable acknowledgements: once the wait is over, the next pump sends it again.
  peer.setAcknowledges(true);
  while (wall() + 1 < row.retryAfter) {
    tick(runtime);
    EXPECT_EQ(peer.chats().size(), 1u) << "sent again before its wait was over";
  }
  // The row leaves "uncertain" when the pump sends it; the peer reads it off the wire later.
  for (int second = 0; second <= kOutboxPumpInterval &&
                       rows(runtime, id).at(0).state == ConversationOutboxState::uncertain;
       ++second) {
    tick(runtime);
  }
  ASSERT_TRUE(peer.waitForChats(2)) << "not sent again by the pump after its wait";
  ASSERT_EQ(peer.chats().size(), 2u);
  EXPECT_EQ(peer.chats()[1].message_id, id);
  EXPECT_TRUE(runtime.waitForSnapshot([&](const RuntimeSnapshot& s) {
    return s.messages.size() == 1 && s.messages[0].delivery == MessageDelivery::acknowledged;
  }));
  EXPECT_EQ(rows(runtime, id).at(0).state, ConversationOutboxState::delivered);
  EXPECT_EQ(deliveriesOf(runtime, id, mark),
            (std::vector{MessageDelivery::sending, MessageDelivery::acknowledged}));
}

// A text reads "sending" only while a session can take it. Once its session is gone it waits,
// and dials that fail (the device's port refuses them) leave it waiting, pass after pass.
TEST_F(RuntimeOutbox, ATextWaitsOnceItsSessionIsGoneAndFailedDialsLeaveItWaiting) {
  TestRuntime runtime(world);
  ASSERT_TRUE(runtime.startNetworking());
  ScriptedPeer peer(world, runtime, {.acknowledges = false});
  const std::string id = handOver(runtime, peer);
  ASSERT_FALSE(HasFailure());
  // Put back after its acknowledgement expired, to go again on the session that is up.
  world.advance(VEChatLedger::kDefaultTimeoutMilliseconds / 1000.0);
  runtime.settle();
  ASSERT_EQ(rows(runtime, id).at(0).state, ConversationOutboxState::uncertain);
  EXPECT_EQ(runtime.latest().messages.at(0).delivery, MessageDelivery::sending);

  peer.drop();
  ASSERT_TRUE(runtime.waitForSnapshot([&](const RuntimeSnapshot& snapshot) {
    return snapshot.messages.size() == 1 &&
           snapshot.messages[0].delivery == MessageDelivery::queued;
  }));
  const size_t mark = runtime.snapshots.size();
  const size_t closed = runtime.diagnosticCount("control.closed");
  for (int second = 0; second < 3 * kOutboxPumpInterval; ++second) {
    ASSERT_TRUE(peer.announce());  // its route stays fresh, so the pump dials it
    tick(runtime);
  }
  EXPECT_GE(runtime.diagnosticCount("control.closed"), closed + 2) << "the pump dialled too little";
  EXPECT_EQ(deliveriesOf(runtime, id, mark), std::vector{MessageDelivery::queued});
  EXPECT_EQ(rows(runtime, id).at(0).state, ConversationOutboxState::uncertain);
}

// How long a row put back after `attempts` sends waits.
// Rows queued for the key a peer had before: the peer now holds another key, so the row is not
// its to read. Neither the session nor the pump touches it.
class RuntimeOutboxKeys : public RuntimeOutbox {
 protected:
  // Queues the messages in order, each for its key, and has the store trust `key` for `contact`.
  void seed(const std::string& contact, const std::vector<uint8_t>& key,
            const std::vector<std::pair<RuntimeMessage, std::vector<uint8_t>>>& rows) {
    auto history = testing::openSeedHistory(folder.path());
    for (const auto& [message, rowKey] : rows) testing::enqueueSeed(*history, message, rowKey);
    testing::seedStore(folder.path(), [&](store::StoreDocument& document) {
      document.trust[contact] = {*core::Uuid::parse(contact), key, false, false};
    });
  }

  velmorine::testing::TemporaryFolder folder;
};

TEST_F(RuntimeOutboxKeys, ARowForAnotherKeyIsNeverSentOnTheSession) {
  TestRuntime runtime(world, testing::RuntimeOptions().withFolder(folder.path()));
  ScriptedPeer peer(world, runtime, {});
  const auto current = testing::outgoingMessage(peer.id(), MessageDelivery::queued, "this key");
  const auto old = testing::outgoingMessage(peer.id(), MessageDelivery::queued, "old key");
  seed(peer.id(), peer.publicKey(), {{current, peer.publicKey()}, {old, testing::peerKey(5)}});
  ASSERT_TRUE(runtime.startNetworking());
  ASSERT_TRUE(peer.connect());
  ASSERT_TRUE(peer.waitForChats(1));
  // Pump passes come and go; nothing more is sent, and the row for the key the contact no
  // longer has ends, not sent for that reason, rather than waiting for ever.
  for (int i = 0; i < 6; ++i) tick(runtime);
  ASSERT_EQ(peer.chats().size(), 1u);
  EXPECT_EQ(peer.chats()[0].message_id, current.id);
  const auto ended = rows(runtime, old.id).at(0);
  EXPECT_EQ(ended.state, ConversationOutboxState::cancelled);
  EXPECT_EQ(decodeRuntimeMessage(ended.record.payload).delivery, MessageDelivery::keyChanged);
}

TEST_F(RuntimeOutboxKeys, ThePumpRemindsNoOneForARowOfAnotherKey) {
  const std::string stale = testing::newID(), other = testing::newID();
  const auto key = testing::peerKey(4);
  const auto old = testing::outgoingMessage(stale, MessageDelivery::queued, "old key");
  const auto current = testing::outgoingMessage(other, MessageDelivery::queued, "this key");
  seed(stale, key, {{old, testing::peerKey(5)}});
  seed(other, key, {{current, key}});
  EXPECT_EQ(remindedInOnePass(folder.path(), {stale, other}, key),
            std::set<std::string>{current.id});
}

struct BackOffCase {
  int64_t attempts;
  double wait;
};

class RuntimeOutboxBackOff : public RuntimeOutbox,
                             public ::testing::WithParamInterface<BackOffCase> {};

TEST_P(RuntimeOutboxBackOff, DoublesUpTo128Seconds) {
  TestRuntime runtime(world);
  ASSERT_TRUE(runtime.start());
  const std::string contact = testing::newID();
  const auto message = testing::outgoingMessage(contact, MessageDelivery::sending);
  int64_t changed = 0;
  runtime.onQueue([&] {
    auto& history = *inside(runtime).history;
    const auto row = testing::enqueueSeed(history, message);
    history.execute(
        "UPDATE message_outbox SET state=1,attempts=" + std::to_string(GetParam().attempts) +
        " WHERE seq=" + std::to_string(row.sequence));
    changed = history.queryInteger("SELECT total_changes()", {}).value_or(-1);
    inside(runtime).requeueSending(std::nullopt);
    inside(runtime).snapshots.markDue();
    // The row and its record move in one write (with what the history keeps of the record's
    // peer and of all peers); the snapshot finds nothing more to write.
    changed = history.queryInteger("SELECT total_changes()", {}).value_or(-1) - changed;
  });
  EXPECT_EQ(changed, 4);
  const auto row = rows(runtime, message.id).at(0);
  EXPECT_EQ(row.state, ConversationOutboxState::uncertain);
  EXPECT_EQ(row.retryAfter - wall(), GetParam().wait);
  EXPECT_EQ(row.attempts, GetParam().attempts);
  EXPECT_EQ(decodeRuntimeMessage(row.record.payload).delivery, MessageDelivery::queued);
}

INSTANTIATE_TEST_SUITE_P(Attempts, RuntimeOutboxBackOff,
                         ::testing::Values(BackOffCase{0, 1}, BackOffCase{1, 2}, BackOffCase{2, 4},
                                           BackOffCase{3, 8}, BackOffCase{6, 64},
                                           BackOffCase{7, 128}, BackOffCase{8, 128},
                                           BackOffCase{9, 128}, BackOffCase{40, 128}),
                         [](const ::testing::TestParamInfo<BackOffCase>& row) {
                           return "Attempts" + std::to_string(row.param.attempts);
                         });

// Contacts this device trusts whose devices are away but granted reminders: the pump dials them
// every five seconds and reminds them at most once a minute per message.
class RuntimeOutboxReminders : public RuntimeOutbox {
 protected:
  void SetUp() override {
    testing::seedStore(folder.path(), [&](store::StoreDocument& document) {
      for (const auto& contact : {first, later}) {
        document.trust[contact] = {*core::Uuid::parse(contact), key, false, false};
      }
    });
    for (const auto& contact : {first, later}) {
      client->setReceivedGrant(contact, key,
                               network::ReminderGrant{"route", "bearer", wall() + 3600});
    }
    runtime = std::make_unique<TestRuntime>(
        world, testing::RuntimeOptions().withFolder(folder.path()).withReminders(client));
    ASSERT_TRUE(runtime->startNetworking());
    ASSERT_TRUE(runtime->waitOnQueue([&] {
      return inside(*runtime).reminderSchedule.grantExpiry(first).has_value() &&
             inside(*runtime).reminderSchedule.grantExpiry(later).has_value();
    }));
  }

  // When (seconds after `start`) each message of `contact` was reminded.
  std::vector<double> remindedAt(const std::map<double, std::vector<std::string>>& log,
                                 const std::string& id) {
    std::vector<double> times;
    for (const auto& [time, events] : log) {
      times.insert(times.end(), std::ranges::count(events, id), time);
    }
    return times;
  }

  velmorine::testing::TemporaryFolder folder;
  const std::string first = testing::newID();
  const std::string later = testing::newID();
  const std::vector<uint8_t> key = testing::peerKey(4);
  std::shared_ptr<LateReminderClient> client = std::make_shared<LateReminderClient>(world.clock);
  std::unique_ptr<TestRuntime> runtime;
};

TEST_F(RuntimeOutboxReminders, FirstPumpRemindsAtOnceTheNextNotBeforeAMinute) {
  const std::string early = send(*runtime, first, "wake up");
  EXPECT_TRUE(client->reminders().empty()) << "sending itself reminds nobody";
  std::map<double, std::vector<std::string>> log;
  size_t seen = 0;
  std::string late;
  for (int at = 1; at <= 130; ++at) {
    tick(*runtime);
    // A message queued between two pumps waits for the next one.
    if (at == 2) late = send(*runtime, later, "you too");
    const auto reminders = client->reminders();
    for (; seen < reminders.size(); ++seen) log[at].push_back(reminders[seen].event);
  }
  // The pump runs at the first tick and every five seconds after it.
  EXPECT_EQ(remindedAt(log, early), (std::vector<double>{1, 61, 121}));
  EXPECT_EQ(remindedAt(log, late), (std::vector<double>{6, 66, 126}));
  const auto reminder = client->reminders().front();
  EXPECT_EQ(reminder.contactID, first);
  EXPECT_EQ(reminder.key, key);
  EXPECT_EQ(reminder.kind, "message");
}

TEST_F(RuntimeOutboxReminders, AFailedReminderWaitsItsMinuteAndALateAnswerFindsNoRuntime) {
  send(*runtime, first, "wake up");
  client->setFailure(LateReminderClient::Operation::sendReminder,
                     std::make_exception_ptr(reminders::ReminderFailure::unavailable()));
  tick(*runtime);
  ASSERT_EQ(client->reminders().size(), 1u);
  client->settle();
  // The failure is dropped: no retry before the minute is over, and nothing shown.
  for (int at = 2; at < 61; ++at) tick(*runtime);
  EXPECT_EQ(client->reminders().size(), 1u);
  EXPECT_NE(runtime->latest().status, "storage.unavailable");

  // The next one is answered only once the runtime is gone.
  client->hold(true);
  tick(*runtime);
  ASSERT_EQ(client->reminders().size(), 2u);
  ASSERT_TRUE(runtime->shutdown());
  runtime.reset();
  client->hold(false);
  EXPECT_EQ(client->release(), 1u);
  client->settle();
}

// A row that cannot be read, in each way one can be unreadable.
enum class Poison { undecodablePayload, messageOfAnotherID, unreadableByTheStore };

// Spoils the stored record `sequence` as `poison` says; the row stays where it is.
void spoil(store::ConversationHistory& history, int64_t sequence, Poison poison) {
  const std::string where = " WHERE seq=" + std::to_string(sequence);
  switch (poison) {
    case Poison::undecodablePayload:
      history.execute("UPDATE records SET payload=X'7b22'" + where);
      break;
    case Poison::messageOfAnotherID: {
      const auto other = testing::outgoingMessage(testing::newID(), MessageDelivery::queued);
      std::string hex;
      for (const uint8_t byte : encodeRuntimeMessage(other)) {
        static constexpr char kDigits[] = "0123456789abcdef";
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
      }
      history.execute("UPDATE records SET payload=X'" + hex + "'" + where);
      break;
    }
    case Poison::unreadableByTheStore:
      history.execute("UPDATE records SET id='NOT-AN-IDENTIFIER'" + where);
      break;
  }
}

class RuntimePoisonRow : public RuntimeOutbox, public ::testing::WithParamInterface<Poison> {
 protected:
  // Queues an unreadable message of `contact` and then `next`, both bound to `rowKey`; the
  // unreadable row's sequence.
  int64_t queueBehindPoison(const std::filesystem::path& folder, const std::string& contact,
                            const RuntimeMessage& next, const std::vector<uint8_t>& rowKey) {
    auto history = testing::openSeedHistory(folder);
    auto poison = testing::outgoingMessage(contact, MessageDelivery::queued, "poison");
    poison.contact = DeviceContact(next.contact.device(), poison.contact.id());
    const auto row = testing::enqueueSeed(*history, poison, rowKey);
    spoil(*history, row.sequence, GetParam());
    testing::enqueueSeed(*history, next, rowKey);
    return row.sequence;
  }
  // The spoilt row is still stored as it was.
  void expectStillStored(TestRuntime& runtime, int64_t sequence) {
    const auto state = runtime.onQueue([&] {
      return inside(runtime).history->queryInteger("SELECT state FROM message_outbox WHERE seq=?",
                                                   {std::to_string(sequence)});
    });
    EXPECT_EQ(state, 0);
  }
  void expectReportedNotBlamed(TestRuntime& runtime) {
    EXPECT_GT(runtime.diagnosticCount("history.invalidRecord"), 0u);
    runtime.onQueue([&] { inside(runtime).snapshots.markDue(); });
    runtime.settle();
    EXPECT_NE(runtime.latest().status, "storage.unavailable");
  }

  velmorine::testing::TemporaryFolder folder;
};

TEST_P(RuntimePoisonRow, ThePumpPassesOverItAndRemindsTheRest) {
  const std::string spoilt = testing::newID(), other = testing::newID();
  const auto key = testing::peerKey(4);
  auto behind = testing::outgoingMessage(spoilt, MessageDelivery::queued, "behind");
  auto elsewhere = testing::outgoingMessage(other, MessageDelivery::queued, "elsewhere");
  const int64_t sequence = queueBehindPoison(folder.path(), spoilt, behind, key);
  testing::enqueueSeed(*testing::openSeedHistory(folder.path()), elsewhere, key);
  testing::seedStore(folder.path(), [&](store::StoreDocument& document) {
    for (const auto& contact : {spoilt, other}) {
      document.trust[contact] = {*core::Uuid::parse(contact), key, false, false};
    }
  });
  const auto reminded = remindedInOnePass(folder.path(), {spoilt, other}, key, [&](auto& runtime) {
    expectStillStored(runtime, sequence);
    expectReportedNotBlamed(runtime);
  });
  EXPECT_EQ(reminded, (std::set<std::string>{behind.id, elsewhere.id}));
}

TEST_P(RuntimePoisonRow, DeliveryAndRequeueingPassOverIt) {
  TestRuntime runtime(world, testing::RuntimeOptions().withFolder(folder.path()));
  ScriptedPeer peer(world, runtime, {.acknowledges = false});
  auto behind = testing::outgoingMessage(peer.id(), MessageDelivery::queued, "behind");
  const int64_t sequence = queueBehindPoison(folder.path(), peer.id(), behind, peer.publicKey());
  testing::seedStore(folder.path(), [&](store::StoreDocument& document) {
    document.trust[peer.id()] = {*core::Uuid::parse(peer.id()), peer.publicKey(), false, false};
  });
  ASSERT_TRUE(runtime.startNetworking());

  // The session sends the row behind the spoilt one.
  ASSERT_TRUE(peer.connect());
  ASSERT_TRUE(peer.waitForChats(1));
  EXPECT_EQ(peer.chats()[0].message_id, behind.id);
  EXPECT_EQ(rows(runtime, behind.id).at(0).state, ConversationOutboxState::sending);

  // Its connection drops: the row sent is put back, uncertain.
  peer.drop();
  ASSERT_TRUE(runtime.waitOnQueue([&] {
    return !inside(runtime).sessionTable.isActive(
        network::DeviceContact::ownOf(DeviceID(peer.id())));
  }));
  EXPECT_EQ(rows(runtime, behind.id).at(0).state, ConversationOutboxState::uncertain);
  expectStillStored(runtime, sequence);
  expectReportedNotBlamed(runtime);
}

TEST_P(RuntimePoisonRow, PagingPassesOverIt) {
  const std::string contact = testing::newID();
  std::vector<store::ConversationHistoryRecord> records;
  for (int i = 0; i < 150; ++i) {
    records.push_back(testing::recordOf(
        testing::outgoingMessage(contact, MessageDelivery::acknowledged, std::to_string(i))));
  }
  {
    auto history = testing::openSeedHistory(folder.path());
    const auto sequences = testing::saveSeedRecords(*history, records);
    // The oldest record of the newest page: the next page must start below it all the same.
    spoil(*history, sequences.at(records[50].key()), GetParam());
  }
  TestRuntime runtime(world, testing::RuntimeOptions().withFolder(folder.path()));
  ASSERT_TRUE(runtime.start());
  runtime->selectConversation(DeviceContact::ownOf(DeviceID(contact)), false);
  runtime.settle();
  EXPECT_TRUE(runtime.latest().earlierHistory.contains(contact));
  runtime->selectConversation(DeviceContact::ownOf(DeviceID(contact)), true);
  runtime.settle();
  EXPECT_FALSE(runtime.latest().earlierHistory.contains(contact));
  size_t shown = 0;
  for (const auto& message : runtime.latest().messages) shown += message.contact.id() == contact;
  EXPECT_EQ(shown, 149u);
  expectReportedNotBlamed(runtime);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RuntimePoisonRow,
                         ::testing::Values(Poison::undecodablePayload, Poison::messageOfAnotherID,
                                           Poison::unreadableByTheStore),
                         [](const ::testing::TestParamInfo<Poison>& row) {
                           switch (row.param) {
                             case Poison::undecodablePayload:
                               return "UndecodablePayload";
                             case Poison::messageOfAnotherID:
                               return "MessageOfAnotherID";
                             case Poison::unreadableByTheStore:
                               return "UnreadableByTheStore";
                           }
                           return "";
                         });

}  // namespace
}  // namespace velmorine::runtime
