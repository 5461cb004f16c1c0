// What made-up devices that write cost the window: their sessions and texts make a snapshot at
// once only within the bound that discovery's changes share, and the rest wait for the paced one,
// while the user's contact, its session and its texts, still reaches the window at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "Velmorine/runtime/snapshot_publisher.h"
#include "tests/Velmorine/runtime/scripted_runtime.h"

namespace velmorine::runtime {
namespace {

// More than the bound allows in a second, however the marks of one identity fall together.
constexpr int kMadeUp = 12;

bool snapshotShowsText(const RuntimeSnapshot& snapshot, const std::string& text) {
  return std::ranges::any_of(snapshot.messages,
                             [&](const RuntimeMessage& message) { return message.text == text; });
}

// Waits until the runtime has no session with the device `id`.
bool sessionGone(TestRuntime& runtime, const std::string& id) {
  return runtime.waitOnQueue([&] {
    const auto& table = inside(runtime).sessionTable;
    return std::ranges::none_of(table.activeContacts(),
                                [&](const auto& entry) { return entry.first.device() == DeviceID(id); });
  });
}

// Whether `step` brings a snapshot about while the clock stands still.
bool snapshotAtOnce(RuntimeWorld& world, TestRuntime& runtime, const std::function<bool()>& step) {
  runtime.settle();
  const size_t before = runtime.snapshots.size();
  return step() && world.main.waitUntil([&] { return runtime.snapshots.size() > before; });
}

// Connects, writes `text` and leaves; true once the text was acknowledged and the runtime saw
// the session end.
bool writeOnceAndLeave(TestRuntime& runtime, ScriptedPeer& peer, const std::string& text) {
  if (!peer.connect() || !peer.send(peer.chat(testing::newID(), text)) ||
      !peer.waitUntil([&] { return !peer.acknowledged().empty(); })) {
    return false;
  }
  peer.drop();
  return sessionGone(runtime, peer.id());
}

// The clock stands still throughout, so that the bound's second never ends: what reaches the
// window meanwhile came at once. The user's contact stays in session while the made-up devices
// come, as the device the user talks to would.
TEST(RuntimeStrangerSnapshots, MadeUpDevicesThatWriteShareTheBoundAndTheContactShowsAtOnce) {
  RuntimeWorld world;
  TestRuntime runtime(world);
  ASSERT_TRUE(runtime.startNetworking());
  ScriptedPeer contact(world, runtime);
  ASSERT_TRUE(contact.connect());
  std::optional<std::optional<SendRejection>> sent;
  runtime->sendText(DeviceContact::ownOf(DeviceID(contact.id())), "hello",
                    [&](std::optional<SendRejection> rejection) { sent = rejection; });
  ASSERT_TRUE(world.main.waitUntil([&] { return sent.has_value(); }));
  ASSERT_EQ(*sent, std::nullopt);
  runtime.settle();

  const size_t before = runtime.snapshots.size();
  std::string last;
  for (int i = 0; i < kMadeUp; ++i) {
    ScriptedPeer madeUp(world, runtime);
    last = "made up " + std::to_string(i);
    ASSERT_TRUE(writeOnceAndLeave(runtime, madeUp, last)) << i;
    runtime.settle();
  }
  // A session opening, a text and a session ending each: a snapshot apiece before.
  EXPECT_LE(runtime.snapshots.size() - before,
            static_cast<size_t>(kImmediateDiscoverySnapshotsPerSecond));

  // What they wrote shows with the paced snapshot.
  world.advance(kFigurePublishInterval);
  runtime.settle();
  EXPECT_TRUE(snapshotShowsText(runtime.latest(), last));

  // The bound is still spent, and the user's contact writes, leaves and comes back: each shows at
  // once.
  ASSERT_TRUE(contact.send(contact.chat(testing::newID(), "from the contact")));
  EXPECT_TRUE(runtime.waitForSnapshot(
      [&](const RuntimeSnapshot& s) { return snapshotShowsText(s, "from the contact"); }));
  EXPECT_TRUE(snapshotAtOnce(world, runtime, [&] {
    contact.drop();
    return sessionGone(runtime, contact.id());
  }));
  EXPECT_TRUE(snapshotAtOnce(world, runtime, [&] { return contact.connect(); }));
}

}  // namespace
}  // namespace velmorine::runtime
