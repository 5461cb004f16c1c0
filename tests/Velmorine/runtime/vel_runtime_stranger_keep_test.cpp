// What devices that are not the user's contacts may make the history keep: a device's texts
// beyond its own bound are refused unacknowledged and said once, and a text already kept is
// acknowledged again; past the bound of all of them together, in conversations or in bytes, the
// conversation written least lately gives way to the one being written, and the list shows no
// more than what is kept. The user's contacts have no bound and their conversations never give
// way. The snapshots name the devices refused from what is kept, however many others are refused.

#include <gtest/gtest.h>

#include "Velmorine/runtime/handshake_allowance.h"
#include "tests/Velmorine/runtime/folder_offer.h"
#include "tests/Velmorine/runtime/scripted_runtime.h"

namespace velmorine::runtime {
namespace {

// About 4.6 KiB kept for each text (its record, its receipt and the charge for the rest). Room
// for the longest text is asked before each: five fit in one device's 20 KiB beyond that, eight
// in the 35 KiB of all devices together.
const std::string kText(2000, 't');
const StrangerKeepBound kSmallBound{.perDevice = kRoomAsked + (20 << 10),
                                    .together = kRoomAsked + (35 << 10)};
// One text of each device, and room for every device together: only a device's own bound
// refuses.
const StrangerKeepBound kOneTextEach{
    .perDevice = kRoomAsked + (4 << 10), .together = int64_t{1} << 30, .conversations = 1000};
// One device's bound fills all of them together.
const StrangerKeepBound kOneFillsAll{.perDevice = kRoomAsked + (20 << 10),
                                     .together = kRoomAsked + (20 << 10)};

RuntimeOptions withBound(const StrangerKeepBound& bound) {
  RuntimeOptions options;
  options.strangerKeep = bound;
  return options;
}

// The peers whose conversations the history holds.
std::set<std::string> peersKept(TestRuntime& runtime) {
  const auto peers = runtime.onQueue([&] { return inside(runtime).history->peers(); });
  return {peers.begin(), peers.end()};
}

// Sends a new text; true when it was acknowledged, false when the session closed without.
bool sendText(ScriptedPeer& peer, const std::string& id, const std::string& text = kText) {
  const size_t before = peer.acknowledged().size();
  EXPECT_TRUE(peer.send(peer.chat(id, text)));
  EXPECT_TRUE(peer.waitUntil([&] { return peer.acknowledged().size() > before || peer.closed(); }));
  return peer.acknowledged().size() > before;
}

// The user writes to `peer`, which makes it the user's contact.
void writeTo(RuntimeWorld& world, TestRuntime& runtime, const ScriptedPeer& peer) {
  std::optional<std::optional<SendRejection>> sent;
  runtime->sendText(DeviceContact::ownOf(DeviceID(peer.id())), "hello",
                    [&](std::optional<SendRejection> rejection) { sent = rejection; });
  ASSERT_TRUE(world.main.waitUntil([&] { return sent.has_value(); }));
  ASSERT_EQ(*sent, std::nullopt);
}

class StrangerKeepOn : public ::testing::Test {
 protected:
  explicit StrangerKeepOn(const StrangerKeepBound& bound) : runtime{world, withBound(bound)} {}
  void SetUp() override { ASSERT_TRUE(runtime.startNetworking()); }

  // A device of its own that sends texts until its own bound refuses one; none when it never
  // does.
  std::unique_ptr<ScriptedPeer> fillOwn(ScriptedPeer::Options options = {}) {
    auto filler = std::make_unique<ScriptedPeer>(world, runtime, std::move(options));
    if (!filler->connect()) return nullptr;
    for (int text = 0; text < 20; ++text) {
      if (!sendText(*filler, testing::newID())) return filler;
    }
    return nullptr;
  }
  store::ConversationHistory::Kept kept(const std::optional<std::string>& peer) {
    return runtime.onQueue([&] { return inside(runtime).history->kept(peer); });
  }
  size_t records(const std::string& contact) {
    return runtime.onQueue([&] {
      return inside(runtime).history->loadRecords(contact, std::nullopt, 200, false).records.size();
    });
  }

  RuntimeWorld world;
  TestRuntime runtime;
};

class RuntimeStrangerKeep : public StrangerKeepOn {
 protected:
  RuntimeStrangerKeep() : StrangerKeepOn(kSmallBound) {}
};

class RuntimeStrangersRefusedAlone : public StrangerKeepOn {
 protected:
  RuntimeStrangersRefusedAlone() : StrangerKeepOn(kOneTextEach) {}
};

class RuntimeStrangerFillingAll : public StrangerKeepOn {
 protected:
  RuntimeStrangerFillingAll() : StrangerKeepOn(kOneFillsAll) {}
};

TEST_F(RuntimeStrangerKeep, OneDeviceStopsAtItsBoundAndIsAcknowledgedOnlyWhatWasKept) {
  ScriptedPeer peer(world, runtime);
  ASSERT_TRUE(peer.connect());
  std::vector<std::string> keptIDs;
  std::string refusedID;
  for (int sent = 0; sent < 20 && refusedID.empty(); ++sent) {
    const std::string id = testing::newID();
    if (sendText(peer, id)) {
      keptIDs.push_back(id);
    } else {
      refusedID = id;
    }
  }
  ASSERT_FALSE(refusedID.empty());
  EXPECT_EQ(keptIDs.size(), 5u);
  EXPECT_LE(kept(peer.id()).bytes, kSmallBound.perDevice);
  EXPECT_EQ(records(peer.id()), keptIDs.size());
  EXPECT_EQ(peer.acknowledged(), keptIDs);
  EXPECT_TRUE(runtime.waitForDiagnostic("chat.strangerKeepFull"));
  runtime.settle();
  EXPECT_EQ(runtime.latest().refusedStrangers, std::set<std::string>{peer.id()});
  EXPECT_NE(runtime.latest().status, "storage.unavailable");

  // The sender keeps what was refused and tries again: a text kept before is acknowledged again,
  // the refused one is refused again, and the user is not told twice.
  ASSERT_TRUE(peer.connect());
  EXPECT_TRUE(sendText(peer, keptIDs.front()));
  EXPECT_FALSE(sendText(peer, refusedID));
  runtime.settle();
  EXPECT_EQ(runtime.diagnosticCount("chat.strangerKeepFull"), 1u);
  EXPECT_EQ(records(peer.id()), keptIDs.size());
}

// An offer of a device at its bound goes unanswered, as for a busy receiver, and leaves no record.
TEST_F(RuntimeStrangerKeep, AnOfferOfADeviceAtItsBoundGoesUnanswered) {
  ScriptedPeer peer(world, runtime);
  ASSERT_TRUE(peer.connect());
  std::vector<std::string> keptIDs;
  for (int sent = 0; sent < 20; ++sent) {
    const std::string id = testing::newID();
    if (!sendText(peer, id)) break;
    keptIDs.push_back(id);
  }
  ASSERT_TRUE(peer.connect());
  const std::string offered = testing::newID();
  for (const auto& frame : testing::folderOffer(peer, offered)) EXPECT_TRUE(peer.send(frame));
  // A text kept before, behind the offer: once it is acknowledged again, the offer was handled.
  ASSERT_FALSE(keptIDs.empty());
  EXPECT_TRUE(sendText(peer, keptIDs.front()));
  EXPECT_FALSE(peer.closed());
  EXPECT_FALSE(runtime.onQueue([&] {
    return std::ranges::any_of(inside(runtime).transfers().transfers(),
                               [&](const auto& transfer) { return transfer.id == offered; });
  }));
  EXPECT_EQ(records(peer.id()), keptIDs.size());
  EXPECT_EQ(runtime.diagnosticCount("chat.strangerKeepFull"), 1u);
}

// Strangers, each a device of its own, write while the user's contact does: past the bound of
// all of them together the conversations written least lately give way, whatever became of
// their trust records; none of their texts is refused, the latest writer's conversation is kept
// whole, the contact's never gives way, and the list shows no more than is kept and heard.
struct WritingStrangers {
  const char* name;
  StrangerKeepBound bound;
  std::optional<size_t> trustRecords;
  int strangers;
  int textsEach;
  size_t textBytes;
};

void PrintTo(const WritingStrangers& row, std::ostream* out) { *out << row.name; }

class StrangersWhoWrite : public ::testing::TestWithParam<WritingStrangers> {};

TEST_P(StrangersWhoWrite, KeepWithinTheBoundAndTheLatestStay) {
  const auto& c = GetParam();
  RuntimeWorld world;
  RuntimeOptions options = withBound(c.bound);
  options.maximumTrustRecords = c.trustRecords;
  TestRuntime runtime(world, options);
  ASSERT_TRUE(runtime.startNetworking());
  ScriptedPeer contact(world, runtime);
  ASSERT_TRUE(contact.connect());
  ASSERT_NO_FATAL_FAILURE(writeTo(world, runtime, contact));
  size_t contactTexts = 1;

  std::string latest;
  for (int n = 0; n < c.strangers; ++n) {
    world.advance(1.0 / HandshakeAllowance::kPerAddress.perSecond);
    ScriptedPeer stranger(world, runtime);
    ASSERT_TRUE(stranger.connect()) << n;
    for (int text = 0; text < c.textsEach; ++text) {
      EXPECT_TRUE(sendText(stranger, testing::newID(), std::string(c.textBytes, 's')))
          << "stranger " << n << " was refused";
    }
    latest = stranger.id();
    EXPECT_TRUE(sendText(contact, testing::newID(), std::string(c.textBytes, 'c')));
    ++contactTexts;
  }
  runtime.onQueue([&] { inside(runtime).snapshots.markDue(); });
  runtime.settle();

  auto strangers = peersKept(runtime);
  ASSERT_TRUE(strangers.erase(contact.id()));
  EXPECT_LE(strangers.size(), c.bound.conversations);
  const auto keptOf = [&](const std::optional<std::string>& peer) {
    return runtime.onQueue([&] { return inside(runtime).history->kept(peer); });
  };
  EXPECT_LE(keptOf(std::nullopt).bytes - keptOf(contact.id()).bytes, c.bound.together);
  EXPECT_EQ(keptOf(latest).records, c.textsEach);
  EXPECT_EQ(keptOf(contact.id()).records, static_cast<int64_t>(contactTexts));
  // One address's devices heard, the conversations kept, and the contact.
  EXPECT_LE(runtime.latest().peers.size(),
            network::kMaximumPeersPerAddress + c.bound.conversations + 1);
  EXPECT_TRUE(runtime.peer(latest));
  EXPECT_EQ(runtime.diagnosticCount("chat.strangerKeepFull"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, StrangersWhoWrite,
    ::testing::Values(
        WritingStrangers{"ShortTextsPastTheNumber", {.conversations = 4}, std::nullopt, 20, 1, 20},
        WritingStrangers{"LongTextsPastTheBytes", kSmallBound, std::nullopt, 6, 3, 2000},
        // The records of the strangers give way to new ones at their own bound meanwhile.
        WritingStrangers{"TheirTrustRecordsGaveWay", {.conversations = 4}, 4, 20, 1, 20}),
    [](const auto& row) { return std::string(row.param.name); });

// A history kept under a larger bound, by an earlier version say: once it opens, only the
// strangers' conversations written last stay, and the list shows those and the contact's.
TEST(StrangerKeepAtStart, TheHistoryKeepsOnlyTheLatestStrangersOnceItOpens) {
  testing::DataFolder data;
  std::vector<std::string> strangers;
  std::string contactID;
  {
    RuntimeWorld world;
    TestRuntime first(world, data.options());
    ASSERT_TRUE(first.startNetworking());
    ScriptedPeer contact(world, first);
    ASSERT_TRUE(contact.connect());
    ASSERT_NO_FATAL_FAILURE(writeTo(world, first, contact));
    EXPECT_TRUE(sendText(contact, testing::newID()));
    contactID = contact.id();
    for (int n = 0; n < 6; ++n) {
      world.advance(1.0 / HandshakeAllowance::kPerAddress.perSecond);
      ScriptedPeer stranger(world, first);
      ASSERT_TRUE(stranger.connect());
      EXPECT_TRUE(sendText(stranger, testing::newID()));
      strangers.push_back(stranger.id());
    }
    first.settle();
    ASSERT_EQ(peersKept(first).size(), 7u);
  }
  RuntimeWorld world;
  RuntimeOptions options = data.options();
  options.strangerKeep = StrangerKeepBound{.conversations = 2};
  TestRuntime again(world, options);
  ASSERT_TRUE(again.start());
  const std::set<std::string> kept{contactID, strangers[4], strangers[5]};
  EXPECT_EQ(peersKept(again), kept);
  std::set<std::string> listed;
  for (const auto& row : again.latest().peers) listed.insert(row.id());
  EXPECT_EQ(listed, kept);
  EXPECT_EQ(again.onQueue([&] { return inside(again).history->kept(contactID).records; }), 2);
}

// The conversation the user reads stays while made-up devices write; the others give way.
TEST(StrangerKeepWhileRead, TheConversationTheUserReadsDoesNotGiveWay) {
  RuntimeWorld world;
  TestRuntime runtime(world, withBound({.conversations = 2}));
  ASSERT_TRUE(runtime.startNetworking());
  ScriptedPeer read(world, runtime);
  ASSERT_TRUE(read.connect());
  EXPECT_TRUE(sendText(read, testing::newID()));
  runtime->selectConversation(DeviceContact::ownOf(DeviceID(read.id())), false);
  std::string latest;
  for (int n = 0; n < 4; ++n) {
    world.advance(1.0 / HandshakeAllowance::kPerAddress.perSecond);
    ScriptedPeer stranger(world, runtime);
    ASSERT_TRUE(stranger.connect());
    EXPECT_TRUE(sendText(stranger, testing::newID(), "made up"));
    latest = stranger.id();
  }
  EXPECT_EQ(peersKept(runtime), (std::set<std::string>{read.id(), latest}));
}

// A device refused by its own bound goes on being said to be refused however many other devices
// are refused after it, until what is kept or the device's standing gives it room.
TEST_F(RuntimeStrangersRefusedAlone, TheNoteFollowsWhatIsKeptHoweverManyOthersAreRefused) {
  const auto newcomer = fillOwn({.announcedFrom = "127.0.0.2"});
  ASSERT_TRUE(newcomer);
  runtime.settle();
  EXPECT_TRUE(runtime.latest().refusedStrangers.contains(newcomer->id()));

  std::string firstOther;
  for (size_t other = 0; other <= StrangerKeep::kRemembered; ++other) {
    // At the rate one address's connections are answered.
    world.advance(1.0 / HandshakeAllowance::kPerAddress.perSecond);
    const auto stranger = fillOwn();
    ASSERT_TRUE(stranger);
    if (firstOther.empty()) firstOther = stranger->id();
  }
  runtime.onQueue([&] { inside(runtime).snapshots.markDue(); });
  runtime.settle();
  EXPECT_TRUE(runtime.latest().refusedStrangers.contains(newcomer->id()));

  // The user writes to it: a contact is not bounded.
  runtime->sendText(DeviceContact::ownOf(DeviceID(newcomer->id())), "hello");
  ASSERT_TRUE(runtime.waitForSnapshot(
      [&](const RuntimeSnapshot& s) { return !s.refusedStrangers.contains(newcomer->id()); }));
  EXPECT_TRUE(runtime.latest().refusedStrangers.contains(firstOther));
  // Room made again: a conversation cleared leaves its device room.
  std::optional<bool> cleared;
  runtime->clearConversation(DeviceContact::ownOf(DeviceID(firstOther)),
                             [&](bool done) { cleared = done; });
  ASSERT_TRUE(world.main.waitUntil([&] { return cleared.has_value(); }));
  EXPECT_TRUE(*cleared);
  ASSERT_TRUE(runtime.waitForSnapshot(
      [&](const RuntimeSnapshot& s) { return !s.refusedStrangers.contains(firstOther); }));
}

// A device refused by its own bound announces itself from its own address while made-up devices
// announced from that address (connecting from another) write a text each, eight after each of
// its announcements: it keeps its place there, since it proved itself in a handshake from it, so
// it stays listed and its conversation goes on saying why its texts are refused.
TEST_F(RuntimeStrangersRefusedAlone,
       ADeviceStaysListedWhileMadeUpDevicesAreAnnouncedFromItsAddress) {
  const std::string address = "127.0.0.2";
  const auto newcomer = fillOwn({.announcedFrom = address, .dialsFrom = address});
  ASSERT_TRUE(newcomer);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    world.advance(1.0);
    ASSERT_TRUE(newcomer->announce());
    for (size_t other = 0; other < network::kMaximumPeersPerAddress; ++other) {
      world.advance(0.1);
      ScriptedPeer madeUp(world, runtime, {.announcedFrom = address});
      ASSERT_TRUE(madeUp.connect());
      EXPECT_TRUE(sendText(madeUp, testing::newID()));
    }
    runtime.onQueue([&] { inside(runtime).snapshots.markDue(); });
    runtime.settle();
    EXPECT_TRUE(runtime.peer(newcomer->id()));
    EXPECT_TRUE(runtime.latest().refusedStrangers.contains(newcomer->id()));
    // The made-up devices still hold no more than the address's places.
    EXPECT_LE(runtime.onQueue([&] { return inside(runtime).directory.placesHeldBy(address); }),
              network::kMaximumPeersPerAddress);
  }
}

// Who is the user's contact is one rule, whether a trust record is there or not: while the
// conversation the user reads fills the bound of all strangers together (so nothing can give
// way), a device the user wrote to while it was only announced (its dial refused, so never
// proven) is the user's contact for the bound as it is for what the contacts keep, and so not
// said to be refused; a device the user never wrote to is.
TEST_F(RuntimeStrangerFillingAll, ADeviceTheUserWroteToIsItsContactBeforeAnyTrustRecord) {
  const auto filler = fillOwn();
  ASSERT_TRUE(filler);
  runtime->selectConversation(DeviceContact::ownOf(DeviceID(filler->id())), false);
  ScriptedPeer written(world, runtime, {.announcedFrom = "127.0.0.2"});
  ScriptedPeer silent(world, runtime, {.announcedFrom = "127.0.0.3"});
  ASSERT_TRUE(written.announce());
  ASSERT_TRUE(silent.announce());
  ASSERT_NO_FATAL_FAILURE(writeTo(world, runtime, written));
  runtime.onQueue([&] { inside(runtime).snapshots.markDue(); });
  runtime.settle();

  EXPECT_FALSE(runtime.onQueue(
      [&] { return inside(runtime).store->document().trust.contains(written.id()); }));
  ASSERT_TRUE(runtime.peer(written.id()));
  ASSERT_TRUE(runtime.peer(silent.id()));
  EXPECT_FALSE(runtime.latest().refusedStrangers.contains(written.id()));
  EXPECT_TRUE(runtime.latest().refusedStrangers.contains(silent.id()));
}

TEST_F(RuntimeStrangerKeep, TheUsersContactHasNoBound) {
  ScriptedPeer contact(world, runtime);
  ASSERT_TRUE(contact.connect());
  // The user writes first: the device is the user's contact from then on.
  ASSERT_NO_FATAL_FAILURE(writeTo(world, runtime, contact));
  // The longest a device sends: 4,000 characters of three bytes each, some 24 KiB kept.
  std::string longText;
  for (int character = 0; character < 4000; ++character) longText += "\u20ac";
  for (int text = 0; text < 12; ++text) EXPECT_TRUE(sendText(contact, testing::newID(), longText));
  EXPECT_GT(kept(contact.id()).bytes, kSmallBound.together);
  EXPECT_FALSE(contact.closed());
  EXPECT_EQ(runtime.diagnosticCount("chat.strangerKeepFull"), 0u);
  // Nor do its texts count against the strangers'.
  ScriptedPeer stranger(world, runtime);
  ASSERT_TRUE(stranger.connect());
  EXPECT_TRUE(sendText(stranger, testing::newID()));
}

}  // namespace
}  // namespace velmorine::runtime
