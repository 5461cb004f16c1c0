// A contact comes back with a new key while strangers present keys in its name from other
// addresses, from before it came back on: the device's key stays choosable, and the user who
// picks its code and clicks trusts it at the first click, also when the program restarted
// between the pick and the click. No other key is ever trusted.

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
using testing::TestRuntime;

// The world's clock moves on in ticks of a sixteenth of a second.
constexpr int kTicksASecond = 16;
// The device presents its new key again this often, as a device that dials back does.
constexpr int kProofTicks = 5 * kTicksASecond;

struct FloodCase {
  const char* name;
  // Keys strangers present a second (a divisor of kTicksASecond, or none), in turn from this
  // many addresses other than the device's.
  int keysASecond;
  int addresses;
  // Seconds strangers present keys before the device comes back.
  int strangersFirst;
  // Seconds after the device's code shows that the user picks it; the click comes a second
  // later.
  int pickAfter;
  // Whether the program restarts between the pick and the click: the user picks again once the
  // code shows again.
  bool restart;
};

class KeyChosenAmidAFlood : public ::testing::TestWithParam<FloodCase> {
 protected:
  void SetUp() override {
    a = std::make_unique<TestRuntime>(world, data.options());
    ASSERT_TRUE(a->startNetworking());
    a->onQueue([&] {
      inside(*a).store->update([&](store::StoreDocument& document) {
        document.trust[device] =
            store::TrustRecord{*core::Uuid::parse(device), testing::peerKey(3), true, false};
      });
    });
  }

  void restart() {
    own.reset();
    ASSERT_TRUE(a->shutdown());
    a.reset();
    a = std::make_unique<TestRuntime>(world, data.options());
    ASSERT_TRUE(a->startNetworking());
  }
  // The device, on its new key, from its own address (the system's loopback choice).
  testing::ScriptedPeer& theDevice() {
    if (!own) {
      own = std::make_unique<testing::ScriptedPeer>(
          world, *a, testing::ScriptedPeer::Options{.identity = identity}, device);
    }
    return *own;
  }
  void presentStrangersKey(int address) {
    testing::ScriptedPeer stranger(world, *a,
                                   {.dialsFrom = "127.0.0." + std::to_string(2 + address)}, device);
    EXPECT_FALSE(stranger.connect());
  }
  std::vector<std::string> waiting() {
    const auto* row = a->peer(device);
    return row && row->keyChanged ? row->waitingKeys : std::vector<std::string>();
  }
  std::vector<uint8_t> trustedKey() {
    return a->onQueue([&] { return inside(*a).store->document().trust.at(device).publicKey; });
  }

  RuntimeWorld world;
  testing::DataFolder data;
  std::unique_ptr<TestRuntime> a;
  const std::string device = testing::newID();
  const std::shared_ptr<VEIdentity> identity = *VEIdentity::generate();
  const std::string code = *VEProtocol::fingerprint(identity->publicKey());
  std::unique_ptr<testing::ScriptedPeer> own;
};

TEST_P(KeyChosenAmidAFlood, TheDevicesKeyIsTrustedAtTheFirstClickAndNoOther) {
  const FloodCase& flood = GetParam();
  const auto earlier = trustedKey();
  const int strangerEvery = flood.keysASecond > 0 ? kTicksASecond / flood.keysASecond : 0;
  std::optional<int> shown;    // the tick the device's code showed
  std::optional<int> clickAt;  // the tick the user clicks
  bool restarted = !flood.restart;
  int presented = 0;
  for (int tick = 0;; ++tick) {
    ASSERT_LT(tick, 60 * kTicksASecond) << "the user never clicked";
    // The user, then the device, then a stranger.
    if (shown && !clickAt && tick == *shown + flood.pickAfter * kTicksASecond) {
      // As the banner has it: one key shown is the one a decision names, several are chosen
      // among.
      const auto listed = waiting();
      ASSERT_TRUE(std::ranges::find(listed, code) != listed.end())
          << "the device's code went within " << tick - *shown << " ticks of showing";
      if (listed.size() > 1) {
        (*a)->holdChosenKey(DeviceID(device), KeyFingerprint(code));
      } else {
        EXPECT_EQ(a->shownKey(device).text(), code);
      }
      clickAt = tick + kTicksASecond;
    }
    if (clickAt && !restarted && tick == *clickAt - kTicksASecond / 2) {
      ASSERT_NO_FATAL_FAILURE(restart());
      restarted = true;
      shown.reset();
      clickAt.reset();
    }
    if (clickAt && tick == *clickAt) break;
    const int sinceBack = tick - flood.strangersFirst * kTicksASecond;
    if (sinceBack >= 0 && sinceBack % kProofTicks == 0) {
      EXPECT_FALSE(theDevice().connect());
      if (!shown) shown = tick;
    }
    if (strangerEvery > 0 && tick % strangerEvery == 0) {
      presentStrangersKey(presented++ % flood.addresses);
    }
    world.advance(1.0 / kTicksASecond);
    a->settle();
    if (tick % kTicksASecond == 0) {
      ASSERT_EQ(trustedKey(), earlier) << "trusted unasked";
    }
  }

  (*a)->resolveChangedKey(DeviceID(device), KeyFingerprint(code), false);
  ASSERT_TRUE(a->waitForSnapshot([&](const RuntimeSnapshot& s) {
    const auto* row = TestRuntime::peerIn(s, device);
    return row && !row->keyChanged;
  })) << "the first click trusted nothing";
  EXPECT_EQ(a->diagnosticCount("trust.decisionOnAnEarlierKey"), 0u);
  EXPECT_EQ(trustedKey(), identity->publicKey());
  EXPECT_TRUE(theDevice().connect());
  if (strangerEvery > 0) presentStrangersKey(0);
  a->settle();
  EXPECT_EQ(trustedKey(), identity->publicKey());
}

INSTANTIATE_TEST_SUITE_P(
    Floods, KeyChosenAmidAFlood,
    ::testing::Values(
        FloodCase{"NoStranger", 0, 1, 0, 1, false},
        FloodCase{"NoStrangerAcrossARestart", 0, 1, 0, 1, true},
        FloodCase{"DeviceFirstSixteenASecondPickedAfterThreeSeconds", 16, 4, 0, 3, false},
        FloodCase{"StrangersFirstSixteenASecondPickedAfterASecond", 16, 4, 2, 1, false},
        FloodCase{"StrangersFirstSixteenASecondPickedAfterThreeSeconds", 16, 4, 2, 3, false},
        FloodCase{"StrangersFirstFourASecondFromOneAddressPickedAfterFiveSeconds", 4, 1, 2, 5,
                  false},
        FloodCase{"SixteenASecondRestartBetweenPickAndClick", 16, 4, 2, 2, true}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace velmorine::runtime
