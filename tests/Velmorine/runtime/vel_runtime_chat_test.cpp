// The chat road of one runtime: which texts it takes, and what it makes of the chat frames a
// peer sends, with the peer scripted from the network layer's session and raw frames.

#include <gtest/gtest.h>

#include "tests/Velmorine/runtime/history_seed.h"
#include "tests/Velmorine/runtime/runtime_fixture.h"
#include "tests/Velmorine/runtime/scripted_peer.h"

namespace velmorine::runtime {
namespace {

using store::ConversationOutboxState;
using testing::RuntimeWorld;
using testing::ScriptedPeer;
using testing::TestRuntime;

// Collects a pointer to each message in the snapshot whose identifier matches, so callers can tell
// none, one and duplicates apart; the pointers live only as long as the snapshot they came from.
std::vector<const RuntimeMessage*> messagesWithID(const RuntimeSnapshot& snapshot,
                                                  const std::string& id) {
  std::vector<const RuntimeMessage*> found;
  for (const auto& message : snapshot.messages) {
    if (message.id == id) found.push_back(&message);
  }
  return found;
}

// Sends a text and waits for its completion: none when accepted.
std::optional<SendRejection> sendAndWait(RuntimeWorld& world, TestRuntime& runtime,
                                         const std::string& peer, const std::string& text,
                                         std::optional<std::string> contact = std::nullopt) {
  // The outer optional stays empty until the completion runs, and the inner one carries the
  // rejection, so a completion that answers "accepted" can be told from one that never came.
  std::optional<std::optional<SendRejection>> result;
  // Without an explicit contact, the contact's identifier is the peer's own, the form used for a
  // device's own contact elsewhere in these tests.
  runtime->sendText(DeviceContact(DeviceID(peer), contact.value_or(peer)), text,
                    [&](std::optional<SendRejection> rejection) { result = rejection; });
  EXPECT_TRUE(world.main.waitUntil([&] { return result.has_value(); }));
  // If the wait times out, `unavailable` is returned, so a test expecting acceptance fails rather
  // than reading an empty result as success.
  return result.value_or(SendRejection::unavailable);
}

// One runtime with networking started; the helpers reach its history and internals through
// `onQueue`, so they never race the runtime's own work.
class RuntimeChat : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(runtime.startNetworking()); }

  std::vector<store::ConversationOutboxEntry> rows(const std::string& id) {
    return runtime.onQueue([&] { return testing::outboxRows(*inside(runtime).history, id); });
  }
  // The message records of a contact in the runtime's history.
  std::vector<store::ConversationHistoryRecord> records(const std::string& contact) {
    return runtime.onQueue([&] {
      // Loaded on the runtime's queue, as the history belongs to it; the chat tests store far
      // fewer records per contact than the 200 asked for.
      return inside(runtime).history->loadRecords(contact, std::nullopt, 200, false).records;
    });
  }
  // Sends `text` to `peer`, which must take it; the new message's identifier.
  std::string sendAccepted(const std::string& peer, const std::string& text) {
    // Only snapshots published after this point are searched, so an earlier outgoing message with
    // the same text is never mistaken for the new one.
    const size_t before = runtime.snapshots.size();
    EXPECT_EQ(sendAndWait(world, runtime, peer, text), std::nullopt);
    for (size_t i = before; i < runtime.snapshots.size(); ++i) {
      for (const auto& message : runtime.snapshots[i].messages) {
        if (message.outgoing && message.text == text) return message.id;
      }
    }
    ADD_FAILURE() << "no message for " << text;
    // Reached only after a failure is recorded; the empty identifier then matches no message in
    // later checks.
    return "";
  }
  // The delivery the latest snapshot shows for the message.
  std::optional<MessageDelivery> deliveryOf(const std::string& id) {
    // Settling first lets the latest snapshot reflect everything already queued on the runtime.
    runtime.settle();
    const auto found = messagesWithID(runtime.latest(), id);
    // No delivery is reported when the message is missing or shown twice, so a duplicate makes any
    // comparison with a delivery fail.
    if (found.size() != 1) return std::nullopt;
    return found[0]->delivery;
  }
  bool waitForDelivery(const std::string& id, MessageDelivery delivery) {
    // Waits for a snapshot that shows the message exactly once and in that delivery; a duplicate
    // never satisfies it.
    return runtime.waitForSnapshot([&](const RuntimeSnapshot& snapshot) {
      const auto found = messagesWithID(snapshot, id);
      return found.size() == 1 && found[0]->delivery == delivery;
    });
  }
  // The runtime still reports nothing wrong with its storage.
  void expectStorageFine() {
    // Marking the snapshot due forces a fresh one after the settle, so the status checked below is
    // current rather than left over from an earlier snapshot.
    runtime.onQueue([&] { inside(runtime).snapshots.markDue(); });
    runtime.settle();
    EXPECT_NE(runtime.latest().status, "storage.unavailable");
    // Both the published status and the runtime's own flag are checked, so a fault hidden from the
    // window still fails the test.
    EXPECT_FALSE(runtime.onQueue([&] { return inside(runtime).historyUnavailable; }));
  }

  RuntimeWorld world;
  TestRuntime runtime{world};
};

// The same CHAT frame arrives twice: each copy is acknowledged under the same identifier, but the
// window and the history hold one message, and the session stays open.
TEST_F(RuntimeChat, ARepeatedChatIsAcknowledgedTwiceAndStoredOnce) {
  ScriptedPeer peer(world, runtime);
  ASSERT_TRUE(peer.connect());
  const std::string id = testing::newID();
  const auto chat = peer.chat(id, "hello");
  ASSERT_TRUE(peer.send(chat));
  ASSERT_TRUE(peer.send(chat));
  ASSERT_TRUE(peer.waitUntil([&] { return peer.acknowledged().size() == 2; }));
  EXPECT_EQ(peer.acknowledged(), (std::vector<std::string>{id, id}));

  const auto shown = messagesWithID(runtime.latest(), id);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]->delivery, MessageDelivery::received);
  EXPECT_EQ(shown[0]->contact.id(), peer.id());
  EXPECT_EQ(shown[0]->text, "hello");
  const auto stored = records(peer.id());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].id, id);
  EXPECT_FALSE(peer.closed());
}

// A CHAT that the history refuses to store as the peer sent it (under an identifier that
// already names other content, or one no record may carry): the peer's fault, so its session
// goes unacknowledged and the user's storage is not blamed.
struct ConflictCase {
  // Names each row in the test output.
  const char* name;
  // `usedBefore`: the peer already sent other text under the identifier; `ofOurMessage`: the
  // identifier is that of a message this runtime sent; `nil`: the all-zero identifier.
  enum class Identifier { usedBefore, ofOurMessage, nil } identifier;
};

class RuntimeChatConflict : public RuntimeChat,
                            public ::testing::WithParamInterface<ConflictCase> {};

TEST_P(RuntimeChatConflict, ClosesTheSessionWithoutAcknowledgingAndLeavesTheStatus) {
  using Identifier = ConflictCase::Identifier;
  ScriptedPeer peer(world, runtime);
  ASSERT_TRUE(peer.connect());
  std::string id = testing::newID();
  // Only the `usedBefore` case sees an acknowledgement, for the first CHAT, before the refused
  // one.
  size_t acknowledgements = 0;
  std::optional<std::string> kept;  // the text the history keeps under the identifier
  // Built with the fresh identifier; the `ofOurMessage` case rebuilds it with our message's
  // identifier and the `nil` case rewrites its header.
  VEFrame refused = peer.chat(id, "two");
  switch (GetParam().identifier) {
    case Identifier::usedBefore:
      ASSERT_TRUE(peer.send(peer.chat(id, "one")));
      ASSERT_TRUE(peer.waitUntil([&] { return peer.acknowledged().size() == 1; }));
      acknowledgements = 1;
      kept = "one";
      break;
    case Identifier::ofOurMessage:
      // Waiting for our message to be acknowledged first means the peer's CHAT reuses an
      // identifier the history already holds as a settled outgoing record.
      id = sendAccepted(peer.id(), "ours");
      ASSERT_TRUE(peer.waitForChats(1));
      ASSERT_TRUE(waitForDelivery(id, MessageDelivery::acknowledged));
      refused = peer.chat(id, "two");
      kept = "ours";
      break;
    case Identifier::nil: {
      // The wire allows it; no record may carry it.
      auto frame = refused.frame();
      const std::string nil = "00000000-0000-0000-0000-000000000000";
      // The header carries the message identifier as text, so replacing that text gives a frame
      // otherwise the same as the one `chat` built.
      frame.header_utf8.replace(frame.header_utf8.find(id), id.size(), nil);
      refused = VEFrame(std::move(frame));
      id = nil;
      break;
    }
  }

  ASSERT_TRUE(peer.send(refused));
  ASSERT_TRUE(peer.waitForClose());
  EXPECT_EQ(peer.acknowledged().size(), acknowledgements);
  expectStorageFine();
  const auto stored = records(peer.id());
  // The `nil` case expects nothing stored; the others expect only the record that held the
  // identifier before, unchanged.
  ASSERT_EQ(stored.size(), kept ? 1u : 0u);
  if (kept) {
    const auto message = decodeRuntimeMessage(stored[0].payload);
    EXPECT_EQ(message.text, *kept);
    // The kept record is outgoing only when it was this runtime's own message.
    EXPECT_EQ(message.outgoing, GetParam().identifier == Identifier::ofOurMessage);
  }
  // The refused CHAT added no second message under the identifier to the window.
  EXPECT_TRUE(messagesWithID(runtime.latest(), id).size() <= 1);
}

INSTANTIATE_TEST_SUITE_P(
    Identifiers, RuntimeChatConflict,
    ::testing::Values(ConflictCase{"OldIdentifierNewText", ConflictCase::Identifier::usedBefore},
                      ConflictCase{"IdentifierOfOurMessage",
                                   ConflictCase::Identifier::ofOurMessage},
                      ConflictCase{"NilIdentifier", ConflictCase::Identifier::nil}),
    [](const ::testing::TestParamInfo<ConflictCase>& row) { return std::string(row.param.name); });

// With the history taken away, the runtime cannot store the CHAT, so it must neither acknowledge
// it nor hide the storage problem.
TEST_F(RuntimeChat, AChatArrivingWithTheHistoryClosedIsNotAcknowledgedAndShowsTheStorage) {
  ScriptedPeer peer(world, runtime);
  ASSERT_TRUE(peer.connect());
  std::shared_ptr<store::ConversationHistory> kept;
  // Moving out of the runtime's pointer leaves it empty, which is how the runtime sees its history
  // as closed.
  runtime.onQueue([&] { kept = std::move(inside(runtime).history); });
  ASSERT_TRUE(peer.send(peer.chat(testing::newID(), "into the void")));
  ASSERT_TRUE(peer.waitForClose());
  EXPECT_TRUE(peer.acknowledged().empty());
  runtime.settle();
  EXPECT_EQ(runtime.latest().status, "storage.unavailable");
  // Handing the history back lets the runtime shut down with its history in place.
  runtime.onQueue([&] { inside(runtime).history = std::move(kept); });
}

// A CHAT_ACK that matches nothing of this peer's is dropped, and the session carries on.
struct StrayAckCase {
  const char* name;
  // When false, the acknowledgement carries fresh identifiers that name nothing at all.
  bool anotherPeers;  // names a CHAT in flight to another peer, else nothing at all
};

class RuntimeChatStrayAck : public RuntimeChat,
                            public ::testing::WithParamInterface<StrayAckCase> {};

TEST_P(RuntimeChatStrayAck, ChangesNothing) {
  ScriptedPeer peer(world, runtime);
  // This peer never acknowledges, so the CHAT sent to it stays in flight for the stray
  // acknowledgement to name.
  ScriptedPeer other(world, runtime, {.acknowledges = false});
  ASSERT_TRUE(peer.connect());
  ASSERT_TRUE(other.connect());
  std::string pending;
  VEFrame stray = *VEProtocol::ackWithSender(peer.id(), testing::newID(), testing::newID());
  if (GetParam().anotherPeers) {
    pending = sendAccepted(other.id(), "for the other");
    ASSERT_TRUE(other.waitForChats(1));
    // The acknowledgement for `other`'s CHAT, but sent by `peer`, so it matches nothing of the
    // peer that sent it.
    stray = peer.acknowledgement(other.chats()[0]);
  }
  ASSERT_TRUE(peer.send(stray));
  // A CHAT after it shows the stray acknowledgement was taken and the session lives on.
  const std::string probe = testing::newID();
  // The probe is the first CHAT this peer sends, so exactly one acknowledgement, for the probe,
  // proves the stray was dropped without closing the session.
  ASSERT_TRUE(peer.send(peer.chat(probe, "still here")));
  ASSERT_TRUE(peer.waitUntil([&] { return !peer.acknowledged().empty(); }));
  EXPECT_EQ(peer.acknowledged(), std::vector<std::string>{probe});
  EXPECT_FALSE(peer.closed());
  if (GetParam().anotherPeers) {
    // The other peer's message stays in flight: an acknowledgement from the wrong peer completed
    // nothing.
    EXPECT_EQ(deliveryOf(pending), MessageDelivery::sending);
    EXPECT_EQ(rows(pending).at(0).state, ConversationOutboxState::sending);
  }
  expectStorageFine();
}

INSTANTIATE_TEST_SUITE_P(Acknowledgements, RuntimeChatStrayAck,
                         ::testing::Values(StrayAckCase{"UnknownMessage", false},
                                           StrayAckCase{"AnotherPeersMessage", true}),
                         [](const ::testing::TestParamInfo<StrayAckCase>& row) {
                           return std::string(row.param.name);
                         });

// Unlike a stray, this acknowledgement answers a CHAT this peer really received, yet names another
// message, and that closes the session.
TEST_F(RuntimeChat, AnAcknowledgementNamingAnotherMessageClosesTheSession) {
  ScriptedPeer peer(world, runtime, {.acknowledges = false});
  ASSERT_TRUE(peer.connect());
  const std::string id = sendAccepted(peer.id(), "x");
  ASSERT_TRUE(peer.waitForChats(1));
  const auto chat = peer.chats()[0];
  // The received CHAT's `frame_id` is paired with a fresh identifier, so the acknowledgement does
  // not match the message that frame carried.
  ASSERT_TRUE(peer.send(*VEProtocol::ackWithSender(peer.id(), testing::newID(), chat.frame_id)));
  ASSERT_TRUE(peer.waitForClose());
  // Not acknowledged: the row waits, uncertain, for the next session.
  ASSERT_TRUE(runtime.waitOnQueue([&] {
    return !inside(runtime).sessionTable.isActive(
        network::DeviceContact::ownOf(DeviceID(peer.id())));
  }));
  // The mismatched acknowledgement did not complete the message.
  EXPECT_NE(deliveryOf(id), MessageDelivery::acknowledged);
  // With the session gone before a proper acknowledgement, whether the peer kept the text is
  // unknown, so the row is left uncertain.
  EXPECT_EQ(rows(id).at(0).state, ConversationOutboxState::uncertain);
}

TEST_F(RuntimeChat, AChatClaimingAnotherSenderClosesTheSessionAndStoresNothing) {
  ScriptedPeer peer(world, runtime);
  ASSERT_TRUE(peer.connect());
  const std::string id = testing::newID();
  // The sender named in the frame is a fresh identifier, not the peer's own, so the runtime must
  // close the session rather than store a message under another device.
  ASSERT_TRUE(peer.send(
      *VEProtocol::chatWithSender(testing::newID(), id, testing::newID(), "not mine to send")));
  ASSERT_TRUE(peer.waitForClose());
  EXPECT_TRUE(peer.acknowledged().empty());
  EXPECT_TRUE(records(peer.id()).empty());
  EXPECT_TRUE(messagesWithID(runtime.latest(), id).empty());
  expectStorageFine();
}

TEST_F(RuntimeChat, ATransferFrameTheEngineRefusesClosesTheSession) {
  ScriptedPeer peer(world, runtime);
  ASSERT_TRUE(peer.connect());
  // A cancel of a transfer this device never heard of.
  const nlohmann::json cancel{{"transferID", testing::newID()}, {"reason", "sender_failed"}};
  // The transfer engine knows no such transfer; the diagnostic names the frame kind it refused.
  ASSERT_TRUE(peer.send(*VEProtocol::transferFrameWithKind("CANCEL", peer.id(), cancel)));
  EXPECT_TRUE(runtime.waitForDiagnostic("control.invalid.CANCEL"));
  EXPECT_TRUE(peer.waitForClose());
}

TEST_F(RuntimeChat, The129thPendingMessageIsRefusedAsBusy) {
  ScriptedPeer peer(world, runtime, {.acknowledges = false});
  ASSERT_TRUE(peer.connect());
  std::string first;
  // Fills the outbox to exactly `kMaximumPendingChats` accepted messages; the peer never
  // acknowledges, so none leaves.
  for (size_t i = 0; i < kMaximumPendingChats; ++i) {
    const std::string id = sendAccepted(peer.id(), "text " + std::to_string(i));
    if (i == 0) first = id;
  }
  // The next message beyond the limit is refused, not queued.
  EXPECT_EQ(sendAndWait(world, runtime, peer.id(), "one too many"), SendRejection::busy);
  // Only the first message goes over the wire; the rest wait their turn.
  EXPECT_EQ(peer.chats().size(), 1u) << "one message of a contact at a time";

  // The first acknowledgement makes room for one more, and the next message goes.
  ASSERT_TRUE(peer.send(peer.acknowledgement(peer.chats()[0])));
  ASSERT_TRUE(peer.waitForChats(2));
  EXPECT_TRUE(waitForDelivery(first, MessageDelivery::acknowledged));
  EXPECT_EQ(sendAndWait(world, runtime, peer.id(), "room again"), std::nullopt);
}

// A text that ended without an outbox row goes again as a new text, once: a second press,
// made before the window saw the first, sends no duplicate, and the original names the new text
// in the window and in the history.
TEST_F(RuntimeChat, ATextThatEndedIsSentAgainOnceAsANewText) {
  ScriptedPeer peer(world, runtime);
  ASSERT_TRUE(peer.connect());
  // Each ended delivery in turn, each with its own text, so one iteration's copies are not counted
  // in another's.
  for (const auto delivery :
       {MessageDelivery::failed, MessageDelivery::unconfirmed, MessageDelivery::keyChanged}) {
    // Labels failures with the delivery being tried.
    SCOPED_TRACE(std::string(rawValue(delivery)));
    const auto ended =
        testing::outgoingMessage(peer.id(), delivery, std::string(rawValue(delivery)));
    // The ended message exists only in the history and the window, with no outbox row, as a
    // message that finished would.
    runtime.onQueue([&] {
      testing::saveSeedRecords(*inside(runtime).history, {testing::recordOf(ended)});
      inside(runtime).window.addMessage(ended);
      inside(runtime).snapshots.markDue();
    });
    const size_t chatsBefore = peer.chats().size();
    std::vector<std::optional<SendRejection>> answers;
    // Both presses are queued before either answer is awaited, so the second arrives before the
    // window shows the first one's result.
    for (int press = 0; press < 2; ++press) {
      runtime->resendMessage(
          DeviceContact::ownOf(DeviceID(peer.id())), MessageID(ended.id),
          [&](std::optional<SendRejection> rejection) { answers.push_back(rejection); });
    }
    ASSERT_TRUE(world.main.waitUntil([&] { return answers.size() == 2; }));
    // Both presses are answered as accepted, though only one new text goes.
    EXPECT_EQ(answers, (std::vector<std::optional<SendRejection>>{std::nullopt, std::nullopt}));
    runtime.settle();

    const auto shown = messagesWithID(runtime.latest(), ended.id);
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_TRUE(shown[0]->resentAs);
    const std::string again = *shown[0]->resentAs;
    // The original keeps its ended delivery; only the new text, under its own identifier, is
    // delivered.
    EXPECT_EQ(shown[0]->delivery, delivery);
    ASSERT_TRUE(waitForDelivery(again, MessageDelivery::acknowledged));
    // Exactly one more CHAT reached the peer for the two presses.
    ASSERT_EQ(peer.chats().size(), chatsBefore + 1);
    EXPECT_EQ(peer.chats().back().message_id, again);
    EXPECT_EQ(peer.chats().back().text, ended.text);

    int copies = 0;
    for (const auto& record : records(peer.id())) {
      const auto stored = decodeRuntimeMessage(record.payload);
      if (stored.text == ended.text) ++copies;
      if (record.id == ended.id) {
        // The stored original names the replacement, as the window does.
        EXPECT_EQ(stored.resentAs, again);
      }
    }
    // Counted by text, so a second copy made by the repeated press would show up here.
    EXPECT_EQ(copies, 2) << "the original and the one text that went in its place";
  }
}

// A peer that keeps no durable acknowledgements drops its connection while a CHAT waits for
// one: whether that CHAT arrived is unknown, so it waits for the user, and so do the contact's
// later messages.
class RuntimeChatUnconfirmed : public RuntimeChat, public ::testing::WithParamInterface<bool> {};

TEST_P(RuntimeChatUnconfirmed, HoldsTheContactUntilResendOrCancel) {
  const bool resend = GetParam();
  // The peer neither keeps durable acknowledgements nor acknowledges at first, so the first CHAT
  // stays unanswered when the connection drops.
  ScriptedPeer peer(world, runtime, {.durableAcknowledgments = false, .acknowledges = false});
  ASSERT_TRUE(peer.connect());
  const std::string first = sendAccepted(peer.id(), "first");
  const std::string second = sendAccepted(peer.id(), "second");
  ASSERT_TRUE(peer.waitForChats(1));
  // Dropping the connection while the first CHAT waits is what leaves its arrival unknown.
  peer.drop();
  ASSERT_TRUE(runtime.waitOnQueue([&] {
    return !inside(runtime).sessionTable.isActive(
        network::DeviceContact::ownOf(DeviceID(peer.id())));
  }));
  // The second message never went over the wire, so only the first row is uncertain.
  EXPECT_EQ(rows(first).at(0).state, ConversationOutboxState::uncertain);

  // The peer is back: the uncertain row goes to the user, nothing is sent, not even by the pump.
  ASSERT_TRUE(peer.connect());
  // Reconnecting moves the uncertain row to the user; the later message stays queued behind it.
  EXPECT_EQ(deliveryOf(first), MessageDelivery::unconfirmed);
  EXPECT_EQ(rows(first).at(0).state, ConversationOutboxState::attention);
  EXPECT_EQ(deliveryOf(second), MessageDelivery::queued);
  // A full pump turn sends nothing: the contact is held until the user decides.
  world.advance(kOutboxPumpInterval);
  runtime.settle();
  EXPECT_EQ(peer.chats().size(), 1u);
  EXPECT_EQ(rows(second).at(0).state, ConversationOutboxState::waiting);

  // The peer now acknowledges, so whatever goes next completes.
  peer.setAcknowledges(true);
  if (resend) {
    runtime->resendMessage(DeviceContact::ownOf(DeviceID(peer.id())), MessageID(first));
    // The resend keeps the original identifier and goes first, then the held second message
    // follows; three CHATs in all, counting the one that went before the drop.
    ASSERT_TRUE(peer.waitForChats(3));
    EXPECT_EQ(peer.chats()[1].message_id, first);
    EXPECT_EQ(peer.chats()[2].message_id, second);
    ASSERT_TRUE(waitForDelivery(second, MessageDelivery::acknowledged));
    EXPECT_EQ(deliveryOf(first), MessageDelivery::acknowledged);
  } else {
    runtime->cancelMessage(DeviceContact::ownOf(DeviceID(peer.id())), MessageID(first));
    // Cancelling releases the contact, so the second message is the only new CHAT.
    ASSERT_TRUE(peer.waitForChats(2));
    EXPECT_EQ(peer.chats()[1].message_id, second);
    EXPECT_EQ(deliveryOf(first), MessageDelivery::cancelled);
    EXPECT_EQ(rows(first).at(0).state, ConversationOutboxState::cancelled);
  }
}

INSTANTIATE_TEST_SUITE_P(UserDecides, RuntimeChatUnconfirmed, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& row) {
                           // Names the two rows after the user's choice.
                           return row.param ? "Resend" : "Cancel";
                         });

// Every way `sendText` refuses a text, and the two ways it takes one for a peer it cannot
// reach right now.
struct SendCase {
  const char* name;
  std::optional<SendRejection> expected;
  std::string text = "typed";
  // When false, the runtime is never started, so no store is open.
  bool started = true;
  // When false, the runtime starts without networking.
  bool networking = true;
  bool trusted = true;   // a trust record with the peer's key
  bool blocked = false;  // that record is blocked
  bool heard = false;    // the peer was announced
  // Seconds the world's clock moves after the announcement, ageing the peer's route.
  double routeAge = 0;   // seconds since then
  // `unknown`: a contact with no trust record; `anotherDevice`: a contact whose trust record names
  // a different device and key.
  enum class Contact { peer, unknown, anotherDevice } contact = Contact::peer;
  bool keyConflict = false;   // a changed key waits for the user
  // Rows are queued for a different contact, so the limit applies across all contacts' messages.
  size_t pending = 0;         // message rows already in the outbox
  bool historyFails = false;  // history writes fail
};

// Each row gets a fresh store folder, peer identifier and peer key, so no row's state reaches
// another.
class RuntimeSendText : public ::testing::TestWithParam<SendCase> {
 protected:
  RuntimeWorld world;
  velmorine::testing::TemporaryFolder folder;
  const std::string peer = testing::newID();
  const std::vector<uint8_t> key = testing::peerKey(5);
};

TEST_P(RuntimeSendText, RefusesOrTakesAsTheRulesSay) {
  const auto& c = GetParam();
  // Every contact other than the peer itself gets a fresh identifier that matches no device
  // announced here.
  std::string contact = c.contact == SendCase::Contact::peer ? peer : testing::newID();
  // The store is seeded before the runtime opens it, so the trust records are there from the
  // start.
  testing::seedStore(folder.path(), [&](store::StoreDocument& document) {
    if (c.trusted) document.trust[peer] = {*core::Uuid::parse(peer), key, false, c.blocked};
    if (c.contact == SendCase::Contact::anotherDevice) {
      // The contact's trust record carries a random device identifier and a key other than the
      // peer's.
      document.trust[contact] = {core::Uuid::random(), testing::peerKey(6), false, false};
    }
  });
  if (c.pending > 0) {
    std::vector<RuntimeMessage> waiting;
    const std::string elsewhere = testing::newID();
    for (size_t i = 0; i < c.pending; ++i) {
      waiting.push_back(testing::outgoingMessage(elsewhere, MessageDelivery::queued));
    }
    // Queued straight into the history on disk, so the runtime finds them already waiting when it
    // starts.
    testing::enqueueSeeds(*testing::openSeedHistory(folder.path()), waiting);
  }
  TestRuntime runtime(world, testing::RuntimeOptions().withFolder(folder.path()));
  if (c.started) {
    ASSERT_TRUE(c.networking ? runtime.startNetworking() : runtime.start());
  }
  if (c.heard) {
    const auto identity = *VEIdentity::generate();
    // Announcing the peer gives the runtime a route to it; the wait below makes sure the directory
    // holds it before the clock moves.
    runtime.discovery()->hear(*VEProtocol::discoveryWithID(peer, "Peer", identity->fingerprint(),
                                                           std::string(64, 'a'), 4100, 15, 1));
    ASSERT_TRUE(
        runtime.waitOnQueue([&] { return inside(runtime).directory.peers().contains(peer); }));
    // Ages the route; a zero advance leaves it as fresh as the announcement.
    world.advance(c.routeAge);
  }
  if (c.keyConflict)
    runtime.onQueue([&] {
      // A recorded key conflict is a changed key awaiting the user's decision.
      inside(runtime).keyDecisions.recordConflict(DeviceID(peer), testing::peerKey(8), "",
                                                  store::Date{});
    });
  if (c.historyFails)
    runtime.onQueue([&] { inside(runtime).history->execute("PRAGMA query_only=1"); });

  const auto result = sendAndWait(
      world, runtime, peer, c.text,
      c.contact == SendCase::Contact::peer ? std::nullopt : std::optional<std::string>(contact));
  EXPECT_EQ(result, c.expected);
  // Without a started runtime there is no history to inspect.
  if (!c.started) return;
  runtime.settle();
  // Only message rows for this contact are looked at, so the rows seeded for another contact never
  // count.
  const auto rows = runtime.onQueue([&] {
    store::ConversationOutboxQuery query;
    query.kind = "message";
    query.peer = contact;
    return inside(runtime).history->pendingOutboxEntries(query);
  });
  std::vector<const RuntimeMessage*> shown;
  for (const auto& message : runtime.latest().messages) {
    if (message.text == c.text && message.outgoing) shown.push_back(&message);
  }
  if (c.expected) {
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(rows.empty());
  } else {
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->contact.id(), contact);
    // Bound to the peer's key in the outbox, or, without a key, stored alone.
    EXPECT_EQ(rows.size(), c.trusted ? 1u : 0u);
    if (c.trusted) {
      EXPECT_EQ(rows.at(0).recipientKey, key);
    }
  }
  // The storage status appears exactly when history writes fail, and never for a refusal made for
  // any other reason.
  EXPECT_EQ(runtime.latest().status == "storage.unavailable", c.historyFails);
  if (c.historyFails)
    runtime.onQueue([&] { inside(runtime).history->execute("PRAGMA query_only=0"); });
}

using Contact = SendCase::Contact;

// Each rule is paired with its boundary: a route of age `kRouteFreshness` is stale and refused,
// while half a second younger it is fresh and taken; an outbox at `kMaximumPendingChats` is full,
// one short of it still takes a text.
INSTANTIATE_TEST_SUITE_P(
    Rules, RuntimeSendText,
    ::testing::Values(
        SendCase{.name = "NoStoreYet", .expected = SendRejection::unavailable, .started = false},
        SendCase{.name = "EmptyText", .expected = SendRejection::invalidText, .text = ""},
        SendCase{.name = "BrokenUTF8", .expected = SendRejection::invalidText, .text = "a\xff"},
        SendCase{.name = "TooManyBytes",
                 .expected = SendRejection::tooLarge,
                 .text = std::string(32769, 'a')},
        SendCase{.name = "TooManyUTF16Units",
                 .expected = SendRejection::tooLarge,
                 .text = std::string(4096, 'a')},
        SendCase{.name = "UnknownContact",
                 .expected = SendRejection::blocked,
                 .contact = Contact::unknown},
        SendCase{.name = "ContactOfAnotherDevice",
                 .expected = SendRejection::blocked,
                 .contact = Contact::anotherDevice},
        SendCase{.name = "NetworkingOff", .expected = SendRejection::offline, .networking = false},
        SendCase{.name = "NoKeyNoRoute", .expected = SendRejection::offline, .trusted = false},
        SendCase{.name = "NoKeyStaleRoute",
                 .expected = SendRejection::offline,
                 .trusted = false,
                 .heard = true,
                 .routeAge = network::kRouteFreshness},
        SendCase{.name = "BlockedPeer", .expected = SendRejection::blocked, .blocked = true},
        SendCase{.name = "KeyChangeWaits", .expected = SendRejection::blocked, .keyConflict = true},
        SendCase{
            .name = "OutboxFull", .expected = SendRejection::busy, .pending = kMaximumPendingChats},
        SendCase{.name = "HistoryWriteFails",
                 .expected = SendRejection::unavailable,
                 .historyFails = true},
        // Taken: a known key needs no route; a fresh route needs no key.
        SendCase{.name = "KnownKeyNoRoute", .expected = std::nullopt},
        SendCase{.name = "OutboxOneShortOfFull",
                 .expected = std::nullopt,
                 .pending = kMaximumPendingChats - 1},
        SendCase{.name = "FreshRouteNoKey",
                 .expected = std::nullopt,
                 .trusted = false,
                 .heard = true,
                 .routeAge = network::kRouteFreshness - 0.5}),
    [](const ::testing::TestParamInfo<SendCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace velmorine::runtime
