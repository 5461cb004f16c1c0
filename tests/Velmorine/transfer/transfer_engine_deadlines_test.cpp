// Every unfinished transfer carries one deadline: the table of them, each met a moment early and
// a moment late on a hand-moved clock; the queue that waits without one; and the table of works
// kept, pruned, stopped and cancelled by peer.

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Velmorine/transfer/transfer_engine.h"
#include "platform/bookmarks/bookmarks.h"
#include "tests/Velmorine/transfer/content_files.h"
#include "tests/Velmorine/transfer/engine_fixture.h"
#include "tests/Velmorine/transfer/receive_folder.h"
#include "tests/Velmorine/transfer/scripted_peer.h"
#include "tests/support/reported_failures.h"

namespace velmorine::transfer {
namespace {

namespace fs = std::filesystem;
using testing::Device;
using testing::EngineWorld;
using testing::ScriptedSender;
using velmorine::testing::patternBytes;
using velmorine::testing::writeFile;

// Two pairs share one EngineWorld: engine a sends to scripted receiver r, and scripted sender s
// offers to engine b. The source files live inside the receive folder, and every test is skipped
// when that folder can't be used.
class EngineDeadlines : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!folder.usable()) GTEST_SKIP() << folder.why();
    fs::create_directories(source);
    writeFile(source / "small.bin", patternBytes(1000, 5));
    // Larger than a transfer may queue on its connection.
    writeFile(source / "large.bin", patternBytes(6 << 20, 6));
    ASSERT_TRUE(world.link(a, r));
    ASSERT_TRUE(world.link(s, b));
  }

  // `a` offers a file to the scripted receiver `r`.
  std::string offerToScript(const fs::path& file) {
    std::string id;
    // offer is called inside world.run, and settle() follows, so the offer frames have reached r
    // before a caller answers the latest one.
    world.run([&] { id = a.engine->offer(testing::prepared({file}), r.contact()); });
    world.settle();
    return id;
  }
  // The scripted receiver answers the latest offer: accepting with a token, or declining.
  void answer(bool accept) { testing::ScriptedReceiver(world, r, a).answer(accept); }
  // Transfers under way both ways: `a`'s first to `r` has sent everything and waits for the
  // commit, its second is offered, and `s` has offered one to `b`.
  struct UnderWay {
    std::string awaiting, offered, incoming;
  };
  // Order matters: answer() always answers the latest offer r received. So the first transfer is
  // answered before the second is offered, and the second stays offered.
  UnderWay underWay() {
    UnderWay transfers;
    transfers.awaiting = offerToScript(source / "small.bin");
    answer(true);
    transfers.offered = offerToScript(source / "small.bin");
    ScriptedSender script(world, s, b);
    script.offer();
    transfers.incoming = script.transferID;
    return transfers;
  }
  void acceptAtB(const std::string& id) {
    // b accepts into the receive folder, given as a directory URL.
    world.run([&] { b.engine->accept(id, ContentUrl::file(folder.path(), true)); });
    world.settle();
  }

  velmorine::testing::ReceiveFolder folder;
  fs::path source = folder / "source";
  EngineWorld world;
  Device& a = world.device("a");
  Device& r = world.device("r", false);
  Device& s = world.device("s", false);
  Device& b = world.device("b");
};

// Declared ahead because DeadlineCase's arrive function takes a DeadlineTable.
class DeadlineTable;

// One way a transfer comes to wait, how long it may, and how it ends when it waits too long.
struct DeadlineCase {
  const char* name;
  // Brings a transfer to the moment its deadline starts; gives its engine and identifier.
  std::function<std::pair<Device*, std::string>(DeadlineTable&)> arrive;
  // How long the transfer may wait, in seconds of the world's hand-moved clock.
  double seconds;
  TransferState before;
  TransferState after;
  // The error the transfer must carry once it has waited too long.
  std::string error;
};

// Makes protected fixture members public so that the lambdas in the case table, which are not
// members, can drive the fixture.
class DeadlineTable : public EngineDeadlines, public ::testing::WithParamInterface<DeadlineCase> {
 public:
  using EngineDeadlines::acceptAtB;
  using EngineDeadlines::answer;
  using EngineDeadlines::offerToScript;
  Device& sender() { return a; }
  Device& receiver() { return b; }
  Device& scriptSender() { return s; }
  EngineWorld& theWorld() { return world; }
  const fs::path& sources() const { return source; }
};

TEST_P(DeadlineTable, EndsJustAfterItsDeadlineAndNotBefore) {
  const auto& test = GetParam();
  const auto [device, id] = test.arrive(*this);
  ASSERT_EQ(world.transfer(*device, id)->state, test.before);
  // Checks a quarter second either side of the deadline: for 300 seconds, the clock moves to
  // 299.75 with the state unchanged, then to 300.25 where it must have ended.
  world.tickAfter(test.seconds - 0.25);
  EXPECT_EQ(world.transfer(*device, id)->state, test.before);
  world.tickAfter(0.5);
  // value() throws if the transfer is no longer known, which fails the test.
  const auto ended = world.transfer(*device, id).value();
  EXPECT_EQ(ended.state, test.after);
  EXPECT_EQ(ended.error, test.error);
}

const std::string kIncomplete = "transfer.error.incomplete";

// Sender side: offered waits 300 s, a stalled send 30 s, and awaiting commit 300 s before ending
// unconfirmed rather than failed. Receiver side: an offer with no manifest waits 30 s, pending 300
// s, accepted with no data session 60 s, and stopped between frames after FILE_BEGIN 30 s.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeadlineTable,
    ::testing::Values(
        DeadlineCase{"senderOffered",
                     [](DeadlineTable& fixture) {
                       return std::pair(&fixture.sender(),
                                        fixture.offerToScript(fixture.sources() / "small.bin"));
                     },
                     300, TransferState::offered, TransferState::failed, kIncomplete},
        DeadlineCase{"senderTransferringWithoutProgress",
                     [](DeadlineTable& fixture) {
                       const auto id = fixture.offerToScript(fixture.sources() / "large.bin");
                       // The receiver stops reading once a little arrived: frames pile up, stop.
                       fixture.sender().writeAllowance = 1 << 20;
                       // The write allowance of 1 << 20 bytes, against a 6 MiB file, is set before
                       // answering, so the send stops partway and makes no more progress.
                       fixture.answer(true);
                       return std::pair(&fixture.sender(), id);
                     },
                     30, TransferState::transferring, TransferState::failed, kIncomplete},
        DeadlineCase{"senderAwaitingCommit",
                     [](DeadlineTable& fixture) {
                       const auto id = fixture.offerToScript(fixture.sources() / "small.bin");
                       fixture.answer(true);
                       return std::pair(&fixture.sender(), id);
                     },
                     300, TransferState::awaitingCommit, TransferState::unconfirmed, kIncomplete},
        DeadlineCase{"receiverOffering",
                     [](DeadlineTable& fixture) {
                       ScriptedSender script(fixture.theWorld(), fixture.scriptSender(),
                                             fixture.receiver());
                       // Only the offer frame goes out, with no entries or manifest end, so b
                       // stays in offering.
                       script.control(script.offerFrame());
                       return std::pair(&fixture.receiver(), script.transferID);
                     },
                     30, TransferState::offering, TransferState::failed, kIncomplete},
        DeadlineCase{"receiverPending",
                     [](DeadlineTable& fixture) {
                       ScriptedSender script(fixture.theWorld(), fixture.scriptSender(),
                                             fixture.receiver());
                       script.offer();
                       return std::pair(&fixture.receiver(), script.transferID);
                     },
                     300, TransferState::pending, TransferState::failed, kIncomplete},
        DeadlineCase{"receiverAcceptedWithoutData",
                     [](DeadlineTable& fixture) {
                       ScriptedSender script(fixture.theWorld(), fixture.scriptSender(),
                                             fixture.receiver());
                       script.offer();
                       fixture.acceptAtB(script.transferID);
                       return std::pair(&fixture.receiver(), script.transferID);
                     },
                     60, TransferState::transferring, TransferState::failed, kIncomplete},
        DeadlineCase{"receiverBetweenFrames",
                     [](DeadlineTable& fixture) {
                       ScriptedSender script(fixture.theWorld(), fixture.scriptSender(),
                                             fixture.receiver());
                       script.offer();
                       fixture.acceptAtB(script.transferID);
                       const auto token = script.token();
                       script.openData();
                       // DATA_HELLO carries the token from b's accepting answer; FILE_BEGIN for
                       // the first file is then followed by no chunk, leaving b waiting between
                       // frames.
                       script.onData(script.frame("DATA_HELLO", script.hello(token)));
                       script.onData(script.frame("FILE_BEGIN", script.fileFieldsOf(0)));
                       return std::pair(&fixture.receiver(), script.transferID);
                     },
                     30, TransferState::transferring, TransferState::failed, kIncomplete}),
    [](const auto& test) { return std::string(test.param.name); });

// Once r holds a token, a sender that fails must tell r with a CANCEL whose reason is
// sender_failed.
TEST_F(EngineDeadlines, SenderThatFailsAfterItsTokenTellsTheReceiver) {
  const auto id = offerToScript(source / "large.bin");
  a.writeAllowance = 1 << 20;
  answer(true);
  // kFrameTime + 1 seconds without progress takes the stalled send past its deadline.
  world.tickAfter(TransferEngine::kFrameTime + 1);
  const auto failed = world.transfer(a, id).value();
  ASSERT_EQ(failed.state, TransferState::failed);
  EXPECT_EQ(failed.error, "transfer.error.incomplete");
  // Lifting the allowance and releasing held writes lets the CANCEL queued at the failure reach r.
  a.writeAllowance.reset();
  world.holdWrites(a, false);
  world.settle();
  const auto cancels = r.receivedOfKind("CANCEL");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(VEProtocol::transferFields(cancels[0], a.id)->value("reason", ""), "sender_failed");
}

TEST_F(EngineDeadlines, SenderThatFailsBeforeAnyTokenSendsNothing) {
  const auto id = offerToScript(source / "small.bin");
  // r never answers, so a fails at the decision deadline; since r never got a token, no CANCEL is
  // sent.
  world.tickAfter(TransferEngine::kDecisionTime + 1);
  ASSERT_EQ(world.transfer(a, id)->state, TransferState::failed);
  EXPECT_TRUE(r.receivedOfKind("CANCEL").empty());
}

TEST_F(EngineDeadlines, FilesStreamInOrderWithChunksAtTheirOffsets) {
  fs::create_directories(source / "Set");
  writeFile(source / "Set" / "empty", std::vector<uint8_t>{});
  // 262145 bytes is one past 262144, so the file needs a second chunk at offset 262144 holding one
  // byte; the empty file gets FILE_BEGIN and FILE_END with no chunk.
  writeFile(source / "Set" / "edge", patternBytes(262145, 7));
  const auto id = offerToScript(source / "Set");
  answer(true);
  std::vector<std::string> stream;
  // Keeps only frames that arrived on a data session; control frames are skipped.
  for (const auto& [frame, onData] : r.received) {
    if (!onData) continue;
    std::string step = frame.kind();
    if (frame.kind() == "FILE_CHUNK") {
      step += "@" +
              std::to_string(VEProtocol::transferFields(frame, a.id)->value("offset", uint64_t{0}));
    }
    if (frame.kind() == "TRANSFER_COMPLETE") {
      const auto fields = *VEProtocol::transferFields(frame, a.id);
      step += ":" + fields.value("status", "") + ":" +
              std::to_string(fields.value("bytes", uint64_t{0}));
    }
    stream.push_back(step);
  }
  // Entries are in name order: "edge" before "empty".
  EXPECT_EQ(stream, (std::vector<std::string>{"DATA_HELLO", "FILE_BEGIN", "FILE_CHUNK@0",
                                              "FILE_CHUNK@262144", "FILE_END", "FILE_BEGIN",
                                              "FILE_END", "TRANSFER_COMPLETE:sender_done:262145"}));
  EXPECT_EQ(world.transfer(a, id)->state, TransferState::awaitingCommit);
}

// Four transfers to one peer run at a time. The fifth and sixth wait queued with kNoDeadline, and
// cancelling a running one starts the oldest queued one, ids[4], while ids[5] keeps waiting.
TEST_F(EngineDeadlines, FifthTransferWaitsQueuedWithoutADeadlineAndStartsOldestFirst) {
  std::vector<std::string> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(offerToScript(source / "small.bin"));
  // The same file, six batches: four run, two wait.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(world.transfer(a, ids[i])->state, TransferState::offered);
  for (int i = 4; i < 6; ++i) {
    EXPECT_EQ(world.transfer(a, ids[i])->state, TransferState::queued);
    EXPECT_EQ(world.work(a, ids[i])->deadline, kNoDeadline);
  }
  // Just short of the decision time the queued transfers must still be waiting, since they have no
  // deadline to fail at.
  world.tickAfter(TransferEngine::kDecisionTime - 1);
  EXPECT_EQ(world.transfer(a, ids[4])->state, TransferState::queued);
  world.run([&] { a.engine->cancel(ids[1]); });
  world.settle();
  EXPECT_EQ(world.transfer(a, ids[4])->state, TransferState::offered);
  EXPECT_EQ(world.transfer(a, ids[5])->state, TransferState::queued);
}

// A table of `count` works, every twelfth of the first 120 ended and idle (oldest first), the
// others running or ended with file work in flight; pruned, it keeps these creation orders.
std::set<int> prunedTable(TransferEngine& engine, const std::string& peer, int count) {
  // Prunable works are i = 0, 12, …, 108: ten in all below 120.
  for (int i = 0; i < count; ++i) {
    RuntimeTransfer transfer;
    transfer.id = core::Uuid::random().to_string();
    transfer.contact = network::DeviceContact::ownOf(network::DeviceID(peer));
    // createdAt is set to i, so the kept set can be read back from the creation dates.
    transfer.createdAt = store::Date{static_cast<double>(i)};
    const bool prunable = i % 12 == 0 && i < 120;
    // Prunable works and odd ones are failed; the rest are even, not prunable, and left pending.
    transfer.state = prunable || i % 2 ? TransferState::failed : TransferState::pending;
    auto entry = std::make_shared<TransferWork>(transfer, "x", std::vector<uint8_t>{}, 0);
    entry->wireID = transfer.id;
    // Odd ended works have file work pending, which must keep them from being pruned.
    if (!prunable && i % 2) entry->receiving().pendingIO = 1;
    inside(engine).insertWork(entry);
  }
  inside(engine).prune();
  std::set<int> kept;
  for (const auto& [id, entry] : inside(engine).work) {
    kept.insert(static_cast<int>(entry->snapshot.createdAt.timeIntervalSinceReferenceDate));
  }
  // pendingIO is cleared and both tables emptied so that the next call, and the engine afterwards,
  // start from empty tables.
  for (auto& [id, entry] : inside(engine).work) entry->receiving().pendingIO = 0;
  inside(engine).work.clear();
  inside(engine).wireTransfers.clear();
  return kept;
}

// With 128 works, dropping only the oldest prunable one (0) reaches 127. With 140 works, all ten
// prunable ones go and 130 remain, still above 127, because no other work may be dropped.
TEST_F(EngineDeadlines, PruneDropsTheOldestIdleEndedWorksUntil127Remain) {
  world.run([&] {
    // 128 works: only the oldest prunable one goes.
    auto kept = prunedTable(*b.engine, s.id, 128);
    EXPECT_EQ(kept.size(), 127u);
    EXPECT_FALSE(kept.contains(0));
    EXPECT_TRUE(kept.contains(12));
    // 140 works, 10 of them prunable: all 10 go, and 130 are left.
    kept = prunedTable(*b.engine, s.id, 140);
    EXPECT_EQ(kept.size(), 130u);
    for (int i = 0; i < 120; i += 12) EXPECT_FALSE(kept.contains(i)) << i;
  });
}

TEST_F(EngineDeadlines, StoppingEndsEverythingAndKeepsOutboxBatchesToSendAgain) {
  const auto [awaiting, offered, incoming] = underWay();
  // Only the second, offered transfer counts as an outbox batch.
  a.durableOutgoing = [&](const RuntimeTransfer& transfer) { return transfer.id == offered; };
  world.run([&] {
    a.engine->stopAll();
    b.engine->stopAll();
  });
  world.settle();
  const auto expect = [&](Device& device, const std::string& id, TransferState state,
                          std::optional<std::string> error) {
    const auto transfer = world.transfer(device, id).value();
    EXPECT_EQ(transfer.state, state) << id;
    EXPECT_EQ(transfer.error, error) << id;
  };
  // Every byte went: only the receiver knows whether it arrived.
  expect(a, awaiting, TransferState::unconfirmed, std::nullopt);
  // The outbox's, interrupted before all of it went: it will be sent again.
  expect(a, offered, TransferState::failed, "transfer.error.disconnected");
  expect(b, incoming, TransferState::cancelled, std::nullopt);
  world.run([&] {
    // After stopping, no data sessions or data transfers are left, and the stopping flag is clear
    // again.
    EXPECT_TRUE(inside(a.engine).data.empty());
    EXPECT_TRUE(inside(a.engine).dataTransfers.empty());
    EXPECT_FALSE(inside(a.engine).stopping);
  });
}

// Ending a peer's transfers keeps durable ones as failed with a disconnected error so they can be
// sent again, while plain ones end cancelled; dropping a peer's transfers removes the works
// altogether.
TEST_F(EngineDeadlines, PeerResetKeepsDurableOnesForRetryAndForgettingDropsThem) {
  const auto durable = offerToScript(source / "small.bin");
  const auto plain = offerToScript(source / "small.bin");
  a.durableOutgoing = [&](const RuntimeTransfer& transfer) { return transfer.id == durable; };
  // Called without settle(): the states are read straight after the call.
  world.run([&] { a.engine->endTransfersOf(r.contact()); });
  EXPECT_EQ(world.transfer(a, durable)->state, TransferState::failed);
  EXPECT_EQ(world.transfer(a, durable)->error, "transfer.error.disconnected");
  EXPECT_EQ(world.transfer(a, plain)->state, TransferState::cancelled);

  const auto another = offerToScript(source / "small.bin");
  // After the drop, world.transfer finds nothing for the new transfer either.
  world.run([&] { a.engine->dropTransfersOf(r.contact()); });
  world.run([&] { EXPECT_TRUE(inside(a.engine).work.empty()); });
  EXPECT_FALSE(world.transfer(a, another));
}

// Every transfer ends with the disconnected error. The one whose bytes all went ends unconfirmed,
// the offered one fails, and b's incoming one fails too.
TEST_F(EngineDeadlines, LosingThePeerReadsAsDisconnectedOnBothSides) {
  const auto [awaiting, offered, incoming] = underWay();
  world.run([&] {
    a.engine->peerLost(r.contact());
    b.engine->peerLost(s.contact());
  });
  world.settle();
  const auto expect = [&](Device& device, const std::string& id, TransferState state) {
    const auto transfer = world.transfer(device, id).value();
    EXPECT_EQ(transfer.state, state) << id;
    EXPECT_EQ(transfer.error, "transfer.error.disconnected") << id;
  };
  expect(a, awaiting, TransferState::unconfirmed);
  expect(a, offered, TransferState::failed);
  expect(b, incoming, TransferState::failed);
}

// With a's control sessions gone, no CANCEL can reach r, yet the transfer still ends cancelled on
// a.
TEST_F(EngineDeadlines, CancelWithoutItsControlSessionStillEndsTheTransfer) {
  const auto id = offerToScript(source / "small.bin");
  world.run([&] { a.controls.clear(); });
  world.run([&] { a.engine->cancel(id); });
  world.settle();
  EXPECT_EQ(world.transfer(a, id)->state, TransferState::cancelled);
  EXPECT_TRUE(r.receivedOfKind("CANCEL").empty());
}

// After its data session closes, b marks the transfer disconnected; a later CANCEL from the sender
// turns that into cancelled with no error.
TEST_F(EngineDeadlines, PeerCancelAfterADisconnectRelabelsTheFailure) {
  ScriptedSender script(world, s, b);
  script.offer();
  acceptAtB(script.transferID);
  const auto token = script.token();
  script.openData();
  script.onData(script.frame("DATA_HELLO", script.hello(token)));
  world.run([&] {
    // Closing with a secure connection failure makes b see the data session as lost.
    script.data->close(std::make_exception_ptr(network::SecureConnectionFailure::closed()));
  });
  world.settle();
  ASSERT_EQ(world.transfer(b, script.transferID)->error, "transfer.error.disconnected");
  script.control(script.frame("CANCEL", {{"reason", "sender_failed"}}));
  const auto transfer = world.transfer(b, script.transferID).value();
  EXPECT_EQ(transfer.state, TransferState::cancelled);
  EXPECT_FALSE(transfer.error);
}

// Seventy files of 2^34 bytes total 70 × 16 GiB = 1120 GiB, which one data session cannot carry.
TEST_F(EngineDeadlines, AcceptingTooLargeAnOfferFailsAtOnceAndStaysPending) {
  ScriptedSender script(world, s, b);
  // Entries only: 70 files of 16 GiB, more than one data session carries.
  script.entries = {{0, "Huge", true, 0, ScriptedSender::kModified, std::nullopt}};
  // No file bytes are made, since only the entries are ever sent.
  script.files.clear();
  uint64_t total = 0;
  for (int64_t i = 1; i <= 70; ++i) {
    script.entries.push_back({i, "Huge/" + std::to_string(i), false, uint64_t{1} << 34,
                              ScriptedSender::kModified, std::string(64, 'a')});
    total += uint64_t{1} << 34;
  }
  script.control(script.frame("TRANSFER_OFFER", {{"frameID", script.offerID},
                                                 {"name", "Huge"},
                                                 {"entryCount", script.entries.size()},
                                                 {"topLevelCount", 1},
                                                 {"totalBytes", total}}));
  const auto sent = script.entryFrames();
  for (const auto& frame : sent) script.control(frame);
  script.control(script.endFrame(sent));
  ASSERT_EQ(world.transfer(b, script.transferID)->state, TransferState::pending);
  acceptAtB(script.transferID);
  const auto transfer = world.transfer(b, script.transferID).value();
  // The accept fails at once with sizeLimit: the state stays pending, no journal is written and no
  // token reaches s.
  EXPECT_EQ(transfer.state, TransferState::pending);
  EXPECT_EQ(transfer.error, "transfer.error.sizeLimit");
  EXPECT_TRUE(b.journals.empty());
  EXPECT_TRUE(script.token().empty());
}

// A flush requested after file work was queued must run its callback after that work; the promise
// lets the test wait for the callback outside world.run.
TEST_F(EngineDeadlines, FlushCompletesAfterFileWorkQueuedBeforeIt) {
  std::vector<std::string> order;
  std::promise<void> done;
  world.run([&] {
    // This task is put on the engine's io queue before flush is called.
    inside(b.engine).io->async([&] { order.push_back("write"); });
    b.engine->flush([&] {
      order.push_back("flush");
      done.set_value();
    });
  });
  done.get_future().wait();
  EXPECT_EQ(order, (std::vector<std::string>{"write", "flush"}));
}

// A receive left behind whose destination cannot be resolved stays for a later recovery, with
// the user told that some did not settle; a bug met on the way is reported besides, not taken
// silently for such a destination.
TEST_F(EngineDeadlines, RecoveryLeavesAnUnresolvableDestinationAndReportsABug) {
  const fs::path destination = folder / "D";
  fs::create_directories(destination);
  // A lookup that returns the same UUID text for every device.
  const auto withUuid = [](dev_t) -> std::optional<std::string> { return "volume"; };
  fs::create_directories(folder / "gone");
  // Bookmarked while the folder exists, then the folder is removed, so the bookmark no longer
  // resolves.
  const auto gone = platform::create_bookmark(folder / "gone", false, withUuid);
  fs::remove(folder / "gone");
  // Three destinations that can't be resolved: bytes that are not a bookmark, a removed folder,
  // and a valid bookmark whose lookup throws. Only the last is expected to be reported, at
  // TransferEngine.recoverReceives.
  const struct {
    const char* name;
    store::Bytes bookmark;
    platform::VolumeUuidLookup lookup;
    std::vector<std::string> reported;
  } cases[] = {
      {"foreign bytes", {1, 2, 3}, withUuid, {}},
      {"a folder gone", gone, withUuid, {}},
      {"a lookup with a bug",
       platform::create_bookmark(destination, false, withUuid),
       [](dev_t) -> std::optional<std::string> { throw std::logic_error("bug"); },
       {"TransferEngine.recoverReceives"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Each case gets a fresh device made without an engine, so its receive services, with the
    // case's lookup, are set before startEngine.
    Device& c = world.device(std::string("c") + test.name, false);
    ReceiveServices services;
    services.volumeUuid = test.lookup;
    c.receive = services;
    world.startEngine(c);
    store::PendingReceive pending;
    pending.journal.transferID = core::Uuid::random();
    pending.destinationBookmark = test.bookmark;
    // Records the places of failures reported while it is in scope.
    const velmorine::testing::ReportedFailures reports;
    std::promise<std::pair<RecoveredReceives, bool>> recovered;
    world.run([&] {
      c.engine->recoverReceives({{"T", pending}}, std::nullopt,
                                [&](RecoveredReceives result, bool partlyFailed) {
                                  recovered.set_value({std::move(result), partlyFailed});
                                });
    });
    auto future = recovered.get_future();
    world.settle();
    const auto [result, partlyFailed] = future.get();
    // In every case nothing is recovered and the callback reports that part of the recovery
    // failed.
    EXPECT_TRUE(result.empty());
    EXPECT_TRUE(partlyFailed);
    EXPECT_EQ(reports.places(), test.reported);
  }
}

}  // namespace
}  // namespace velmorine::transfer
