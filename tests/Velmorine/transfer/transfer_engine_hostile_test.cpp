// A receiving engine against a peer that sends what it likes over a real session: broken
// manifests, forged or reused admissions, data out of order or wrong, more than its disk keeps
// up with. Each case ends as the rules say, and nothing ever appears in the destination outside
// the stage. And a sending engine against a receiver that reports what it likes.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "Velmorine/transfer/transfer_engine.h"
#include "tests/Velmorine/transfer/engine_fixture.h"
#include "tests/Velmorine/transfer/receive_folder.h"
#include "tests/Velmorine/transfer/scripted_peer.h"

namespace velmorine::transfer {
namespace {

namespace fs = std::filesystem;
using testing::Device;
using testing::EngineWorld;
using testing::ScriptedReceiver;
using testing::ScriptedSender;
using testing::Session;

class HostileSender : public testing::ScriptedSenderTest<> {
 protected:
  std::optional<RuntimeTransfer> received() { return world.transfer(b, script.transferID); }
  // Offers and has the engine accept; true once the script holds the token.
  bool accepted() {
    script.offer();
    world.run([&] { b.engine->accept(script.transferID, ContentUrl::file(folder.path(), true)); });
    world.settle();
    if (script.token().empty()) {
      const auto t = received();
      ADD_FAILURE() << (t ? std::string(rawValue(t->state)) + " " + t->error.value_or("") : "none")
                    << " refused " << b.refused.size() << " got " << s.received.size();
    }
    return !script.token().empty();
  }
  bool sessionKept() {
    bool kept = false;
    world.run([&] { kept = b.controls.contains(s.id) && !b.controls.at(s.id)->closed(); });
    return kept && b.refused.empty();
  }
  // Nothing in the destination but a stage: no received folder, no stray file.
  bool onlyTheStage() {
    for (const auto& item : fs::directory_iterator(folder.path())) {
      if (item.path().filename().string().rfind(".velmorine-", 0) != 0) return false;
    }
    return true;
  }
};

TEST_F(HostileSender, HonestScriptCommits) {
  ASSERT_TRUE(accepted());
  script.openData();
  ASSERT_TRUE(script.onData(script.frame("DATA_HELLO", script.hello(script.token()))));
  script.sendFile(0);
  script.sendFile(1);
  script.onData(script.complete(script.totalBytes()));
  EXPECT_EQ(received()->state, TransferState::committed);
  EXPECT_EQ(s.receivedOfKind("TRANSFER_COMPLETE").size(), 1u);
  // One progress report per chunk and per finished file.
  EXPECT_EQ(s.receivedOfKind("TRANSFER_PROGRESS").size(), 2u + 2u + 1u);
  // Ended, it keeps its record with every item for its card, and nothing of its manifest.
  EXPECT_EQ(received()->items.size(), 3u);
  const auto work = world.work(b, script.transferID);
  world.run([&] {
    EXPECT_EQ(work->receiving().manifest, nullptr);
    EXPECT_TRUE(work->fileEntries->empty());
  });
}

// The ways an offer ends without our user ever taking it.
struct UnansweredEnd {
  const char* name;
  std::function<void(EngineWorld&, Device&, ScriptedSender&)> end;
  TransferState state;
};

class UnansweredOffer : public HostileSender,
                        public ::testing::WithParamInterface<UnansweredEnd> {};

TEST_P(UnansweredOffer, KeepsOnlyItsSummary) {
  // A folder of 40 folders, its manifest several pages long.
  script.files.clear();
  script.entries = {{0, "Docs", true, 0, ScriptedSender::kModified, std::nullopt}};
  for (int i = 1; i < 40; ++i) {
    script.entries.push_back(
        {i, "Docs/" + std::to_string(i), true, 0, ScriptedSender::kModified, std::nullopt});
  }
  script.offer();
  ASSERT_EQ(received()->state, TransferState::pending);
  const auto work = world.work(b, script.transferID);
  // Waiting, it holds its entries once: as the record's items.
  world.run([&] { EXPECT_TRUE(work->receiving().manifest->entries.empty()); });
  EXPECT_EQ(received()->items.size(), 40u);
  GetParam().end(world, b, script);
  const auto ended = received();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->state, GetParam().state);
  EXPECT_EQ(ended->itemCount, 40);
  ASSERT_EQ(ended->items.size(), kSummaryItems);
  EXPECT_EQ(ended->items[0].entry.path, "Docs");
  world.run([&] { EXPECT_EQ(work->receiving().manifest, nullptr); });
}

INSTANTIATE_TEST_SUITE_P(
    Ends, UnansweredOffer,
    ::testing::Values(
        UnansweredEnd{"cancelledBySender",
                      [](EngineWorld&, Device&, ScriptedSender& script) {
                        script.control(script.frame("CANCEL", {{"reason", "cancelled"}}));
                      },
                      TransferState::cancelled},
        UnansweredEnd{"declined",
                      [](EngineWorld& world, Device& b, ScriptedSender& script) {
                        world.run([&] { b.engine->decline(script.transferID); });
                        world.settle();
                      },
                      TransferState::rejected},
        UnansweredEnd{"expired",
                      [](EngineWorld& world, Device&, ScriptedSender&) {
                        world.tickAfter(TransferEngine::kDecisionTime + 1);
                      },
                      TransferState::failed}),
    [](const auto& test) { return std::string(test.param.name); });

// Manifests that are refused: the control session closes, and the transfer, left in offering,
// ends at its deadline.
struct ManifestAttack {
  const char* name;
  std::function<void(ScriptedSender&)> send;
};

class HostileManifestSent : public HostileSender,
                            public ::testing::WithParamInterface<ManifestAttack> {};

TEST_P(HostileManifestSent, IsRefusedAndLeavesNothing) {
  script.control(script.offerFrame());
  GetParam().send(script);
  EXPECT_FALSE(b.refused.empty());
  world.run([&] { EXPECT_FALSE(b.controls.contains(s.id)); });
  // The control session's end fails what the pair had, as a lost connection.
  const auto transfer = received();
  ASSERT_TRUE(transfer);
  EXPECT_EQ(transfer->state, TransferState::failed);
  EXPECT_EQ(transfer->error, "transfer.error.disconnected");
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileManifestSent,
    ::testing::Values(ManifestAttack{"entriesOutOfOrder",
                                     [](ScriptedSender& script) {
                                       const auto frames = script.entryFrames();
                                       script.control(frames[0]);
                                       script.control(frames[2]);
                                     }},
                      ManifestAttack{"wrongDigest",
                                     [](ScriptedSender& script) {
                                       for (const auto& frame : script.entryFrames())
                                         script.control(frame);
                                       script.control(script.frame(
                                           "MANIFEST_END",
                                           {{"entryCount", 3}, {"sha256", std::string(64, '0')}}));
                                     }},
                      ManifestAttack{"pathLeavingTheFolder",
                                     [](ScriptedSender& script) {
                                       script.entries[1].path = "Docs/../../escape";
                                       script.control(script.entryFrames()[0]);
                                       script.control(script.entryFrames()[1]);
                                     }},
                      ManifestAttack{"entryWhoseParentIsAFile",
                                     [](ScriptedSender& script) {
                                       script.entries[2].path = "Docs/a.bin/inner";
                                       const auto sent = script.entryFrames();
                                       for (const auto& frame : sent) script.control(frame);
                                       script.control(script.endFrame(sent));
                                     }},
                      ManifestAttack{"moreEntriesThanOffered",
                                     [](ScriptedSender& script) {
                                       for (const auto& frame : script.entryFrames())
                                         script.control(frame);
                                       auto extra = script.entries[2];
                                       extra.index = 3;
                                       extra.path = "Docs/c.bin";
                                       script.control(script.frame(
                                           "MANIFEST_ENTRY", {{"index", extra.index},
                                                              {"path", extra.path},
                                                              {"size", extra.size},
                                                              {"directory", false},
                                                              {"modifiedUTC", extra.modifiedUTC},
                                                              {"sha256", *extra.sha256}}));
                                     }},
                      ManifestAttack{"answerToItsOwnOffer",
                                     [](ScriptedSender& script) {
                                       script.control(script.frame(
                                           "TRANSFER_RESPONSE", {{"correlationID", script.offerID},
                                                                 {"accept", false},
                                                                 {"reason", "declined"}}));
                                     }}),
    [](const auto& test) { return std::string(test.param.name); });

// Data that breaks the rules after a correct admission.
struct DataAttack {
  const char* name;
  std::function<void(ScriptedSender&)> send;
  // The end state, and the failure recorded when one is.
  TransferState state;
  std::optional<std::string> error;
  bool refused;  // the engine refused a frame (the data session closed)
};

class HostileData : public HostileSender, public ::testing::WithParamInterface<DataAttack> {};

TEST_P(HostileData, EndsAsTheRulesSayWithNothingOutsideTheStage) {
  ASSERT_TRUE(accepted());
  script.openData();
  ASSERT_TRUE(script.onData(script.frame("DATA_HELLO", script.hello(script.token()))));
  GetParam().send(script);
  // Whatever is left running ends by its deadline.
  world.tickAfter(TransferEngine::kFrameTime + 1);
  const auto transfer = received();
  EXPECT_EQ(transfer->state, GetParam().state);
  EXPECT_EQ(transfer->error, GetParam().error);
  EXPECT_EQ(!b.refused.empty(), GetParam().refused);
  EXPECT_TRUE(fs::is_empty(folder.path()));
  // The control session is not the data session's to close.
  world.run([&] { EXPECT_TRUE(b.controls.contains(s.id)); });
}

const std::string kDisconnected = "transfer.error.disconnected";

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileData,
    ::testing::Values(
        DataAttack{"chunkBeforeItsFile",
                   [](ScriptedSender& script) { script.onData(script.chunk(0, 0, 100)); },
                   TransferState::failed, kDisconnected, true},
        DataAttack{"chunkOfAnotherFile",
                   [](ScriptedSender& script) {
                     script.onData(script.frame("FILE_BEGIN", script.fileFieldsOf(0)));
                     script.onData(script.chunk(1, 0, 10));
                   },
                   TransferState::failed, kDisconnected, true},
        DataAttack{"gapBetweenChunks",
                   [](ScriptedSender& script) {
                     script.onData(script.frame("FILE_BEGIN", script.fileFieldsOf(0)));
                     script.onData(script.chunk(0, 0, 100));
                     script.onData(script.chunk(0, 200, 100));
                   },
                   TransferState::failed, std::string("transfer.error.invalidManifest"), false},
        DataAttack{"beginWithAnotherDigest",
                   [](ScriptedSender& script) {
                     auto fields = script.fileFieldsOf(0);
                     fields["sha256"] = std::string(64, '0');
                     script.onData(script.frame("FILE_BEGIN", fields));
                   },
                   TransferState::failed, kDisconnected, true},
        DataAttack{"bytesThatAreNotTheFile",
                   [](ScriptedSender& script) {
                     script.files[0][5] ^= 0xff;
                     script.sendFile(0);
                   },
                   TransferState::failed, std::string("transfer.error.corrupt"), false},
        DataAttack{"endBeforeAllBytes",
                   [](ScriptedSender& script) {
                     script.onData(script.frame("FILE_BEGIN", script.fileFieldsOf(0)));
                     script.onData(script.chunk(0, 0, 1000));
                     script.onData(script.frame("FILE_END", script.fileFieldsOf(0)));
                   },
                   TransferState::failed, std::string("transfer.error.corrupt"), false},
        DataAttack{"completeBeforeEveryFile",
                   [](ScriptedSender& script) {
                     script.sendFile(0);
                     script.onData(script.complete(script.totalBytes()));
                   },
                   TransferState::failed, kDisconnected, true},
        DataAttack{"shortComplete",
                   [](ScriptedSender& script) {
                     script.sendFile(0);
                     script.sendFile(1);
                     script.onData(script.complete(script.totalBytes() - 1));
                   },
                   TransferState::failed, kDisconnected, true},
        DataAttack{"secondHello",
                   [](ScriptedSender& script) {
                     script.onData(script.frame("DATA_HELLO", script.hello(script.token())));
                   },
                   TransferState::failed, kDisconnected, true},
        DataAttack{"cancelInTheMiddle",
                   [](ScriptedSender& script) {
                     script.sendFile(0);
                     script.onData(script.frame("CANCEL", {{"reason", "cancelled"}}));
                   },
                   TransferState::cancelled, std::nullopt, false}),
    [](const auto& test) { return std::string(test.param.name); });

// The receiver's file work is 1,023 or 1,024 frames behind: one more is taken, or refused.
class IoBacklog : public HostileSender, public ::testing::WithParamInterface<std::int64_t> {};

TEST_P(IoBacklog, AFrameIsRefusedOnceTheDiskIsAThousandTwentyFourFramesBehind) {
  ASSERT_TRUE(accepted());
  script.openData();
  ASSERT_TRUE(script.onData(script.frame("DATA_HELLO", script.hello(script.token()))));
  const auto entry = world.work(b, script.transferID);
  world.run([&] { entry->receiving().pendingIO = GetParam(); });
  script.onData(script.frame("FILE_BEGIN", script.fileFieldsOf(0)));
  const bool full = GetParam() >= TransferEngine::kMaximumPendingIO;
  EXPECT_EQ(b.refused, full ? std::vector<std::string>{"FILE_BEGIN"} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Pending, IoBacklog, ::testing::Values(1023, 1024));

struct HelloAttack {
  const char* name;
  std::function<nlohmann::json(ScriptedSender&)> fields;
  double delay;
};

class HostileHello : public HostileSender, public ::testing::WithParamInterface<HelloAttack> {};

TEST_P(HostileHello, IsRefusedAndTheTokenStaysGoodForAnHonestOne) {
  ASSERT_TRUE(accepted());
  if (GetParam().delay > 0) world.advance(GetParam().delay);
  script.openData();
  script.onData(script.frame("DATA_HELLO", GetParam().fields(script)));
  EXPECT_EQ(b.refused, std::vector<std::string>{"DATA_HELLO"});
  world.run([&] { EXPECT_TRUE(inside(b.engine).dataTransfers.empty()); });
  if (GetParam().delay > 0) return;  // expired: the honest one is refused too
  // The permit was not used up: a correct DATA_HELLO on a new session is admitted.
  b.refused.clear();
  script.openData();
  script.onData(script.frame("DATA_HELLO", script.hello(script.token())));
  EXPECT_TRUE(b.refused.empty());
  world.run([&] { EXPECT_EQ(inside(b.engine).dataTransfers.size(), 1u); });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileHello,
    ::testing::Values(
        HelloAttack{"wrongToken",
                    [](ScriptedSender& script) { return script.hello(std::string(64, '0')); }, 0},
        HelloAttack{"otherControlSession",
                    [](ScriptedSender& script) {
                      auto fields = script.hello(script.token());
                      fields["sessionID"] = std::string(64, '1');
                      return fields;
                    },
                    0},
        HelloAttack{"otherRecipient",
                    [](ScriptedSender& script) {
                      auto fields = script.hello(script.token());
                      fields["recipient"] = "00000000-0000-4000-8000-0000000000ff";
                      return fields;
                    },
                    0},
        HelloAttack{"afterItsMinute",
                    [](ScriptedSender& script) { return script.hello(script.token()); },
                    TransferEngine::kTokenTime}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(HostileSender, DataSessionThatNeverSaysHelloIsClosedAfterTwelveSeconds) {
  ASSERT_TRUE(accepted());
  script.openData();
  world.run([&] { EXPECT_EQ(inside(b.engine).data.size(), 1u); });
  world.tickAfter(TransferEngine::kDataHelloTime - 0.5);
  world.run([&] { EXPECT_EQ(inside(b.engine).data.size(), 1u); });
  world.tickAfter(1);
  world.run([&] { EXPECT_TRUE(inside(b.engine).data.empty()); });
  // The transfer itself waits for its own deadline.
  EXPECT_EQ(received()->state, TransferState::transferring);
}

TEST_F(HostileSender, SecondDataSessionWithTheUsedTokenIsRefused) {
  ASSERT_TRUE(accepted());
  script.openData();
  script.onData(script.frame("DATA_HELLO", script.hello(script.token())));
  ASSERT_TRUE(b.refused.empty());
  const Session first = script.data;
  script.openData();
  script.onData(script.frame("DATA_HELLO", script.hello(script.token())));
  EXPECT_EQ(b.refused, std::vector<std::string>{"DATA_HELLO"});
  // The first session still carries the transfer to its end.
  script.data = first;
  script.sendFile(0);
  script.sendFile(1);
  script.onData(script.complete(script.totalBytes()));
  EXPECT_EQ(received()->state, TransferState::committed);
}

// What a receiver refuses because of its own state, or because the peer has as many offers
// waiting as it may, it drops unanswered: the session stays, and so does every other transfer
// of the pair.
class BusyReceiver : public HostileSender {
 protected:
  // `count` offers of the script's device that wait for a decision.
  std::vector<std::unique_ptr<ScriptedSender>> waiting(int count) {
    std::vector<std::unique_ptr<ScriptedSender>> offers;
    for (int i = 0; i < count; ++i) {
      offers.push_back(std::make_unique<ScriptedSender>(world, s, b));
      offers.back()->offer();
      EXPECT_EQ(world.transfer(b, offers.back()->transferID)->state, TransferState::pending);
    }
    return offers;
  }
  void accept(const std::string& id) {
    world.run([&] { b.engine->accept(id, ContentUrl::file(folder.path(), true)); });
    world.settle();
  }
};

TEST_F(BusyReceiver, OffersWaitingForTheUserHoldNoSlotAndAFifthOfOnePeerIsDropped) {
  const auto four = waiting(4);
  world.run([&] { EXPECT_EQ(inside(b.engine).activeCount(), 0u); });
  script.offer();
  EXPECT_FALSE(received());
  EXPECT_TRUE(sessionKept());
  EXPECT_TRUE(s.receivedOfKind("TRANSFER_RESPONSE").empty());
  EXPECT_TRUE(s.receivedOfKind("CANCEL").empty());
  // Another peer's offer is taken beside them.
  Device& t = world.device("t", false);
  ASSERT_TRUE(world.link(t, b));
  ScriptedSender other(world, t, b);
  other.offer();
  EXPECT_EQ(world.transfer(b, other.transferID)->state, TransferState::pending);
  // Once one of the four ends, the peer's next offer is taken again.
  world.run([&] { b.engine->decline(four[0]->transferID); });
  world.settle();
  ScriptedSender later(world, s, b);
  later.offer();
  EXPECT_EQ(world.transfer(b, later.transferID)->state, TransferState::pending);
  EXPECT_TRUE(sessionKept());
}

TEST_F(BusyReceiver, OfferAcceptedWhileFourRunWaitsForASlotAndStartsWhenOneFrees) {
  const auto four = waiting(4);
  for (const auto& offer : four) accept(offer->transferID);
  world.run([&] { EXPECT_EQ(inside(b.engine).activeCount(), 4u); });
  Device& t = world.device("t", false);
  ASSERT_TRUE(world.link(t, b));
  ScriptedSender other(world, t, b);
  other.offer();
  ASSERT_EQ(world.transfer(b, other.transferID)->state, TransferState::pending);
  accept(other.transferID);
  EXPECT_EQ(world.transfer(b, other.transferID)->state, TransferState::accepting);
  EXPECT_TRUE(other.token().empty());
  world.run([&] { EXPECT_EQ(inside(b.engine).activeCount(), 4u); });
  // One of the four ends: the answer goes out.
  world.run([&] { b.engine->cancel(four[0]->transferID); });
  world.settle();
  EXPECT_FALSE(other.token().empty());
  EXPECT_EQ(world.transfer(b, other.transferID)->state, TransferState::transferring);
}

TEST_F(BusyReceiver, OffersPastTheirDeadlineNoLongerCountAgainstThePeerBeforeTheSweep) {
  const auto four = waiting(4);
  // The sender's own deadlines, a little earlier, let its next offer out before this side's
  // one-second sweep came round.
  world.advance(TransferEngine::kDecisionTime + 0.5);
  script.offer();
  ASSERT_TRUE(received());
  EXPECT_EQ(received()->state, TransferState::pending);
  for (const auto& offer : four) {
    EXPECT_EQ(world.transfer(b, offer->transferID)->state, TransferState::failed);
  }
  EXPECT_TRUE(sessionKept());
}

TEST_F(BusyReceiver, AnOfferIsChargedForTheEntriesItSentNotForThoseItAnnounced) {
  // Four offers of each of two peers announce the largest manifest and send none of it, as
  // cheap offers renewed before their deadline would: they hold nothing of the bound.
  Device& t = world.device("t", false);
  ASSERT_TRUE(world.link(t, b));
  std::vector<std::unique_ptr<ScriptedSender>> announced;
  for (Device* sender : {&s, &t}) {
    for (int i = 0; i < 4; ++i) {
      announced.push_back(std::make_unique<ScriptedSender>(world, *sender, b));
      auto& offer = *announced.back();
      offer.control(offer.frame("TRANSFER_OFFER", {{"frameID", offer.offerID},
                                                   {"name", "Tree"},
                                                   {"entryCount", 4096},
                                                   {"topLevelCount", 1},
                                                   {"totalBytes", 0}}));
      ASSERT_EQ(world.transfer(b, offer.transferID)->state, TransferState::offering);
    }
  }
  world.run([&] { EXPECT_EQ(b.engine->waitingManifestBytes(), 0u); });
  // Another peer's offer is taken, and charged the entries it sent.
  Device& u = world.device("u", false);
  ASSERT_TRUE(world.link(u, b));
  ScriptedSender small(world, u, b);
  small.offer();
  ASSERT_TRUE(world.transfer(b, small.transferID));
  EXPECT_EQ(world.transfer(b, small.transferID)->state, TransferState::pending);
  std::uint64_t sent = 0;
  for (const auto& frame : small.entryFrames()) sent += frame.frame().header_utf8.size();
  world.run([&] { EXPECT_EQ(b.engine->waitingManifestBytes(), sent); });
  for (const auto& offer : announced) {
    EXPECT_EQ(world.transfer(b, offer->transferID)->state, TransferState::offering);
  }
  EXPECT_TRUE(b.refused.empty());
}

TEST_F(HostileSender, WhatAReceiveHoldsOfItsManifestIsLetGoAtItsCommit) {
  std::uint64_t charge = 0;
  for (const auto& frame : script.entryFrames()) charge += frame.frame().header_utf8.size();
  script.offer();
  world.run([&] { EXPECT_EQ(b.engine->heldManifestBytes(), charge); });
  world.run([&] { b.engine->accept(script.transferID, ContentUrl::file(folder.path(), true)); });
  world.settle();
  ASSERT_FALSE(script.token().empty());
  // Accepted, it no longer waits, and holds its entries three times over until it ends.
  world.run([&] {
    EXPECT_EQ(b.engine->waitingManifestBytes(), 0u);
    EXPECT_EQ(b.engine->heldManifestBytes(), 3 * charge);
  });
  script.openData();
  script.onData(script.frame("DATA_HELLO", script.hello(script.token())));
  script.sendFile(0);
  script.sendFile(1);
  script.onData(script.complete(script.totalBytes()));
  ASSERT_EQ(received()->state, TransferState::committed);
  world.run([&] { EXPECT_EQ(b.engine->heldManifestBytes(), 0u); });
}

// When the entries of a waiting offer outgrow what all waiting manifests may hold, the contact or
// the address that holds the most gives way, or the offer that grew when that is its own; a
// contact's offer never gives way to a stranger's. Each row's senders place their offers in
// turn, the last one being the claim; the bound lets the others in and half of the claim.
struct RoomRow {
  const char* name;
  struct Offer {
    int sender;  // s, t, u, v, or k: another key of s's device, kept apart as a contact
    int folders;
  };
  std::vector<Offer> offers;
  std::set<int> contacts;
  std::map<int, std::string> addresses;
  std::set<std::size_t> givingWay;  // the offers that end, by their place in `offers`
};

class WaitingManifestsOverTheBound : public ::testing::TestWithParam<RoomRow> {
 protected:
  void SetUp() override {
    if (!folder.usable()) GTEST_SKIP() << folder.why();
  }

  // An offer of a folder holding `count` folders, each name 240 bytes long.
  static std::unique_ptr<ScriptedSender> foldersOffer(EngineWorld& world, Device& from, Device& to,
                                                      int count) {
    auto offer = std::make_unique<ScriptedSender>(world, from, to);
    offer->files.clear();
    offer->entries = {{0, "Tree", true, 0, ScriptedSender::kModified, std::nullopt}};
    for (int i = 1; i <= count; ++i) {
      const std::string number = std::to_string(i);
      offer->entries.push_back({i, "Tree/" + std::string(240 - number.size(), 'f') + number, true,
                                0, ScriptedSender::kModified, std::nullopt});
    }
    return offer;
  }
  static std::uint64_t chargeOf(const ScriptedSender& offer) {
    std::uint64_t charge = 0;
    for (const auto& frame : offer.entryFrames()) charge += frame.frame().header_utf8.size();
    return charge;
  }

  velmorine::testing::ReceiveFolder folder;
  EngineWorld world;
};

TEST_P(WaitingManifestsOverTheBound, TheContactOrAddressHoldingTheMostGivesWay) {
  const RoomRow& row = GetParam();
  std::vector<Device*> senders;
  for (const char* name : {"s", "t", "u", "v"}) senders.push_back(&world.device(name, false));
  senders.push_back(&world.keptApart(*senders[0], "k"));
  Device& r = world.device("r", false);
  for (const auto& [sender, address] : row.addresses) senders[sender]->address = address;
  for (const int sender : row.contacts) r.usersContacts.insert(senders[sender]->contact().id());
  std::vector<std::unique_ptr<ScriptedSender>> offers;
  std::uint64_t held = 0, claim = 0;
  for (const auto& [sender, folders] : row.offers) {
    offers.push_back(foldersOffer(world, *senders[sender], r, folders));
    claim = chargeOf(*offers.back());
    held += claim;
  }
  const std::uint64_t bound = held - claim / 2;
  r.waitingManifestBound = bound;
  world.startEngine(r);
  for (Device* sender : senders) ASSERT_TRUE(world.link(*sender, r));
  for (const auto& offer : offers) offer->offer();

  for (std::size_t i = 0; i < offers.size(); ++i) {
    const auto transfer = world.transfer(r, offers[i]->transferID);
    ASSERT_TRUE(transfer) << "offer " << i;
    if (row.givingWay.contains(i)) {
      EXPECT_EQ(transfer->state, TransferState::failed) << "offer " << i;
      EXPECT_EQ(transfer->error, transferError(ContentFailure::Case::entryLimit));
    } else {
      EXPECT_EQ(transfer->state, TransferState::pending) << "offer " << i;
    }
  }
  world.run([&] { EXPECT_LE(r.engine->waitingManifestBytes(), bound); });
  // Giving way is no fault of a session: every one stays.
  EXPECT_TRUE(r.refused.empty());
  world.run([&] {
    for (Device* sender : senders) EXPECT_FALSE(r.controls.at(sender->controlKey())->closed());
  });
}

constexpr int kS = 0, kT = 1, kU = 2, kV = 3, kK = 4;

INSTANTIATE_TEST_SUITE_P(
    Rows, WaitingManifestsOverTheBound,
    ::testing::Values(
        RoomRow{"aNewcomerTakesFromThePeerHoldingTheMost",
                {{kS, 10}, {kS, 8}, {kT, 6}, {kU, 10}},
                {},
                {},
                {0}},
        RoomRow{"theClaimantHoldingTheMostGivesWayItself",
                {{kU, 10}, {kS, 6}, {kT, 6}, {kU, 12}},
                {},
                {},
                {3}},
        RoomRow{"aContactsOfferNeverGivesWayToAStrangers",
                {{kS, 18}, {kT, 4}, {kU, 10}},
                {kS},
                {},
                {2}},
        RoomRow{"aContactsClaimTakesFromStrangersHoldingLess",
                {{kS, 8}, {kS, 7}, {kT, 4}, {kU, 20}},
                {kU},
                {},
                {0, 1}},
        RoomRow{"identitiesAtOneAddressWeighAsOne",
                {{kS, 9}, {kT, 7}, {kV, 10}, {kU, 10}},
                {},
                {{kS, "10.0.0.7"}, {kT, "10.0.0.7"}, {kV, "10.0.0.8"}, {kU, "10.0.0.9"}},
                {0}},
        RoomRow{"theClaimantsAddressCountsForIt",
                {{kT, 12}, {kS, 10}, {kU, 8}},
                {},
                {{kT, "10.0.0.7"}, {kU, "10.0.0.7"}, {kS, "10.0.0.8"}},
                {2}},
        // The device's two contacts hold more together than t, but each less.
        RoomRow{
            "aDevicesContactsAreChargedApart", {{kS, 10}, {kK, 8}, {kT, 12}, {kU, 6}}, {}, {}, {2}},
        RoomRow{"aContactKeptApartIsNotChargedItsDevicesOtherOffers",
                {{kS, 12}, {kT, 8}, {kK, 6}},
                {},
                {},
                {0}},
        RoomRow{"aDevicesContactsAtOneAddressWeighAsOne",
                {{kS, 10}, {kK, 8}, {kT, 12}, {kU, 6}},
                {},
                {{kS, "10.0.0.7"}, {kK, "10.0.0.7"}, {kT, "10.0.0.8"}},
                {0}}),
    [](const auto& test) { return std::string(test.param.name); });

// Offers dropped in a row on one contact's session: the last count still keeps the session.
// Another contact of the same device (a key the user kept apart) has a session and a run of its
// own: its offers taken meanwhile neither end the run nor are ended with it.
struct DropRun {
  const char* name;
  int dropped;
  int otherContactTakesOneEvery;  // drops; 0 when the device has no other contact sending
  bool closed;
};

class OfferFlood : public BusyReceiver, public ::testing::WithParamInterface<DropRun> {};

TEST_P(OfferFlood, ClosesTheSessionAtItsSixtyFourthDropInARow) {
  const DropRun& run = GetParam();
  const auto four = waiting(4);
  Device* other = nullptr;
  if (run.otherContactTakesOneEvery > 0) {
    other = &world.keptApart(s, "k");
    ASSERT_TRUE(world.link(*other, b));
  }
  int taken = 0;
  for (int i = 0; i < run.dropped; ++i) {
    if (other && i % run.otherContactTakesOneEvery == 0) {
      ScriptedSender offer(world, *other, b);
      offer.offer();
      const auto transfer = world.transfer(b, offer.transferID);
      ASSERT_TRUE(transfer && transfer->state == TransferState::pending) << "offer " << i;
      ++taken;
      // Our user turns it down, so that the contact's next one finds room.
      world.run([&] { b.engine->decline(offer.transferID); });
      world.settle();
    }
    ScriptedSender more(world, s, b);
    more.control(more.offerFrame());
  }
  world.settle();
  EXPECT_EQ(!sessionKept(), run.closed);
  if (other) {
    EXPECT_EQ(taken, (run.dropped - 1) / run.otherContactTakesOneEvery + 1);
    world.run([&] {
      const auto kept = b.controls.find(other->controlKey());
      EXPECT_TRUE(kept != b.controls.end() && !kept->second->closed());
    });
    // Each answer went to the contact that offered.
    EXPECT_EQ(other->receivedOfKind("TRANSFER_RESPONSE").size(), static_cast<std::size_t>(taken));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, OfferFlood,
    ::testing::Values(DropRun{"sixtyThree", 63, 0, false}, DropRun{"sixtyFour", 64, 0, true},
                      DropRun{"sixtyThreeWhileTheDevicesOtherContactTakesOffers", 63, 10, false},
                      DropRun{"sixtyFourWhileTheDevicesOtherContactTakesOffers", 64, 10, true}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(BusyReceiver, OfferTakenBetweenDropsStartsTheRunAgain) {
  auto four = waiting(4);
  for (int i = 0; i < 63; ++i) {
    ScriptedSender more(world, s, b);
    more.control(more.offerFrame());
  }
  world.run([&] { b.engine->decline(four[0]->transferID); });
  world.settle();
  ScriptedSender taken(world, s, b);
  taken.offer();
  ASSERT_EQ(world.transfer(b, taken.transferID)->state, TransferState::pending);
  for (int i = 0; i < 63; ++i) {
    ScriptedSender more(world, s, b);
    more.control(more.offerFrame());
  }
  world.settle();
  EXPECT_TRUE(sessionKept());
}

TEST_F(BusyReceiver, RepeatedOfferOfALiveTransferIsDroppedAndTheLiveOneGoesOn) {
  ASSERT_TRUE(accepted());
  script.offer();  // the same identifier again, with its whole manifest
  EXPECT_TRUE(sessionKept());
  EXPECT_EQ(received()->state, TransferState::transferring);
  script.openData();
  script.onData(script.frame("DATA_HELLO", script.hello(script.token())));
  script.sendFile(0);
  script.sendFile(1);
  script.onData(script.complete(script.totalBytes()));
  EXPECT_EQ(received()->state, TransferState::committed);
  // Committed, the identifier is still not taken again.
  script.offer();
  EXPECT_TRUE(sessionKept());
  EXPECT_EQ(received()->state, TransferState::committed);
}

TEST_F(BusyReceiver, RepeatedOfferOfAFailedTransferIsTaken) {
  script.offer();
  world.tickAfter(TransferEngine::kDecisionTime + 1);
  ASSERT_EQ(received()->state, TransferState::failed);
  script.offerID = core::Uuid::random().to_string();
  script.offer();
  EXPECT_TRUE(sessionKept());
  EXPECT_EQ(received()->state, TransferState::pending);
  world.run([&] { b.engine->accept(script.transferID, ContentUrl::file(folder.path(), true)); });
  world.settle();
  EXPECT_FALSE(script.token().empty());
}

TEST_F(BusyReceiver, FullTableDropsTheOffer) {
  // 128 ended transfers that cannot be pruned: each still has file work in flight.
  world.run([&] {
    for (int i = 0; i < 128; ++i) {
      RuntimeTransfer transfer;
      transfer.id = core::Uuid::random().to_string();
      transfer.contact = network::DeviceContact::ownOf(network::DeviceID(s.id));
      transfer.state = TransferState::failed;
      auto entry = std::make_shared<TransferWork>(transfer, "x", std::vector<uint8_t>{}, 0);
      entry->wireID = transfer.id;
      entry->receiving().pendingIO = 1;
      inside(b.engine).insertWork(entry);
    }
  });
  script.offer();
  EXPECT_FALSE(received());
  EXPECT_TRUE(sessionKept());
}

// A table full of offers waiting for our user: the peer or address with the most of them gives
// one place up to a newcomer that has fewer, and to the user's contact; nobody gives way to a
// device that holds as many.
struct FullTableRow {
  const char* name;
  int holders;  // the offers are spread evenly over this many peers
  std::optional<std::string> holdersAddress;
  std::optional<std::string> newcomerAddress;
  bool newcomerIsContact;
  bool taken;
};

class FullTableOfWaitingOffers : public BusyReceiver,
                                 public ::testing::WithParamInterface<FullTableRow> {};

TEST_P(FullTableOfWaitingOffers, GivesAPlaceToWhoHoldsFewest) {
  const auto& row = GetParam();
  Device& n = world.device("n", false);
  n.address = row.newcomerAddress;
  if (row.newcomerIsContact) b.usersContacts.insert("contact-" + n.id);
  ASSERT_TRUE(world.link(n, b));
  world.run([&] {
    for (std::size_t i = 0; i < TransferEngine::kMaximumHeld; ++i) {
      RuntimeTransfer transfer;
      transfer.id = core::Uuid::random().to_string();
      const std::string peer = "peer-" + std::to_string(i % static_cast<std::size_t>(row.holders));
      transfer.contact = network::DeviceContact(network::DeviceID(peer), "contact-" + peer);
      transfer.state = TransferState::pending;
      auto entry = std::make_shared<TransferWork>(transfer, "x", std::vector<uint8_t>{}, 0);
      entry->wireID = transfer.id;
      entry->receiving().peerAddress = row.holdersAddress;
      entry->deadline = world.now() + TransferEngine::kDecisionTime;
      inside(b.engine).insertWork(entry);
    }
  });
  ScriptedSender offer(world, n, b);
  offer.offer();
  const auto taken = world.transfer(b, offer.transferID);
  EXPECT_EQ(taken.has_value(), row.taken);
  if (taken) {
    EXPECT_EQ(taken->state, TransferState::pending);
  }
  world.run([&] {
    EXPECT_EQ(inside(b.engine).work.size(), TransferEngine::kMaximumHeld);
    std::size_t failed = 0;
    for (const auto& persisted : b.persisted) failed += persisted.state == TransferState::failed;
    EXPECT_EQ(failed, row.taken ? 1u : 0u);
  });
  EXPECT_TRUE(b.refused.empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, FullTableOfWaitingOffers,
                         ::testing::Values(FullTableRow{"oneFloodingPeerGivesWay", 1, std::nullopt,
                                                        std::nullopt, false, true},
                                           FullTableRow{"manyIdentitiesAtOneAddressGiveWay", 32,
                                                        "10.0.0.7", "10.0.0.8", false, true},
                                           FullTableRow{"notToADeviceAtTheirAddress", 32,
                                                        "10.0.0.7", "10.0.0.7", false, false},
                                           FullTableRow{"evenlyHeldPlacesStayForAStranger", 128,
                                                        std::nullopt, std::nullopt, false, false},
                                           FullTableRow{"evenlyHeldPlacesMakeWayForAContact", 128,
                                                        std::nullopt, std::nullopt, true, true}),
                         [](const auto& test) { return std::string(test.param.name); });

// A sending engine and what its receiver reports on the data session: progress and the
// commit are taken only within what was sent.
struct ReceiverReport {
  const char* name;
  bool whileSending;  // the report comes while bytes are still going, not once all went
  std::function<void(ScriptedReceiver&, std::uint64_t total)> send;
  TransferState state;
  std::optional<std::string> error;
  bool refused;
};

class HostileReceiver
    : public testing::ScriptedReceiverTest<::testing::TestWithParam<ReceiverReport>> {};

TEST_P(HostileReceiver, ReportsBeyondWhatWasSentAreRefused) {
  const auto& report = GetParam();
  // Larger than its connection takes before it pauses, and held past the first MiB on the way:
  // still sending. A small one goes whole, and waits for the commit.
  const std::uint64_t total = report.whileSending ? 6 << 20 : 1000;
  const fs::path file = folder / "file.bin";
  velmorine::testing::writeFile(file, velmorine::testing::patternBytes(total, 7));
  if (report.whileSending) a.writeAllowance = 1 << 20;
  std::string id;
  world.run([&] { id = a.engine->offer(testing::prepared({file}), r.contact()); });
  world.settle();
  receiver.answer(true);
  ASSERT_EQ(world.transfer(a, id)->state,
            report.whileSending ? TransferState::transferring : TransferState::awaitingCommit);
  report.send(receiver, total);
  const auto transfer = world.transfer(a, id).value();
  EXPECT_EQ(transfer.state, report.state);
  EXPECT_EQ(transfer.error, report.error);
  EXPECT_EQ(!a.refused.empty(), report.refused);
}

const auto kProgress = [](std::uint64_t bytes) {
  return [bytes](ScriptedReceiver& receiver, std::uint64_t) {
    receiver.onData("TRANSFER_PROGRESS", {{"bytes", bytes}});
  };
};

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileReceiver,
    ::testing::Values(
        ReceiverReport{"honestCommit", false,
                       [](ScriptedReceiver& receiver, std::uint64_t total) {
                         receiver.onData("TRANSFER_PROGRESS", {{"bytes", total}});
                         receiver.onData("TRANSFER_COMPLETE",
                                         {{"status", "receiver_committed"}, {"bytes", total}});
                       },
                       TransferState::committed, std::nullopt, false},
        ReceiverReport{"progressWhileSending", true, kProgress(1000), TransferState::transferring,
                       std::nullopt, false},
        ReceiverReport{"progressAboveTheTotal", false, kProgress(1001), TransferState::unconfirmed,
                       kDisconnected, true},
        ReceiverReport{"progressBelowTheLast", false,
                       [](ScriptedReceiver& receiver, std::uint64_t) {
                         receiver.onData("TRANSFER_PROGRESS", {{"bytes", 600}});
                         receiver.onData("TRANSFER_PROGRESS", {{"bytes", 599}});
                       },
                       TransferState::unconfirmed, kDisconnected, true},
        ReceiverReport{
            "completeWithTheSendersStatus", false,
            [](ScriptedReceiver& receiver, std::uint64_t total) {
              receiver.onData("TRANSFER_COMPLETE", {{"status", "sender_done"}, {"bytes", total}});
            },
            TransferState::unconfirmed, kDisconnected, true},
        ReceiverReport{"completeShort", false,
                       [](ScriptedReceiver& receiver, std::uint64_t total) {
                         receiver.onData("TRANSFER_COMPLETE",
                                         {{"status", "receiver_committed"}, {"bytes", total - 1}});
                       },
                       TransferState::unconfirmed, kDisconnected, true},
        ReceiverReport{"completeBeforeAllWent", true,
                       [](ScriptedReceiver& receiver, std::uint64_t total) {
                         receiver.onData("TRANSFER_COMPLETE",
                                         {{"status", "receiver_committed"}, {"bytes", total}});
                       },
                       TransferState::failed, kDisconnected, true}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace velmorine::transfer
