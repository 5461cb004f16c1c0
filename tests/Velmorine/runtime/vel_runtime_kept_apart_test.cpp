// "Keep as a separate device" on a key a stranger presented in a contact's name: the stranger
// goes on under a contact of its own, and the contact keeps its key, its conversation and its
// device.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "native/protocol/ve_protocol.h"
#include "native/secure/ve_protocol_key_codes.h"
#include "tests/Velmorine/runtime/history_seed.h"
#include "tests/Velmorine/runtime/runtime_fixture.h"
#include "tests/Velmorine/runtime/scripted_peer.h"
#include "tests/Velmorine/runtime/stranger_kept_apart.h"

namespace velmorine::runtime {
namespace {

using testing::RuntimeWorld;
using testing::TestRuntime;

const RuntimeMessage* textIn(const RuntimeSnapshot& snapshot, const std::string& text) {
  const auto found = std::ranges::find(snapshot.messages, text, &RuntimeMessage::text);
  return found == snapshot.messages.end() ? nullptr : &*found;
}

// Studio (B) talked with A and is away. A stranger dials A under Studio's identifier with a key
// of its own, and A's user keeps that key as a separate device. The stranger writes, and then
// Studio comes back on its trusted key and writes too: each text lands in its own contact's
// thread, Studio's with nothing of the stranger's, Studio is admitted at once (no key change, no
// refusal for the stranger's session) and gets what A wrote to it meanwhile, and Studio's key is
// never offered as a change of any contact.
TEST(RuntimeStrangersKeyKeptApart, TheContactKeepsItsKeyItsThreadAndItsDevice) {
  RuntimeWorld world;
  TestRuntime a{world};
  ASSERT_TRUE(a.startNetworking());
  const auto studioKeys = std::make_shared<testing::MemoryIdentityKeychain>();
  const auto studio = testing::meetAndLeave(world, a, studioKeys, "from Studio");
  ASSERT_TRUE(studio.has_value());
  const std::string studioID = studio->id;
  const std::vector<uint8_t> studioKey = studio->key;

  testing::ScriptedPeer stranger(world, a, {}, studioID);
  EXPECT_FALSE(stranger.connect());
  ASSERT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& s) {
    const auto* row = TestRuntime::peerIn(s, studioID);
    return row && row->keyChanged &&
           row->keyFingerprint == *VEProtocol::fingerprint(stranger.publicKey());
  }));
  a->resolveChangedKey(DeviceID(studioID), a.shownKey(studioID), true);
  const std::string separate =
      *VEProtocol::separateContactWithClaimedID(studioID, stranger.publicKey());
  ASSERT_TRUE(
      a.waitOnQueue([&] { return !inside(a).keyDecisions.hasConflict(DeviceID(studioID)); }));
  const size_t decided = a.snapshots.size();

  // The stranger goes on under its own contact, in a row of its own, and what it writes is filed
  // there; Studio's row stays Studio's.
  ASSERT_TRUE(stranger.connect());
  ASSERT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& s) {
    const auto* row = TestRuntime::peerIn(s, separate);
    return row && row->online;
  }));
  EXPECT_EQ(a.peer(studioID)->id(), studioID);
  EXPECT_FALSE(a.peer(studioID)->safetyCode.has_value());
  ASSERT_TRUE(stranger.send(stranger.chat(testing::newID(), "from the stranger")));
  ASSERT_TRUE(
      a.waitForSnapshot([&](const RuntimeSnapshot& s) { return textIn(s, "from the stranger"); }));
  EXPECT_EQ(textIn(a.latest(), "from the stranger")->contact.id(), separate);

  // Studio keeps its row, its key and a composer: a text to it waits for its key, never going
  // to the stranger.
  const auto studioRow = [&](const RuntimeSnapshot& s) {
    const auto found = std::ranges::find(s.peers, studioID, &RuntimePeer::id);
    return found == s.peers.end() ? nullptr : &*found;
  };
  ASSERT_NE(studioRow(a.latest()), nullptr);
  EXPECT_FALSE(studioRow(a.latest())->keyChanged);
  EXPECT_EQ(studioRow(a.latest())->keyFingerprint, *VEProtocol::fingerprint(studioKey));
  std::optional<std::optional<SendRejection>> answered;
  a->sendText(DeviceContact(DeviceID(studioID), studioID), "for Studio",
              [&](std::optional<SendRejection> rejection) { answered = rejection; });
  ASSERT_TRUE(world.main.waitUntil([&] { return answered.has_value(); }));
  EXPECT_EQ(*answered, std::nullopt);
  a.onQueue([&] { inside(a).pumpOutbox(); });
  a.settle();
  EXPECT_TRUE(std::ranges::none_of(
      stranger.chats(), [](const VEChatContent& chat) { return chat.text == "for Studio"; }));

  // Studio comes back on its trusted key and writes: admitted under its contact at once.
  TestRuntime b(world, testing::RuntimeOptions().withKeychain(studioKeys));
  ASSERT_TRUE(b.startNetworking());
  ASSERT_TRUE(testing::introduce(world, b, a));
  ASSERT_EQ(testing::sendAnswered(world, b, a.id(), "Studio is back"), std::nullopt);
  ASSERT_TRUE(b.waitForSnapshot([&](const RuntimeSnapshot& s) {
    const auto* sent = textIn(s, "Studio is back");
    return sent && sent->delivery == MessageDelivery::acknowledged;
  }));
  ASSERT_TRUE(
      a.waitForSnapshot([&](const RuntimeSnapshot& s) { return textIn(s, "Studio is back"); }));
  EXPECT_EQ(textIn(a.latest(), "Studio is back")->contact.id(), studioID);
  ASSERT_TRUE(b.waitForSnapshot([&](const RuntimeSnapshot& s) { return textIn(s, "for Studio"); }));
  EXPECT_EQ(textIn(b.latest(), "from the stranger"), nullptr);

  // Studio's thread holds Studio's texts and A's to it, nothing of the stranger's; the
  // stranger's holds its own.
  a.settle();
  for (const auto& message : a.latest().messages) {
    const bool strangers = message.text == "from the stranger";
    EXPECT_EQ(message.contact.id(), strangers ? separate : studioID) << message.text;
  }
  EXPECT_FALSE(a.onQueue([&] { return inside(a).keyDecisions.hasConflict(DeviceID(studioID)); }));
  EXPECT_EQ(a.diagnosticCount("trust.otherKeyWhileInSession"), 0u);
  // No contact was ever offered a key change since the decision.
  for (size_t index = decided; index < a.snapshots.size(); ++index) {
    EXPECT_TRUE(std::ranges::none_of(a.snapshots[index].peers, &RuntimePeer::keyChanged))
        << "snapshot " << index;
  }
  const auto trust = a.onQueue([&] { return inside(a).store->document().trust; });
  EXPECT_EQ(trust.at(studioID).publicKey, studioKey);
  EXPECT_EQ(trust.at(separate).publicKey, stranger.publicKey());
  EXPECT_FALSE(trust.at(studioID).retired.has_value());

  // The stranger dials again: admitted under its own contact, refused nothing, and Studio's key
  // is still Studio's.
  EXPECT_TRUE(stranger.connect());
  EXPECT_EQ(a.diagnosticCount("trust.otherKeyWhileInSession"), 0u);
  EXPECT_FALSE(a.onQueue([&] { return inside(a).keyDecisions.hasConflict(DeviceID(studioID)); }));
}

// Without a stranger: the device itself comes back with a new key, and the user keeps it as a
// separate device. The new key's contact gets the device's session and texts; the earlier contact
// keeps its row and its key, nothing to decide.
class RuntimeNewKeyKeptApart : public testing::StudioKeptApart<> {};

TEST_F(RuntimeNewKeyKeptApart, WithoutAStrangerTheNewKeysContactGetsTheDevice) {
  TestRuntime& b = *studio;
  const std::string& bID = studioID;
  ASSERT_TRUE(testing::textArrives(b, a, "after the new key"));
  EXPECT_EQ(textIn(a.latest(), "after the new key")->contact.id(), separate);
  EXPECT_EQ(textIn(a.latest(), "from Studio")->contact.id(), bID);
  const auto earlier = std::ranges::find(a.latest().peers, bID, &RuntimePeer::id);
  ASSERT_NE(earlier, a.latest().peers.end());
  EXPECT_FALSE(earlier->keyChanged);
  EXPECT_FALSE(earlier->online);

  // A text for the earlier key makes A dial the device for that key: the device, proving only
  // its new key, is never taken for it, and its session under the new key's contact stays.
  const auto session = [&] {
    return a.onQueue([&] {
      return inside(a).sessionTable.activeID(network::DeviceContact(DeviceID(bID), separate));
    });
  };
  const auto before = session();
  ASSERT_TRUE(before.has_value());
  const size_t replacedA = a.diagnosticCount("control.replaced");
  const size_t replacedB = b.diagnosticCount("control.replaced");
  std::optional<std::optional<SendRejection>> answered;
  a->sendText(DeviceContact(DeviceID(bID), bID), "for the first key",
              [&](std::optional<SendRejection> rejection) { answered = rejection; });
  ASSERT_TRUE(world.main.waitUntil([&] { return answered.has_value(); }));
  for (int tick = 0; tick < 4; ++tick) {
    world.advance(kOutboxPumpInterval);
    a.settle();
    b.settle();
  }
  EXPECT_EQ(session(), before);
  EXPECT_EQ(a.diagnosticCount("control.replaced"), replacedA);
  EXPECT_EQ(b.diagnosticCount("control.replaced"), replacedB);
  EXPECT_EQ(textIn(b.latest(), "for the first key"), nullptr);
}

// Studio (B) met A and went away; a stranger dialled A under Studio's identifier with a key of
// its own, and A's user kept that key as a separate device. Then both come: the stranger on its
// key, Studio on its trusted key, each filed under a contact of its own.
enum class FirstIn { stranger, device };

class RuntimeStrangerAndDeviceInSession : public ::testing::TestWithParam<FirstIn>,
                                          protected testing::StrangerKeptApart {
 protected:
  void SetUp() override { keepTheStrangerApart(); }

  // A's text to `contact`, answered.
  std::optional<SendRejection> sendTo(const std::string& contact, const std::string& text) {
    std::optional<std::optional<SendRejection>> answered;
    a->sendText(DeviceContact(DeviceID(studioID), contact), text,
                [&](std::optional<SendRejection> rejection) { answered = rejection; });
    if (!world.main.waitUntil([&] { return answered.has_value(); })) {
      return SendRejection::unavailable;
    }
    return *answered;
  }
  bool strangerGot(const std::string& text) {
    return std::ranges::any_of(stranger->chats(),
                               [&](const VEChatContent& chat) { return chat.text == text; });
  }
};

// Neither shuts the other out, whichever comes first: no session replaced, no key refused, each
// contact's texts only in its own thread and only on its own session, both ways. A new session
// of the stranger's contact takes the place of the stranger's earlier one only.
TEST_P(RuntimeStrangerAndDeviceInSession, BothStayInSessionEachWithItsOwnTexts) {
  const size_t replaced = a.diagnosticCount("control.replaced");
  const auto strangerConnects = [&] { ASSERT_TRUE(stranger->connect()); };
  const auto studioConnects = [&] {
    studioRunsAgain();
    (*studio)->connectPeer(DeviceID(a.id()));
    ASSERT_TRUE(
        world.main.waitUntil([&] { return sessionOf(studiosContact(), studioKey).has_value(); }));
  };
  if (GetParam() == FirstIn::stranger) {
    strangerConnects();
    ASSERT_NO_FATAL_FAILURE(studioConnects());
  } else {
    ASSERT_NO_FATAL_FAILURE(studioConnects());
    strangerConnects();
  }
  ASSERT_TRUE(bothInSession());

  // Each writes; each text lands in its own contact's thread.
  ASSERT_TRUE(stranger->send(stranger->chat(testing::newID(), "from the stranger")));
  ASSERT_EQ(testing::sendAnswered(world, *studio, a.id(), "Studio is back"), std::nullopt);
  ASSERT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& s) {
    return textIn(s, "from the stranger") && textIn(s, "Studio is back");
  }));
  EXPECT_EQ(textIn(a.latest(), "from the stranger")->contact.id(), separate);
  EXPECT_EQ(textIn(a.latest(), "Studio is back")->contact.id(), studioID);

  // A writes to each: each text goes on its contact's session alone.
  ASSERT_EQ(sendTo(studioID, "for Studio"), std::nullopt);
  ASSERT_EQ(sendTo(separate, "for the stranger"), std::nullopt);
  ASSERT_TRUE(
      studio->waitForSnapshot([&](const RuntimeSnapshot& s) { return textIn(s, "for Studio"); }));
  ASSERT_TRUE(world.main.waitUntil([&] { return strangerGot("for the stranger"); }));
  ASSERT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& s) {
    const auto* toStudio = textIn(s, "for Studio");
    const auto* toStranger = textIn(s, "for the stranger");
    return toStudio && toStudio->delivery == MessageDelivery::acknowledged && toStranger &&
           toStranger->delivery == MessageDelivery::acknowledged;
  }));
  a.settle();
  studio->settle();
  EXPECT_FALSE(strangerGot("for Studio"));
  EXPECT_EQ(textIn(studio->latest(), "for the stranger"), nullptr);
  EXPECT_EQ(textIn(studio->latest(), "from the stranger"), nullptr);
  for (const auto& message : a.latest().messages) {
    const bool strangers =
        message.text == "from the stranger" || message.text == "for the stranger";
    EXPECT_EQ(message.contact.id(), strangers ? separate : studioID) << message.text;
  }

  // Both rows show their contact in session, each with its own key.
  const auto rowOf = [&](const std::string& contact) {
    const auto& peers = a.latest().peers;
    const auto found = std::ranges::find(peers, contact, &RuntimePeer::id);
    return found == peers.end() ? nullptr : &*found;
  };
  ASSERT_NE(rowOf(studioID), nullptr);
  ASSERT_NE(rowOf(separate), nullptr);
  EXPECT_TRUE(rowOf(studioID)->online);
  EXPECT_TRUE(rowOf(separate)->online);
  EXPECT_EQ(rowOf(studioID)->keyFingerprint, *VEProtocol::fingerprint(studioKey));
  EXPECT_EQ(rowOf(separate)->keyFingerprint, *VEProtocol::fingerprint(stranger->publicKey()));

  EXPECT_TRUE(bothInSession());
  EXPECT_EQ(a.diagnosticCount("control.replaced"), replaced);
  EXPECT_EQ(a.diagnosticCount("trust.otherKeyWhileInSession"), 0u);

  // The stranger dials again: its new session takes its earlier one's place, and Studio's stays.
  const auto studioSession = sessionOf(studiosContact(), studioKey);
  const auto strangersEarlier = sessionOf(strangersContact(), stranger->publicKey());
  ASSERT_TRUE(stranger->connect());
  ASSERT_TRUE(a.waitOnQueue([&] { return !inside(a).sessionTable.contains(*strangersEarlier); }));
  const auto strangersNow = sessionOf(strangersContact(), stranger->publicKey());
  ASSERT_TRUE(strangersNow.has_value());
  EXPECT_NE(strangersNow, strangersEarlier);
  EXPECT_EQ(sessionOf(studiosContact(), studioKey), studioSession);
}

INSTANTIATE_TEST_SUITE_P(Orders, RuntimeStrangerAndDeviceInSession,
                         ::testing::Values(FirstIn::stranger, FirstIn::device),
                         [](const ::testing::TestParamInfo<FirstIn>& row) {
                           return std::string(row.param == FirstIn::stranger ? "StrangerFirst"
                                                                             : "DeviceFirst");
                         });

// With the stranger in session, Studio's announcements on its trusted key still give A a route
// to dial: A's own dial reaches Studio, filed under Studio's contact, and the stranger stays.
TEST_F(RuntimeStrangerAndDeviceInSession, TheDeviceIsDialledWhileTheStrangerIsInSession) {
  ASSERT_TRUE(stranger->connect());
  ASSERT_NO_FATAL_FAILURE(studioRunsAgain());
  a->connectPeer(DeviceID(studioID));
  ASSERT_TRUE(
      world.main.waitUntil([&] { return sessionOf(studiosContact(), studioKey).has_value(); }));
  const auto dialled = sessionOf(studiosContact(), studioKey);
  EXPECT_TRUE(a.onQueue([&] { return inside(a).sessionTable.dialled(*dialled); }));
  EXPECT_TRUE(bothInSession());
  EXPECT_EQ(a.diagnosticCount("trust.otherKeyWhileInSession"), 0u);
}

}  // namespace
}  // namespace velmorine::runtime
