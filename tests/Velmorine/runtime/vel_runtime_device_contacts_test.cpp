// A device with several contacts (its own and those the user kept apart): each contact has its
// own row, in its own place, online from its own key's announcements or its own session, named by
// what its own key says; and what the user decides about one contact acts on that contact alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Velmorine/transfer/content_preparation.h"
#include "native/protocol/ve_protocol.h"
#include "native/secure/ve_protocol_key_codes.h"
#include "tests/Velmorine/runtime/history_seed.h"
#include "tests/Velmorine/runtime/runtime_fixture.h"
#include "tests/Velmorine/runtime/scripted_peer.h"
#include "tests/Velmorine/runtime/stranger_kept_apart.h"
#include "tests/Velmorine/transfer/content_files.h"
#include "tests/Velmorine/transfer/receive_folder.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::runtime {
namespace {

using testing::RuntimeWorld;
using testing::TestRuntime;

// What a row shows of its contact's identity and place, as the user reads the list.
struct ShownRow {
  std::string id;
  std::string name;
  bool nameUnconfirmed = false;

  friend bool operator==(const ShownRow&, const ShownRow&) = default;
};

std::vector<ShownRow> rowsOf(const RuntimeSnapshot& snapshot, const std::string& deviceID) {
  std::vector<ShownRow> rows;
  for (const auto& peer : snapshot.peers) {
    if (peer.contact.device().text() == deviceID) {
      rows.push_back({peer.id(), peer.name, peer.nameUnconfirmed});
    }
  }
  return rows;
}

// One device, its own key and the keys the user kept apart (and, in one case, a key nobody
// kept, announced in the device's name), each announced from an address of its own, in turn.
struct KeysInTurn {
  const char* name;
  size_t keptApart;
  bool unknownKey;
};

class RuntimeKeysOfOneDevice : public ::testing::TestWithParam<KeysInTurn> {
 protected:
  struct Key {
    std::shared_ptr<VEIdentity> identity;
    std::string contact;  // the contact its announcements speak for
    std::string host;
    std::string name;
  };

  RuntimeWorld world;
};

// Every step one key announces and a second passes. Whichever key announced last, the rows keep
// their places, ids and names, and each contact reads online exactly while a key of its own was
// announced within ten seconds. The device's own key going quiet leaves its row offline, the
// others as they were, and it reads online again at its next announcement.
TEST_P(RuntimeKeysOfOneDevice, EachContactKeepsItsRowAndReadsOnlineFromItsOwnKey) {
  const auto& param = GetParam();
  velmorine::testing::TemporaryFolder folder;
  const std::string deviceID = testing::newID();
  std::vector<Key> keys{{*VEIdentity::generate(), deviceID, "127.0.0.1", "Studio"}};
  for (size_t index = 0; index < param.keptApart; ++index) {
    auto identity = *VEIdentity::generate();
    auto contact = *VEProtocol::separateContactWithClaimedID(deviceID, identity->publicKey());
    keys.push_back({identity, contact, "127.0.0." + std::to_string(2 + index),
                    "Kept apart " + std::to_string(index + 1)});
  }
  // A key nobody kept is a change of the device's own contact, as admission files it.
  if (param.unknownKey) keys.push_back({*VEIdentity::generate(), deviceID, "127.0.0.9", "Other"});
  testing::seedStore(folder.path(), [&](store::StoreDocument& document) {
    const auto device = *core::Uuid::parse(deviceID);
    auto own = store::TrustRecord{device, keys[0].identity->publicKey(), false, false};
    own.displayName = "Studio";
    document.trust[deviceID] = own;
    for (size_t index = 1; index <= param.keptApart; ++index) {
      document.trust[keys[index].contact] =
          store::TrustRecord{device, keys[index].identity->publicKey(), false, false};
    }
  });
  TestRuntime runtime(world, testing::RuntimeOptions().withFolder(folder.path()));
  ASSERT_TRUE(runtime.startNetworking());

  double now = 0;
  uint64_t sequence = 0;
  std::map<std::string, double> heardAt;  // by contact, when a key of its own was last announced
  const auto announce = [&](size_t index) {
    const auto& key = keys[index];
    runtime.discovery()->hear(
        *VEProtocol::discoveryWithID(deviceID, key.name, key.identity->fingerprint(),
                                     std::string(64, static_cast<char>('a' + index)), 4100 + index,
                                     15, ++sequence),
        key.host);
    heardAt[key.contact] = now;
  };
  const auto step = [&](std::optional<size_t> announcing) {
    world.advance(1.0);
    now += 1.0;
    if (announcing) announce(*announcing);
    runtime.onQueue([&] { inside(runtime).snapshots.markDue(); });
    runtime.settle();
  };
  const auto presenceHolds = [&](const std::string& when) {
    for (const auto& key : keys) {
      const auto* row = TestRuntime::contactRow(runtime.latest(), key.contact);
      ASSERT_NE(row, nullptr) << when << ": " << key.name;
      const auto heard = heardAt.find(key.contact);
      const bool fresh = heard != heardAt.end() && now - heard->second < 10.0;
      EXPECT_EQ(row->online, fresh) << when << ": " << key.name;
    }
  };

  // A first round, then three more: the list as the first round left it holds throughout.
  for (size_t index = 0; index < keys.size(); ++index) step(index);
  const auto listed = rowsOf(runtime.latest(), deviceID);
  ASSERT_EQ(listed.size(), 1 + param.keptApart);
  EXPECT_EQ(listed.front().id, deviceID);
  EXPECT_EQ(listed.front().name, "Studio");
  for (size_t turn = 0; turn < 3 * keys.size(); ++turn) {
    step(turn % keys.size());
    const std::string when = "after " + keys[turn % keys.size()].name + " announced";
    EXPECT_EQ(rowsOf(runtime.latest(), deviceID), listed) << when;
    ASSERT_NO_FATAL_FAILURE(presenceHolds(when));
  }

  // The device's own key goes quiet; the others go on.
  for (size_t turn = 0; turn < 12; ++turn) {
    step(1 + turn % (keys.size() - 1));
    const std::string when = "its own key quiet for " + std::to_string(turn + 1) + " s";
    EXPECT_EQ(rowsOf(runtime.latest(), deviceID), listed) << when;
    ASSERT_NO_FATAL_FAILURE(presenceHolds(when));
  }
  if (!param.unknownKey) {
    EXPECT_FALSE(TestRuntime::contactRow(runtime.latest(), deviceID)->online);
  }

  // Back: online at once.
  step(0);
  EXPECT_EQ(rowsOf(runtime.latest(), deviceID), listed);
  EXPECT_TRUE(TestRuntime::contactRow(runtime.latest(), deviceID)->online);
}

INSTANTIATE_TEST_SUITE_P(Devices, RuntimeKeysOfOneDevice,
                         ::testing::Values(KeysInTurn{"OneKeptApart", 1, false},
                                           KeysInTurn{"TwoKeptApart", 2, false},
                                           KeysInTurn{"OneKeptApartAndAnUnknownKey", 1, true},
                                           KeysInTurn{"OnlyItsOwnAndAnUnknownKey", 0, true}),
                         [](const ::testing::TestParamInfo<KeysInTurn>& row) {
                           return std::string(row.param.name);
                         });

// A stranger kept apart, on an address of its own, is in session; Studio, away until now, comes
// back on the key A trusts and announces it. Studio's row reads online at once, with the name
// Studio announces (A kept none for it), in the place it had, and goes on so while both announce
// in turn, whatever the stranger's session and announcements say.
class RuntimeDeviceBackBesideAContactKeptApart : public ::testing::Test,
                                                 protected testing::StrangerKeptApart {
 protected:
  void SetUp() override {
    testing::ScriptedPeer::Options elsewhere;
    elsewhere.announcedFrom = "127.0.0.2";
    elsewhere.dialsFrom = "127.0.0.2";
    keepTheStrangerApart(elsewhere);
  }
};

TEST_F(RuntimeDeviceBackBesideAContactKeptApart, ReadsOnlineAtOnceWithItsName) {
  // Studio's last announcement is stale; the stranger comes and stays in session.
  world.advance(11.0);
  ASSERT_TRUE(stranger->connect());
  a.onQueue([&] { inside(a).snapshots.markDue(); });
  a.settle();
  ASSERT_NE(TestRuntime::contactRow(a.latest(), separate), nullptr);
  EXPECT_TRUE(TestRuntime::contactRow(a.latest(), separate)->online);
  ASSERT_NE(TestRuntime::contactRow(a.latest(), studioID), nullptr);
  EXPECT_FALSE(TestRuntime::contactRow(a.latest(), studioID)->online);
  const auto listed = [&] {
    std::vector<std::string> ids;
    for (const auto& row : rowsOf(a.latest(), studioID)) ids.push_back(row.id);
    return ids;
  };
  const auto before = listed();

  ASSERT_NO_FATAL_FAILURE(studioRunsAgain());
  const std::string studioName = studio->latest().preferences.displayName;
  ASSERT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& s) {
    const auto* row = TestRuntime::contactRow(s, studioID);
    return row && row->online;
  }));
  EXPECT_EQ(TestRuntime::contactRow(a.latest(), studioID)->name, studioName);
  EXPECT_FALSE(TestRuntime::contactRow(a.latest(), studioID)->nameUnconfirmed);
  EXPECT_EQ(listed(), before);

  // Both announce every three seconds, long enough for the stranger's session to settle its name.
  for (int round = 0; round < 6; ++round) {
    world.advance(1.5);
    studio->announce();
    a.settle();
    world.advance(1.5);
    ASSERT_TRUE(stranger->announce());
    a.onQueue([&] { inside(a).snapshots.markDue(); });
    a.settle();
    const auto* row = TestRuntime::contactRow(a.latest(), studioID);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->online) << "round " << round;
    EXPECT_EQ(row->name, studioName) << "round " << round;
    EXPECT_TRUE(TestRuntime::contactRow(a.latest(), separate)->online) << "round " << round;
    EXPECT_EQ(listed(), before) << "round " << round;
  }
  EXPECT_TRUE(sessionOf(strangersContact(), stranger->publicKey()).has_value());
}

// Studio and the stranger kept apart are both in session; the user decides about one of them.
// Blocking or clearing a contact closes that contact's session alone, and the device is still
// dialled for its own contact unless that one is blocked, also when the stranger kept apart, and
// blocked, was the last to announce itself in the device's name. Blocking the device's own
// contact refuses every contact of the device, the stranger's too, and its row says so.
enum class Decision { block, clear };
enum class Concerns { keptApart, device };

struct DecisionCase {
  const char* name;
  Decision decision;
  Concerns concerns;
  bool studioKept;
  bool strangerKept;
  bool studioDialled;
};

class RuntimeDecisionAboutOneContact : public ::testing::TestWithParam<DecisionCase>,
                                       protected testing::StrangerKeptApart {
 protected:
  void SetUp() override {
    keepTheStrangerApart();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(stranger->connect());
    ASSERT_NO_FATAL_FAILURE(studioRunsAgain());
    (*studio)->connectPeer(DeviceID(a.id()));
    ASSERT_TRUE(world.main.waitUntil([&] { return bothInSession(); }));
  }
};

TEST_P(RuntimeDecisionAboutOneContact, ActsOnThatContactAlone) {
  const auto& c = GetParam();
  const std::string contact = c.concerns == Concerns::device ? studioID : separate;
  const auto studioSession = sessionOf(studiosContact(), studioKey);
  const auto strangersSession = sessionOf(strangersContact(), stranger->publicKey());
  if (c.decision == Decision::block) {
    a->setPeerBlocked(DeviceContact(DeviceID(studioID), contact), true);
  } else {
    std::optional<bool> cleared;
    a->clearConversation(DeviceContact(DeviceID(studioID), contact),
                         [&](bool done) { cleared = done; });
    ASSERT_TRUE(world.main.waitUntil([&] { return cleared.has_value(); }));
    ASSERT_TRUE(*cleared);
  }
  a.settle();
  EXPECT_EQ(sessionOf(studiosContact(), studioKey) == studioSession, c.studioKept);
  EXPECT_EQ(sessionOf(strangersContact(), stranger->publicKey()) == strangersSession,
            c.strangerKept);
  if (!c.strangerKept) {
    EXPECT_FALSE(sessionOf(strangersContact(), stranger->publicKey()).has_value());
  }
  // Each row reads blocked exactly while its contact is refused.
  if (c.decision == Decision::block) {
    a.onQueue([&] { inside(a).snapshots.markDue(); });
    a.settle();
    ASSERT_NE(TestRuntime::contactRow(a.latest(), studioID), nullptr);
    ASSERT_NE(TestRuntime::contactRow(a.latest(), separate), nullptr);
    EXPECT_EQ(TestRuntime::contactRow(a.latest(), studioID)->blocked, !c.studioKept);
    EXPECT_EQ(TestRuntime::contactRow(a.latest(), separate)->blocked, !c.strangerKept);
  }

  // The device's sessions go, the stranger announces itself last, and the user asks for Studio.
  a.onQueue([&] { inside(a).sessions.closeSessionsOf(DeviceID(studioID)); });
  ASSERT_TRUE(a.waitOnQueue([&] { return !sessionOf(studiosContact(), studioKey); }));
  ASSERT_TRUE(stranger->announce());
  a->connectPeer(DeviceID(studioID));
  a.settle();
  EXPECT_EQ(a.onQueue([&] { return inside(a).sessionTable.isConnecting(DeviceID(studioID)); }),
            c.studioDialled);
  if (c.studioDialled) {
    // Studio's HELLO is checked against its next announcement, the stranger's being the last
    // heard from their shared address; a HELLO that came before it is asked again a moment
    // later.
    studio->announce();
    a.settle();
    world.advance(network::SecurePeerSession::kHelloRetry);
    EXPECT_TRUE(
        world.main.waitUntil([&] { return sessionOf(studiosContact(), studioKey).has_value(); }));
  } else {
    EXPECT_FALSE(sessionOf(studiosContact(), studioKey).has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(Decisions, RuntimeDecisionAboutOneContact,
                         ::testing::Values(DecisionCase{"BlockTheContactKeptApart", Decision::block,
                                                        Concerns::keptApart, true, false, true},
                                           DecisionCase{"ClearTheContactKeptApart", Decision::clear,
                                                        Concerns::keptApart, true, false, true},
                                           DecisionCase{"ClearTheDevicesOwn", Decision::clear,
                                                        Concerns::device, false, true, true},
                                           DecisionCase{"BlockTheDevicesOwn", Decision::block,
                                                        Concerns::device, false, false, false}),
                         [](const ::testing::TestParamInfo<DecisionCase>& row) {
                           return std::string(row.param.name);
                         });

// With only the stranger kept apart in session, the last to announce itself in the device's name,
// a text and a batch of files the window hands over without naming a contact are the device's
// own contact's: they wait for Studio's key and never go to the stranger.
class RuntimeSentWithoutAContact : public ::testing::Test, protected testing::StrangerKeptApart {
 protected:
  void SetUp() override {
    if (!files.usable()) GTEST_SKIP() << files.why();
    keepTheStrangerApart();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(stranger->connect());
    ASSERT_TRUE(stranger->announce());
  }

  velmorine::testing::ReceiveFolder files;
};

TEST_F(RuntimeSentWithoutAContact, GoesToTheDevicesOwnContact) {
  std::optional<std::optional<SendRejection>> answered;
  a->sendText(DeviceContact::ownOf(DeviceID(studioID)), "for the device",
              [&](std::optional<SendRejection> rejection) { answered = rejection; });
  ASSERT_TRUE(world.main.waitUntil([&] { return answered.has_value(); }));
  EXPECT_EQ(*answered, std::nullopt);

  std::filesystem::create_directories(files / "Photos");
  velmorine::testing::writeFile(files / "Photos" / "a.bin",
                                velmorine::testing::patternBytes(4000, 5));
  transfer::ContentCancellation cancellation;
  const auto batch = transfer::prepareBatch({transfer::ContentUrl::file(files / "Photos", true)},
                                            false, cancellation, {}, nullptr);
  std::optional<std::optional<transfer::ContentFailure::Case>> handed;
  a->sendFiles(batch, DeviceContact::ownOf(DeviceID(studioID)),
               [&](auto failure) { handed = failure; });
  ASSERT_TRUE(world.main.waitUntil([&] { return handed.has_value(); }));
  EXPECT_EQ(*handed, std::nullopt);

  // The outbox pumps a few times: nothing of either may go to the stranger's key.
  for (int tick = 0; tick < 3; ++tick) {
    world.advance(kOutboxPumpInterval);
    a.settle();
  }
  const auto* text = testing::messageWithText(a.latest(), "for the device");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->contact.id(), studioID);
  EXPECT_EQ(text->delivery, MessageDelivery::queued);
  const auto sent =
      std::ranges::find(a.latest().transfers, "Photos", &transfer::RuntimeTransfer::name);
  ASSERT_NE(sent, a.latest().transfers.end());
  EXPECT_EQ(sent->contact.id(), studioID);
  EXPECT_TRUE(std::ranges::none_of(
      stranger->chats(), [](const VEChatContent& chat) { return chat.text == "for the device"; }));
  EXPECT_TRUE(std::ranges::none_of(
      stranger->frames(), [](const VEFrame& frame) { return frame.kind() == "TRANSFER_OFFER"; }));
  EXPECT_TRUE(sessionOf(strangersContact(), stranger->publicKey()).has_value());
}

}  // namespace
}  // namespace velmorine::runtime
