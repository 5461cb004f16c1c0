// The user's decisions about one message or one peer: resend and cancel by the state of the
// message's row, clearing a conversation, blocking, settling a changed key, verifying, and the
// reminder grants that connected peers hold, also when the history or the store fails.

#include <gtest/gtest.h>

#include "native/secure/ve_protocol_key_codes.h"
#include "tests/Velmorine/reminders/late_reminder_client.h"
#include "tests/Velmorine/runtime/history_seed.h"
#include "tests/Velmorine/runtime/runtime_fixture.h"
#include "tests/Velmorine/runtime/scripted_peer.h"

namespace velmorine::runtime {
namespace {

using reminders::testing::LateReminderClient;
using store::ConversationOutboxState;
using testing::RuntimeWorld;
using testing::TestRuntime;

const RuntimeMessage* messageIn(const RuntimeSnapshot& snapshot, const std::string& id) {
  for (const auto& message : snapshot.messages) {
    if (message.id == id) return &message;
  }
  return nullptr;
}

// Resend and cancel of a message whose row is in a given state.
struct ActionCase {
  const char* name;
  bool resend;                                   // else cancel
  std::optional<ConversationOutboxState> state;  // none: the row is delivered, so not pending
  bool historyFails = false;
  // The row's state afterwards and the message's delivery shown; none: nothing changed.
  std::optional<ConversationOutboxState> after = std::nullopt;
  std::optional<MessageDelivery> shown = std::nullopt;
};

class RuntimeMessageAction : public ::testing::TestWithParam<ActionCase> {
 protected:
  RuntimeWorld world;
};

TEST_P(RuntimeMessageAction, ActsOnlyWhereTheRowStateAllows) {
  const auto& c = GetParam();
  TestRuntime runtime(world);
  ASSERT_TRUE(runtime.start());
  const std::string contact = testing::newID();
  auto message = testing::outgoingMessage(contact, MessageDelivery::queued);
  runtime.onQueue([&] {
    auto& history = *inside(runtime).history;
    auto row = testing::enqueueSeed(history, message);
    // The moves a row makes on its way to the state.
    std::vector<ConversationOutboxState> path;
    switch (c.state.value_or(ConversationOutboxState::delivered)) {
      case ConversationOutboxState::attention:
        path = {ConversationOutboxState::sending, ConversationOutboxState::uncertain,
                ConversationOutboxState::attention};
        break;
      case ConversationOutboxState::uncertain:
        path = {ConversationOutboxState::sending, ConversationOutboxState::uncertain};
        break;
      case ConversationOutboxState::delivered:
        path = {ConversationOutboxState::sending, ConversationOutboxState::delivered};
        break;
      case ConversationOutboxState::sending:
        path = {ConversationOutboxState::sending};
        break;
      default:
        break;
    }
    for (const auto state : path) {
      history.transitionOutboxEntry(row, state, testing::recordOf(message), 0);
      row = testing::outboxRows(history, message.id).at(0);
    }
    inside(runtime).reconcileOutboxMessages();
    if (!c.state) inside(runtime).window.addMessage(message);
    inside(runtime).snapshots.markDue();
    if (c.historyFails) inside(runtime).history->execute("PRAGMA query_only=1");
  });
  runtime.settle();
  const auto before =
      runtime.onQueue([&] { return testing::outboxRows(*inside(runtime).history, message.id); });
  const size_t published = runtime.snapshots.size();
  const auto shownBefore = messageIn(runtime.latest(), message.id)->delivery;
  const auto changes = [&] {
    return runtime.onQueue([&] {
      return inside(runtime).history->queryInteger("SELECT total_changes()", {}).value_or(-1);
    });
  };
  const int64_t changedBefore = changes();

  if (c.resend) {
    runtime->resendMessage(DeviceContact::ownOf(DeviceID(contact)), MessageID(message.id));
  } else {
    runtime->cancelMessage(DeviceContact::ownOf(DeviceID(contact)), MessageID(message.id));
  }
  runtime.settle();
  runtime.onQueue([&] { inside(runtime).history->execute("PRAGMA query_only=0"); });

  const auto after =
      runtime.onQueue([&] { return testing::outboxRows(*inside(runtime).history, message.id); });
  ASSERT_EQ(after.size(), 1u);
  if (!c.after) {
    EXPECT_EQ(after, before) << "the row changed";
    if (c.historyFails) {
      EXPECT_EQ(runtime.latest().status, "storage.unavailable");
    } else {
      EXPECT_EQ(runtime.snapshots.size(), published) << "published for nothing";
      EXPECT_EQ(messageIn(runtime.latest(), message.id)->delivery, shownBefore);
    }
    return;
  }
  EXPECT_EQ(after[0].state, *c.after);
  EXPECT_EQ(after[0].retryAfter, 0);
  const auto stored = decodeRuntimeMessage(after[0].record.payload);
  EXPECT_EQ(stored.delivery, *c.shown);
  const auto* shown = messageIn(runtime.latest(), message.id);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->delivery, *c.shown);
  EXPECT_NE(runtime.latest().status, "storage.unavailable");
  // One write for the new delivery, the outbox row and its record together (with what the
  // history keeps of the record's peer and of all peers): the snapshot after it finds its caches
  // in step and writes the record no second time.
  runtime.onQueue([&] { inside(runtime).snapshots.markDue(); });
  runtime.settle();
  EXPECT_EQ(changes() - changedBefore, 4);
}

using State = ConversationOutboxState;

INSTANTIATE_TEST_SUITE_P(
    RowStates, RuntimeMessageAction,
    ::testing::Values(ActionCase{.name = "ResendWaiting", .resend = true, .state = State::waiting},
                      ActionCase{.name = "ResendSending", .resend = true, .state = State::sending},
                      ActionCase{
                          .name = "ResendUncertain", .resend = true, .state = State::uncertain},
                      ActionCase{.name = "ResendAttention",
                                 .resend = true,
                                 .state = State::attention,
                                 .historyFails = false,
                                 .after = State::waiting,
                                 .shown = MessageDelivery::queued},
                      ActionCase{.name = "ResendDelivered", .resend = true, .state = std::nullopt},
                      ActionCase{.name = "ResendAttentionHistoryFails",
                                 .resend = true,
                                 .state = State::attention,
                                 .historyFails = true},
                      ActionCase{.name = "CancelWaiting",
                                 .resend = false,
                                 .state = State::waiting,
                                 .historyFails = false,
                                 .after = State::cancelled,
                                 .shown = MessageDelivery::cancelled},
                      ActionCase{.name = "CancelSending",
                                 .resend = false,
                                 .state = State::sending,
                                 .historyFails = false,
                                 .after = State::cancelled,
                                 .shown = MessageDelivery::cancelled},
                      ActionCase{.name = "CancelUncertain",
                                 .resend = false,
                                 .state = State::uncertain,
                                 .historyFails = false,
                                 .after = State::cancelled,
                                 .shown = MessageDelivery::cancelled},
                      ActionCase{.name = "CancelAttention",
                                 .resend = false,
                                 .state = State::attention,
                                 .historyFails = false,
                                 .after = State::cancelled,
                                 .shown = MessageDelivery::cancelled},
                      ActionCase{.name = "CancelDelivered", .resend = false, .state = std::nullopt},
                      ActionCase{.name = "CancelWaitingHistoryFails",
                                 .resend = false,
                                 .state = State::waiting,
                                 .historyFails = true}),
    [](const ::testing::TestParamInfo<ActionCase>& row) { return std::string(row.param.name); });

// Two runtimes joined by a session, each trusting the other.
class RuntimePeerDecisions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(a.startNetworking());
    ASSERT_TRUE(b.startNetworking());
    ASSERT_TRUE(testing::connectPair(world, a, b));
    // The route exchange of the session's start is over: A's client answered about B's grant.
    ASSERT_TRUE(world.main.waitUntil(
        [&] { return std::ranges::count(client->acceptedFrom(), b.id()) > 0; }));
    client->settle();
    a.settle();
  }
  store::StoreDocument document(TestRuntime& runtime) {
    return runtime.onQueue([&] { return inside(runtime).store->document(); });
  }
  size_t audits(TestRuntime& runtime, const std::string& action) {
    const auto all = document(runtime).audit;
    return static_cast<size_t>(
        std::ranges::count_if(all, [&](const auto& entry) { return entry.action == action; }));
  }
  // Publishes and gives the status the interface would show.
  std::string status(TestRuntime& runtime) {
    runtime.onQueue([&] { inside(runtime).snapshots.markDue(); });
    runtime.settle();
    return runtime.latest().status;
  }
  bool clear(TestRuntime& runtime, std::optional<std::string> contact, const std::string& peer) {
    std::optional<bool> done;
    runtime->clearConversation(DeviceContact(DeviceID(peer), contact.value_or(peer)),
                               [&](bool result) { done = result; });
    EXPECT_TRUE(world.main.waitUntil([&] { return done.has_value(); }));
    return done.value_or(false);
  }
  // A message from B that A stored and shows.
  std::string messageFromB() {
    const std::string text = "hi " + testing::newID();
    b->sendText(DeviceContact::ownOf(DeviceID(a.id())), text);
    std::string id;
    EXPECT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& s) {
      for (const auto& message : s.messages) {
        if (message.text == text) id = message.id;
      }
      return !id.empty();
    }));
    return id;
  }

  RuntimeWorld world;
  std::shared_ptr<LateReminderClient> client = std::make_shared<LateReminderClient>(world.clock);
  TestRuntime a{world, testing::RuntimeOptions().withReminders(client)};
  TestRuntime b{world};
};

TEST_F(RuntimePeerDecisions, ClearingRemovesTheConversationAndClosesItsSessions) {
  const std::string received = messageFromB();
  const auto* shown = messageIn(a.latest(), received);
  ASSERT_TRUE(shown);
  const std::string receivedKey = messageKey(*shown);
  const auto epoch = a.onQueue([&] { return inside(a).history->epoch(b.id()); });
  EXPECT_TRUE(clear(a, std::nullopt, b.id()));
  EXPECT_FALSE(messageIn(a.latest(), received));
  EXPECT_GT(a.onQueue([&] { return inside(a).history->epoch(b.id()); }), epoch);
  EXPECT_TRUE(a.onQueue([&] {
                 return inside(a).history->loadRecords(b.id(), std::nullopt, 200, false);
               }).records.empty());
  const std::string marker = ":" + b.id() + ":";
  EXPECT_TRUE(a.onQueue([&] {
    return inside(a).window.savedPayload(receivedKey) == nullptr &&
           std::ranges::none_of(*inside(a).window.historyOrder(),
                                [&](const auto& e) { return e.first.contains(marker); }) &&
           !inside(a).window.historyPeers().contains(b.id());
  }));
  EXPECT_TRUE(b.waitForDiagnostic("control.closed"));
  EXPECT_FALSE(a.onQueue([&] {
    return inside(a).sessionTable.isActive(network::DeviceContact::ownOf(DeviceID(b.id())));
  }));
}

TEST_F(RuntimePeerDecisions, ClearingAnotherContactOfTheDeviceLeavesItsSessions) {
  const std::string received = messageFromB();
  // A contact the device was filed under before, not the one it is now.
  EXPECT_TRUE(clear(a, testing::newID(), b.id()));
  EXPECT_TRUE(messageIn(a.latest(), received));
  EXPECT_TRUE(a.onQueue([&] {
    return inside(a).sessionTable.isActive(network::DeviceContact::ownOf(DeviceID(b.id())));
  }));
  EXPECT_EQ(b.diagnosticCount("control.closed"), 0u);
}

// A clear that cannot reach the history answers false and leaves everything live in place.
class RuntimeFailedClear : public RuntimePeerDecisions,
                           public ::testing::WithParamInterface<bool> {};

TEST_P(RuntimeFailedClear, AnswersFalseAndKeepsTheConversation) {
  const bool closed = GetParam();
  const std::string received = messageFromB();
  std::shared_ptr<store::ConversationHistory> kept;
  a.onQueue([&] {
    if (closed) {
      kept = std::move(inside(a).history);
    } else {
      inside(a).history->execute("PRAGMA query_only=1");
    }
  });
  EXPECT_FALSE(clear(a, std::nullopt, b.id()));
  EXPECT_EQ(a.latest().status, "storage.unavailable");
  EXPECT_TRUE(messageIn(a.latest(), received));
  EXPECT_TRUE(a.onQueue([&] {
    return inside(a).sessionTable.isActive(network::DeviceContact::ownOf(DeviceID(b.id())));
  }));
  a.onQueue([&] {
    if (closed) {
      inside(a).history = std::move(kept);
    } else {
      inside(a).history->execute("PRAGMA query_only=0");
    }
  });
  EXPECT_FALSE(a.onQueue([&] {
                  return inside(a).history->loadRecords(b.id(), std::nullopt, 200, false);
                }).records.empty());
}

INSTANTIATE_TEST_SUITE_P(History, RuntimeFailedClear, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& row) {
                           return row.param ? "Closed" : "Failing";
                         });

TEST_F(RuntimePeerDecisions, BlockingTwiceWritesOneAuditEntryAndClosesTheSessions) {
  a->setPeerBlocked(DeviceContact::ownOf(DeviceID(b.id())), true);
  a->setPeerBlocked(DeviceContact::ownOf(DeviceID(b.id())), true);
  a.settle();
  EXPECT_EQ(audits(a, "block"), 1u);
  EXPECT_TRUE(document(a).trust.at(b.id()).blocked);
  EXPECT_TRUE(b.waitForDiagnostic("control.closed"));
  EXPECT_TRUE(world.main.waitUntil([&] {
    const auto revoked = client->revokedContacts();
    return std::ranges::count(revoked, b.id()) >= 1;
  }));

  a->setPeerBlocked(DeviceContact::ownOf(DeviceID(b.id())), false);
  a->setPeerBlocked(DeviceContact::ownOf(DeviceID(b.id())), false);
  a.settle();
  EXPECT_EQ(audits(a, "unblock"), 1u);
  EXPECT_FALSE(document(a).trust.at(b.id()).blocked);
  EXPECT_NE(status(a), "storage.unavailable");
}

TEST_F(RuntimePeerDecisions, UnblockingConnectsAtOnceSoThatWhatTheDeviceHeldArrives) {
  a->setPeerBlocked(DeviceContact::ownOf(DeviceID(b.id())), true);
  ASSERT_TRUE(b.waitForDiagnostic("control.closed"));
  // B writes while A refuses it: its attempt ends and the text waits in its outbox.
  const std::string text = "held " + testing::newID();
  b->sendText(DeviceContact::ownOf(DeviceID(a.id())), text);
  ASSERT_TRUE(b.waitOnQueue([&] { return !inside(b).sessionTable.isEngaged(DeviceID(a.id())); }));
  const auto arrived = [&](const RuntimeSnapshot& snapshot) {
    return std::ranges::any_of(snapshot.messages,
                               [&](const RuntimeMessage& message) { return message.text == text; });
  };
  a.settle();
  ASSERT_FALSE(arrived(a.latest()));
  // The clock stands still: B's outbox never tries again by itself.
  a->setPeerBlocked(DeviceContact::ownOf(DeviceID(b.id())), false);
  EXPECT_TRUE(a.waitForSnapshot(arrived));
}

TEST_F(RuntimePeerDecisions, UnblockingADeviceNeverTrustedWritesNothing) {
  const size_t before = document(a).audit.size();
  a->setPeerBlocked(DeviceContact::ownOf(DeviceID(testing::newID())), false);
  a.settle();
  EXPECT_EQ(document(a).audit.size(), before);
  EXPECT_NE(status(a), "storage.unavailable");
}

TEST_F(RuntimePeerDecisions, VerifyingMarksTheConnectedPeerAndNothingElse) {
  const std::string stranger = testing::newID();
  a->verifyPeer(DeviceContact::ownOf(DeviceID(stranger)));
  a.settle();
  EXPECT_FALSE(document(a).trust.contains(stranger));
  a->verifyPeer(DeviceContact::ownOf(DeviceID(b.id())));
  a.settle();
  EXPECT_TRUE(document(a).trust.at(b.id()).manuallyVerified);
  EXPECT_EQ(audits(a, "manually-verified"), 1u);
  EXPECT_TRUE(a.peer(b.id())->verified);
}

// A changed key waits for the user's decision; each decision with the store working or not.
struct KeyCase {
  const char* name;
  bool keepSeparate;
  bool storeFails;
};

class RuntimeKeyDecision : public RuntimePeerDecisions,
                           public ::testing::WithParamInterface<KeyCase> {};

TEST_P(RuntimeKeyDecision, SettlesTheConflictOrKeepsIt) {
  const auto& c = GetParam();
  const auto oldKey = document(a).trust.at(b.id()).publicKey;
  const auto newKey = testing::peerKey(3);
  a.onQueue(
      [&] { inside(a).keyDecisions.recordConflict(DeviceID(b.id()), newKey, "", store::Date{}); });
  {
    std::optional<testing::BrokenStoreWrites> broken;
    if (c.storeFails) broken.emplace(a.folder());
    a->resolveChangedKey(DeviceID(b.id()), KeyFingerprint(*VEProtocol::fingerprint(newKey)),
                         c.keepSeparate);
    a.settle();
    if (c.storeFails) {
      EXPECT_EQ(status(a), "storage.unavailable");
      EXPECT_TRUE(a.onQueue([&] { return inside(a).keyDecisions.hasConflict(DeviceID(b.id())); }));
      EXPECT_EQ(document(a).trust.at(b.id()).publicKey, oldKey);
      return;
    }
  }
  EXPECT_FALSE(a.onQueue([&] { return inside(a).keyDecisions.hasConflict(DeviceID(b.id())); }));
  const auto trust = document(a).trust;
  if (c.keepSeparate) {
    const auto separate = *VEProtocol::separateContactWithClaimedID(b.id(), newKey);
    EXPECT_EQ(trust.at(b.id()).publicKey, oldKey);
    EXPECT_EQ(trust.at(separate).publicKey, newKey);
    EXPECT_EQ(audits(a, "separate-contact"), 1u);
  } else {
    EXPECT_EQ(trust.at(b.id()).publicKey, newKey);
    EXPECT_EQ(audits(a, "replace-trust"), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Decisions, RuntimeKeyDecision,
                         ::testing::Values(KeyCase{"Replace", false, false},
                                           KeyCase{"KeepSeparate", true, false},
                                           KeyCase{"ReplaceStoreFails", false, true},
                                           KeyCase{"KeepSeparateStoreFails", true, true}),
                         [](const ::testing::TestParamInfo<KeyCase>& row) {
                           return std::string(row.param.name);
                         });

// A device that A refused for a changed key, settled either way: A connects to it at once,
// before anything is sent.
class RuntimeSettledKey : public ::testing::TestWithParam<KeyCase> {
 protected:
  // The contact B's key goes on under once decided: B's own, or one of its own kept apart.
  std::string decidedContact() {
    const std::string bID = b.id();
    if (!GetParam().keepSeparate) return bID;
    return *VEProtocol::separateContactWithClaimedID(
        bID, b.onQueue([&] { return inside(b).identity->publicKey(); }));
  }

  RuntimeWorld world;
  TestRuntime a{world};
  TestRuntime b{world};
};

TEST_P(RuntimeSettledKey, ConnectsAtOnce) {
  ASSERT_TRUE(a.startNetworking());
  ASSERT_TRUE(b.startNetworking());
  ASSERT_TRUE(testing::introduce(world, a, b));
  const std::string bID = b.id();
  // A trusted another key for B's identifier before.
  a.onQueue([&] {
    inside(a).store->update([&](store::StoreDocument& document) {
      document.trust[bID] =
          store::TrustRecord{*core::Uuid::parse(bID), testing::peerKey(3), false, false};
    });
  });
  a->connectPeer(DeviceID(bID));
  ASSERT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& s) {
    const auto* peer = TestRuntime::peerIn(s, bID);
    return peer && peer->keyChanged;
  }));
  ASSERT_TRUE(a.waitOnQueue([&] { return !inside(a).sessionTable.isEngaged(DeviceID(bID)); }));

  a->resolveChangedKey(DeviceID(bID), a.shownKey(bID), GetParam().keepSeparate);
  // The clock stands still: nothing else would dial.
  const std::string contact = decidedContact();
  ASSERT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& s) {
    const auto* peer = TestRuntime::peerIn(s, contact);
    return peer && peer->id() == contact && !peer->keyChanged && peer->safetyCode.has_value();
  }));
  EXPECT_FALSE(a.peer(bID)->keyChanged);
}

// A text queued for the key A trusted while B was away, and B back with another key: it never
// reaches the new key. Replaced, the text ends not sent for that reason and no longer waits; kept
// apart, the contact keeps its key and the text waits for it. What the user writes next goes to
// the device as it is.
TEST_P(RuntimeSettledKey, ATextQueuedForTheOldKeyEndsNotSentAndNeverReachesTheNewOne) {
  ASSERT_TRUE(a.startNetworking());
  ASSERT_TRUE(b.startNetworking());
  ASSERT_TRUE(testing::introduce(world, a, b));
  const std::string bID = b.id();
  a.onQueue([&] {
    inside(a).store->update([&](store::StoreDocument& document) {
      document.trust[bID] =
          store::TrustRecord{*core::Uuid::parse(bID), testing::peerKey(3), false, false};
    });
  });
  const auto withText = [](const RuntimeSnapshot& s,
                           const std::string& text) -> const RuntimeMessage* {
    const auto found = std::ranges::find(s.messages, text, &RuntimeMessage::text);
    return found == s.messages.end() ? nullptr : &*found;
  };
  const std::string old = "for the old key " + testing::newID();
  ASSERT_EQ(testing::sendAnswered(world, a, bID, old), std::nullopt);
  // The attempt the text starts finds B with its own key.
  ASSERT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& s) {
    const auto* peer = TestRuntime::peerIn(s, bID);
    return peer && peer->keyChanged;
  }));
  ASSERT_TRUE(a.latest().queuedMessageIDs.contains(withText(a.latest(), old)->id));

  const bool keptApart = GetParam().keepSeparate;
  const auto ended = keptApart ? MessageDelivery::queued : MessageDelivery::keyChanged;
  a->resolveChangedKey(DeviceID(bID), a.shownKey(bID), keptApart);
  const std::string contact = decidedContact();
  ASSERT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& s) {
    const auto* peer = TestRuntime::peerIn(s, contact);
    const auto* message = withText(s, old);
    return peer && !peer->keyChanged && peer->safetyCode.has_value() && message &&
           message->delivery == ended;
  }));
  EXPECT_EQ(a.latest().queuedMessageIDs.contains(withText(a.latest(), old)->id), keptApart);
  // A pass of the pump with B connected sends nothing of it either.
  a.onQueue([&] { inside(a).pumpOutbox(); });

  const std::string next = "to the device as it is " + testing::newID();
  a->sendText(DeviceContact(DeviceID(bID), contact), next);
  ASSERT_TRUE(b.waitForSnapshot([&](const RuntimeSnapshot& s) { return withText(s, next); }));
  a.settle();
  b.settle();
  EXPECT_EQ(withText(b.latest(), old), nullptr);
  EXPECT_EQ(withText(a.latest(), old)->delivery, ended);
  // The history holds the same: a pending row is left for it only while it waits.
  const std::string oldID = withText(a.latest(), old)->id;
  EXPECT_EQ(keptApart, a.onQueue([&] {
    store::ConversationOutboxQuery query;
    query.kind = "message";
    return std::ranges::any_of(inside(a).history->pendingOutboxEntries(query),
                               [&](const auto& row) { return row.record.id == oldID; });
  }));
}

INSTANTIATE_TEST_SUITE_P(Decisions, RuntimeSettledKey,
                         ::testing::Values(KeyCase{"Replace", false, false},
                                           KeyCase{"KeepSeparate", true, false}),
                         [](const ::testing::TestParamInfo<KeyCase>& row) {
                           return std::string(row.param.name);
                         });

// The user compared the code of a changed key and decides on it; meanwhile another key presented
// itself in the device's name. The decision trusts the key the user compared, never the later
// one, which waits for a decision of its own; a decision on a key that waits no more trusts
// nothing.
class RuntimeKeyShown : public ::testing::TestWithParam<KeyCase> {
 protected:
  store::StoreDocument document() {
    return a.onQueue([&] { return inside(a).store->document(); });
  }
  // The row of the device that waits for a decision (of the contact it goes on under).
  const RuntimePeer* changedRow(const RuntimeSnapshot& s) const {
    const auto row = std::ranges::find_if(s.peers, [&](const RuntimePeer& peer) {
      return peer.contact.device().text() == device && peer.keyChanged;
    });
    return row == s.peers.end() ? nullptr : &*row;
  }
  // Whether the row of the device waits for a decision on `key`, the newest presented.
  bool showsChanged(const std::vector<uint8_t>& key) {
    return a.waitForSnapshot([&](const RuntimeSnapshot& s) {
      const auto* row = changedRow(s);
      return row && row->keyFingerprint == *VEProtocol::fingerprint(key);
    });
  }
  bool trustedAnywhere(const std::vector<uint8_t>& key) {
    return a.onQueue([&] {
      return std::ranges::any_of(inside(a).store->document().trust,
                                 [&](const auto& entry) { return entry.second.publicKey == key; });
    });
  }

  RuntimeWorld world;
  TestRuntime a{world};
  const std::string device = testing::newID();
};

TEST_P(RuntimeKeyShown, AKeyPresentedAfterTheCodeWasShownIsNotTrusted) {
  ASSERT_TRUE(a.startNetworking());
  const auto trusted = testing::peerKey(3);
  a.onQueue([&] {
    inside(a).store->update([&](store::StoreDocument& document) {
      document.trust[device] =
          store::TrustRecord{*core::Uuid::parse(device), trusted, false, false};
    });
  });
  testing::ScriptedPeer compared(world, a, {}, device);
  EXPECT_FALSE(compared.connect());
  ASSERT_TRUE(showsChanged(compared.publicKey()));
  const KeyFingerprint shown = a.shownKey(device);
  const size_t audits = document().audit.size();

  // A key that never waited is named: nothing is trusted.
  a->resolveChangedKey(DeviceID(device), KeyFingerprint(*VEProtocol::fingerprint(trusted)),
                       GetParam().keepSeparate);
  a.settle();
  EXPECT_EQ(a.diagnosticCount("trust.decisionOnAnEarlierKey"), 1u);
  EXPECT_EQ(document().audit.size(), audits);

  testing::ScriptedPeer later(world, a, {}, device);
  EXPECT_FALSE(later.connect());
  ASSERT_TRUE(showsChanged(later.publicKey()));
  // Both codes are on screen, the newest first.
  EXPECT_EQ(changedRow(a.latest())->waitingKeys,
            (std::vector<std::string>{*VEProtocol::fingerprint(later.publicKey()),
                                      *VEProtocol::fingerprint(compared.publicKey())}));
  a->resolveChangedKey(DeviceID(device), shown, GetParam().keepSeparate);
  ASSERT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& s) { return !changedRow(s); }));
  const auto contactOf = [&](const std::vector<uint8_t>& key) {
    return GetParam().keepSeparate ? *VEProtocol::separateContactWithClaimedID(device, key)
                                   : device;
  };
  EXPECT_TRUE(a.onQueue([&] {
    return inside(a).trustDesk->trustsKey(contactOf(compared.publicKey()), compared.publicKey());
  }));
  EXPECT_FALSE(trustedAnywhere(later.publicKey()));
  EXPECT_EQ(document().audit.size(), audits + 1);

  // The later key, presented again, waits for a decision of its own; the key trusted connects.
  EXPECT_FALSE(later.connect());
  ASSERT_TRUE(showsChanged(later.publicKey()));
  EXPECT_EQ(changedRow(a.latest())->waitingKeys,
            std::vector<std::string>{*VEProtocol::fingerprint(later.publicKey())});
  EXPECT_FALSE(trustedAnywhere(later.publicKey()));
  EXPECT_TRUE(compared.connect());
}

INSTANTIATE_TEST_SUITE_P(Decisions, RuntimeKeyShown,
                         ::testing::Values(KeyCase{"Replace", false, false},
                                           KeyCase{"KeepSeparate", true, false}),
                         [](const ::testing::TestParamInfo<KeyCase>& row) {
                           return std::string(row.param.name);
                         });

// B comes back with another key (a reinstall that kept its identifier) and writes to A before
// A's user settled the key: A refuses B's sessions, so B keeps the text and sends it again. Once
// the user settles the key either way, the text shows once, in the contact the decision goes on
// with.
class RuntimeUnsettledSender : public ::testing::TestWithParam<KeyCase> {
 protected:
  RuntimeWorld world;
  std::shared_ptr<testing::MemoryIdentityKeychain> bKeychain =
      std::make_shared<testing::MemoryIdentityKeychain>();
  TestRuntime a{world};
};

TEST_P(RuntimeUnsettledSender, ItsTextIsKeptUntilTheUserDecidesAndThenShownOnce) {
  const std::string text = "while unsettled " + testing::newID();
  const auto withText = [&](const RuntimeSnapshot& s) {
    return std::ranges::count(s.messages, text, &RuntimeMessage::text);
  };
  ASSERT_TRUE(a.startNetworking());
  std::string bID;
  {
    TestRuntime b(world, testing::RuntimeOptions().withKeychain(bKeychain));
    ASSERT_TRUE(b.startNetworking());
    ASSERT_TRUE(testing::connectPair(world, a, b));
    bID = b.id();
  }
  TestRuntime b(world, testing::RuntimeOptions().withKeychain(testing::rekeyed(*bKeychain)));
  ASSERT_TRUE(b.startNetworking());
  ASSERT_TRUE(testing::introduce(world, a, b));
  ASSERT_EQ(testing::sendAnswered(world, b, a.id(), text), std::nullopt);
  // B's session came up on B's side, with the text handed over, and A ended it.
  ASSERT_TRUE(a.waitOnQueue([&] { return inside(a).keyDecisions.hasConflict(DeviceID(bID)); }));
  ASSERT_TRUE(b.waitForDiagnostic("control.closed"));
  b.settle();
  a.settle();

  // Refused, not taken: A shows nothing of it, and B holds it to send again.
  EXPECT_EQ(withText(a.latest()), 0);
  const auto held = std::ranges::find(b.latest().messages, text, &RuntimeMessage::text);
  ASSERT_NE(held, b.latest().messages.end());
  EXPECT_EQ(held->delivery, MessageDelivery::queued);
  EXPECT_EQ(b.onQueue([&] { return testing::outboxRows(*inside(b).history, held->id).size(); }),
            1u);

  a->resolveChangedKey(DeviceID(bID), a.shownKey(bID), GetParam().keepSeparate);
  const std::string contact =
      GetParam().keepSeparate ? *VEProtocol::separateContactWithClaimedID(
                                    bID, b.onQueue([&] { return inside(b).identity->publicKey(); }))
                              : bID;
  ASSERT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& s) { return withText(s) > 0; }));
  ASSERT_TRUE(b.waitForSnapshot([&](const RuntimeSnapshot& s) {
    const auto sent = std::ranges::find(s.messages, text, &RuntimeMessage::text);
    return sent != s.messages.end() && sent->delivery == MessageDelivery::acknowledged;
  }));
  a.settle();
  EXPECT_EQ(withText(a.latest()), 1);
  const auto shown = std::ranges::find(a.latest().messages, text, &RuntimeMessage::text);
  EXPECT_EQ(shown->contact.id(), contact);
  EXPECT_EQ(shown->delivery, MessageDelivery::received);
}

INSTANTIATE_TEST_SUITE_P(Decisions, RuntimeUnsettledSender,
                         ::testing::Values(KeyCase{"Replace", false, false},
                                           KeyCase{"KeepSeparate", true, false}),
                         [](const ::testing::TestParamInfo<KeyCase>& row) {
                           return std::string(row.param.name);
                         });

// The device comes back with a new key and the user keeps it as a separate device: the new key's
// contact gets the device's sessions and texts, and the earlier contact keeps its key, its
// conversation and what the user writes to it, which waits for that key. When the device proves
// its earlier key again (an older install restored), it goes on under the earlier contact: no key
// change, its text in that contact's thread and what waited handed over.
TEST(RuntimeKeptApartKey, EachContactKeepsItsKeyAndItsConversation) {
  RuntimeWorld world;
  TestRuntime a{world};
  ASSERT_TRUE(a.startNetworking());
  const auto firstKeys = std::make_shared<testing::MemoryIdentityKeychain>();
  std::string bID;
  std::vector<uint8_t> firstKey;
  const auto count = [](const RuntimeSnapshot& s, const std::string& text) {
    return std::ranges::count(s.messages, text, &RuntimeMessage::text);
  };
  const auto contactOf = [](const RuntimeSnapshot& s, const std::string& text) {
    return std::ranges::find(s.messages, text, &RuntimeMessage::text)->contact.id();
  };
  {
    TestRuntime b(world, testing::RuntimeOptions().withKeychain(firstKeys));
    ASSERT_TRUE(b.startNetworking());
    ASSERT_TRUE(testing::connectPair(world, a, b));
    bID = b.id();
    firstKey = b.onQueue([&] { return inside(b).identity->publicKey(); });
    b->sendText(DeviceContact::ownOf(DeviceID(a.id())), "from the first key");
    ASSERT_TRUE(a.waitForSnapshot(
        [&](const RuntimeSnapshot& s) { return count(s, "from the first key") == 1; }));
  }

  std::string separate;
  {
    TestRuntime b(world, testing::RuntimeOptions().withKeychain(testing::rekeyed(*firstKeys)));
    ASSERT_TRUE(b.startNetworking());
    const auto kept = testing::keepNewKeyApart(world, a, b, bID);
    ASSERT_TRUE(kept.has_value());
    separate = *kept;
    ASSERT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& s) {
      const auto* row = TestRuntime::peerIn(s, separate);
      return row && !row->keyChanged && row->safetyCode.has_value();
    }));
    // The device's row stays its own contact's, away while only the new key is heard.
    const auto own = std::ranges::find(a.latest().peers, bID, &RuntimePeer::id);
    ASSERT_NE(own, a.latest().peers.end());
    EXPECT_FALSE(own->historical);
    EXPECT_FALSE(own->online);
    b->sendText(DeviceContact::ownOf(DeviceID(a.id())), "from the second key");
    ASSERT_TRUE(a.waitForSnapshot(
        [&](const RuntimeSnapshot& s) { return count(s, "from the second key") == 1; }));
    EXPECT_EQ(contactOf(a.latest(), "from the second key"), separate);

    // The earlier contact keeps its row and its key, and takes a text, which waits for that key:
    // the device on its new key never gets it.
    const auto earlier = std::ranges::find(a.latest().peers, bID, &RuntimePeer::id);
    ASSERT_NE(earlier, a.latest().peers.end());
    EXPECT_FALSE(earlier->keyChanged);
    EXPECT_EQ(earlier->keyFingerprint, *VEProtocol::fingerprint(firstKey));
    std::optional<std::optional<SendRejection>> answered;
    a->sendText(DeviceContact(DeviceID(bID), bID), "for the first key",
                [&](std::optional<SendRejection> rejection) { answered = rejection; });
    ASSERT_TRUE(world.main.waitUntil([&] { return answered.has_value(); }));
    EXPECT_EQ(*answered, std::nullopt);
    a.onQueue([&] { inside(a).pumpOutbox(); });
    a.settle();
    b.settle();
    EXPECT_EQ(count(b.latest(), "for the first key"), 0);
    const auto waiting =
        std::ranges::find(a.latest().messages, "for the first key", &RuntimeMessage::text);
    ASSERT_NE(waiting, a.latest().messages.end());
    EXPECT_EQ(waiting->delivery, MessageDelivery::queued);
    EXPECT_EQ(waiting->contact.id(), bID);
  }

  TestRuntime b(world, testing::RuntimeOptions().withKeychain(firstKeys));
  ASSERT_TRUE(b.startNetworking());
  ASSERT_TRUE(testing::introduce(world, b, a));
  const std::string text = "from the first key again " + testing::newID();
  ASSERT_EQ(testing::sendAnswered(world, b, a.id(), text), std::nullopt);
  ASSERT_TRUE(b.waitForSnapshot([&](const RuntimeSnapshot& s) {
    const auto sent = std::ranges::find(s.messages, text, &RuntimeMessage::text);
    return sent != s.messages.end() && sent->delivery == MessageDelivery::acknowledged;
  }));
  ASSERT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& s) { return count(s, text) == 1; }));
  EXPECT_EQ(contactOf(a.latest(), text), bID);
  EXPECT_FALSE(a.onQueue([&] { return inside(a).keyDecisions.hasConflict(DeviceID(bID)); }));
  EXPECT_EQ(a.diagnosticCount("trust.otherKeyWhileInSession"), 0u);
  ASSERT_TRUE(b.waitForSnapshot(
      [&](const RuntimeSnapshot& s) { return count(s, "for the first key") == 1; }));
  const auto trust = a.onQueue([&] { return inside(a).store->document().trust; });
  EXPECT_EQ(trust.at(bID).publicKey, firstKey);
  EXPECT_NE(trust.at(separate).publicKey, firstKey);
}

TEST_F(RuntimePeerDecisions, ResolvingWithoutAConflictDoesNothingAndPublishesNothing) {
  a.settle();
  const size_t published = a.snapshots.size();
  const size_t audit = document(a).audit.size();
  a->resolveChangedKey(DeviceID(b.id()), a.shownKey(b.id()), false);
  a.settle();
  EXPECT_EQ(a.snapshots.size(), published);
  EXPECT_EQ(document(a).audit.size(), audit);
}

// Decisions that write the trust records, with the store refusing every write.
class RuntimeDecisionStoreFails
    : public RuntimePeerDecisions,
      public ::testing::WithParamInterface<std::pair<const char*, bool>> {};

TEST_P(RuntimeDecisionStoreFails, ShowsTheStorageAndChangesNothing) {
  const bool block = GetParam().second;
  const auto before = document(a);
  {
    testing::BrokenStoreWrites broken(a.folder());
    if (block) {
      a->setPeerBlocked(DeviceContact::ownOf(DeviceID(b.id())), true);
    } else {
      a->verifyPeer(DeviceContact::ownOf(DeviceID(b.id())));
    }
    a.settle();
    EXPECT_EQ(a.latest().status, "storage.unavailable");
  }
  EXPECT_EQ(document(a).trust, before.trust);
  EXPECT_EQ(document(a).audit.size(), before.audit.size());
  // A failed block does not go on to close the peer's sessions.
  EXPECT_TRUE(a.onQueue([&] {
    return inside(a).sessionTable.isActive(network::DeviceContact::ownOf(DeviceID(b.id())));
  }));
}

INSTANTIATE_TEST_SUITE_P(Decisions, RuntimeDecisionStoreFails,
                         ::testing::Values(std::pair{"Block", true}, std::pair{"Verify", false}),
                         [](const auto& row) { return std::string(row.param.first); });

// What becomes of a grant that the reminder service names late, after what it was asked for
// may have changed.
struct GrantCase {
  const char* name;
  enum class Change { none, networkStopped, blocked, keyReplaced, noGrant, answerFails } change;
  bool recorded;  // the expiry holds the grant afterwards
};

class RuntimeConfiguredGrant : public RuntimePeerDecisions,
                               public ::testing::WithParamInterface<GrantCase> {};

TEST_P(RuntimeConfiguredGrant, IsRecordedOnlyForTheSamePeerAndNetwork) {
  using Change = GrantCase::Change;
  const auto& c = GetParam();
  const double expires =
      std::chrono::duration<double>(world.wallNow().time_since_epoch()).count() + 3600;
  const auto key = document(a).trust.at(b.id()).publicKey;
  if (c.change != Change::noGrant) {
    client->setReceivedGrant(b.id(), key, network::ReminderGrant{"route", "bearer", expires});
  }
  if (c.change == Change::answerFails) {
    client->setFailure(LateReminderClient::Operation::receivedGrant,
                       std::make_exception_ptr(reminders::ReminderFailure::unavailable()));
  }
  // An earlier expiry that an answer without a grant takes away.
  a.onQueue([&] { inside(a).reminderSchedule.setGrant(b.id(), expires - 1); });
  ASSERT_TRUE(a.onQueue([&] {
    return std::ranges::any_of(inside(a).sessionTable.all(), [](const auto& entry) {
      return entry.second->reminderNegotiated() && entry.second->peer();
    });
  }));
  client->hold(true);
  const size_t asked = client->grantRequests().size();
  a->configureReminders();
  a.settle();

  switch (c.change) {
    case Change::networkStopped:
      a->setNetworkEnabled(false);
      a.onQueue([&] { inside(a).reminderSchedule.setGrant(b.id(), expires - 1); });
      break;
    case Change::blocked:
      a->setPeerBlocked(DeviceContact::ownOf(DeviceID(b.id())), true);
      break;
    case Change::keyReplaced:
      a.onQueue([&] {
        inside(a).store->update(
            [&](store::StoreDocument& d) { d.trust.at(b.id()).publicKey = testing::peerKey(2); });
      });
      break;
    default:
      break;
  }
  a.settle();
  // The configure answer, then the grant question it leads to and its answer.
  client->hold(false);
  ASSERT_TRUE(world.main.waitUntil([&] {
    client->release();
    client->settle();
    return client->grantRequests().size() > asked && client->heldAnswers() == 0;
  }));
  client->settle();
  a.settle();
  EXPECT_EQ(client->grantRequests().at(asked), std::make_pair(b.id(), key))
      << "asked by the peer's device";
  const auto expiry = a.onQueue([&] { return inside(a).reminderSchedule.grantExpiry(b.id()); });
  if (c.recorded) {
    EXPECT_EQ(expiry, expires);
  } else if (c.change == Change::noGrant || c.change == Change::answerFails) {
    EXPECT_EQ(expiry, std::nullopt);
  } else {
    EXPECT_NE(expiry, expires) << "recorded although what it was asked for changed";
  }
}

using Change = GrantCase::Change;

INSTANTIATE_TEST_SUITE_P(
    Changes, RuntimeConfiguredGrant,
    ::testing::Values(GrantCase{"Unchanged", Change::none, true},
                      GrantCase{"NetworkStopped", Change::networkStopped, false},
                      GrantCase{"PeerBlocked", Change::blocked, false},
                      GrantCase{"KeyReplaced", Change::keyReplaced, false},
                      GrantCase{"NoGrant", Change::noGrant, false},
                      GrantCase{"AnswerFails", Change::answerFails, false}),
    [](const ::testing::TestParamInfo<GrantCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace velmorine::runtime
