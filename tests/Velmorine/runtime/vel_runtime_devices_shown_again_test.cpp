// "Clear the device list" promises that a device shows again, as it was, the next time it is
// found, and that those connected at the time stay. A device that connects and writes is found,
// whether or not its announcements are heard: the holder of a key kept apart as a contact of its
// own, whose announcements give way to those of the device it shares an identifier with, too.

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

using testing::messageWithText;
using testing::TestRuntime;

struct ShownAgainCase {
  const char* name;
  // Whether the device whose identifier the contact kept apart shares is in session, so that
  // the kept-apart key's announcements are not heard.
  bool deviceInSession;
  // Whether the contact kept apart is in session when the list is cleared.
  bool keptApartInSession;
};

class RuntimeDevicesShownAgain
    : public testing::MetStudio<::testing::TestWithParam<ShownAgainCase>> {};

// Studio met A; a key presented in Studio's name was kept as a separate device, whose holder
// wrote once. The user clears the device list; then that holder connects and writes: its row
// is there with its text, online, and still listed after a restart.
TEST_P(RuntimeDevicesShownAgain, AContactKeptApartThatConnectsAndWritesIsListed) {
  const auto& param = GetParam();
  testing::ScriptedPeer holder(world, a, {}, studioID);
  ASSERT_TRUE(testing::presentKeyInItsName(holder, a));
  ASSERT_TRUE(testing::decideOnShownKey(a, studioID, true));
  const std::string apart = *VEProtocol::separateContactWithClaimedID(studioID, holder.publicKey());
  ASSERT_TRUE(holder.connect());
  ASSERT_TRUE(holder.send(holder.chat(testing::newID(), "before the reset")));
  ASSERT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& s) {
    return messageWithText(s, "before the reset") && TestRuntime::contactRow(s, apart);
  }));
  if (!param.keptApartInSession) {
    holder.drop();
    ASSERT_TRUE(a.waitOnQueue([&] {
      return !inside(a).sessionTable.isActive(network::DeviceContact(DeviceID(studioID), apart));
    }));
  }

  std::unique_ptr<TestRuntime> back;
  if (param.deviceInSession) {
    back = std::make_unique<TestRuntime>(world, testing::RuntimeOptions().withKeychain(studioKeys));
    ASSERT_TRUE(back->startNetworking());
    ASSERT_TRUE(testing::connectPair(world, *back, a));
  }
  std::optional<bool> reset;
  a->resetDevices([&](bool done) { reset = done; });
  ASSERT_TRUE(world.main.waitUntil([&] { return reset.has_value(); }));
  ASSERT_TRUE(*reset);
  a.settle();
  // Those in session stay; the others go until they are found.
  EXPECT_EQ(TestRuntime::contactRow(a.latest(), apart) != nullptr, param.keptApartInSession);
  if (param.deviceInSession) {
    EXPECT_NE(TestRuntime::contactRow(a.latest(), studioID), nullptr);
  }

  // The holder connects and writes: the snapshot with its text lists its row, online.
  EXPECT_TRUE(holder.connect());
  ASSERT_TRUE(holder.send(holder.chat(testing::newID(), "after the reset")));
  ASSERT_TRUE(a.waitForSnapshot(
      [&](const RuntimeSnapshot& s) { return messageWithText(s, "after the reset") != nullptr; }));
  const auto first = std::ranges::find_if(a.snapshots, [](const RuntimeSnapshot& s) {
    return messageWithText(s, "after the reset") != nullptr;
  });
  const auto* row = TestRuntime::contactRow(*first, apart);
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->online);

  // Found, it stays listed over a restart.
  back.reset();
  holder.drop();
  ASSERT_TRUE(a.shutdown());
  TestRuntime restarted(
      world, testing::RuntimeOptions().withFolder(a.folder()).withKeychain(a.keychain()));
  ASSERT_TRUE(restarted.start());
  EXPECT_NE(TestRuntime::contactRow(restarted.latest(), apart), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, RuntimeDevicesShownAgain,
                         ::testing::Values(ShownAgainCase{"TheDeviceInSession", true, false},
                                           ShownAgainCase{"TheDeviceAway", false, false},
                                           ShownAgainCase{"InSessionAtTheReset", true, true}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace velmorine::runtime
