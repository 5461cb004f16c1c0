// What the runtime finds of a previous run when it starts: outbox rows cut off while sending,
// records left unsettled, and records or rows it cannot read.

#include <gtest/gtest.h>

#include <cstdlib>

#include "native/protocol/ve_protocol.h"
#include "native/secure/ve_protocol_key_codes.h"
#include "tests/Velmorine/runtime/history_seed.h"
#include "tests/Velmorine/runtime/runtime_fixture.h"

namespace velmorine::runtime {
namespace {

using store::ConversationOutboxState;
using testing::RuntimeWorld;
using testing::TestRuntime;

// Returns a pointer into the snapshot passed in, or null when no message has that identifier, so
// the pointer is only usable while that snapshot lives.
const RuntimeMessage* messageIn(const RuntimeSnapshot& snapshot, const std::string& id) {
  for (const auto& message : snapshot.messages) {
    if (message.id == id) return &message;
  }
  return nullptr;
}

// The same lookup as messageIn, over the snapshot's transfers instead of its messages.
const transfer::RuntimeTransfer* transferIn(const RuntimeSnapshot& snapshot,
                                            const std::string& id) {
  for (const auto& transfer : snapshot.transfers) {
    if (transfer.id == id) return &transfer;
  }
  return nullptr;
}

// Each test gets its own simulated world, a temporary folder that the seeded history and the
// runtime under test both use, and a fresh contact identifier. Tests write the history before the
// runtime opens the folder.
class RuntimeRestart : public ::testing::Test {
 protected:
  // The record as the running runtime's history holds it.
  std::optional<store::ConversationHistoryRecord> record(TestRuntime& runtime,
                                                         const std::string& kind,
                                                         const std::string& peer,
                                                         const std::string& id) {
    // Reads on the runtime's own queue, so the history is touched where the runtime's work runs
    // and not from the test thread. An empty optional means the history holds no record of that
    // kind, peer and identifier.
    return runtime.onQueue(
        [&] { return testing::storedRecord(*inside(runtime).history, kind, peer, id); });
  }
  // The outbox rows for one record identifier, read on the runtime's queue. An empty vector means
  // the record has no row.
  std::vector<store::ConversationOutboxEntry> rows(TestRuntime& runtime, const std::string& id) {
    return runtime.onQueue([&] { return testing::outboxRows(*inside(runtime).history, id); });
  }

  RuntimeWorld world;
  velmorine::testing::TemporaryFolder folder;
  const std::string contact = testing::newID();
};

TEST_F(RuntimeRestart, AnOutboxRowLeftSendingIsDueAtOnceAsUncertain) {
  const auto message = testing::outgoingMessage(contact, MessageDelivery::sending);
  {
    auto history = testing::openSeedHistory(folder.path());
    const auto row = testing::enqueueSeed(*history, message);
    // Puts the row in the sending state, as if a send was under way when the earlier run stopped.
    // Whatever retry time is given here, the row's retryAfter is 0 after the start.
    history->transitionOutboxEntry(row, ConversationOutboxState::sending,
                                   testing::recordOf(message), 1e12);
  }
  TestRuntime runtime(world, testing::RuntimeOptions().withFolder(folder.path()));
  // start() without networking, which is why the status checked below is network.paused.
  ASSERT_TRUE(runtime.start());
  runtime.settle();

  const auto after = rows(runtime, message.id);
  ASSERT_EQ(after.size(), 1u);
  // A row cut off while sending cannot know whether the peer got it, so it becomes uncertain
  // rather than waiting. A retryAfter of 0 makes it due at once.
  EXPECT_EQ(after[0].state, ConversationOutboxState::uncertain);
  EXPECT_EQ(after[0].retryAfter, 0);
  const auto* shown = messageIn(runtime.latest(), message.id);
  ASSERT_TRUE(shown);
  // Nothing is sending it now, so the message shows as queued rather than sending.
  EXPECT_EQ(shown->delivery, MessageDelivery::queued);
  EXPECT_TRUE(runtime.latest().queuedMessageIDs.contains(message.id));
  EXPECT_EQ(runtime.latest().status, "network.paused");
}

// The user kept a device's new key as a contact of its own; the contact of its earlier key keeps
// that key, its conversation and what waits for it. That outlives a restart with the device away:
// the earlier contact still takes texts for its key, and a later key change of the device
// concerns that contact (the one under the device's identifier), never the one kept apart, which
// keeps its key.
TEST_F(RuntimeRestart, KeptApartBothContactsKeepTheirKeysAndALaterChangeConcernsTheDevicesOwn) {
  // One data folder serves both runs of A, so the second A opens what the first one wrote.
  const testing::DataFolder data;
  // B's keychain lives outside any B runtime, so later B instances can be built from it with a new
  // key.
  const auto bKeychain = std::make_shared<testing::MemoryIdentityKeychain>();
  // Exact-identifier lookup among the listed peers; it returns null when the contact is not
  // listed.
  const auto withID = [](const RuntimeSnapshot& snapshot,
                         const std::string& id) -> const RuntimePeer* {
    const auto found = std::ranges::find(snapshot.peers, id, &RuntimePeer::id);
    return found == snapshot.peers.end() ? nullptr : &*found;
  };
  const auto holds = [](const std::string& text) {
    // The text is captured by value, so the predicate stays valid after the argument is gone.
    return [text](const RuntimeSnapshot& s) {
      return std::ranges::any_of(s.messages, [&](const auto& m) { return m.text == text; });
    };
  };
  const auto sendTo = [&](TestRuntime& from, const std::string& device,
                          const std::string& contact) {
    // The outer optional stays empty until the callback runs; an inner nullopt means the send was
    // accepted. If the wait times out, unavailable is returned, so a comparison with nullopt
    // fails.
    std::optional<std::optional<SendRejection>> answer;
    from->sendText(DeviceContact(DeviceID(device), contact), "for " + contact,
                   [&](std::optional<SendRejection> rejection) { answer = rejection; });
    EXPECT_TRUE(world.main.waitUntil([&] { return answer.has_value(); }));
    return answer.value_or(SendRejection::unavailable);
  };
  // B's device comes back as `b` with another key and calls A: A shows the change.
  const auto comesBackRekeyed = [&](TestRuntime& a, TestRuntime& b) {
    EXPECT_TRUE(b.startNetworking());
    EXPECT_TRUE(testing::introduce(world, b, a));
    b->connectPeer(DeviceID(a.id()));
    // Waits on A's queue until A has recorded a key conflict for B's identifier.
    return a.waitOnQueue([&] { return inside(a).keyDecisions.hasConflict(DeviceID(b.id())); });
  };

  std::string bID, separate;
  std::vector<uint8_t> firstKey;
  {
    TestRuntime a(world, data.options());
    ASSERT_TRUE(a.startNetworking());
    {
      // The inner scope destroys B's first instance, so the device is away before it comes back
      // rekeyed.
      TestRuntime b(world, testing::RuntimeOptions().withKeychain(bKeychain));
      ASSERT_TRUE(b.startNetworking());
      ASSERT_TRUE(testing::connectPair(world, a, b));
      bID = b.id();
      // The first key is kept to compare fingerprints later and to queue a message under it after
      // this run.
      firstKey = b.onQueue([&] { return inside(b).identity->publicKey(); });
      b->sendText(DeviceContact::ownOf(DeviceID(a.id())), "from the first key");
      ASSERT_TRUE(a.waitForSnapshot(holds("from the first key")));
    }
    // Same keychain, new key: B keeps its identifier, which is why bID still finds the changed
    // row.
    TestRuntime b(world, testing::RuntimeOptions().withKeychain(testing::rekeyed(*bKeychain)));
    ASSERT_TRUE(comesBackRekeyed(a, b));
    ASSERT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& s) {
      const auto* changed = TestRuntime::peerIn(s, bID);
      return changed && changed->keyChanged;
    }));
    // Passing true keeps the new key as a contact of its own and leaves the contact under bID on
    // the first key.
    a->resolveChangedKey(DeviceID(bID), a.shownKey(bID), true);
    // Derives the separate contact's identifier from the claimed identifier and the new key, the
    // same way the runtime derives it.
    separate = *VEProtocol::separateContactWithClaimedID(
        bID, b.onQueue([&] { return inside(b).identity->publicKey(); }));
    ASSERT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& s) {
      const auto* current = withID(s, separate);
      return current && current->safetyCode.has_value();
    }));
    b->sendText(DeviceContact::ownOf(DeviceID(a.id())), "from the second key");
    ASSERT_TRUE(a.waitForSnapshot(holds("from the second key")));
    // The second key's text lands in the separate contact's thread and not in bID's.
    EXPECT_EQ(std::ranges::find(a.latest().messages, "from the second key", &RuntimeMessage::text)
                  ->contact.id(),
              separate);
    ASSERT_TRUE(withID(a.latest(), bID));
    // After the split, the contact under the device's identifier is no longer marked as changed.
    EXPECT_FALSE(withID(a.latest(), bID)->keyChanged);
  }
  // Something the earlier contact waited for when the program stopped.
  const auto waiting = testing::outgoingMessage(bID, MessageDelivery::queued, "waiting");
  // A's first run has ended, so this writes straight into the history a message waiting for bID
  // under the first key.
  testing::enqueueSeed(*testing::openSeedHistory(data.folder.path()), waiting, firstKey);

  TestRuntime a(world, data.options());
  ASSERT_TRUE(a.startNetworking());
  a.settle();
  // Both contacts are listed, neither changed; what waits for the earlier key goes on waiting,
  // and the earlier contact takes a new text.
  const auto* earlier = withID(a.latest(), bID);
  ASSERT_TRUE(earlier);
  EXPECT_FALSE(earlier->keyChanged);
  // The earlier contact still carries the first key's fingerprint after the restart.
  EXPECT_EQ(earlier->keyFingerprint, *VEProtocol::fingerprint(firstKey));
  ASSERT_TRUE(withID(a.latest(), separate));
  EXPECT_FALSE(withID(a.latest(), separate)->keyChanged);
  EXPECT_TRUE(a.latest().queuedMessageIDs.contains(waiting.id));
  EXPECT_EQ(messageIn(a.latest(), waiting.id)->delivery, MessageDelivery::queued);
  // Accepted although the device is away: the earlier contact still takes texts for its key.
  EXPECT_EQ(sendTo(a, bID, bID), std::nullopt);

  // The device comes back with a third key: a change of the contact under its identifier.
  TestRuntime b(world, testing::RuntimeOptions().withKeychain(testing::rekeyed(*bKeychain)));
  ASSERT_TRUE(comesBackRekeyed(a, b));
  // markDue forces a fresh snapshot, so latest() shows the conflict without waiting for another
  // change.
  a.onQueue([&] { inside(a).snapshots.markDue(); });
  a.settle();
  EXPECT_TRUE(withID(a.latest(), bID)->keyChanged);
  EXPECT_FALSE(withID(a.latest(), separate)->keyChanged);
  // A copy of the separate contact's trust record, to prove that resolving bID's change leaves it
  // untouched.
  const auto keptApart = a.onQueue([&] { return inside(a).store->document().trust.at(separate); });
  // Trusting it replaces the earlier contact's key: what waited for that key ends not sent; the
  // contact kept apart stays as it was.
  a->resolveChangedKey(DeviceID(bID), a.shownKey(bID), false);
  // The waiting message was queued for the first key, so replacing that key ends it as keyChanged
  // instead of sending it to the new key.
  ASSERT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& s) {
    const auto* current = withID(s, bID);
    const auto* message = messageIn(s, waiting.id);
    return current && !current->keyChanged && current->safetyCode.has_value() && message &&
           message->delivery == MessageDelivery::keyChanged;
  }));
  EXPECT_EQ(a.onQueue([&] { return inside(a).store->document().trust.at(separate); }), keptApart);
  EXPECT_EQ(sendTo(a, bID, bID), std::nullopt);
  // A new text to bID goes out under the third key and reaches the returned B.
  EXPECT_TRUE(b.waitForSnapshot(holds("for " + bID)));
}

// The delivery a message had when the earlier run stopped, and the delivery it must have once the
// start has settled it.
struct UnsettledCase {
  const char* name;
  MessageDelivery stored;
  MessageDelivery settled;
};

class RuntimeUnsettledMessage : public RuntimeRestart,
                                public ::testing::WithParamInterface<UnsettledCase> {};

// A record marked unsettled with no outbox row has nothing left to finish it, so the start settles
// it.
TEST_P(RuntimeUnsettledMessage, WithoutAnOutboxRowSettlesAtStart) {
  auto message = testing::outgoingMessage(contact, GetParam().stored);
  auto seeded = testing::recordOf(message);
  seeded.unsettled = true;
  testing::saveSeedRecords(*testing::openSeedHistory(folder.path()), {seeded});

  TestRuntime runtime(world, testing::RuntimeOptions().withFolder(folder.path()));
  ASSERT_TRUE(runtime.start());
  runtime.settle();

  // Per the table: sending becomes unconfirmed, while queued and acknowledged both become failed.
  message.delivery = GetParam().settled;
  const auto stored = record(runtime, "message", contact, message.id);
  ASSERT_TRUE(stored);
  // The whole decoded payload is compared, so delivery must be the only field that changed.
  EXPECT_EQ(decodeRuntimeMessage(stored->payload), message);
  // Once settled, the flag is cleared so the next start does not settle the record again.
  EXPECT_FALSE(stored->unsettled);
  const auto* shown = messageIn(runtime.latest(), message.id);
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown, message);
}

INSTANTIATE_TEST_SUITE_P(
    Deliveries, RuntimeUnsettledMessage,
    ::testing::Values(
        UnsettledCase{"Sending", MessageDelivery::sending, MessageDelivery::unconfirmed},
        UnsettledCase{"Queued", MessageDelivery::queued, MessageDelivery::failed},
        UnsettledCase{"Acknowledged", MessageDelivery::acknowledged, MessageDelivery::failed}),
    [](const ::testing::TestParamInfo<UnsettledCase>& row) { return std::string(row.param.name); });

// A transfer left transferring with no outbox row cannot go on, so the start fails it with the
// disconnected error.
TEST_F(RuntimeRestart, AnUnsettledTransferWithoutAnOutboxRowFailsAsDisconnected) {
  auto transfer = testing::transferOf(contact, transfer::TransferState::transferring);
  testing::saveSeedRecords(*testing::openSeedHistory(folder.path()), {testing::recordOf(transfer)});

  TestRuntime runtime(world, testing::RuntimeOptions().withFolder(folder.path()));
  ASSERT_TRUE(runtime.start());
  runtime.settle();

  const auto stored = record(runtime, "transfer", contact, transfer.id);
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->unsettled);
  const auto settled = transfer::decodeRuntimeTransferPayload(stored->payload);
  EXPECT_EQ(settled.state, transfer::TransferState::failed);
  EXPECT_EQ(settled.error, "transfer.error.disconnected");
  const auto* shown = transferIn(runtime.latest(), transfer.id);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->state, transfer::TransferState::failed);
}

// An incoming transfer of `items` folders, as earlier versions stored it whatever its state.
transfer::RuntimeTransfer incoming(const std::string& contact, transfer::TransferState state,
                                   int items) {
  // Items are numbered from 0 with paths Photos/0, Photos/1 and so on, so a summary's first item
  // can be checked by its path.
  auto transfer = testing::transferOf(contact, state);
  transfer.outgoing = false;
  // itemCount equals the number of items here; summaries keep this count while cutting the item
  // list.
  transfer.itemCount = items;
  for (int i = 0; i < items; ++i) {
    transfer.items.push_back(
        {{i, "Photos/" + std::to_string(i), true, 0, "2024-05-01T10:20:30.000Z", std::nullopt},
         std::nullopt});
  }
  return transfer;
}

// The cancelled offer is shown trimmed, the committed transfer keeps all 40 items, and the pending
// one is settled to failed and written back as a summary.
TEST_F(RuntimeRestart, RowsOfEarlierVersionsLoadAndAnUnansweredOfferShowsOnlyItsSummary) {
  const auto offer = incoming(contact, transfer::TransferState::cancelled, 40);
  auto committed = incoming(contact, transfer::TransferState::committed, 40);
  // A committed transfer names the folder it was written to.
  committed.location = "file:///home/u/Received/Velmorine-x/";
  // Left pending when that run ended: settled now, and written back as its summary.
  const auto pending = incoming(contact, transfer::TransferState::pending, 40);
  testing::saveSeedRecords(
      *testing::openSeedHistory(folder.path()),
      {testing::recordOf(offer), testing::recordOf(committed), testing::recordOf(pending)});

  TestRuntime runtime(world, testing::RuntimeOptions().withFolder(folder.path()));
  ASSERT_TRUE(runtime.start());
  runtime.settle();

  const auto* shownOffer = transferIn(runtime.latest(), offer.id);
  ASSERT_TRUE(shownOffer);
  EXPECT_EQ(shownOffer->itemCount, 40);
  // The summary keeps kSummaryItems items from the front, so Photos/0 is first while itemCount
  // still reports 40.
  ASSERT_EQ(shownOffer->items.size(), transfer::kSummaryItems);
  EXPECT_EQ(shownOffer->items[0].entry.path, "Photos/0");
  const auto* shownCommitted = transferIn(runtime.latest(), committed.id);
  ASSERT_TRUE(shownCommitted);
  EXPECT_EQ(shownCommitted->items.size(), 40u);
  const auto settled = record(runtime, "transfer", contact, pending.id);
  ASSERT_TRUE(settled);
  const auto stored = transfer::decodeRuntimeTransferPayload(settled->payload);
  EXPECT_EQ(stored.state, transfer::TransferState::failed);
  EXPECT_EQ(stored.items.size(), transfer::kSummaryItems);
  EXPECT_EQ(stored.itemCount, 40);
}

TEST_F(RuntimeRestart, UnansweredOffersBeyondThoseKeptPerContactGoOldestFirstWithEarlierRuns) {
  const std::string other = testing::newID();
  const size_t kept = UnansweredOfferRows::kKeptPerContact;
  std::vector<transfer::RuntimeTransfer> earlier;
  std::vector<store::ConversationHistoryRecord> seeds;
  // Seeds kept minus 2 failed offers for the contact, or none if kept is below 2. With kept at 10
  // that makes 8.
  for (size_t i = 0; i + 2 < kept; ++i) {
    earlier.push_back(incoming(contact, transfer::TransferState::failed, 3));
    seeds.push_back(testing::recordOf(earlier.back()));
  }
  // A committed transfer and another contact's offer must not count toward this contact's
  // unanswered limit.
  auto committed = incoming(contact, transfer::TransferState::committed, 3);
  committed.location = "file:///home/u/Received/Velmorine-y/";
  const auto otherOffer = incoming(other, transfer::TransferState::rejected, 3);
  seeds.push_back(testing::recordOf(committed));
  seeds.push_back(testing::recordOf(otherOffer));
  testing::saveSeedRecords(*testing::openSeedHistory(folder.path()), seeds);

  TestRuntime runtime(world, testing::RuntimeOptions().withFolder(folder.path()));
  ASSERT_TRUE(runtime.start());
  runtime.settle();
  // Five more end in this run: the three oldest of the earlier run make way.
  std::vector<transfer::RuntimeTransfer> later;
  // Five more unanswered offers bring the contact to kept plus 3: with kept at 10 that is 8 plus
  // 5, which is 13, so three must go.
  for (int i = 0; i < 5; ++i) {
    later.push_back(incoming(contact, transfer::TransferState::cancelled, 40));
    runtime.onQueue([&] { inside(runtime).saveTransferState(later.back(), true); });
  }
  runtime.settle();

  for (size_t i = 0; i < earlier.size(); ++i) {
    // Offers seeded in order, oldest first: only indices 0 to 2 are pruned.
    EXPECT_EQ(record(runtime, "transfer", contact, earlier[i].id).has_value(), i >= 3) << i;
  }
  for (const auto& offer : later) {
    const auto stored = record(runtime, "transfer", contact, offer.id);
    ASSERT_TRUE(stored);
    // Each new offer is stored as a summary whatever its item count.
    EXPECT_EQ(transfer::decodeRuntimeTransferPayload(stored->payload).items.size(),
              transfer::kSummaryItems);
  }
  // The committed transfer and the other contact's offer survive the pruning.
  EXPECT_TRUE(record(runtime, "transfer", contact, committed.id));
  EXPECT_TRUE(record(runtime, "transfer", other, otherOffer.id));
  runtime.onQueue([&] {
    // The pruned offer's card also leaves the window's cache, not only the history.
    EXPECT_FALSE(inside(runtime).window.historyTransfers().contains(transferKey(earlier[0])));
  });
}

// An offer that ended unanswered, offered again under the same identifier (as a retry does) and
// saved in another state: its row is no longer an unanswered summary, and the contact's newer
// unanswered offers never prune it.
struct ReofferedOffer {
  // Test name, the state the offer ends in, and whether it went through accepting into a folder.
  const char* name;
  transfer::TransferState state;
  bool committed;
};

class RuntimeReofferedOffer : public RuntimeRestart,
                              public ::testing::WithParamInterface<ReofferedOffer> {};

TEST_P(RuntimeReofferedOffer, OutlivesTheNewerUnansweredOffersOfItsContact) {
  TestRuntime runtime(world, testing::RuntimeOptions().withFolder(folder.path()));
  ASSERT_TRUE(runtime.start());
  runtime.settle();
  auto offer = incoming(contact, transfer::TransferState::cancelled, 3);
  // Saved first as cancelled, which makes it an unanswered summary.
  runtime.onQueue([&] { inside(runtime).saveTransferState(offer, true); });
  // Offered again: pending, then (when taken) accepting and committed into a folder.
  std::vector<transfer::TransferState> states{transfer::TransferState::pending};
  if (GetParam().committed) {
    states.push_back(transfer::TransferState::accepting);
    states.push_back(transfer::TransferState::committed);
    offer.location = "file:///home/u/Received/Velmorine-t/";
  }
  // Each state is saved in order under the same identifier, as a retry would do.
  for (const auto state : states) {
    offer.state = state;
    runtime.onQueue([&] { inside(runtime).saveTransferState(offer, true); });
  }
  // Guards that the state list ends in the state the row expects.
  ASSERT_EQ(offer.state, GetParam().state);
  // Saves kept plus 1 newer failed offers, one more than the per-contact limit, so the reoffered
  // row would be pruned if it still counted as unanswered.
  for (size_t i = 0; i <= UnansweredOfferRows::kKeptPerContact; ++i) {
    const auto later = incoming(contact, transfer::TransferState::failed, 3);
    runtime.onQueue([&] { inside(runtime).saveTransferState(later, true); });
  }
  runtime.settle();

  const auto stored = record(runtime, "transfer", contact, offer.id);
  ASSERT_TRUE(stored);
  const auto kept = transfer::decodeRuntimeTransferPayload(stored->payload);
  EXPECT_EQ(kept.state, GetParam().state);
  // The committed case must keep its folder; the pending case compares the empty location it never
  // set.
  EXPECT_EQ(kept.location, offer.location);
  // Its card stays too.
  runtime.onQueue([&] {
    const auto& cached = inside(runtime).window.historyTransfers();
    const auto card = cached.find(transferKey(offer));
    // A failed ASSERT here returns only from the lambda, not from the test.
    ASSERT_NE(card, cached.end());
    EXPECT_EQ(card->second.state, GetParam().state);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Ends, RuntimeReofferedOffer,
    ::testing::Values(ReofferedOffer{"committed", transfer::TransferState::committed, true},
                      ReofferedOffer{"waitingAgain", transfer::TransferState::pending, false}),
    [](const auto& test) { return std::string(test.param.name); });

// With an outbox row in place, the start leaves the message to the outbox and does not settle it
// itself.
TEST_F(RuntimeRestart, AQueuedMessageWithItsOutboxRowWaitsForTheOutbox) {
  const auto message = testing::outgoingMessage(contact, MessageDelivery::queued);
  testing::enqueueSeed(*testing::openSeedHistory(folder.path()), message);

  TestRuntime runtime(world, testing::RuntimeOptions().withFolder(folder.path()));
  ASSERT_TRUE(runtime.start());
  runtime.settle();

  const auto stored = record(runtime, "message", contact, message.id);
  ASSERT_TRUE(stored);
  // The row still owns the message, so the record stays unsettled.
  EXPECT_TRUE(stored->unsettled);
  EXPECT_EQ(decodeRuntimeMessage(stored->payload), message);
  ASSERT_EQ(rows(runtime, message.id).size(), 1u);
  // A row that was never sending stays waiting, unlike the sending row in the first test, which
  // became uncertain.
  EXPECT_EQ(rows(runtime, message.id)[0].state, ConversationOutboxState::waiting);
  const auto* shown = messageIn(runtime.latest(), message.id);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->delivery, MessageDelivery::queued);
}

// Records and rows that a crash, a bug or another writer can leave: the runtime reports them,
// leaves them as they are and starts with everything else.
TEST_F(RuntimeRestart, RecordsAndRowsThatDoNotDecodeAreSkippedAndReported) {
  const auto good = testing::outgoingMessage(contact, MessageDelivery::sending);
  // The payload cannot be decoded as a message.
  store::ConversationHistoryRecord garbled{.kind = "message",
                                           .peer = contact,
                                           .id = testing::newID(),
                                           .payload = {'{', 'x'},
                                           .unsettled = true,
                                           .receiptText = std::nullopt};
  // Decodes, but names another message than its row.
  auto stranger = testing::outgoingMessage(contact, MessageDelivery::sending);
  auto misfiled = testing::recordOf(stranger);
  // The record decodes, but its identifier no longer matches the message inside it.
  misfiled.id = testing::newID();
  // Decodes, but names another contact than its row.
  auto elsewhere =
      testing::recordOf(testing::outgoingMessage(testing::newID(), MessageDelivery::queued));
  // The record decodes, but its peer no longer matches the contact inside it.
  elsewhere.peer = contact;
  store::ConversationHistoryRecord brokenTransfer{.kind = "transfer",
                                                  .peer = contact,
                                                  .id = testing::newID(),
                                                  .payload = {'[', ']'},
                                                  .unsettled = true,
                                                  .receiptText = std::nullopt};
  // This one goes only into the outbox, so its bad payload is met through the outbox path.
  store::ConversationHistoryRecord poisonRow{.kind = "message",
                                             .peer = contact,
                                             .id = testing::newID(),
                                             .payload = {'n', 'o'},
                                             .unsettled = true,
                                             .receiptText = std::nullopt};
  {
    auto history = testing::openSeedHistory(folder.path());
    testing::saveSeedRecords(
        *history, {testing::recordOf(good), garbled, misfiled, elsewhere, brokenTransfer});
    history->enqueue(poisonRow, testing::peerKey(), 0, std::nullopt);
    // Left sending by the previous run, like a row whose message was on its way.
    store::ConversationOutboxQuery query;
    query.kind = "message";
    query.id = poisonRow.id;
    // Left in the sending state, so the start treats it like any row cut off while sending.
    history->transitionOutboxEntry(history->pendingOutboxEntries(query).front(),
                                   ConversationOutboxState::sending, poisonRow, 5);
  }

  TestRuntime runtime(world, testing::RuntimeOptions().withFolder(folder.path()));
  ASSERT_TRUE(runtime.start());
  runtime.settle();
  EXPECT_EQ(runtime.latest().status, "network.paused");
  // At least one report for each of the four bad records and for the outbox row; more reports are
  // allowed.
  EXPECT_GE(runtime.diagnosticCount("history.invalidRecord"), 5u);

  // Every bad record is left exactly as it was.
  for (const auto& bad : {garbled, misfiled, elsewhere, brokenTransfer}) {
    // Every bad record is still there with its bytes and unsettled flag unchanged, so nothing is
    // rewritten or lost.
    const auto stored = record(runtime, bad.kind, bad.peer, bad.id);
    ASSERT_TRUE(stored) << bad.id;
    EXPECT_EQ(stored->payload, bad.payload) << bad.id;
    EXPECT_TRUE(stored->unsettled) << bad.id;
  }
  // The unreadable outbox row became due like any other, and is neither shown nor sent.
  const auto poison = rows(runtime, poisonRow.id);
  ASSERT_EQ(poison.size(), 1u);
  // The row went through the same sending-to-uncertain step as a readable row, and its payload is
  // kept.
  EXPECT_EQ(poison[0].state, ConversationOutboxState::uncertain);
  EXPECT_EQ(poison[0].record.payload, poisonRow.payload);
  EXPECT_FALSE(messageIn(runtime.latest(), poisonRow.id));
  // The good record was settled all the same.
  const auto settled = record(runtime, "message", contact, good.id);
  ASSERT_TRUE(settled);
  // The readable sending record was settled to unconfirmed despite its broken neighbours.
  EXPECT_EQ(decodeRuntimeMessage(settled->payload).delivery, MessageDelivery::unconfirmed);
  ASSERT_TRUE(messageIn(runtime.latest(), good.id));
  // Networking starts too, and stopping it walks the outbox without tripping over the row.
  runtime->setNetworkEnabled(true);
  ASSERT_TRUE(
      runtime.waitForSnapshot([](const auto& s) { return s.status == "network.searching"; }));
  runtime->setNetworkEnabled(false);
  ASSERT_TRUE(runtime.waitForSnapshot([](const auto& s) { return !s.enabled; }));
  EXPECT_EQ(runtime.latest().status, "network.paused");
}

// Rows written past the history's own checks, as another program could leave them.
TEST_F(RuntimeRestart, RowsBreakingTheValueRulesDoNotStopTheStart) {
  // The rows are written with the sqlite3 command-line program, so the test is skipped where that
  // program is missing.
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "the sqlite3 program is not installed (scripts/packages.txt lists it)";
  }
  const auto good = testing::outgoingMessage(contact, MessageDelivery::sending);
  testing::saveSeedRecords(*testing::openSeedHistory(folder.path()), {testing::recordOf(good)});
  // Each row breaks one rule: an unknown kind, a peer that is not a contact identifier, an
  // identifier that is not one, an empty transfer payload, and a null peer.
  const std::string statements =
      "INSERT INTO records(kind,peer,id,payload,unsettled) VALUES"
      "('note','" +
      contact + "','" + testing::newID() +
      "',X'7B7D',1),"
      "('message','not-a-contact','" +
      testing::newID() +
      "',X'7B7D',1),"
      "('message','" +
      contact +
      "','NOT-AN-ID',X'7B7D',1),"
      "('transfer','" +
      contact + "','" + testing::newID() +
      "',X'',1),"
      "('message',NULL,'" +
      testing::newID() + "',X'7B7D',1);";
  const auto file = folder / testing::kHistoryFileName;
  // The NOT NULL of the peer column is loosened first, as another writer's schema might be.
  const std::string command =
      "sqlite3 '" + file.string() +
      "' \"PRAGMA writable_schema=1; UPDATE sqlite_master SET "
      "sql=replace(sql,'peer TEXT NOT NULL','peer TEXT') WHERE name='records';\" && sqlite3 '" +
      file.string() + "' \"" + statements + "\"";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  TestRuntime runtime(world, testing::RuntimeOptions().withFolder(folder.path()));
  ASSERT_TRUE(runtime.start());
  runtime.settle();
  EXPECT_EQ(runtime.latest().status, "network.paused");
  const auto* shown = messageIn(runtime.latest(), good.id);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->delivery, MessageDelivery::unconfirmed);
  // Selecting the conversation makes the runtime work with that contact's rows, the bad ones among
  // them; the start must still be paused and the good message still shown.
  runtime->selectConversation(DeviceContact::ownOf(DeviceID(contact)), false);
  runtime.settle();
  EXPECT_EQ(runtime.latest().status, "network.paused");
  EXPECT_TRUE(messageIn(runtime.latest(), good.id));
}

}  // namespace
}  // namespace velmorine::runtime
