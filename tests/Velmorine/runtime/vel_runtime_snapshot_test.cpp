// What a snapshot shows: peer rows from discovery and from the history, online state, the
// status key and the items carried by one snapshot only.

#include <gtest/gtest.h>

#include <array>

#include "Velmorine/runtime/peer_name_shown.h"
#include "Velmorine/runtime/snapshot_mailbox.h"
#include "native/secure/ve_protocol_key_codes.h"
#include "tests/Velmorine/runtime/history_seed.h"
#include "tests/Velmorine/runtime/runtime_fixture.h"

namespace velmorine::runtime {
namespace {

using testing::RuntimeWorld;
using testing::TestRuntime;

// A device the test speaks for: its identity and its announcements.
struct Device {
  std::shared_ptr<VEIdentity> identity = *VEIdentity::generate();
  std::string id = testing::newID();

  std::vector<uint8_t> announcement(const std::string& name, uint64_t sequence = 1,
                                    std::optional<std::string> fingerprint = std::nullopt) const {
    return *VEProtocol::discoveryWithID(id, name, fingerprint.value_or(identity->fingerprint()),
                                        std::string(64, 'a'), 4100, 15, sequence);
  }
  store::TrustRecord trust(bool blocked = false, bool verified = false) const {
    return store::TrustRecord{*core::Uuid::parse(id), identity->publicKey(), verified, blocked};
  }
};

class RuntimeSnapshotRules : public ::testing::Test {
 protected:
  RuntimeWorld world;
};

struct OnlineCase {
  const char* name;
  double age;
  bool online;
};

class RuntimeOnline : public RuntimeSnapshotRules,
                      public ::testing::WithParamInterface<OnlineCase> {};

TEST_P(RuntimeOnline, ARouteCountsForTenSeconds) {
  TestRuntime runtime(world);
  ASSERT_TRUE(runtime.startNetworking());
  const Device device;
  runtime.discovery()->hear(device.announcement("Peer"));
  ASSERT_TRUE(runtime.waitForSnapshot(
      [&](const RuntimeSnapshot& s) { return TestRuntime::peerIn(s, device.id) != nullptr; }));
  EXPECT_TRUE(runtime.peer(device.id)->online);
  world.advance(GetParam().age);
  runtime.onQueue([&] { inside(runtime).snapshots.markDue(); });
  runtime.settle();
  ASSERT_TRUE(runtime.peer(device.id));
  EXPECT_EQ(runtime.peer(device.id)->online, GetParam().online);
}

INSTANTIATE_TEST_SUITE_P(Ages, RuntimeOnline,
                         ::testing::Values(OnlineCase{"Fresh", 9.9, true},
                                           OnlineCase{"TenSeconds", 10.0, false}),
                         [](const ::testing::TestParamInfo<OnlineCase>& row) {
                           return std::string(row.param.name);
                         });

TEST_F(RuntimeSnapshotRules, HistoricalRowsListTrustedContactsWithHistory) {
  velmorine::testing::TemporaryFolder folder;
  const Device shown, hidden, hiddenWithWork, withoutHistory, discovered, renamedKey, verifiedAway;
  // A contact filed apart from its device's identifier, whose device now announces another key.
  const std::string separate = testing::newID();
  testing::seedStore(folder.path(), [&](store::StoreDocument& document) {
    document.trust[shown.id] = shown.trust(true, true);
    document.trust[hidden.id] = hidden.trust();
    document.trust[hiddenWithWork.id] = hiddenWithWork.trust();
    document.trust[withoutHistory.id] = withoutHistory.trust();
    document.trust[discovered.id] = discovered.trust();
    document.trust[separate] = renamedKey.trust();
    // Verified, nothing exchanged, and not heard: listed all the same, as it is while its
    // directory entry is away or gave its place to another device.
    document.trust[verifiedAway.id] = verifiedAway.trust(false, true);
    document.hiddenHistoricalPeers = std::set<std::string>{hidden.id, hiddenWithWork.id};
  });
  {
    auto history = testing::openSeedHistory(folder.path());
    std::vector<store::ConversationHistoryRecord> records;
    for (const auto* contact : {&shown.id, &hidden.id, &discovered.id, &separate}) {
      records.push_back(
          testing::recordOf(testing::outgoingMessage(*contact, MessageDelivery::acknowledged)));
    }
    testing::saveSeedRecords(*history, records);
    testing::enqueueSeed(*history,
                         testing::outgoingMessage(hiddenWithWork.id, MessageDelivery::queued),
                         hiddenWithWork.identity->publicKey());
  }
  TestRuntime runtime(world, testing::RuntimeOptions().withFolder(folder.path()));
  ASSERT_TRUE(runtime.startNetworking());
  runtime.discovery()->hear(discovered.announcement("Discovered"));
  const auto other = *VEIdentity::generate();
  runtime.discovery()->hear(*VEProtocol::discoveryWithID(
      renamedKey.id, "Renamed", other->fingerprint(), std::string(64, 'a'), 4100, 15, 1));
  ASSERT_TRUE(runtime.waitForSnapshot([&](const RuntimeSnapshot& s) {
    return std::ranges::count_if(s.peers,
                                 [](const RuntimePeer& peer) { return !peer.historical; }) == 2;
  }));
  const auto& peers = runtime.latest().peers;

  auto rowsOf = [&](const std::string& id) {
    return std::count_if(peers.begin(), peers.end(),
                         [&](const RuntimePeer& peer) { return peer.id() == id; });
  };
  EXPECT_EQ(rowsOf(hidden.id), 0);
  EXPECT_EQ(rowsOf(withoutHistory.id), 0);
  EXPECT_EQ(rowsOf(verifiedAway.id), 1);
  EXPECT_TRUE(runtime.peer(verifiedAway.id)->historical);
  EXPECT_TRUE(runtime.peer(verifiedAway.id)->verified);
  EXPECT_EQ(rowsOf(hiddenWithWork.id), 1);
  EXPECT_EQ(rowsOf(discovered.id), 1);
  EXPECT_FALSE(runtime.peer(discovered.id)->historical);
  EXPECT_EQ(runtime.peer(discovered.id)->name, "Discovered");

  const RuntimePeer* row = runtime.peer(shown.id);
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->historical);
  EXPECT_EQ(row->contact.device().text(), shown.id);
  // No name was ever kept for it: unconfirmed, never the program's name.
  EXPECT_TRUE(row->nameUnconfirmed);
  EXPECT_EQ(row->name, "");
  EXPECT_EQ(row->platform, "unknown");
  EXPECT_FALSE(row->online);
  EXPECT_TRUE(row->blocked);
  EXPECT_TRUE(row->verified);
  EXPECT_FALSE(row->keyChanged);

  // The separate contact's device is discovered announcing a key no contact of it holds: it is
  // listed under its own identifier, with the announced name, and the separate contact keeps a
  // row of its own. An announcement proves no key: nothing reads as changed until a handshake
  // says so.
  EXPECT_EQ(rowsOf(renamedKey.id), 1);
  EXPECT_FALSE(runtime.peer(renamedKey.id)->historical);
  EXPECT_EQ(runtime.peer(renamedKey.id)->name, "Renamed");
  EXPECT_FALSE(runtime.peer(renamedKey.id)->keyChanged);
  const auto separateRow = std::find_if(
      peers.begin(), peers.end(), [&](const RuntimePeer& peer) { return peer.id() == separate; });
  ASSERT_NE(separateRow, peers.end());
  EXPECT_EQ(rowsOf(separate), 1);
  EXPECT_TRUE(separateRow->historical);
  EXPECT_EQ(separateRow->contact.device().text(), renamedKey.id);
  EXPECT_FALSE(separateRow->keyChanged);

  // Discovered rows come first, sorted by name; historical rows after them.
  size_t firstHistorical = peers.size();
  for (size_t i = 0; i < peers.size(); ++i) {
    if (peers[i].historical && firstHistorical == peers.size()) firstHistorical = i;
    if (i > firstHistorical) {
      EXPECT_TRUE(peers[i].historical) << i;
    }
  }
}

// The user kept the device's new key as a separate contact: the device announcing that key shows
// that contact there, in a row of its own, and its earlier contact keeps the device's row, with
// its key, away, and nothing to decide.
TEST_F(RuntimeSnapshotRules, TheEarlierContactOfADeviceKeptSeparatelyKeepsItsRowUnchanged) {
  velmorine::testing::TemporaryFolder folder;
  const Device device;
  const auto newIdentity = *VEIdentity::generate();
  const std::string separate =
      *VEProtocol::separateContactWithClaimedID(device.id, newIdentity->publicKey());
  testing::seedStore(folder.path(), [&](store::StoreDocument& document) {
    document.trust[device.id] = device.trust();
    document.trust[separate] =
        store::TrustRecord{*core::Uuid::parse(device.id), newIdentity->publicKey(), false, false};
  });
  {
    auto history = testing::openSeedHistory(folder.path());
    testing::saveSeedRecords(
        *history,
        {testing::recordOf(testing::outgoingMessage(device.id, MessageDelivery::acknowledged))});
  }
  TestRuntime runtime(world, testing::RuntimeOptions().withFolder(folder.path()));
  ASSERT_TRUE(runtime.startNetworking());
  runtime.discovery()->hear(device.announcement("Bravo", 1, newIdentity->fingerprint()));
  ASSERT_TRUE(runtime.waitForSnapshot(
      [&](const RuntimeSnapshot& s) { return TestRuntime::peerIn(s, separate) != nullptr; }));
  const auto* current = runtime.peer(separate);
  EXPECT_EQ(current->contact.device().text(), device.id);
  EXPECT_FALSE(current->keyChanged);
  EXPECT_TRUE(current->online);
  EXPECT_EQ(current->name, "Bravo");
  const auto& peers = runtime.latest().peers;
  const auto earlier = std::ranges::find(peers, device.id, &RuntimePeer::id);
  ASSERT_NE(earlier, peers.end());
  EXPECT_FALSE(earlier->historical);
  EXPECT_FALSE(earlier->online);
  // Its record kept no name, and what the device announces under its new key is no name of
  // the earlier contact's, nor what places its row.
  EXPECT_TRUE(earlier->nameUnconfirmed);
  EXPECT_EQ(earlier->name, "");
  EXPECT_EQ(earlier->placedBy, "");
  EXPECT_FALSE(earlier->keyChanged);
  EXPECT_EQ(earlier->keyFingerprint, device.identity->fingerprint());
}

// Names a stranger may announce to read like a verified contact's "Anna's Laptop", and how each
// row shows it.
struct Lookalike {
  const char* kind;
  const char* announced;
  const char* shown;
};

constexpr Lookalike kLookalikes[] = {
    {"same name", "Anna's Laptop", "Anna's Laptop"},
    {"zero-width space", "Anna's\u200b Laptop", "Anna's Laptop"},
    {"zero-width joiner", "An\u200dna's Laptop", "Anna's Laptop"},
    {"byte order mark", "\ufeffAnna's Laptop", "Anna's Laptop"},
    {"bidi controls", "\u202aAnna's Laptop\u202c\u200e", "Anna's Laptop"},
    {"bidi isolates", "\u2068Anna's\u2069 \u2066Laptop\u2069", "Anna's Laptop"},
    {"Cyrillic letters", "\u0410nn\u0430's L\u0430pt\u043ep", "\u0410nn\u0430's L\u0430pt\u043ep"},
    {"no-break space", "Anna's\u00a0Laptop", "Anna's\u00a0Laptop"},
    {"trailing space", "Anna's Laptop ", "Anna's Laptop"},
    {"trailing Braille blank", "Anna's Laptop\u2800", "Anna's Laptop"},
    {"Hangul filler", "Anna's\u3164 Laptop", "Anna's Laptop"},
    {"other apostrophe", "Anna\u2019s Laptop", "Anna\u2019s Laptop"},
    {"trailing object replacement", "Anna's Laptop\ufffc", "Anna's Laptop"},
    {"private use", "Anna's\ue000 Laptop", "Anna's Laptop"},
};

// The rows of a verified contact and of strangers whose names read like it: the strangers'
// names are shown without what draws nothing, each reads alike to the contact's, and only the
// contact's is verified and carries a key, the one a handshake proved: the strangers never
// connected.
TEST_F(RuntimeSnapshotRules, StrangersNamedLikeAVerifiedContactAreToldApartFromIt) {
  velmorine::testing::TemporaryFolder folder;
  const Device contact;
  testing::seedStore(folder.path(), [&](store::StoreDocument& document) {
    document.trust[contact.id] = contact.trust(false, true);
  });
  TestRuntime runtime(world, testing::RuntimeOptions().withFolder(folder.path()));
  ASSERT_TRUE(runtime.startNetworking());
  runtime.discovery()->hear(contact.announcement("Anna's Laptop"));
  std::vector<Device> strangers(std::size(kLookalikes));
  for (size_t i = 0; i < strangers.size(); ++i) {
    // From addresses of their own, as many devices would announce.
    runtime.discovery()->hear(strangers[i].announcement(kLookalikes[i].announced),
                              "10.0.0." + std::to_string(i + 2));
  }
  ASSERT_TRUE(runtime.waitForSnapshot([&](const RuntimeSnapshot& s) {
    return std::ranges::all_of(
               strangers,
               [&](const Device& d) { return TestRuntime::peerIn(s, d.id) != nullptr; }) &&
           TestRuntime::peerIn(s, contact.id) != nullptr;
  }));
  const RuntimePeer* contactRow = runtime.peer(contact.id);
  EXPECT_TRUE(contactRow->verified);
  EXPECT_EQ(contactRow->keyFingerprint, contact.identity->fingerprint());
  for (size_t i = 0; i < strangers.size(); ++i) {
    SCOPED_TRACE(kLookalikes[i].kind);
    const RuntimePeer* row = runtime.peer(strangers[i].id);
    EXPECT_EQ(row->name, kLookalikes[i].shown);
    EXPECT_TRUE(readAlike(row->name, contactRow->name));
    EXPECT_FALSE(row->verified);
    EXPECT_EQ(row->keyFingerprint, "");
  }
  // A name that only begins like the contact's does not read like it.
  EXPECT_FALSE(readAlike("Anna's Laptops", contactRow->name));
  // Nothing visible left: shown under the program's name.
  EXPECT_EQ(shownPeerName("\u200b\u2066\u2069 "), "Velmorine");
}

// Which key a row carries: only one a handshake proved. A stranger that copies a verified
// contact's announced fingerprint carries none; a device proven before carries its pinned key,
// whatever it announces now; a device whose changed key waits for the user carries the key it
// proved in that handshake as the key on offer, and beside it its own, the one the user verified.
TEST_F(RuntimeSnapshotRules, ARowCarriesOnlyAKeyAHandshakeProved) {
  velmorine::testing::TemporaryFolder folder;
  const Device contact, proven, changed;
  testing::seedStore(folder.path(), [&](store::StoreDocument& document) {
    document.trust[contact.id] = contact.trust(false, true);
    document.trust[proven.id] = proven.trust();
    document.trust[changed.id] = changed.trust(false, true);
  });
  TestRuntime runtime(world, testing::RuntimeOptions().withFolder(folder.path()));
  ASSERT_TRUE(runtime.startNetworking());
  const Device copier;
  const auto newKey = *VEIdentity::generate();
  runtime.discovery()->hear(contact.announcement("Anna's Laptop"));
  runtime.discovery()->hear(
      copier.announcement("Anna's Laptop", 1, contact.identity->fingerprint()), "10.0.0.2");
  runtime.discovery()->hear(proven.announcement("Studio", 1, copier.identity->fingerprint()),
                            "10.0.0.3");
  runtime.discovery()->hear(changed.announcement("Nadia", 1, newKey->fingerprint()), "10.0.0.4");
  runtime.onQueue([&] {
    inside(runtime).keyDecisions.recordConflict(DeviceID(changed.id), newKey->publicKey(), "",
                                                store::Date{});
  });
  ASSERT_TRUE(runtime.waitForSnapshot([&](const RuntimeSnapshot& s) {
    return std::ranges::all_of(std::array{&contact, &copier, &proven, &changed},
                               [&](const Device* d) { return TestRuntime::peerIn(s, d->id); });
  }));
  runtime.onQueue([&] { inside(runtime).snapshots.markDue(); });
  runtime.settle();
  EXPECT_EQ(runtime.peer(contact.id)->keyFingerprint, contact.identity->fingerprint());
  EXPECT_EQ(runtime.peer(copier.id)->keyFingerprint, "");
  EXPECT_FALSE(runtime.peer(copier.id)->verified);
  EXPECT_EQ(runtime.peer(proven.id)->keyFingerprint, proven.identity->fingerprint());
  const auto* changedRow = runtime.peer(changed.id);
  EXPECT_TRUE(changedRow->keyChanged);
  EXPECT_EQ(changedRow->keyFingerprint, newKey->fingerprint());
  EXPECT_EQ(changedRow->ownKeyFingerprint, changed.identity->fingerprint());
  EXPECT_EQ(runtime.peer(proven.id)->ownKeyFingerprint, "");
}

TEST_F(RuntimeSnapshotRules, AnIncomingItemIsCarriedByOneSnapshotOnly) {
  TestRuntime runtime(world);
  ASSERT_TRUE(runtime.start());
  const size_t before = runtime.snapshots.size();
  runtime.onQueue([&] {
    inside(runtime).liveIncoming.insert("first");
    inside(runtime).snapshots.markDue();
  });
  runtime.onQueue([&] { inside(runtime).snapshots.markDue(); });
  runtime.settle();
  ASSERT_EQ(runtime.snapshots.size(), before + 2);
  EXPECT_EQ(runtime.snapshots[before].liveIncoming, std::set<std::string>{"first"});
  EXPECT_EQ(runtime.snapshots[before + 1].liveIncoming, std::set<std::string>{});
}

// Building reads only: saving the window and ending the incoming items' one snapshot are the
// parts' settling before it.
TEST_F(RuntimeSnapshotRules, BuildingASnapshotChangesNothingItReads) {
  TestRuntime runtime(world);
  ASSERT_TRUE(runtime.start());
  const auto message = testing::outgoingMessage(testing::newID(), MessageDelivery::acknowledged);
  const std::string key = messageKey(message);
  runtime.onQueue([&] {
    auto peer = inside(runtime);
    peer.window.addMessage(message);
    peer.liveIncoming.insert(message.id);
    const SnapshotHandover nothingHanded;
    for (int i = 0; i < 2; ++i) {
      const auto built = peer.buildSnapshot(inside(peer.snapshots).reads(nothingHanded));
      EXPECT_EQ(built.messages.size(), 1u) << i;
      EXPECT_FALSE(peer.window.savedPayload(key)) << "not saved by building " << i;
      EXPECT_EQ(peer.liveIncoming, std::set<std::string>{message.id}) << "taken by building " << i;
    }
    const auto taken = inside(peer.snapshots).next(false);
    EXPECT_EQ(taken.liveIncoming, std::set<std::string>{message.id});
    EXPECT_TRUE(peer.window.savedPayload(key));
    EXPECT_TRUE(peer.liveIncoming.empty());
  });
}

TEST_F(RuntimeSnapshotRules, AMainQueueThatFallsBehindIsHandedAFewEndingOnTheNewest) {
  TestRuntime runtime(world);
  ASSERT_TRUE(runtime.start());
  const size_t before = runtime.snapshots.size();
  // A hundred changes, each built on a turn of its own, while the main queue is busy elsewhere,
  // each with a message of its own.
  for (int i = 0; i < 100; ++i) {
    runtime.onQueue([&] {
      inside(runtime).liveIncoming.insert("m" + std::to_string(i));
      inside(runtime).status = "step " + std::to_string(i);
      inside(runtime).snapshots.markDue();
    });
  }
  runtime.settle();
  ASSERT_EQ(runtime.snapshots.size(), before + SnapshotMailbox::kCapacity);
  EXPECT_EQ(runtime.latest().status, "step 99");
  std::set<std::string> live;
  for (size_t i = before; i < runtime.snapshots.size(); ++i) {
    live.insert(runtime.snapshots[i].liveIncoming->begin(),
                runtime.snapshots[i].liveIncoming->end());
  }
  EXPECT_EQ(live.size(), 100u);
}

// The message window's stamp: kept while the window is as it was (a snapshot of figures, one of
// another cause), new after any change of the messages or their order.
TEST_F(RuntimeSnapshotRules, TheMessagesStampMovesWithTheWindowOnly) {
  TestRuntime runtime(world);
  ASSERT_TRUE(runtime.start());
  runtime.settle();
  const size_t before = runtime.snapshots.size();
  // Each change on its own turn, taken by the main queue before the next.
  const auto step = [&](auto change) {
    runtime.onQueue([&] {
      change();
      inside(runtime).snapshots.markDue();
    });
    runtime.settle();
  };
  RuntimeMessage message;
  message.id = testing::newID();
  message.contact = DeviceContact::ownOf(DeviceID("contact-a"));
  message.text = "Hello";
  message.delivery = MessageDelivery::received;
  step([] {});
  runtime.onQueue([&] {
    auto publisher = inside(inside(runtime).snapshots);
    publisher.deliver(publisher.next(/*figuresOnly=*/true));
  });
  runtime.settle();
  step([&] { inside(runtime).window.addMessage(message); });
  step([&] {
    auto edited = message;
    edited.text = "Hello again";
    inside(runtime).window.putMessage(edited, false);
  });
  step([&] { inside(runtime).window.placeItem("message:contact-a:" + message.id, 7); });
  step([] {});
  ASSERT_EQ(runtime.snapshots.size(), before + 6);
  std::vector<std::uint64_t> stamps;
  for (size_t i = before; i < runtime.snapshots.size(); ++i) {
    stamps.push_back(runtime.snapshots[i].messagesStamp);
    EXPECT_NE(stamps.back(), 0u);
  }
  EXPECT_EQ(stamps[1], stamps[0]);
  EXPECT_NE(stamps[2], stamps[1]);
  EXPECT_NE(stamps[3], stamps[2]);
  EXPECT_NE(stamps[4], stamps[3]);
  EXPECT_EQ(stamps[5], stamps[4]);
}

TEST_F(RuntimeSnapshotRules, APeerWhoseUnhidingFailedStaysOutUntilAResetSucceeds) {
  velmorine::testing::TemporaryFolder folder;
  const Device device;
  testing::seedStore(folder.path(), [&](store::StoreDocument& document) {
    document.trust[device.id] = device.trust();
    document.hiddenHistoricalPeers = std::set<std::string>{device.id};
  });
  TestRuntime runtime(world, testing::RuntimeOptions().withFolder(folder.path()));
  ASSERT_TRUE(runtime.startNetworking());
  {
    testing::BrokenStoreWrites broken(folder.path());
    runtime.discovery()->hear(device.announcement("Peer"));
    ASSERT_TRUE(runtime.waitForSnapshot(
        [](const RuntimeSnapshot& s) { return s.status == "devices.resetFailed"; }));
    EXPECT_FALSE(runtime.peer(device.id));
    // Still hidden and still failing on the next announcement.
    runtime.discovery()->hear(device.announcement("Peer", 2));
    runtime.settle();
    EXPECT_EQ(runtime.latest().status, "devices.resetFailed");
  }
  bool reset = false;
  runtime->resetDevices([&](bool done) { reset = done; });
  ASSERT_TRUE(world.main.waitUntil([&] { return reset; }));
  EXPECT_EQ(runtime.latest().status, "network.searching");
  // Heard again, it is unhidden and listed.
  runtime.discovery()->hear(device.announcement("Peer", 3));
  ASSERT_TRUE(runtime.waitForSnapshot(
      [&](const RuntimeSnapshot& s) { return TestRuntime::peerIn(s, device.id) != nullptr; }));
  EXPECT_EQ(runtime.latest().status, "network.searching");
  EXPECT_FALSE(runtime.onQueue([&] {
    return inside(runtime).store->document().hiddenHistoricalPeers->contains(device.id);
  }));
}

// Snapshots that only move figures (when a route was last heard, a transfer's bytes) are gathered
// to at most one each 50 ms of uptime; any other change is published at once and carries them.
TEST_F(RuntimeSnapshotRules, AnnouncementsThatChangeNothingShownAreGathered) {
  TestRuntime runtime(world);
  ASSERT_TRUE(runtime.startNetworking());
  const Device device;
  runtime.discovery()->hear(device.announcement("Peer"));
  ASSERT_TRUE(runtime.waitForSnapshot(
      [&](const RuntimeSnapshot& s) { return TestRuntime::peerIn(s, device.id) != nullptr; }));
  runtime.settle();
  const size_t heard = runtime.snapshots.size();
  for (uint64_t sequence = 2; sequence <= 11; ++sequence) {
    runtime.discovery()->hear(device.announcement("Peer", sequence));
  }
  runtime.settle();
  EXPECT_EQ(runtime.snapshots.size(), heard);
  world.advance(kFigurePublishInterval);
  ASSERT_TRUE(runtime.waitForSnapshot([&](const RuntimeSnapshot& s) {
    const auto* peer = TestRuntime::peerIn(s, device.id);
    return peer && peer->routes.size() == 1 && peer->routes[0].sequence == 11;
  }));
  EXPECT_EQ(runtime.snapshots.size(), heard + 1);

  // A new name is shown at once, without the clock moving.
  runtime.discovery()->hear(device.announcement("Renamed", 12));
  ASSERT_TRUE(runtime.waitForSnapshot([&](const RuntimeSnapshot& s) {
    const auto* peer = TestRuntime::peerIn(s, device.id);
    return peer && peer->name == "Renamed";
  }));
  EXPECT_EQ(runtime.snapshots.size(), heard + 2);
}

TEST_F(RuntimeSnapshotRules, ProgressIsGatheredAndAStateChangeCarriesItAtOnce) {
  TestRuntime runtime(world);
  ASSERT_TRUE(runtime.start());
  runtime.settle();
  const size_t before = runtime.snapshots.size();
  // Ten progress reports within one interval after a snapshot make one snapshot, once the
  // interval has passed.
  runtime.onQueue([&] { inside(runtime).snapshots.markDue(); });
  runtime.onQueue([&] {
    for (int i = 0; i < 10; ++i) inside(inside(runtime).transfers()).notifyProgressed();
  });
  runtime.settle();
  EXPECT_EQ(runtime.snapshots.size(), before + 1);
  world.advance(kFigurePublishInterval);
  ASSERT_TRUE(world.main.waitUntil([&] { return runtime.snapshots.size() == before + 2; }));

  // Progress, then a change of state: the state's snapshot goes at once and the gathered
  // progress adds none of its own.
  runtime.onQueue([&] {
    inside(inside(runtime).transfers()).notifyProgressed();
    inside(inside(runtime).transfers()).notifyChanged();
  });
  ASSERT_TRUE(world.main.waitUntil([&] { return runtime.snapshots.size() == before + 3; }));
  world.advance(kFigurePublishInterval);
  runtime.settle();
  EXPECT_EQ(runtime.snapshots.size(), before + 3);

  // Long after the last snapshot, progress is published on the next turn of the queue.
  world.advance(1);
  runtime.onQueue([&] { inside(inside(runtime).transfers()).notifyProgressed(); });
  ASSERT_TRUE(world.main.waitUntil([&] { return runtime.snapshots.size() == before + 4; }));
}

}  // namespace
}  // namespace velmorine::runtime
