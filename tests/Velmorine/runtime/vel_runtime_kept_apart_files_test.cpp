// Files follow the contact the user sent them from, as texts do: a batch filed under one contact
// of a device waits for that contact, is offered only on a session that proved that contact's
// key and reaches that key on its data session, and what arrives is filed under the contact its
// session proved.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Velmorine/transfer/content_preparation.h"
#include "tests/Velmorine/runtime/runtime_fixture.h"
#include "tests/Velmorine/runtime/scripted_peer.h"
#include "tests/Velmorine/runtime/stranger_kept_apart.h"
#include "tests/Velmorine/transfer/content_files.h"
#include "tests/Velmorine/transfer/receive_folder.h"

namespace velmorine::runtime {
namespace {

namespace fs = std::filesystem;
using testing::RuntimeWorld;
using testing::TestRuntime;
using transfer::TransferState;

const transfer::RuntimeTransfer* transferNamed(const RuntimeSnapshot& snapshot,
                                               const std::string& name, bool outgoing) {
  const auto found = std::ranges::find_if(snapshot.transfers, [&](const auto& transfer) {
    return transfer.name == name && transfer.outgoing == outgoing;
  });
  return found == snapshot.transfers.end() ? nullptr : &*found;
}

// Folders of files to send, each a batch of its own name, and a destination for what arrives.
struct FilesToSend {
  bool made() {
    if (!files.usable()) return false;
    for (const char* name :
         {"ForTheNewKey", "ForTheEarlierKey", "FromTheDevice", "ForStudio", "ForTheStranger"}) {
      fs::create_directories(files / "source" / name);
      velmorine::testing::writeFile(files / "source" / name / "a.bin",
                                    velmorine::testing::patternBytes(40000, 3));
    }
    fs::create_directories(destination);
    return true;
  }

  // `from` hands the folder `name` to its outbox for `contact` of the device `deviceID`.
  bool send(RuntimeWorld& world, TestRuntime& from, const std::string& deviceID,
            const std::string& contact, const std::string& name) {
    transfer::ContentCancellation cancellation;
    const auto batch =
        transfer::prepareBatch({transfer::ContentUrl::file(files / "source" / name, true)}, false,
                               cancellation, {}, nullptr);
    bool done = false;
    std::optional<transfer::ContentFailure::Case> failure;
    from->sendFiles(batch, DeviceContact(DeviceID(deviceID), contact), [&](auto result) {
      failure = result;
      done = true;
    });
    return world.main.waitUntil([&] { return done; }) && !failure;
  }
  // `to` shows the offer of the folder `name`, and accepts it; false when it never showed.
  bool accept(TestRuntime& to, const std::string& name) {
    std::string id;
    if (!to.waitForSnapshot([&](const RuntimeSnapshot& s) {
          const auto* offer = transferNamed(s, name, false);
          if (offer && offer->state == TransferState::pending) id = offer->id;
          return !id.empty();
        })) {
      return false;
    }
    to->acceptTransfer(TransferID(id), destination);
    return true;
  }
  static bool committed(TestRuntime& runtime, const std::string& name, bool outgoing) {
    return runtime.waitForSnapshot([&](const RuntimeSnapshot& s) {
      const auto* transfer = transferNamed(s, name, outgoing);
      return transfer && transfer->state == TransferState::committed;
    });
  }
  // Both ends committed the folder `name`, sent from `from` to `to`.
  bool goesThrough(TestRuntime& from, TestRuntime& to, const std::string& name) {
    return accept(to, name) && committed(to, name, false) && committed(from, name, true);
  }
  // The outbox pumps a few times, each side settling in between.
  static void pumps(RuntimeWorld& world, std::initializer_list<TestRuntime*> runtimes) {
    for (int tick = 0; tick < 4; ++tick) {
      world.advance(kOutboxPumpInterval);
      for (auto* runtime : runtimes) runtime->settle();
    }
  }

  velmorine::testing::ReceiveFolder files;
  fs::path destination = files / "destination";
};

// The device came back with a new key, which the user kept as a separate device. Files go to the
// new key's contact and come from it, both ways and through to their commit; a file for the
// earlier key waits for that key and is never offered to the new one.
class RuntimeFilesOfAContactKeptApart : public testing::StudioKeptApart<> {
 protected:
  void SetUp() override {
    if (!files.made()) GTEST_SKIP() << files.files.why();
    StudioKeptApart::SetUp();
  }

  FilesToSend files;
};

TEST_F(RuntimeFilesOfAContactKeptApart, GoBothWaysAndNeverToTheOtherKey) {
  TestRuntime& b = *studio;
  const std::string& bID = studioID;
  ASSERT_TRUE(files.send(world, a, bID, separate, "ForTheNewKey"));
  ASSERT_TRUE(files.goesThrough(a, b, "ForTheNewKey"));
  EXPECT_EQ(transferNamed(a.latest(), "ForTheNewKey", true)->contact.id(), separate);

  ASSERT_TRUE(files.send(world, a, bID, bID, "ForTheEarlierKey"));
  files.pumps(world, {&a, &b});
  EXPECT_EQ(transferNamed(b.latest(), "ForTheEarlierKey", false), nullptr);
  const auto* waiting = transferNamed(a.latest(), "ForTheEarlierKey", true);
  ASSERT_NE(waiting, nullptr);
  EXPECT_EQ(waiting->contact.id(), bID);
  EXPECT_EQ(waiting->state, TransferState::queued);

  // The pumps' time made the routes heard before stale; the devices announce again.
  ASSERT_TRUE(testing::introduce(world, a, b));
  ASSERT_TRUE(files.send(world, b, a.id(), a.id(), "FromTheDevice"));
  ASSERT_TRUE(files.goesThrough(b, a, "FromTheDevice"));
  EXPECT_EQ(transferNamed(a.latest(), "FromTheDevice", false)->contact.id(), separate);
}

// The earlier key comes back beside the new one: both in session, announcements in the device's
// name give way to one of them, and a file to each contact still goes through to its own key.
TEST_F(RuntimeFilesOfAContactKeptApart, WithBothKeysInSessionEachGoesThroughToItsOwn) {
  TestRuntime earlier(world, testing::RuntimeOptions().withKeychain(studioKeys));
  ASSERT_TRUE(earlier.startNetworking());
  ASSERT_TRUE(testing::introduce(world, earlier, a));
  earlier->connectPeer(DeviceID(a.id()));
  ASSERT_TRUE(a.waitOnQueue([&] {
    const auto& table = inside(a).sessionTable;
    return table.isActive(network::DeviceContact::ownOf(DeviceID(studioID))) &&
           table.isActive(network::DeviceContact(DeviceID(studioID), separate));
  }));
  // The new key announces on, as a device does: what is announced in the device's name now gives
  // way to the earlier key's session.
  studio->announce();
  a.settle();

  ASSERT_TRUE(files.send(world, a, studioID, separate, "ForTheNewKey"));
  ASSERT_TRUE(files.goesThrough(a, *studio, "ForTheNewKey"));
  ASSERT_TRUE(files.send(world, a, studioID, studioID, "ForTheEarlierKey"));
  ASSERT_TRUE(files.goesThrough(a, earlier, "ForTheEarlierKey"));
  EXPECT_EQ(transferNamed(earlier.latest(), "ForTheNewKey", false), nullptr);
  EXPECT_EQ(transferNamed(studio->latest(), "ForTheEarlierKey", false), nullptr);
}

// A stranger's key kept apart, the real device away or back: a file from the device's own row is
// offered only to the device, on its trusted key, and never to the stranger; a file from the
// stranger's row only to the stranger.
class FilesWithAStrangerKeptApart : protected testing::StrangerKeptApart, protected FilesToSend {
 protected:
  size_t offersToTheStranger() const {
    return static_cast<size_t>(std::ranges::count_if(stranger->frames(), [](const VEFrame& frame) {
      return frame.frame().type == protocol::FrameKind::transfer_offer;
    }));
  }
};

// The stranger in session, or only heard announcing.
class RuntimeFileForTheDevice : public ::testing::TestWithParam<bool>,
                                protected FilesWithAStrangerKeptApart {
 protected:
  void SetUp() override {
    if (!made()) GTEST_SKIP() << files.why();
    keepTheStrangerApart();
  }
};

TEST_P(RuntimeFileForTheDevice, WaitsForTheDeviceAndGoesToItAlone) {
  if (GetParam()) {
    ASSERT_TRUE(stranger->connect());
  } else {
    ASSERT_TRUE(stranger->announce());
  }
  ASSERT_TRUE(send(world, a, studioID, studioID, "ForStudio"));
  pumps(world, {&a});
  EXPECT_EQ(offersToTheStranger(), 0u);
  const auto* waiting = transferNamed(a.latest(), "ForStudio", true);
  ASSERT_NE(waiting, nullptr);
  EXPECT_EQ(waiting->contact.id(), studioID);
  EXPECT_EQ(waiting->state, TransferState::queued);

  studioRunsAgain();
  (*studio)->connectPeer(DeviceID(a.id()));
  ASSERT_TRUE(
      world.main.waitUntil([&] { return sessionOf(studiosContact(), studioKey).has_value(); }));
  // A dials Studio too, on hearing it, for the file: the dials that crossed settle on one
  // session before the clock moves, as they would in the half second A gives them.
  ASSERT_TRUE(studio->waitOnQueue([&] {
    const auto& table = inside(*studio).sessionTable;
    return !table.isConnecting(DeviceID(a.id())) && table.all().size() == 1;
  }));
  ASSERT_TRUE(a.waitOnQueue([&] {
    const auto& table = inside(a).sessionTable;
    return !table.isConnecting(DeviceID(studioID)) &&
           std::ranges::count_if(table.all(), [&](const auto& entry) {
             const auto& peer = entry.second->peer();
             return !peer || peer->contact == studiosContact();
           }) == 1;
  }));
  // The outbox's next pass offers it.
  world.advance(kOutboxPumpInterval);
  ASSERT_TRUE(goesThrough(a, *studio, "ForStudio"));
  EXPECT_EQ(offersToTheStranger(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Stranger, RuntimeFileForTheDevice, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "inSession" : "onlyHeard"; });

class RuntimeFilesWithBothInSession : public ::testing::Test,
                                      protected FilesWithAStrangerKeptApart {
 protected:
  void SetUp() override {
    if (!made()) GTEST_SKIP() << files.why();
    keepTheStrangerApart();
  }
};

TEST_F(RuntimeFilesWithBothInSession, EachFileGoesToItsOwnContact) {
  ASSERT_TRUE(stranger->connect());
  studioRunsAgain();
  (*studio)->connectPeer(DeviceID(a.id()));
  ASSERT_TRUE(world.main.waitUntil([&] { return bothInSession(); }));

  ASSERT_TRUE(send(world, a, studioID, separate, "ForTheStranger"));
  ASSERT_TRUE(send(world, a, studioID, studioID, "ForStudio"));
  ASSERT_TRUE(goesThrough(a, *studio, "ForStudio"));
  ASSERT_TRUE(world.main.waitUntil([&] { return offersToTheStranger() == 1; }));
  studio->settle();
  EXPECT_EQ(transferNamed(studio->latest(), "ForTheStranger", false), nullptr);
  EXPECT_EQ(transferNamed(a.latest(), "ForTheStranger", true)->contact.id(), separate);
  EXPECT_EQ(transferNamed(a.latest(), "ForStudio", true)->contact.id(), studioID);
}

}  // namespace
}  // namespace velmorine::runtime
