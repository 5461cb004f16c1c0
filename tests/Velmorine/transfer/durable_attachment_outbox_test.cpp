/*
 * Tests the durable outbox, which stages an outgoing attachment batch, records it as a transfer
 * row in a real conversation history file, and offers it when its contact is online. The outbox
 * runs on a serial runtime queue driven by a manual uptime clock. The fixture injects every
 * outside answer as a field a test flips: history availability, recipient keys, permission,
 * presence, the offer, connect and remind. It records offers, reminders, change notices and their
 * order. Calls reach the outbox through onQueue, and settle drains its io queue and the runtime
 * queue so continuations finish. Tests cover refusals, per-contact order, engine reports,
 * restarts, sweeping, cancellation and replaced keys.
 */
#include "Velmorine/transfer/durable_attachment_outbox.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Velmorine/store/history/conversation_history_failure.h"
#include "Velmorine/transfer/content_preparation.h"
#include "tests/Velmorine/transfer/content_files.h"
#include "tests/Velmorine/transfer/outbox_history_on_file.h"
#include "tests/support/private_mounts.h"
#include "tests/support/reported_failures.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::transfer {
namespace {

using Case = ContentFailure::Case;
using State = store::ConversationOutboxState;
using testing::patternBytes;
using testing::writeFile;

const std::string kPeer = "6f1c0b6e-2d4a-4c1e-9a51-3f0d2b7c8e10";
const std::string kContact = "0a9b8c7d-6e5f-4a3b-8c2d-1e0f9a8b7c6d";
const std::string kOtherPeer = "1b2c3d4e-5f60-4172-8394-a5b6c7d8e9f0";
const std::string kOtherContact = "2c3d4e5f-6071-4283-9405-b6c7d8e9f0a1";

// The contact `contact` of its device: kPeer's for kContact, kOtherPeer's for another.
network::DeviceContact contactOf(const std::string& contact) {
  // Any contact other than kContact, known or not, is given kOtherPeer's device.
  return network::DeviceContact(network::DeviceID(contact == kContact ? kPeer : kOtherPeer),
                                contact);
}

// Completions arrive on "the main queue": here any thread, handed over under a lock.
class Completions {
 public:
  // Runs the work at once on the calling thread, so the outbox's main queue is synchronous here.
  void post(std::function<void()> work) { work(); }
  // Stored and announced under the lock, since completions may arrive from the outbox's own
  // threads.
  void add(std::optional<Case> result) {
    std::lock_guard lock(mutex_);
    results_.push_back(result);
    ready_.notify_all();
  }
  // Blocks until an unread result exists, then hands results out in arrival order, each once.
  std::optional<Case> next() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return taken_ < results_.size(); });
    return results_[taken_++];
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::optional<Case>> results_;
  std::size_t taken_ = 0;
};

class Outbox : public ::testing::Test {
 public:
  testing::TemporaryFolder folder;
  std::filesystem::path sources = folder / "sources";
  ContentUrl root = ContentUrl::file(folder / "data/attachment-outbox", true);
  std::shared_ptr<platform::ManualUptimeClock> clock =
      std::make_shared<platform::ManualUptimeClock>();
  // Tests step the runtime queue's time with clock->advance, which the progress test relies on.
  platform::SerialQueue queue{"test.runtime", clock};
  std::shared_ptr<store::ConversationHistory> history =
      std::make_shared<store::ConversationHistory>(folder / "data/history.sqlite");
  testing::OutboxHistoryOnFile historySteps{history};
  Completions completions;
  // The outbox's wall clock in seconds; reminder tests add seconds to it to cross the reminder
  // interval.
  double wall = 1.8e9;
  // 32-byte keys, one per contact, filled with 7 and 9 so the two differ.
  std::map<std::string, std::vector<uint8_t>> keys{{kContact, std::vector<uint8_t>(32, 7)},
                                                   {kOtherContact, std::vector<uint8_t>(32, 9)}};
  // Answers for every recipient's key in place of `keys`, while set.
  std::function<std::optional<std::vector<uint8_t>>()> keyAnswer;
  bool historyOpen = true;
  bool allowedNow = true;
  bool onlineNow = false;
  std::set<std::string> onlineContacts;  // online besides everyone while onlineNow
  std::optional<Case> offerFails;
  // What the offer throws instead, when set.
  std::exception_ptr offerThrows;
  std::vector<std::shared_ptr<PreparedBatch>> offered;
  std::vector<std::string> offeredTo;  // the contact of each offer
  int connects = 0;
  std::vector<std::string> reminded;
  int changes = 0;
  std::vector<std::string> events;  // order of completion, changed and offer
  // Held by verifyingBatch to stall the outbox's io queue at a chosen point.
  std::mutex ioGate;
  std::shared_ptr<DurableAttachmentOutbox> outbox;

  void SetUp() override {
    std::filesystem::create_directories(sources);
    outbox = makeOutbox();
  }

  void TearDown() override {
    // The outbox is released on its own queue so its destruction does not overlap work running
    // there.
    queue.sync([&] { outbox.reset(); });
  }

  std::shared_ptr<DurableAttachmentOutbox> makeOutbox() { return makeOutboxOn(queue); }

  std::shared_ptr<DurableAttachmentOutbox> makeOutboxOn(platform::SerialQueue& on) {
    DurableAttachmentOutbox::Services services;
    services.mainQueue = [this](std::function<void()> work) { completions.post(std::move(work)); };
    services.wallClock = [this] { return wall; };
    services.now = [] { return store::Date::fromSystemTime(std::chrono::system_clock::now()); };
    DurableAttachmentOutbox::Delegate delegate;
    // A null history makes enqueue refuse with access.
    delegate.history = [this]() -> OutboxHistory* { return historyOpen ? &historySteps : nullptr; };
    delegate.recipientKey =
        [this](const network::DeviceContact& contact) -> std::optional<std::vector<uint8_t>> {
      // While keyAnswer is set, it answers for every contact and the keys map is ignored.
      if (keyAnswer) return keyAnswer();
      const auto found = keys.find(contact.id());
      if (found == keys.end()) return std::nullopt;
      return found->second;
    };
    delegate.allowed = [this](const network::DeviceContact&) { return allowedNow; };
    delegate.online = [this](const network::DeviceContact& contact, const std::vector<uint8_t>&) {
      return onlineNow || onlineContacts.contains(contact.id());
    };
    delegate.offer = [this](std::shared_ptr<PreparedBatch> batch,
                            const network::DeviceContact& contact) {
      // A set offerFails throws that content case; a set offerThrows rethrows that exception. Only
      // an offer that neither throws is recorded as an event.
      if (offerFails) throw ContentFailure(*offerFails);
      if (offerThrows) std::rethrow_exception(offerThrows);
      events.push_back("offer");
      offered.push_back(std::move(batch));
      offeredTo.push_back(contact.id());
    };
    delegate.connect = [this](const network::DeviceContact&) { ++connects; };
    delegate.remind = [this](const network::DeviceContact&, const std::vector<uint8_t>&,
                             const std::string& id) { reminded.push_back(id); };
    delegate.changed = [this] {
      events.push_back("changed");
      ++changes;
    };
    return DurableAttachmentOutbox::create(on, root, std::move(services), std::move(delegate));
  }

  std::shared_ptr<PreparedBatch> prepare(const std::string& name, std::size_t size = 1000,
                                         uint8_t seed = 1) {
    // Builds name/ with a.bin of size bytes and a one-byte b.txt, so the batch has three entries
    // and size + 1 bytes.
    std::filesystem::create_directories(sources / name);
    writeFile(sources / name / "a.bin", patternBytes(size, seed));
    writeFile(sources / name / "b.txt", "b");
    ContentCancellation cancellation;
    return prepareBatch({ContentUrl::file(sources / name, true)}, false, cancellation, {}, nullptr);
  }

  // Runs on the runtime queue; what it throws is thrown here.
  template <typename Body>
  auto onQueue(Body&& body) {
    using Result = decltype(body());
    // Exceptions are caught on the queue and rethrown here, so gtest sees them on the test thread.
    std::exception_ptr failure;
    if constexpr (std::is_void_v<Result>) {
      queue.sync([&] {
        try {
          body();
        } catch (...) {
          failure = std::current_exception();
        }
      });
      if (failure) std::rethrow_exception(failure);
    } else {
      // Held in an optional so results without a default constructor can be returned.
      std::optional<Result> result;
      queue.sync([&] {
        try {
          result.emplace(body());
        } catch (...) {
          failure = std::current_exception();
        }
      });
      if (failure) std::rethrow_exception(failure);
      return std::move(*result);
    }
  }

  // Lets queued file work finish and its continuations run.
  void settle() {
    // Each sync waits for earlier work on its queue; three rounds let io work post to the runtime
    // queue and that post io again.
    for (int round = 0; round < 3; ++round) {
      outbox->io().sync([] {});
      queue.sync([] {});
    }
  }

  std::optional<Case> send(const std::shared_ptr<PreparedBatch>& batch,
                           const std::string& contact = kContact,
                           std::shared_ptr<ContentCancellation> cancellation = nullptr) {
    // The completion callback logs its event before handing the result over, so events show its
    // place relative to changed and offer.
    onQueue([&] {
      outbox->enqueue(batch, contactOf(contact), cancellation, [this](std::optional<Case> result) {
        events.push_back("completion");
        completions.add(result);
      });
    });
    // Waits for the completion, then settles so the pass that follows it has finished before the
    // test looks.
    auto result = completions.next();
    settle();
    return result;
  }

  static std::string idOf(const std::shared_ptr<PreparedBatch>& batch) {
    return batch->id().to_string();
  }

  std::vector<store::ConversationOutboxEntry> rows(bool allStates = true) {
    store::ConversationOutboxQuery query;
    query.kind = "transfer";
    query.allStates = allStates;
    // Only transfer rows are asked for; allStates also returns settled rows, and the query runs on
    // the runtime queue like the outbox's own history use.
    return onQueue([&] { return history->pendingOutboxEntries(query); });
  }

  std::optional<store::ConversationOutboxEntry> rowOf(const std::string& id) {
    for (auto& row : rows()) {
      if (row.record.id == id) return row;
    }
    return std::nullopt;
  }

  RuntimeTransfer storedOf(const std::string& id) {
    // value() throws when the row is missing, failing the test loudly.
    return decodeRuntimeTransferPayload(rowOf(id).value().record.payload);
  }

  RuntimeTransfer memoryOf(const std::string& id) {
    return onQueue([&] { return outbox->transfer(id); }).value();
  }

  bool staged(const std::string& id) { return std::filesystem::exists(root.path() / id); }

  void pump() {
    onQueue([&] { outbox->pump(); });
    settle();
  }

  // A batch sent to a peer now online, and a pass whose verification of it waits behind io until
  // the lock given back is let go; the batch's identifier.
  std::pair<std::string, std::unique_lock<std::mutex>> verifyingBatch() {
    // Sent while offline so the batch waits; the io task queued next blocks on ioGate. The pump's
    // verification, queued behind that task, cannot run until the returned lock is released.
    const auto batch = prepare("album");
    EXPECT_EQ(send(batch), std::nullopt);
    onlineNow = true;
    std::unique_lock hold(ioGate);
    outbox->io().async([this] { std::lock_guard wait(ioGate); });
    onQueue([&] { outbox->pump(); });
    return {idOf(batch), std::move(hold)};
  }

  // A report of the engine for the batch.
  bool report(const std::string& id, TransferState state, uint64_t bytes = 0,
              std::optional<std::string> error = std::nullopt) {
    // Starts from the outbox's in-memory transfer, replaces state, bytes and error, and returns
    // what record answers.
    auto transfer = memoryOf(id);
    transfer.state = state;
    transfer.bytes = bytes;
    transfer.error = error;
    return onQueue([&] { return outbox->record(transfer); });
  }
};

TEST_F(Outbox, EnqueueStagesRecordsThreeRowsAndCompletesBeforeChangedAndThePass) {
  // Online from the start, so the pass after enqueue offers the batch at once.
  onlineNow = true;
  const auto batch = prepare("album");
  EXPECT_EQ(send(batch), std::nullopt);
  const std::string id = idOf(batch);
  EXPECT_TRUE(staged(id));
  const auto row = rowOf(id).value();
  EXPECT_EQ(row.record.peer, kContact);
  EXPECT_EQ(row.recipientKey, keys[kContact]);
  EXPECT_EQ(row.state, State::sending);  // the pass offered it at once
  EXPECT_EQ(row.attempts, 1);
  // The row carries a staged source, not an empty one.
  EXPECT_FALSE(onQueue([&] { return history->attachmentSource(row); }).empty());
  const auto stored = storedOf(id);
  EXPECT_EQ(stored.name, "album");
  // Three items: the album folder and its two files.
  EXPECT_EQ(stored.itemCount, 3);
  EXPECT_TRUE(stored.outgoing);
  ASSERT_GE(events.size(), 3u);
  // The completion comes before the change notice, and both come before the offer.
  EXPECT_EQ(events[0], "completion");
  EXPECT_EQ(events[1], "changed");
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0]->id(), batch->id());
  EXPECT_TRUE(onQueue([&] { return outbox->knows(id); }));
  EXPECT_EQ(onQueue([&] { return outbox->order().size(); }), 1u);
}

struct Refusal {
  const char* name;
  std::function<void(Outbox&)> arrange;
};

class EnqueueRefusals : public Outbox, public ::testing::WithParamInterface<Refusal> {};

// Each arrangement makes enqueue answer access, with nothing staged, no row written and no id
// known.
TEST_P(EnqueueRefusals, AreAccessAndLeaveNothing) {
  GetParam().arrange(*this);
  const auto batch = prepare("album");
  EXPECT_EQ(send(batch), Case::access);
  EXPECT_FALSE(staged(idOf(batch)));
  EXPECT_TRUE(rows().empty());
  EXPECT_FALSE(onQueue([&] { return outbox->knows(idOf(batch)); }));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnqueueRefusals,
    ::testing::Values(
        Refusal{"NoHistory", [](Outbox& fixture) { fixture.historyOpen = false; }},
        Refusal{"ShortKey", [](Outbox& fixture) { fixture.keys[kContact].resize(31); }},
        Refusal{"LongKey", [](Outbox& fixture) { fixture.keys[kContact].resize(33); }},
        Refusal{"NoKey", [](Outbox& fixture) { fixture.keys.erase(kContact); }},
        Refusal{"NotAllowed", [](Outbox& fixture) { fixture.allowedNow = false; }}),
    [](const ::testing::TestParamInfo<Refusal>& refusal) {
      return std::string(refusal.param.name);
    });

TEST_F(Outbox, AKeyChangedWhileStagingFailsAndRemovesTheCopy) {
  int asked = 0;
  // The first key read gives bytes of 1 and every later one bytes of 2, so the key read after
  // staging differs from the one read before it.
  keyAnswer = [&] { return std::optional(std::vector<uint8_t>(32, ++asked == 1 ? 1 : 2)); };
  const auto batch = prepare("album");
  EXPECT_EQ(send(batch), Case::access);
  EXPECT_FALSE(staged(idOf(batch)));
  EXPECT_TRUE(rows().empty());
}

TEST_F(Outbox, ACancelledPreparationEndsCancelledWithoutRows) {
  auto cancellation = std::make_shared<ContentCancellation>();
  cancellation->cancel();
  const auto batch = prepare("album");
  // Cancelled before enqueue: the result is cancelled, with no copy and no row.
  EXPECT_EQ(send(batch, kContact, cancellation), Case::cancelled);
  EXPECT_FALSE(staged(idOf(batch)));
  EXPECT_TRUE(rows().empty());
}

TEST_F(Outbox, AStagingConflictLeavesTheEarlierFolderAlone) {
  const auto batch = prepare("album");
  std::filesystem::create_directories(root.path() / idOf(batch));
  writeFile(root.path() / idOf(batch) / "content-0", "earlier");
  EXPECT_EQ(send(batch), Case::conflict);
  // The earlier content-0 still holds its 7 bytes, so the conflict left it untouched.
  EXPECT_EQ(testing::readFile(root.path() / idOf(batch) / "content-0").size(), 7u);
  EXPECT_TRUE(rows().empty());
}

TEST_F(Outbox, PendingBatchesAreLimitedTo128) {
  // Rows written directly: what counts is the history's pending rows.
  for (int i = 0; i < 127; ++i) {
    // 127 pending rows written directly to the history for the other contact.
    store::ConversationHistoryRecord record;
    record.kind = "transfer";
    record.peer = kOtherContact;
    record.id = core::Uuid::random().to_string();
    record.payload = {'{', '}'};
    record.unsettled = true;
    onQueue([&] {
      history->enqueue(record, keys[kOtherContact], 0, std::vector<uint8_t>{'{', '}'});
    });
  }
  // The first send makes 128 pending rows; the next is refused with access and never staged.
  EXPECT_EQ(send(prepare("one")), std::nullopt);
  const auto refused = prepare("two");
  EXPECT_EQ(send(refused), Case::access);
  EXPECT_FALSE(staged(idOf(refused)));
}

TEST_F(Outbox, AnOfflinePeerIsDialledEveryPassAndRemindedOnceAMinute) {
  const auto batch = prepare("album");
  ASSERT_EQ(send(batch), std::nullopt);
  // Connects made at enqueue are not counted, so only the pumps' dials are compared.
  const int afterEnqueue = connects;
  pump();
  pump();
  EXPECT_EQ(connects, afterEnqueue + 2);
  // After the two pumps there is exactly one reminder; 59 more seconds bring none, and the 60th
  // brings a second.
  EXPECT_EQ(reminded, std::vector<std::string>{idOf(batch)});
  wall += 59;
  pump();
  EXPECT_EQ(reminded.size(), 1u);
  wall += 1;
  pump();
  EXPECT_EQ(reminded.size(), 2u);
  // Offline throughout, the row stays waiting and nothing is offered.
  EXPECT_EQ(rowOf(idOf(batch))->state, State::waiting);
  EXPECT_TRUE(offered.empty());
}

TEST_F(Outbox, ABatchThatEndsLeavesTheReminderSchedule) {
  const auto waiting = prepare("waiting");
  ASSERT_EQ(send(waiting), std::nullopt);
  // Batch after batch to another contact, each reminded of and then cancelled: the schedule
  // holds the one that still waits, never the ended ones.
  for (int round = 0; round < 5; ++round) {
    // Each round's batch goes to the other contact, gets one reminder, and is cancelled.
    const auto batch = prepare("round" + std::to_string(round));
    ASSERT_EQ(send(batch, kOtherContact), std::nullopt);
    pump();
    EXPECT_EQ(std::ranges::count(reminded, idOf(batch)), 1);
    EXPECT_TRUE(onQueue([&] { return outbox->cancel(idOf(batch)); }));
    pump();
    // The schedule holds one entry after every round, the waiting batch, so ended batches leave
    // it.
    EXPECT_EQ(onQueue([&] { return outbox->scheduledReminders(); }), 1u);
  }
  // The one still waiting keeps its minute.
  const auto before = std::ranges::count(reminded, idOf(waiting));
  // The rounds did not move the wall clock, so 59 seconds is still short of the waiting batch's
  // minute.
  wall += 59;
  pump();
  EXPECT_EQ(std::ranges::count(reminded, idOf(waiting)), before);
}

TEST_F(Outbox, BatchesToOneContactLeaveInOrder) {
  const auto first = prepare("first");
  const auto second = prepare("second");
  ASSERT_EQ(send(first), std::nullopt);
  ASSERT_EQ(send(second), std::nullopt);
  onlineNow = true;
  pump();
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0]->id(), first->id());
  pump();
  // The first batch is sending, and the second stays behind it until the first ends.
  EXPECT_EQ(offered.size(), 1u);  // the first still holds the second back
  // 1001 bytes is a.bin's 1000 plus b.txt's one.
  EXPECT_TRUE(report(idOf(first), TransferState::committed, 1001));
  settle();
  // Committing removes the staged copy, marks the row delivered and settles its record.
  EXPECT_FALSE(staged(idOf(first)));
  EXPECT_EQ(rowOf(idOf(first))->state, State::delivered);
  EXPECT_FALSE(rowOf(idOf(first))->record.unsettled);
  pump();
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_EQ(offered[1]->id(), second->id());
}

// Which batches the outbox says wait behind an earlier one of their contact: those queued after
// one that waits for the user to retry or cancel it, and only until the user does; never
// another contact's, nor any behind one that is being sent.
class HeldBatches;

struct HeldRow {
  const char* name;
  // What became of the batches: the first of a contact's three, the last of another contact's.
  std::function<void(HeldBatches&, const std::string& first, const std::string& theirs)> then;
  std::set<std::string> held;  // of "first", "second", "third" and "theirs"
};

class HeldBatches : public Outbox, public ::testing::WithParamInterface<HeldRow> {
 public:
  // The offer of `id`, of `contact`, fails: the batch waits for the user.
  void failOffer(const std::string& id, const std::string& contact) {
    // Only the given contact is online and offers fail for one pump; both are then reset.
    onlineContacts = {contact};
    offerFails = Case::io;
    pump();
    offerFails.reset();
    onlineContacts.clear();
    ASSERT_EQ(rowOf(id)->state, State::attention);
  }
  void restart() {
    // Drops the outbox on its queue and restores a new one from the history.
    queue.sync([&] { outbox.reset(); });
    outbox = makeOutbox();
    onQueue([&] { outbox->restore(); });
  }
};

TEST_P(HeldBatches, AreThoseQueuedBehindOneThatWaitsForTheUser) {
  std::map<std::string, std::string> ids;
  // Three batches to kContact and one to kOtherContact, all waiting offline before the row's step
  // runs.
  for (const char* name : {"first", "second", "third"}) {
    const auto batch = prepare(name);
    ASSERT_EQ(send(batch), std::nullopt);
    ids[name] = idOf(batch);
  }
  const auto theirs = prepare("theirs");
  ASSERT_EQ(send(theirs, kOtherContact), std::nullopt);
  ids["theirs"] = idOf(theirs);
  ASSERT_NO_FATAL_FAILURE(GetParam().then(*this, ids.at("first"), ids.at("theirs")));
  std::set<std::string> expected;
  for (const auto& name : GetParam().held) expected.insert(ids.at(name));
  EXPECT_EQ(onQueue([&] { return outbox->heldBack(); }), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HeldBatches,
    ::testing::Values(HeldRow{"noneWhileNothingFailed",
                              [](HeldBatches&, const std::string&, const std::string&) {},
                              {}},
                      HeldRow{"behindAFailedOffer",
                              [](HeldBatches& test, const std::string& first, const std::string&) {
                                // The first batch goes to attention, so the contact's second and
                                // third wait behind it.
                                test.failOffer(first, kContact);
                              },
                              {"second", "third"}},
                      HeldRow{"behindAnAttemptThatWentUnconfirmed",
                              [](HeldBatches& test, const std::string& first, const std::string&) {
                                test.onlineContacts = {kContact};
                                test.pump();
                                // An unconfirmed report also puts the first batch into attention.
                                EXPECT_TRUE(test.report(first, TransferState::unconfirmed));
                                test.onlineContacts.clear();
                              },
                              {"second", "third"}},
                      HeldRow{"notBehindOneBeingSent",
                              [](HeldBatches& test, const std::string& first, const std::string&) {
                                test.onlineContacts = {kContact};
                                test.pump();
                                // Being sent holds nothing back.
                                ASSERT_EQ(test.rowOf(first)->state, State::sending);
                              },
                              {}},
                      HeldRow{"noneOnceItIsRetried",
                              [](HeldBatches& test, const std::string& first, const std::string&) {
                                test.failOffer(first, kContact);
                                test.onQueue([&] { test.outbox->retry(first); });
                              },
                              {}},
                      HeldRow{"noneOnceItIsCancelled",
                              [](HeldBatches& test, const std::string& first, const std::string&) {
                                test.failOffer(first, kContact);
                                EXPECT_TRUE(
                                    test.onQueue([&] { return test.outbox->cancel(first); }));
                              },
                              {}},
                      HeldRow{"notBehindAnotherContactsFailedOne",
                              [](HeldBatches& test, const std::string&, const std::string& theirs) {
                                // Only the other contact's batch fails; it holds back nothing of
                                // kContact's.
                                test.failOffer(theirs, kOtherContact);
                              },
                              {}},
                      HeldRow{"stillAfterARestart",
                              [](HeldBatches& test, const std::string& first, const std::string&) {
                                test.failOffer(first, kContact);
                                // The held set is rebuilt from the history after a restart.
                                test.restart();
                              },
                              {"second", "third"}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Outbox, AnAlteredStagedCopyIsNotOfferedAndStaysChangedAcrossPassesAndRestarts) {
  const auto batch = prepare("album");
  ASSERT_EQ(send(batch), std::nullopt);
  const auto content = root.path() / idOf(batch) / "content-1";
  ASSERT_TRUE(std::filesystem::exists(content));
  // The staged copy of one content file is cut to 10 bytes behind the outbox's back.
  std::filesystem::resize_file(content, 10);
  onlineNow = true;
  pump();
  // The pass verifies the copy before offering: no offer, attention, with changed as the cause.
  EXPECT_TRUE(offered.empty());
  EXPECT_EQ(rowOf(idOf(batch))->state, State::attention);
  EXPECT_EQ(memoryOf(idOf(batch)).error, "transfer.error.changed");
  pump();
  EXPECT_EQ(memoryOf(idOf(batch)).error, "transfer.error.changed");
  // A new start reads the stored cause back.
  queue.sync([&] { outbox.reset(); });
  // The stored cause survives a restart, and the copy stays staged so a retry is possible.
  outbox = makeOutbox();
  onQueue([&] { outbox->restore(); });
  const auto restored = memoryOf(idOf(batch));
  EXPECT_EQ(restored.state, TransferState::failed);
  EXPECT_EQ(restored.error, "transfer.error.changed");
  EXPECT_EQ(restored.canRetryQueued, true);
  EXPECT_TRUE(staged(idOf(batch)));
}

TEST_F(Outbox, AUserFileChangedAfterStagingStillSendsTheStagedBytes) {
  const auto batch = prepare("album", 5000, 3);
  ASSERT_EQ(send(batch), std::nullopt);
  // After staging, a.bin is rewritten with another seed and b.txt is removed.
  writeFile(sources / "album/a.bin", patternBytes(5000, 4));
  std::filesystem::remove(sources / "album/b.txt");
  onlineNow = true;
  pump();
  ASSERT_EQ(offered.size(), 1u);
  std::vector<uint8_t> bytes;
  ContentCancellation cancellation;
  // The entry's position is used as its reader index.
  for (std::size_t i = 0; i < offered[0]->entries().size(); ++i) {
    if (offered[0]->entries()[i].path != "album/a.bin") continue;
    auto reader = offered[0]->openReader(static_cast<int64_t>(i));
    while (auto chunk = reader->next(cancellation))
      bytes.insert(bytes.end(), chunk->begin(), chunk->end());
  }
  // The bytes read are the first seed's, so the offer reads the staged copy, not the user's file.
  EXPECT_EQ(bytes, patternBytes(5000, 3));
}

TEST_F(Outbox, AFailedOfferGoesToAttentionWithItsCause) {
  const auto batch = prepare("album");
  ASSERT_EQ(send(batch), std::nullopt);
  onlineNow = true;
  offerFails = Case::disconnected;
  // The content failure from the offer becomes the batch's stored cause.
  pump();
  const auto row = rowOf(idOf(batch)).value();
  EXPECT_EQ(row.state, State::attention);
  // Nothing of it went.
  EXPECT_EQ(storedOf(idOf(batch)).state, TransferState::failed);
  // The batch stays staged and retryable.
  EXPECT_EQ(storedOf(idOf(batch)).error, "transfer.error.disconnected");
  EXPECT_EQ(memoryOf(idOf(batch)).canRetryQueued, true);
  EXPECT_TRUE(staged(idOf(batch)));
}

TEST_F(Outbox, ABugInTheOfferIsReportedAndTheBatchWaitsForTheUserAsAfterAFailure) {
  const auto batch = prepare("album");
  ASSERT_EQ(send(batch), std::nullopt);
  onlineNow = true;
  // An exception that is not a content failure.
  offerThrows = std::make_exception_ptr(std::logic_error("bug"));
  const velmorine::testing::ReportedFailures reports;
  pump();
  // It is reported under the outbox's offer place and stored as io, leaving the batch retryable
  // like any failed offer.
  EXPECT_EQ(reports.places(), std::vector<std::string>{"DurableAttachmentOutbox.offer"});
  EXPECT_EQ(rowOf(idOf(batch)).value().state, State::attention);
  EXPECT_EQ(storedOf(idOf(batch)).error, "transfer.error.io");
  EXPECT_EQ(memoryOf(idOf(batch)).canRetryQueued, true);
}

TEST_F(Outbox, EngineReportsSettleTheRow) {
  struct Report {
    TransferState state;
    State row;
    TransferState stored;
    bool folderKept;
  };
  // Each report maps to a row state, a stored transfer state and whether the staged folder stays.
  for (const auto& [state, row, stored, folderKept] : {
           Report{TransferState::failed, State::attention, TransferState::failed, true},
           Report{TransferState::unconfirmed, State::attention, TransferState::unconfirmed, true},
           Report{TransferState::committed, State::delivered, TransferState::committed, false},
           Report{TransferState::rejected, State::cancelled, TransferState::rejected, false},
           Report{TransferState::cancelled, State::cancelled, TransferState::cancelled, false},
       }) {
    SCOPED_TRACE(std::string(rawValue(state)));
    onlineNow = true;
    const auto batch = prepare("album" + std::string(rawValue(state)));
    ASSERT_EQ(send(batch), std::nullopt);
    const std::string id = idOf(batch);
    ASSERT_EQ(rowOf(id)->state, State::sending);
    // A transferring report first, so each final report ends a running attempt.
    EXPECT_TRUE(report(id, TransferState::transferring, 10));
    EXPECT_TRUE(report(id, state, 10, "transfer.error.io"));
    settle();
    EXPECT_EQ(rowOf(id)->state, row);
    EXPECT_EQ(storedOf(id).state, stored);
    EXPECT_EQ(memoryOf(id).state, stored);
    // Only reports that leave the row in attention allow a retry.
    EXPECT_EQ(storedOf(id).canRetryQueued, row == State::attention);
    EXPECT_EQ(staged(id), folderKept);
    // Settle the kept ones so the next batch to this contact is due.
    if (row == State::attention) onQueue([&] { outbox->cancel(id); });
    settle();
  }
}

TEST_F(Outbox, ProgressIsWrittenAtMostOnceASecondWhileStateChangesGoAtOnce) {
  onlineNow = true;
  const auto batch = prepare("album", 100000);
  ASSERT_EQ(send(batch), std::nullopt);
  const std::string id = idOf(batch);
  // The first progress report is written at once.
  EXPECT_TRUE(report(id, TransferState::transferring, 100));
  EXPECT_EQ(storedOf(id).bytes, 100u);
  clock->advance(0.4);
  // 0.4 s later, 200 is kept in memory only.
  EXPECT_TRUE(report(id, TransferState::transferring, 200));
  EXPECT_EQ(storedOf(id).bytes, 100u);
  EXPECT_EQ(memoryOf(id).bytes, 200u);
  clock->advance(0.1);
  // A state change 0.1 s later is written at once, bytes included.
  EXPECT_TRUE(report(id, TransferState::awaitingCommit, 300));
  EXPECT_EQ(storedOf(id).state, TransferState::awaitingCommit);
  EXPECT_EQ(storedOf(id).bytes, 300u);
  clock->advance(1.0);
  // A full second after the last write, progress under the same state is written again.
  EXPECT_TRUE(report(id, TransferState::awaitingCommit, 400));
  EXPECT_EQ(storedOf(id).bytes, 400u);
}

TEST_F(Outbox, RecordAnswersOnlyForItsOwnBatches) {
  RuntimeTransfer incoming;
  incoming.id = core::Uuid::random().to_string();
  incoming.contact = contactOf(kContact);
  incoming.outgoing = false;
  // An incoming transfer and an outgoing one the outbox never enqueued are both answered false.
  EXPECT_FALSE(onQueue([&] { return outbox->record(incoming); }));
  incoming.outgoing = true;
  EXPECT_FALSE(onQueue([&] { return outbox->record(incoming); }));

  const auto batch = prepare("album");
  ASSERT_EQ(send(batch), std::nullopt);
  // The conversation is cleared under a batch the outbox still knows, so recording it throws the
  // history's failure.
  onQueue([&] { history->clearConversation(kContact); });
  auto gone = memoryOf(idOf(batch));
  gone.state = TransferState::transferring;
  EXPECT_THROW(onQueue([&] { return outbox->record(gone); }), store::ConversationHistoryFailure);
}

TEST_F(Outbox, RestoreSettlesInterruptedBatchesAndSkipsUnreadableRows) {
  const auto waiting = prepare("waiting");
  const auto interrupted = prepare("interrupted");
  ASSERT_EQ(send(waiting), std::nullopt);
  ASSERT_EQ(send(interrupted, kOtherContact), std::nullopt);
  // The other contact's batch is being sent, while kContact's stays waiting.
  onlineContacts.insert(kOtherContact);
  pump();
  ASSERT_EQ(rowOf(idOf(interrupted))->state, State::sending);
  // An unreadable row of a third contact, with its own staging folder.
  const std::string broken = core::Uuid::random().to_string();
  // A row whose payload cannot be read, for a third contact, with a folder of its own.
  store::ConversationHistoryRecord record{"transfer", "3d4e5f60-7182-4394-a516-c7d8e9f0a1b2",
                                          broken,     {'n', 'o', 't'},
                                          true,       std::nullopt};
  onQueue([&] {
    history->enqueue(record, std::vector<uint8_t>(32, 1), 0, std::vector<uint8_t>{'x'});
    // Rows in state 1 are rewritten in SQL to state 2 with no retry delay, as in the crash test
    // below.
    history->execute("UPDATE message_outbox SET state=2,retry_after=0 WHERE state=1");
  });
  std::filesystem::create_directories(root.path() / broken);

  queue.sync([&] { outbox.reset(); });
  offered.clear();
  outbox = makeOutbox();
  std::vector<std::string> diagnostics;
  // Restore and sweep must both get past the unreadable row without throwing.
  EXPECT_NO_THROW(onQueue([&] {
    outbox->restore();
    outbox->sweep();
  }));
  settle();
  const auto restored = memoryOf(idOf(interrupted));
  EXPECT_EQ(restored.state, TransferState::failed);
  // The interrupted send restores as failed, disconnected, in attention, and the cause is also
  // stored.
  EXPECT_EQ(restored.error, "transfer.error.disconnected");
  EXPECT_EQ(rowOf(idOf(interrupted))->state, State::attention);
  EXPECT_EQ(storedOf(idOf(interrupted)).error, "transfer.error.disconnected");
  // The unreadable row still claims its folder, so the sweep leaves it, yet nothing of it is
  // loaded into memory.
  EXPECT_TRUE(std::filesystem::exists(root.path() / broken));
  EXPECT_FALSE(onQueue([&] { return outbox->transfer(broken).has_value(); }));
  // The other batches still go.
  onlineNow = true;
  // Only the waiting batch is offered; the restored one waits in attention.
  pump();
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0]->id(), waiting->id());
}

TEST_F(Outbox, AfterACrashOnlyABatchThatAllWentIsUnconfirmed) {
  struct Interrupted {
    TransferState last;  // the state stored before the program ended
    TransferState restored;
  };
  for (const auto& [last, restored] : {
           // Offered or transferring restores as failed; awaitingCommit, where everything went,
           // restores as unconfirmed.
           Interrupted{TransferState::offered, TransferState::failed},
           Interrupted{TransferState::transferring, TransferState::failed},
           Interrupted{TransferState::awaitingCommit, TransferState::unconfirmed},
       }) {
    SCOPED_TRACE(std::string(rawValue(last)));
    onlineNow = true;
    const auto batch = prepare("album" + std::string(rawValue(last)));
    ASSERT_EQ(send(batch), std::nullopt);
    const std::string id = idOf(batch);
    ASSERT_EQ(rowOf(id)->state, State::sending);
    EXPECT_TRUE(report(id, last, 10));
    // Killed: the next start finds the row uncertain.
    onQueue(
        [&] { history->execute("UPDATE message_outbox SET state=2,retry_after=0 WHERE state=1"); });
    // Dropped and restored as if the program had been killed.
    queue.sync([&] { outbox.reset(); });
    outbox = makeOutbox();
    onQueue([&] { outbox->restore(); });
    EXPECT_EQ(rowOf(id)->state, State::attention);
    EXPECT_EQ(memoryOf(id).state, restored);
    EXPECT_EQ(storedOf(id).state, restored);
    EXPECT_EQ(memoryOf(id).error, "transfer.error.disconnected");
    EXPECT_EQ(memoryOf(id).canRetryQueued, true);
    // Read again at the start after that, the stored state stays.
    queue.sync([&] { outbox.reset(); });
    outbox = makeOutbox();
    onQueue([&] { outbox->restore(); });
    EXPECT_EQ(memoryOf(id).state, restored);
    // Cancelled so the next round's batch for this contact is due.
    onQueue([&] { outbox->cancel(id); });
    settle();
  }
}

TEST_F(Outbox, TheSweepRemovesOnlyOrphanedBatchFolders) {
  const auto kept = prepare("kept");
  ASSERT_EQ(send(kept), std::nullopt);
  const std::string orphan = core::Uuid::random().to_string();
  std::filesystem::create_directories(root.path() / orphan);
  // A lowercase id folder with no row, holding a partial content file.
  writeFile(root.path() / orphan / "content-0", "partial");
  const std::string upper = [] {
    std::string text = core::Uuid::random().to_string();
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  }();
  // An uppercase id, a symlink to an outside folder, a plain file named by an id and an unrelated
  // name are all left by the sweep.
  std::filesystem::create_directories(root.path() / upper);
  const std::string linked = core::Uuid::random().to_string();
  std::filesystem::create_directories(folder / "elsewhere");
  writeFile(folder / "elsewhere/content-0", "keep");
  std::filesystem::create_directory_symlink(folder / "elsewhere", root.path() / linked);
  const std::string file = core::Uuid::random().to_string();
  writeFile(root.path() / file, "file");
  writeFile(root.path() / "notes", "other");

  onQueue([&] { outbox->sweep(); });
  settle();
  // Only the orphan folder is removed; the kept batch and the link's target survive.
  EXPECT_FALSE(std::filesystem::exists(root.path() / orphan));
  EXPECT_TRUE(staged(idOf(kept)));
  EXPECT_TRUE(std::filesystem::exists(root.path() / upper));
  EXPECT_TRUE(std::filesystem::is_symlink(root.path() / linked));
  EXPECT_TRUE(std::filesystem::exists(folder / "elsewhere/content-0"));
  EXPECT_TRUE(std::filesystem::exists(root.path() / file));
  EXPECT_TRUE(std::filesystem::exists(root.path() / "notes"));
}

TEST_F(Outbox, CancelWhileVerifyingStopsTheOffer) {
  auto [id, hold] = verifyingBatch();
  EXPECT_TRUE(onQueue([&] { return outbox->isVerifying(id); }));
  // The cancel lands while the verification is still blocked on io.
  EXPECT_TRUE(onQueue([&] { return outbox->cancel(id); }));
  hold.unlock();
  // Once io runs, the verification finds the batch cancelled: no offer, row and transfer
  // cancelled, copy removed.
  settle();
  EXPECT_TRUE(offered.empty());
  EXPECT_EQ(rowOf(id)->state, State::cancelled);
  EXPECT_EQ(memoryOf(id).state, TransferState::cancelled);
  EXPECT_FALSE(staged(id));
}

TEST_F(Outbox, AVerificationEndingOnAnotherOpeningOfTheHistoryOffersNothing) {
  auto [id, hold] = verifyingBatch();
  // The history is opened again while the verification is blocked.
  onQueue([&] { historySteps.reopen(); });
  hold.unlock();
  settle();
  EXPECT_TRUE(offered.empty());
  // The verification ends on the old opening, so it offers nothing and the row stays waiting.
  EXPECT_EQ(rowOf(id)->state, State::waiting);
  // The next pass reads its row on this opening.
  pump();
  // The next pass reads the row again and offers it.
  EXPECT_EQ(offered.size(), 1u);
}

TEST_F(Outbox, CancelWhileSendingSettlesTheRowAndALateReportIsDropped) {
  onlineNow = true;
  const auto batch = prepare("album");
  ASSERT_EQ(send(batch), std::nullopt);
  ASSERT_EQ(offered.size(), 1u);
  const std::string id = idOf(batch);
  // Cancelling a batch being sent settles the row at once.
  EXPECT_TRUE(onQueue([&] { return outbox->cancel(id); }));
  EXPECT_EQ(rowOf(id)->state, State::cancelled);
  auto late = memoryOf(id);
  late.state = TransferState::failed;
  // A late failed report is accepted but changes neither the row nor the transfer.
  EXPECT_TRUE(onQueue([&] { return outbox->record(late); }));
  EXPECT_EQ(rowOf(id)->state, State::cancelled);
  EXPECT_EQ(memoryOf(id).state, TransferState::cancelled);
  // A second cancel answers false, since nothing is left to cancel.
  EXPECT_FALSE(onQueue([&] { return outbox->cancel(id); }));
}

TEST_F(Outbox, RetryPutsAnAttentionBatchBackAndIgnoresAWaitingOne) {
  const auto batch = prepare("album");
  ASSERT_EQ(send(batch), std::nullopt);
  const std::string id = idOf(batch);
  // Retry of a batch already waiting changes nothing.
  onQueue([&] { outbox->retry(id); });
  EXPECT_EQ(rowOf(id)->state, State::waiting);
  onlineNow = true;
  offerFails = Case::io;
  pump();
  ASSERT_EQ(rowOf(id)->state, State::attention);
  offerFails.reset();
  // Retrying an attention batch puts it back to waiting; the settle lets the pass offer it,
  // clearing its error and retry flag.
  onQueue([&] { outbox->retry(id); });
  settle();
  EXPECT_EQ(rowOf(id)->state, State::sending);
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(memoryOf(id).error, std::nullopt);
  EXPECT_EQ(memoryOf(id).canRetryQueued, false);
}

TEST_F(Outbox, AnEndedAttemptWithoutCauseReadsDisconnectedAndALateReportKeepsTheRetry) {
  onlineNow = true;
  const auto batch = prepare("album");
  ASSERT_EQ(send(batch), std::nullopt);
  const std::string id = idOf(batch);
  // The engine ends an attempt whose peer went away without naming a cause.
  EXPECT_TRUE(report(id, TransferState::unconfirmed));
  EXPECT_EQ(rowOf(id)->state, State::attention);
  EXPECT_EQ(storedOf(id).error, "transfer.error.disconnected");
  auto late = memoryOf(id);
  onlineNow = false;
  // Offline, so the retried batch stays waiting rather than being offered again.
  onQueue([&] { outbox->retry(id); });
  ASSERT_EQ(rowOf(id)->state, State::waiting);
  // A report of the ended attempt, arriving after the retry, changes nothing.
  late.state = TransferState::failed;
  // The report from the ended attempt arrives after the retry.
  late.error = "transfer.error.incomplete";
  // It is accepted but leaves the row waiting, the transfer queued and no error.
  EXPECT_TRUE(onQueue([&] { return outbox->record(late); }));
  EXPECT_EQ(rowOf(id)->state, State::waiting);
  EXPECT_EQ(memoryOf(id).state, TransferState::queued);
  EXPECT_EQ(memoryOf(id).error, std::nullopt);
}

TEST_F(Outbox, AContactWhoseKeyChangedIsNeverOffered) {
  const auto batch = prepare("album");
  ASSERT_EQ(send(batch), std::nullopt);
  // The key the contact now has differs from the one stored with the row.
  keys[kContact] = std::vector<uint8_t>(32, 0x42);
  onlineNow = true;
  pump();
  pump();
  // Two passes while online: the batch is neither offered nor moved out of waiting.
  EXPECT_TRUE(offered.empty());
  EXPECT_EQ(rowOf(idOf(batch))->state, State::waiting);
}

// The runtime names the batches meant for a replaced key: each waiting or held one ends failed
// with that reason and leaves nothing staged to go to the new key; the others stay as they were.
TEST_F(Outbox, BatchesForAReplacedKeyFailWithTheReasonAndTheOthersStay) {
  const auto waiting = prepare("waiting");
  const auto held = prepare("held");
  const auto theirs = prepare("theirs");
  ASSERT_EQ(send(waiting), std::nullopt);
  ASSERT_EQ(send(held), std::nullopt);
  ASSERT_EQ(send(theirs, kOtherContact), std::nullopt);
  // The contact's first batch goes first: a failed offer holds it for the user.
  onlineContacts = {kContact};
  // kContact's first batch fails its offer and goes to attention; the second waits behind it.
  offerFails = Case::io;
  pump();
  ASSERT_EQ(rowOf(idOf(waiting))->state, State::attention);
  ASSERT_EQ(rowOf(idOf(held))->state, State::waiting);
  onlineContacts.clear();
  offerFails.reset();
  changes = 0;

  onQueue([&] {
    // The predicate names every transfer to kContact as meant for a replaced key.
    outbox->failForReplacedKeys([&](const RuntimeTransfer& transfer, const std::vector<uint8_t>&) {
      return transfer.contact == contactOf(kContact);
    });
  });
  settle();
  for (const auto& batch : {waiting, held}) {
    const std::string id = idOf(batch);
    // Both end with a cancelled row, a failed transfer with keyChanged, no retry and no copy.
    EXPECT_EQ(rowOf(id)->state, State::cancelled) << id;
    EXPECT_EQ(storedOf(id).state, TransferState::failed) << id;
    EXPECT_EQ(memoryOf(id).error, "transfer.error.keyChanged") << id;
    EXPECT_EQ(memoryOf(id).canRetryQueued, false) << id;
    EXPECT_FALSE(staged(id)) << id;
  }
  // One change notice covers both batches.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(rowOf(idOf(theirs))->state, State::waiting);
  EXPECT_TRUE(staged(idOf(theirs)));
  // Nothing of them goes, whoever is online now.
  onlineNow = true;
  // With everyone online, only the other contact's batch is offered.
  pump();
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered.front()->id(), theirs->id());
}

TEST_F(Outbox, ForgetDropsOneContactsBatchesOnly) {
  const auto mine = prepare("mine");
  const auto theirs = prepare("theirs");
  ASSERT_EQ(send(mine), std::nullopt);
  ASSERT_EQ(send(theirs, kOtherContact), std::nullopt);
  onQueue([&] {
    history->clearConversation(kContact);
    // The conversation is cleared first, then the outbox is told to forget the contact.
    outbox->forget(contactOf(kContact));
  });
  settle();
  // Only kContact's copy and transfer go; the other contact's stay.
  EXPECT_FALSE(staged(idOf(mine)));
  EXPECT_TRUE(staged(idOf(theirs)));
  EXPECT_FALSE(onQueue([&] { return outbox->transfer(idOf(mine)).has_value(); }));
  EXPECT_TRUE(onQueue([&] { return outbox->transfer(idOf(theirs)).has_value(); }));
  const auto order = onQueue([&] { return outbox->order(); });
  EXPECT_EQ(order.size(), 1u);
  // Order keys read transfer, the contact and the id, joined by colons.
  EXPECT_TRUE(order.contains("transfer:" + kOtherContact + ":" + idOf(theirs)));
  // A forgotten batch is still known by id after forget.
  EXPECT_TRUE(onQueue([&] { return outbox->knows(idOf(mine)); }));
}

TEST_F(Outbox, MemoryKeepsFiftySettledBatchesBesidesThePendingOnes) {
  RuntimeTransfer transfer;
  transfer.contact = contactOf(kContact);
  transfer.outgoing = true;
  std::vector<std::string> ids;
  onQueue([&] {
    // 51 committed transfers with creation times 0 to 50, then one pending retryable transfer
    // created earliest of all.
    for (int i = 0; i < 51; ++i) {
      transfer.id = core::Uuid::random().to_string();
      transfer.state = TransferState::committed;
      transfer.createdAt = store::Date{static_cast<double>(i)};
      ids.push_back(transfer.id);
      outbox->remember(transfer, i + 1);
    }
    transfer.id = core::Uuid::random().to_string();
    transfer.state = TransferState::unconfirmed;
    transfer.canRetryQueued = true;
    transfer.createdAt = store::Date{-1};
    outbox->remember(transfer, 100);
  });
  // The oldest settled transfer falls out of memory and is no longer known.
  EXPECT_FALSE(onQueue([&] { return outbox->transfer(ids.front()).has_value(); }));
  EXPECT_FALSE(onQueue([&] { return outbox->knows(ids.front()); }));
  EXPECT_TRUE(onQueue([&] { return outbox->transfer(ids.back()).has_value(); }));
  EXPECT_TRUE(onQueue([&] { return outbox->transfer(transfer.id).has_value(); }));
  // 51 values: 50 settled transfers kept, plus the pending one regardless of age.
  EXPECT_EQ(onQueue([&] { return outbox->values().size(); }), 51u);
}

TEST_F(Outbox, SettledBatchesAreKnownOnlyWhileMemoryHoldsThemAndALateReportStillFindsItsRow) {
  onlineNow = true;
  std::vector<std::string> ids;
  // One more committed batch than memory keeps as settled.
  for (std::size_t i = 0; i < kSettledTransfersInMemory + 1; ++i) {
    const auto batch = prepare("album" + std::to_string(i), 10);
    ASSERT_EQ(send(batch), std::nullopt);
    ids.push_back(idOf(batch));
    ASSERT_TRUE(report(ids.back(), TransferState::committed, 10));
  }
  const auto known = std::ranges::count_if(
      ids, [&](const std::string& id) { return onQueue([&] { return outbox->knows(id); }); });
  EXPECT_EQ(known, static_cast<std::ptrdiff_t>(kSettledTransfersInMemory));
  EXPECT_EQ(onQueue([&] { return outbox->values().size(); }), kSettledTransfersInMemory);
  // The oldest committed batch is no longer known.
  EXPECT_FALSE(onQueue([&] { return outbox->knows(ids.front()); }));
  // The first one's row still answers for it: a late report changes nothing and is not taken
  // for another transfer's.
  RuntimeTransfer late;
  late.id = ids.front();
  late.contact = contactOf(kContact);
  late.outgoing = true;
  late.state = TransferState::failed;
  // A late report for it is accepted, but its row stays delivered and its stored state committed.
  EXPECT_TRUE(onQueue([&] { return outbox->record(late); }));
  EXPECT_EQ(rowOf(ids.front())->state, State::delivered);
  EXPECT_EQ(storedOf(ids.front()).state, TransferState::committed);
}

TEST_F(Outbox, ABatchAClearedConversationTookWhileSendingIsKnownUntilItsEndIsReported) {
  onlineNow = true;
  const auto delivered = prepare("delivered");
  ASSERT_EQ(send(delivered), std::nullopt);
  ASSERT_TRUE(report(idOf(delivered), TransferState::committed, 1001));
  const auto sending = prepare("sending");
  ASSERT_EQ(send(sending), std::nullopt);
  const std::string id = idOf(sending);
  ASSERT_EQ(rowOf(id)->state, State::sending);
  auto running = memoryOf(id);
  onQueue([&] {
    history->clearConversation(kContact);
    outbox->forget(contactOf(kContact));
  });
  // Clearing forgets the delivered batch at once.
  EXPECT_FALSE(onQueue([&] { return outbox->knows(idOf(delivered)); }));
  // The engine still runs it: its reports are stale, never saved as another transfer.
  EXPECT_TRUE(onQueue([&] { return outbox->knows(id); }));
  running.state = TransferState::transferring;
  // Its row is gone, so recording any report throws, whether progress or an end.
  EXPECT_THROW(onQueue([&] { return outbox->record(running); }), store::ConversationHistoryFailure);
  running.state = TransferState::failed;
  EXPECT_THROW(onQueue([&] { return outbox->record(running); }), store::ConversationHistoryFailure);
  // The ending report, though it threw, still makes the outbox forget it.
  EXPECT_FALSE(onQueue([&] { return outbox->knows(id); }));
}

TEST_F(Outbox, ClearedConversationsLeaveAtMostTheNewestForgottenBatchesKnown) {
  // Through memory: the history holds no more than that many pending batches at once.
  RuntimeTransfer transfer;
  // Filled through remember rather than sends, since the history would not hold that many pending
  // batches at once.
  transfer.outgoing = true;
  transfer.state = TransferState::queued;
  std::vector<std::string> first;
  onQueue([&] {
    transfer.contact = contactOf(kContact);
    for (std::size_t i = 0; i < kForgottenBatchesKnown; ++i) {
      transfer.id = core::Uuid::random().to_string();
      first.push_back(transfer.id);
      outbox->remember(transfer, static_cast<int64_t>(i) + 1);
    }
    // Forgets all of kContact's batches, then one more for the other contact.
    outbox->forget(contactOf(kContact));
    transfer.contact = contactOf(kOtherContact);
    transfer.id = core::Uuid::random().to_string();
    outbox->remember(transfer, 1000);
    outbox->forget(contactOf(kOtherContact));
  });
  const auto known = std::ranges::count_if(
      first, [&](const std::string& id) { return onQueue([&] { return outbox->knows(id); }); });
  // The newest forgotten batch pushes out the oldest of the first group, so one fewer of them is
  // known.
  EXPECT_EQ(known, static_cast<std::ptrdiff_t>(kForgottenBatchesKnown) - 1);
  EXPECT_TRUE(onQueue([&] { return outbox->knows(transfer.id); }));
}

TEST_F(Outbox, StagingOnAFullDiskFailsWithDiskSpaceAndRecordsNothing_NeedsRootAndNamespaces) {
  std::string why;
  const bool ran = testing::in_private_mounts(
      [&] {
        // A 256 KB tmpfs over the data folder holds both the staging root and the history.
        if (!testing::mount_here("tmpfs", folder / "data", "size=256k", 0, why)) return;
        // Queues made here see the small file system.
        platform::SerialQueue local("test.full", clock);
        // The new queue and outbox are made after the mount, so they use the small file system.
        auto full = makeOutboxOn(local);
        const auto batch = prepare("big", 1 << 20);
        local.sync([&] {
          full->enqueue(batch, contactOf(kContact), nullptr,
                        [this](std::optional<Case> result) { completions.add(result); });
        });
        // The 1 MiB batch cannot be staged: diskSpace.
        EXPECT_EQ(completions.next(), Case::diskSpace);
        // Waits for io so its cleanup has run before checking that no copy and no row remain.
        full->io().sync([] {});
        EXPECT_FALSE(staged(idOf(batch)));
        EXPECT_TRUE(rows().empty());
        local.sync([&] { full.reset(); });
      },
      why);
  if (!ran || !why.empty()) GTEST_SKIP() << why;
}

}  // namespace
}  // namespace velmorine::transfer
