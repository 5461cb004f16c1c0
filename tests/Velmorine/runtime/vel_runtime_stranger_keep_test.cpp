// What devices that are not the user's contacts may make the history keep: texts beyond the
// bound of one device, or of all of them together, are refused unacknowledged and said once; a
// text already kept is acknowledged again; the user's contacts have no bound. The snapshots name
// the devices refused from what is kept, however many others are refused.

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

RuntimeOptions smallBound() {
  RuntimeOptions options;
  options.strangerKeep = kSmallBound;
  return options;
}

class RuntimeStrangerKeep : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(runtime.startNetworking()); }

  // Sends a new text; true when it was acknowledged, false when the session closed without.
  bool sendText(ScriptedPeer& peer, const std::string& id, const std::string& text = kText) {
    const size_t before = peer.acknowledged().size();
    EXPECT_TRUE(peer.send(peer.chat(id, text)));
    EXPECT_TRUE(
        peer.waitUntil([&] { return peer.acknowledged().size() > before || peer.closed(); }));
    return peer.acknowledged().size() > before;
  }
  // Devices of their own, three texts each, until the bound of all of them together refuses one;
  // none when it never does.
  std::vector<std::unique_ptr<ScriptedPeer>> fillTogether() {
    std::vector<std::unique_ptr<ScriptedPeer>> fillers;
    bool full = false;
    while (!full && fillers.size() < 6) {
      fillers.push_back(std::make_unique<ScriptedPeer>(world, runtime));
      if (!fillers.back()->connect()) return {};
      for (int text = 0; text < 3 && !full; ++text)
        full = !sendText(*fillers.back(), testing::newID());
    }
    if (!full) return {};
    return fillers;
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
  TestRuntime runtime{world, smallBound()};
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

TEST_F(RuntimeStrangerKeep, AllDevicesTogetherStopAtTheirBound) {
  std::vector<std::unique_ptr<ScriptedPeer>> strangers;
  size_t keptTexts = 0;
  bool refused = false;
  // Three texts each, within one device's bound, until all of them together reach theirs.
  for (int device = 0; device < 4 && !refused; ++device) {
    strangers.push_back(std::make_unique<ScriptedPeer>(world, runtime));
    ASSERT_TRUE(strangers.back()->connect());
    for (int text = 0; text < 3 && !refused; ++text) {
      if (sendText(*strangers.back(), testing::newID())) {
        ++keptTexts;
      } else {
        refused = true;
      }
    }
  }
  ASSERT_TRUE(refused);
  EXPECT_EQ(keptTexts, 8u);
  EXPECT_LE(kept(std::nullopt).bytes, kSmallBound.together);
  EXPECT_TRUE(runtime.waitForDiagnostic("chat.strangerKeepFull"));
}

// Devices fill the bound of all of them together; a new device's first text is refused and its
// conversation says why, and it goes on saying so however many devices are refused after it,
// until what is kept or the device's standing gives it room.
TEST_F(RuntimeStrangerKeep, TheNoteFollowsWhatIsKeptHoweverManyOthersAreRefused) {
  const auto fillers = fillTogether();
  ASSERT_FALSE(fillers.empty());
  // A device of its own, beside the flood of identities from one address.
  ScriptedPeer newcomer(world, runtime, {.announcedFrom = "127.0.0.2"});
  ASSERT_TRUE(newcomer.connect());
  EXPECT_FALSE(sendText(newcomer, testing::newID()));
  runtime.settle();
  EXPECT_TRUE(runtime.latest().refusedStrangers.contains(newcomer.id()));

  for (size_t other = 0; other <= StrangerKeep::kRemembered; ++other) {
    // At the rate one address's connections are answered.
    world.advance(1.0 / HandshakeAllowance::kPerAddress.perSecond);
    ScriptedPeer stranger(world, runtime);
    ASSERT_TRUE(stranger.connect());
    EXPECT_FALSE(sendText(stranger, testing::newID()));
  }
  runtime.onQueue([&] { inside(runtime).snapshots.markDue(); });
  runtime.settle();
  EXPECT_TRUE(runtime.latest().refusedStrangers.contains(newcomer.id()));

  // The user writes to it: a contact is not bounded.
  runtime->sendText(WireID(newcomer.id()), "hello", std::nullopt);
  ASSERT_TRUE(runtime.waitForSnapshot(
      [&](const RuntimeSnapshot& s) { return !s.refusedStrangers.contains(newcomer.id()); }));
  EXPECT_TRUE(runtime.latest().refusedStrangers.contains(fillers.front()->id()));
  // Room made again: a conversation cleared leaves nobody refused.
  std::optional<bool> cleared;
  runtime->clearConversation(std::nullopt, WireID(fillers.front()->id()),
                             [&](bool done) { cleared = done; });
  ASSERT_TRUE(world.main.waitUntil([&] { return cleared.has_value(); }));
  EXPECT_TRUE(*cleared);
  ASSERT_TRUE(
      runtime.waitForSnapshot([](const RuntimeSnapshot& s) { return s.refusedStrangers.empty(); }));
}

// A device refused for the others' sake announces itself from its own address while made-up
// devices announced from that address (connecting from another) try a text each, eight after
// each of its announcements: it keeps its place there, since it proved itself in a handshake from
// it, so it stays listed and its conversation goes on saying why its texts are refused.
TEST_F(RuntimeStrangerKeep, ADeviceStaysListedWhileMadeUpDevicesAreAnnouncedFromItsAddress) {
  const auto fillers = fillTogether();
  ASSERT_FALSE(fillers.empty());
  const std::string address = "127.0.0.2";
  ScriptedPeer newcomer(world, runtime, {.announcedFrom = address, .dialsFrom = address});
  ASSERT_TRUE(newcomer.connect());
  EXPECT_FALSE(sendText(newcomer, testing::newID()));
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    world.advance(1.0);
    ASSERT_TRUE(newcomer.announce());
    for (size_t other = 0; other < network::kMaximumPeersPerAddress; ++other) {
      world.advance(0.1);
      ScriptedPeer madeUp(world, runtime, {.announcedFrom = address});
      ASSERT_TRUE(madeUp.connect());
      EXPECT_FALSE(sendText(madeUp, testing::newID()));
    }
    runtime.onQueue([&] { inside(runtime).snapshots.markDue(); });
    runtime.settle();
    EXPECT_TRUE(runtime.peer(newcomer.id()));
    EXPECT_TRUE(runtime.latest().refusedStrangers.contains(newcomer.id()));
    // The made-up devices still hold no more than the address's places.
    EXPECT_LE(runtime.onQueue([&] { return inside(runtime).directory.placesHeldBy(address); }),
              network::kMaximumPeersPerAddress);
  }
}

// Who is the user's contact is one rule, whether a trust record is there or not: a device the
// user wrote to while it was only announced (its dial refused, so never proven) is the user's
// contact for the bound as it is for what the contacts keep, and so not said to be refused
// while other devices fill the bound of all together; a device the user never wrote to is.
TEST_F(RuntimeStrangerKeep, ADeviceTheUserWroteToIsItsContactBeforeAnyTrustRecord) {
  const auto fillers = fillTogether();
  ASSERT_FALSE(fillers.empty());
  ScriptedPeer written(world, runtime, {.announcedFrom = "127.0.0.2"});
  ScriptedPeer silent(world, runtime, {.announcedFrom = "127.0.0.3"});
  ASSERT_TRUE(written.announce());
  ASSERT_TRUE(silent.announce());
  std::optional<std::optional<SendRejection>> sent;
  runtime->sendText(WireID(written.id()), "hello", std::nullopt,
                    [&](std::optional<SendRejection> rejection) { sent = rejection; });
  ASSERT_TRUE(world.main.waitUntil([&] { return sent.has_value(); }));
  ASSERT_EQ(*sent, std::nullopt);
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
  std::optional<std::optional<SendRejection>> sent;
  runtime->sendText(WireID(contact.id()), "hello", std::nullopt,
                    [&](std::optional<SendRejection> rejection) { sent = rejection; });
  ASSERT_TRUE(world.main.waitUntil([&] { return sent.has_value(); }));
  ASSERT_EQ(*sent, std::nullopt);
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
