// Made-up identities fill the trust records while a device that wrote to us is away: whoever
// then presents another key under that device's identifier waits as a key change, and nothing it
// sends reaches the device's thread; the device itself, back on its own key, goes on as before.
// The records of devices nothing else knows give way first, so the device keeps its record;
// where every other device wrote too, its record gives way, and what the history holds of it
// still tells its own key from another.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "native/protocol/ve_protocol.h"
#include "native/secure/ve_protocol_key_codes.h"
#include "tests/Velmorine/runtime/history_seed.h"
#include "tests/Velmorine/runtime/runtime_fixture.h"
#include "tests/Velmorine/runtime/scripted_peer.h"

namespace velmorine::runtime {
namespace {

using testing::RuntimeWorld;
using testing::ScriptedPeer;
using testing::TestRuntime;

constexpr size_t kFloodRecords = 6;

struct Flood {
  const char* name;
  // Whether each made-up identity also sends a text, so that the history knows every device.
  bool madeUpWrite;
  // Whether the device's record outlasts the flood.
  bool recordStays;
};

void PrintTo(const Flood& row, std::ostream* out) { *out << row.name; }

std::vector<std::string> floodTextsOf(const RuntimeSnapshot& snapshot, const std::string& contact) {
  std::vector<std::string> texts;
  for (const auto& message : snapshot.messages) {
    if (message.contact.id() == contact) texts.push_back(message.text);
  }
  return texts;
}

bool floodShows(const RuntimeSnapshot& snapshot, const std::string& text) {
  return std::ranges::any_of(snapshot.messages,
                             [&](const RuntimeMessage& message) { return message.text == text; });
}

// Connects, sends `text` and waits until the runtime shows it.
bool writes(TestRuntime& runtime, ScriptedPeer& peer, const std::string& text) {
  return peer.connect() && peer.send(peer.chat(testing::newID(), text)) &&
         runtime.waitForSnapshot([&](const RuntimeSnapshot& s) { return floodShows(s, text); });
}

class RecordsFilledByMadeUpPins : public ::testing::TestWithParam<Flood> {};

TEST_P(RecordsFilledByMadeUpPins, AnotherKeyOfADeviceThatWroteWaitsAndItsOwnIsTakenAsItself) {
  RuntimeWorld world;
  testing::RuntimeOptions options;
  options.maximumTrustRecords = kFloodRecords;
  TestRuntime a(world, options);
  ASSERT_TRUE(a.startNetworking());

  // The device writes twice and goes away; the user never answers.
  ScriptedPeer::Options own;
  own.identity = *VEIdentity::generate();
  std::string device;
  {
    ScriptedPeer first(world, a, own);
    device = first.id();
    ASSERT_TRUE(writes(a, first, "one from the device"));
    ASSERT_TRUE(first.send(first.chat(testing::newID(), "two from the device")));
    ASSERT_TRUE(a.waitForSnapshot(
        [&](const RuntimeSnapshot& s) { return floodShows(s, "two from the device"); }));
  }
  a.settle();

  // Three times as many made-up identities as there are records, one a second.
  for (size_t n = 0; n < 3 * kFloodRecords; ++n) {
    world.advance(1);
    ScriptedPeer madeUp(world, a);
    if (GetParam().madeUpWrite) {
      ASSERT_TRUE(writes(a, madeUp, "made up " + std::to_string(n))) << n;
    } else {
      ASSERT_TRUE(madeUp.connect()) << n;
    }
  }
  a.settle();
  const auto trust = a.onQueue([&] { return inside(a).store->document().trust; });
  EXPECT_LE(trust.size(), kFloodRecords);
  EXPECT_EQ(trust.contains(device), GetParam().recordStays);

  // Another key under the device's identifier: a change for the user, its session refused, so
  // nothing it writes is shown.
  ScriptedPeer impostor(world, a, {}, device);
  EXPECT_FALSE(impostor.connect());
  EXPECT_FALSE(impostor.send(impostor.chat(testing::newID(), "I am the device")));
  ASSERT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& s) {
    const auto* row = TestRuntime::peerIn(s, device);
    return row && row->keyChanged &&
           row->keyFingerprint == *VEProtocol::fingerprint(impostor.publicKey());
  }));
  EXPECT_EQ(a.peer(device)->recordLost, !GetParam().recordStays);
  EXPECT_FALSE(
      a.onQueue([&] { return inside(a).trustDesk->trustsKey(device, impostor.publicKey()); }));
  a.settle();
  EXPECT_FALSE(floodShows(a.latest(), "I am the device"));
  EXPECT_EQ(floodTextsOf(a.latest(), device),
            (std::vector<std::string>{"one from the device", "two from the device"}));

  // The device comes back on its own key: admitted under its identifier, its text in its thread.
  ScriptedPeer back(world, a, own, device);
  ASSERT_TRUE(writes(a, back, "the device is back"));
  EXPECT_TRUE(
      a.onQueue([&] { return inside(a).trustDesk->trustsKey(device, own.identity->publicKey()); }));
  a.settle();
  EXPECT_EQ(floodTextsOf(a.latest(), device),
            (std::vector<std::string>{"one from the device", "two from the device",
                                      "the device is back"}));
  EXPECT_FALSE(floodShows(a.latest(), "I am the device"));
}

INSTANTIATE_TEST_SUITE_P(
    MadeUpPins, RecordsFilledByMadeUpPins,
    ::testing::Values(Flood{"MadeUpDevicesNothingKnows", false, true},
                      // Every record's device is known: the one seen least lately gives way.
                      Flood{"EveryMadeUpDeviceWroteToo", true, false}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace velmorine::runtime
