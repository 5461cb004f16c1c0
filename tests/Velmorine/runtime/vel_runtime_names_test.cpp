// A device's name in the window: shown at once when nothing disputes it, never blank while its
// sessions come and go or its key is decided, and a known one kept whatever is announced in
// its name, also across a restart; after one, a contact away since shows what its device last
// announced, or that its name is unconfirmed.

#include <gtest/gtest.h>

#include "Velmorine/network/process_agreement.h"
#include "tests/Velmorine/runtime/history_seed.h"
#include "tests/Velmorine/runtime/lost_pin.h"
#include "tests/Velmorine/runtime/runtime_fixture.h"
#include "tests/Velmorine/runtime/scripted_peer.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::runtime {
namespace {

using testing::RuntimeWorld;
using testing::TestRuntime;

// The names `runtime`'s snapshots showed for `device` since snapshot `from`, each once, in the
// order shown; a blank or unconfirmed name as "".
std::vector<std::string> namesShown(const TestRuntime& runtime, size_t from,
                                    const std::string& device) {
  std::vector<std::string> shown;
  for (size_t index = from; index < runtime.snapshots.size(); ++index) {
    const auto* row = TestRuntime::peerIn(runtime.snapshots[index], device);
    if (!row) continue;
    const std::string name = row->nameUnconfirmed ? std::string() : row->name;
    if (shown.empty() || shown.back() != name) shown.push_back(name);
  }
  return shown;
}

// A copy of `genuine` under "Forged", its sequence far ahead, heard from `host`.
void forge(TestRuntime& listener, const VEAnnouncement& genuine, const std::string& host,
           uint64_t ahead) {
  listener.discovery()->hear(
      *VEProtocol::discoveryWithID(genuine.deviceID(), "Forged", genuine.fingerprint(),
                                   genuine.nonce(), genuine.port(), 15, genuine.sequence() + ahead),
      host);
  listener.settle();
}

class RuntimeNames : public ::testing::Test {
 protected:
  RuntimeWorld world;
};

// A first meeting and a session again after the link dropped: the row shows the device's
// announced name throughout, from before the handshake to its first text and beyond.
TEST_F(RuntimeNames, ANameNeverBlanksAtAFirstMeetingOrAfterALinkDrop) {
  TestRuntime a(world), b(world);
  ASSERT_TRUE(a.startNetworking());
  ASSERT_TRUE(b.startNetworking());
  const std::string name = b.latest().preferences.displayName;
  const std::string bID = b.id();
  ASSERT_TRUE(testing::introduce(world, a, b));
  const size_t from = a.snapshots.size();
  ASSERT_TRUE(testing::connectPair(world, a, b));
  b->sendText(DeviceContact::ownOf(DeviceID(a.id())), "first");
  ASSERT_TRUE(a.waitForSnapshot([](const RuntimeSnapshot& s) {
    return std::ranges::any_of(
        s.messages, [](const RuntimeMessage& message) { return message.text == "first"; });
  }));
  EXPECT_EQ(namesShown(a, from, bID), std::vector<std::string>{name}) << "first meeting";

  // Before its name settled and after: each time, the link drops and comes back at once.
  for (const bool settled : {false, true}) {
    if (settled) {
      ASSERT_TRUE(testing::agreeOnName(world, a, b));
    }
    const size_t dropped = a.snapshots.size();
    a.onQueue([&] { inside(a).sessions.closeSessionsOf(DeviceID(bID)); });
    ASSERT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& s) {
      const auto* row = TestRuntime::peerIn(s, bID);
      return row && !row->safetyCode;
    }));
    a->connectPeer(DeviceID(bID));
    ASSERT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& s) {
      const auto* row = TestRuntime::peerIn(s, bID);
      return row && row->safetyCode;
    }));
    EXPECT_EQ(namesShown(a, dropped, bID), std::vector<std::string>{name})
        << (settled ? "a settled name" : "a name not settled yet");
  }
}

// B comes with another key than the one A knew it by, whose record kept the name "Known B".
// Trusted in its place, the key's record carries that name, and the row shows it throughout,
// until B's own announcements settle on B's name. Kept apart, the key may be anyone's: its
// contact never borrows the name the earlier key proved, and its row shows what B itself says.
// Either way the row never blanks.
TEST_F(RuntimeNames, ANameNeverBlanksAfterAKeyDecision) {
  for (const bool keepSeparate : {false, true}) {
    SCOPED_TRACE(keepSeparate ? "keep as a separate device" : "trust the new key");
    TestRuntime a(world), b(world);
    ASSERT_TRUE(a.startNetworking());
    ASSERT_TRUE(b.startNetworking());
    const std::string bID = b.id();
    const std::string own = b.latest().preferences.displayName;
    ASSERT_TRUE(testing::introduce(world, a, b));
    a.onQueue([&] {
      inside(a).store->update([&](store::StoreDocument& document) {
        auto known = store::TrustRecord{*core::Uuid::parse(bID), testing::peerKey(3), false, false};
        known.displayName = "Known B";
        document.trust[bID] = known;
      });
    });
    a->connectPeer(DeviceID(bID));
    ASSERT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& s) {
      const auto* peer = TestRuntime::peerIn(s, bID);
      return peer && peer->keyChanged;
    }));
    ASSERT_TRUE(a.waitOnQueue([&] { return !inside(a).sessionTable.isEngaged(DeviceID(bID)); }));

    const size_t from = a.snapshots.size();
    a->resolveChangedKey(DeviceID(bID), a.shownKey(bID), keepSeparate);
    const std::string contact =
        keepSeparate ? *VEProtocol::separateContactWithClaimedID(
                           bID, b.onQueue([&] { return inside(b).identity->publicKey(); }))
                     : bID;
    ASSERT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& s) {
      const auto* peer = TestRuntime::peerIn(s, contact);
      return peer && !peer->keyChanged && peer->safetyCode.has_value();
    }));
    const auto lent = keepSeparate ? std::nullopt : std::optional<std::string>("Known B");
    EXPECT_EQ(a.onQueue([&] { return inside(a).store->document().trust.at(contact).displayName; }),
              lent);
    EXPECT_EQ(namesShown(a, from, contact), std::vector<std::string>{lent.value_or(own)});

    // B's own name, once it held: a rename of the contact, never a blank on the way.
    ASSERT_TRUE(testing::agreeOnName(world, a, b));
    const auto shown =
        keepSeparate ? std::vector<std::string>{own} : std::vector<std::string>{"Known B", own};
    EXPECT_EQ(namesShown(a, from, contact), shown);
    // Kept apart, the earlier contact keeps the name its key proved, whatever the new one says.
    if (keepSeparate) {
      EXPECT_EQ(namesShown(a, from, bID), std::vector<std::string>{"Known B"});
    }
  }
}

// B's pin was lost with a damaged journal that an audit entry outlived: A asks for B's key to
// be confirmed, and "Trust this key" leaves B's own name on the row throughout.
TEST_F(RuntimeNames, ANameNeverBlanksWhenTheKeyOfALostRecordIsConfirmed) {
  velmorine::testing::TemporaryFolder folder;
  TestRuntime b(world);
  ASSERT_TRUE(b.startNetworking());
  const std::string bID = b.id();
  const std::string own = b.latest().preferences.displayName;
  const auto device = *core::Uuid::parse(bID);
  testing::seedStore(folder.path(), [&](store::StoreDocument& document) {
    document.audit.push_back({core::Uuid::random(), store::Date{2}, device, "block"});
  });
  testing::pinThenDamage(folder.path(), device);
  TestRuntime a(world, testing::RuntimeOptions().withFolder(folder.path()));
  ASSERT_TRUE(a.startNetworking());
  ASSERT_TRUE(testing::introduce(world, a, b));
  a->connectPeer(DeviceID(bID));
  ASSERT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& s) {
    const auto* peer = TestRuntime::peerIn(s, bID);
    return peer && peer->keyChanged && peer->recordLost;
  }));
  ASSERT_TRUE(a.waitOnQueue([&] { return !inside(a).sessionTable.isEngaged(DeviceID(bID)); }));

  const size_t from = a.snapshots.size();
  a->resolveChangedKey(DeviceID(bID), a.shownKey(bID), false);
  ASSERT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& s) {
    const auto* peer = TestRuntime::peerIn(s, bID);
    return peer && !peer->keyChanged && peer->safetyCode.has_value();
  }));
  EXPECT_EQ(namesShown(a, from, bID), std::vector<std::string>{own});
}

// A name kept, then copies of B's announcement under another name, from B's address and from
// another: the row keeps B's name during the session, while B is away and after A restarts.
TEST_F(RuntimeNames, AKnownNameSurvivesAForgerAndARestart) {
  const testing::DataFolder data;
  std::string bID;
  std::string name;
  {
    TestRuntime a(world, data.options());
    TestRuntime b(world);
    ASSERT_TRUE(a.startNetworking());
    ASSERT_TRUE(b.startNetworking());
    bID = b.id();
    name = b.latest().preferences.displayName;
    ASSERT_TRUE(testing::connectPair(world, a, b));
    ASSERT_TRUE(testing::agreeOnName(world, a, b));
    ASSERT_TRUE(testing::textArrives(b, a, "hello"));
    const size_t from = a.snapshots.size();
    std::optional<VEAnnouncement> last;
    for (int round = 0; round < 8; ++round) {
      const auto genuine = testing::lastAnnouncement(b);
      ASSERT_TRUE(genuine);
      forge(a, *genuine, "127.0.0.1", 1000);
      forge(a, *genuine, "127.0.0.9", 2000);
      world.advance(3.0);
      b.announce();
      a.settle();
      last = genuine;
    }
    EXPECT_EQ(namesShown(a, from, bID), std::vector<std::string>{name}) << "in session";

    b->setNetworkEnabled(false);
    ASSERT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& s) {
      const auto* row = TestRuntime::peerIn(s, bID);
      return row && !row->safetyCode;
    }));
    forge(a, *last, "127.0.0.1", 3000);
    EXPECT_EQ(namesShown(a, from, bID), std::vector<std::string>{name}) << "away";
  }
  TestRuntime restarted(world, data.options());
  ASSERT_TRUE(restarted.startNetworking());
  restarted.discovery()->hear(*VEProtocol::discoveryWithID(bID, "Forged", std::string(64, 'c'),
                                                           std::string(64, 'e'), 4242, 15, 1));
  restarted.settle();
  EXPECT_EQ(namesShown(restarted, 0, bID), std::vector<std::string>{name}) << "restarted";
}

// A forger copies a new device's announcement under another name before the device's own name
// could settle, then stops: the device's own name settles once the conflict is over, is kept,
// and names its row after a restart.
TEST_F(RuntimeNames, ANewDevicesNameIsKeptOnceAForgerFromItsFirstSecondsStops) {
  const testing::DataFolder data;
  std::string bID;
  std::string name;
  {
    TestRuntime a(world, data.options());
    TestRuntime b(world);
    ASSERT_TRUE(a.startNetworking());
    ASSERT_TRUE(b.startNetworking());
    bID = b.id();
    name = b.latest().preferences.displayName;
    ASSERT_TRUE(testing::connectPair(world, a, b));
    ASSERT_TRUE(testing::textArrives(b, a, "hello"));
    const size_t from = a.snapshots.size();
    // From the first second of the session to past the settling time.
    for (int round = 0; round < 12; ++round) {
      world.advance(1.0);
      forge(a, *testing::lastAnnouncement(b), "127.0.0.1", 1000);
      if (round % 3 == 2) {
        b.announce();
        a.settle();
      }
    }
    const std::string contact = a.peer(bID)->id();
    const auto kept = [&] {
      return a.onQueue([&] { return inside(a).store->document().trust.at(contact).displayName; });
    };
    EXPECT_FALSE(a.onQueue([&] { return inside(a).directory.vouchedName(bID).has_value(); }))
        << "a name settled while the forger was sending";
    EXPECT_EQ(kept(), std::nullopt) << "a name was kept while the forger was sending";

    ASSERT_TRUE(testing::agreeOnName(world, a, b)) << "the device's own name never settled";
    EXPECT_EQ(kept(), name);
    const auto shown = namesShown(a, from, bID);
    EXPECT_EQ(std::ranges::count(shown, "Forged"), 0);
  }
  TestRuntime restarted(world, data.options());
  ASSERT_TRUE(restarted.start());
  restarted.settle();
  const auto* row = restarted.peer(bID);
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->nameUnconfirmed);
  EXPECT_EQ(row->name, name);
}

// A device never named and never in session: a stranger answers each of its announcements at
// once, from its own address, under a process it makes up and a name of its own. While the
// device's own announcements are heard its row never shows the stranger's name: it reads "Name
// not confirmed" until the stranger stops, and the device's own name again within the hold after
// its last copy. Heard alone, the device's name shows at once.
TEST_F(RuntimeNames, AMadeUpProcessNeverNamesADeviceNeverNamed) {
  TestRuntime a(world), b(world);
  ASSERT_TRUE(a.startNetworking());
  ASSERT_TRUE(b.startNetworking());
  const std::string bID = b.id();
  const std::string name = b.latest().preferences.displayName;
  const size_t from = a.snapshots.size();
  b.announce();
  a.settle();
  ASSERT_TRUE(a.peer(bID));
  EXPECT_FALSE(a.peer(bID)->nameUnconfirmed) << "a first meeting's name shows at once";
  EXPECT_EQ(a.peer(bID)->name, name);

  for (int round = 0; round < 6; ++round) {
    const auto genuine = *testing::lastAnnouncement(b);
    a.discovery()->hear(
        *VEProtocol::discoveryWithID(bID, "Forged", genuine.fingerprint(),
                                     std::string(64, static_cast<char>('0' + round)), 4242, 15, 1),
        "127.0.0.66");
    a.settle();
    world.advance(3.0);
    b.announce();
    a.settle();
  }
  // The stranger stopped; the device goes on announcing.
  for (double quiet = 3.0; quiet < network::ProcessAgreement::kConflictHold + 3.0; quiet += 3.0) {
    world.advance(3.0);
    b.announce();
    a.settle();
  }
  EXPECT_EQ(namesShown(a, from, bID), (std::vector<std::string>{name, "", name}));
}

// A new contact, its name not settled yet: four copies of its announcement under another name,
// one from a stranger's address and three from its own with a sequence far ahead, leave its row
// "Name not confirmed" for no longer than the settling time after the last copy; and a rename in
// its first seconds leaves a name on its row throughout.
TEST_F(RuntimeNames, ANewContactShowsANameSoonAfterCopiesAndThroughARename) {
  constexpr double kSettle = network::ProcessAgreement::kNameSettle;
  for (const bool renamed : {false, true}) {
    SCOPED_TRACE(renamed ? "a rename in its first seconds" : "four copies");
    TestRuntime a(world), b(world);
    ASSERT_TRUE(a.startNetworking());
    ASSERT_TRUE(b.startNetworking());
    const std::string bID = b.id();
    ASSERT_TRUE(testing::connectPair(world, a, b));
    std::string name = b.latest().preferences.displayName;
    if (renamed) {
      name = "Renamed";
      b->updatePreferences(
          [&](store::AppPreferences& preferences) { preferences.displayName = name; });
      b.settle();
    } else {
      const auto genuine = *testing::lastAnnouncement(b);
      forge(a, genuine, "127.0.0.66", 1);
      for (const uint64_t ahead : {1000, 1001, 1002}) forge(a, genuine, "127.0.0.1", ahead);
    }
    const size_t from = a.snapshots.size();
    // Second by second, the device announcing every three, past twice the settling time.
    for (int second = 1; second <= 2 * kSettle + 3; ++second) {
      world.advance(1.0);
      if (second % 3 == 0) b.announce();
      a.settle();
      const auto shown = a.onQueue([&] {
        auto& directory = inside(a).directory;
        const double now = world.clock->now();
        const auto vouched = directory.vouchedName(bID);
        return vouched ? std::optional(vouched->name) : directory.undisputedName(bID, now);
      });
      EXPECT_NE(shown, "Forged") << second;
      if (renamed || second >= kSettle) {
        EXPECT_TRUE(shown.has_value()) << second;
      }
    }
    EXPECT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& snapshot) {
      const auto* row = TestRuntime::peerIn(snapshot, bID);
      return row && row->name == name && !row->nameUnconfirmed;
    }));
    const auto shown = namesShown(a, from, bID);
    EXPECT_EQ(std::ranges::count(shown, "Forged"), 0);
    if (renamed) {
      EXPECT_EQ(std::ranges::count(shown, ""), 0) << "a rename blanked the name";
    }
  }
}

// A contact whose device is away since the start, known only from the history: its row shows
// the name and platform the device announced when last connected, not the fallbacks every such
// contact would share; one whose name was disputed from the start, so that none was kept, says
// its name is unconfirmed, never the program's name.
struct AbsentContact {
  const char* name;
  bool disputed;
  // What its row shows after the restart.
  std::string shownName;
  bool unconfirmed;
  std::optional<std::string> platform;  // none: not asked
};

class RuntimeAbsentContact : public RuntimeNames,
                             public ::testing::WithParamInterface<AbsentContact> {};

TEST_P(RuntimeAbsentContact, ShowsWhatItsDeviceLastAnnounced) {
  const auto& c = GetParam();
  const testing::DataFolder data;
  std::string bID;
  {
    TestRuntime a(world, data.options());
    TestRuntime b(world);
    ASSERT_TRUE(a.startNetworking());
    ASSERT_TRUE(b.startNetworking());
    bID = b.id();
    if (c.disputed) {
      ASSERT_TRUE(testing::introduce(world, a, b));
      // No name settles.
      forge(a, *testing::lastAnnouncement(b), "127.0.0.1", 1000);
      ASSERT_TRUE(testing::connectPair(world, a, b));
    } else {
      b->updatePreferences(
          [](store::AppPreferences& preferences) { preferences.displayName = "Studio"; });
      b.settle();
      ASSERT_TRUE(testing::connectPair(world, a, b));
      ASSERT_TRUE(testing::agreeOnName(world, a, b));
      ASSERT_EQ(a.peer(bID)->name, "Studio");
      ASSERT_EQ(a.peer(bID)->platform, "linux");
    }
    // Something in the history, so that A lists B after the restart.
    ASSERT_TRUE(testing::textArrives(b, a, "hello"));
  }
  TestRuntime restarted(world, data.options());
  ASSERT_TRUE(restarted.start());
  restarted.settle();
  const auto* row = restarted.peer(bID);
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->historical);
  EXPECT_EQ(row->name, c.shownName);
  EXPECT_EQ(row->nameUnconfirmed, c.unconfirmed);
  if (c.platform) {
    EXPECT_EQ(row->platform, *c.platform);
    EXPECT_EQ(row->symbolName(), "desktopcomputer");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, RuntimeAbsentContact,
    ::testing::Values(AbsentContact{"NameKept", false, "Studio", false, "linux"},
                      AbsentContact{"NameDisputedFromTheStart", true, "", true, std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

// A device meets A only through a stranger that relays its session: the session comes from the
// stranger's address, where the stranger copies each of the device's announcements under a name
// of its own, its sequences copied, while the device's own come from the device's address. The
// row reads "Name not confirmed" all through the session; the device quits, the stranger sends
// two more copies and stops, and once both are gone the row still names nobody: the stranger's
// name never held undisputed. Without the stranger, the device's own name shows at once and
// after it quit.
TEST_F(RuntimeNames, ARelaysNameShowsNotOnceTheDeviceAndTheRelayAreGone) {
  for (const bool relayed : {true, false}) {
    SCOPED_TRACE(relayed ? "through a relay" : "no stranger");
    TestRuntime a(world);
    ASSERT_TRUE(a.startNetworking());
    testing::ScriptedPeer::Options options;
    if (relayed) options.announcedFrom = "127.0.0.2";  // the session comes from 127.0.0.1
    auto device = std::make_unique<testing::ScriptedPeer>(world, a, options);
    const std::string id = device->id();
    const auto copy = [&] {
      const auto genuine = a.onQueue([&] { return inside(a).directory.find(id)->announcement; });
      a.discovery()->hear(
          *VEProtocol::discoveryWithID(id, "Relay", genuine.fingerprint(), genuine.nonce(),
                                       genuine.port(), 15, genuine.sequence()),
          "127.0.0.1");
      a.settle();
    };
    ASSERT_TRUE(device->announce());
    if (relayed) copy();
    const size_t from = a.snapshots.size();
    ASSERT_TRUE(device->connect());
    for (int second = 0; second < 4; ++second) {
      world.advance(1.0);
      device->announce();
      if (relayed) copy();
      a.settle();
    }
    const std::vector<std::string> during = namesShown(a, from, id);
    device.reset();
    if (relayed) {
      for (int again = 0; again < 2; ++again) {
        world.advance(1.0);
        copy();
      }
    }
    for (int second = 0; second < 4 * network::ProcessAgreement::kConflictHold; ++second) {
      world.advance(1.0);
      a.settle();
    }
    const auto* row = a.peer(id);
    ASSERT_NE(row, nullptr);
    if (relayed) {
      EXPECT_EQ(during, std::vector<std::string>{""});
      EXPECT_TRUE(row->nameUnconfirmed) << row->name;
      EXPECT_EQ(std::ranges::count(namesShown(a, from, id), "Relay"), 0);
    } else {
      EXPECT_EQ(during, std::vector<std::string>{"Scripted"});
      EXPECT_FALSE(row->nameUnconfirmed);
      EXPECT_EQ(row->name, "Scripted");
    }
  }
}

}  // namespace
}  // namespace velmorine::runtime
