// The devices our dials missed: dialled again on our own only once heard since the miss, at once
// after one miss and after a pause that doubles with further misses in a row, up to its cap.

#include "Velmorine/runtime/unreached_devices.h"

#include <gtest/gtest.h>

#include <string>

namespace velmorine::runtime {
namespace {

constexpr double kMissedAt = 100.0;
const network::DeviceID kDevice("device");

struct MissPauseCase {
  const char* name;
  int missesInARow;
  double heardAfter;  // seconds after the last miss
  bool due;
};

class UnreachedDevicePause : public ::testing::TestWithParam<MissPauseCase> {};

TEST_P(UnreachedDevicePause, IsOverBeforeAHearingDialsAgain) {
  UnreachedDevices devices;
  for (int miss = 0; miss < GetParam().missesInARow; ++miss) {
    devices.missed(kDevice, true, kMissedAt);
  }
  const double heardAt = kMissedAt + GetParam().heardAfter;
  EXPECT_EQ(devices.heard(kDevice, heardAt), GetParam().due);
  EXPECT_EQ(devices.due(kDevice, heardAt), GetParam().due);
}

INSTANTIATE_TEST_SUITE_P(
    Misses, UnreachedDevicePause,
    ::testing::Values(MissPauseCase{"OneAtOnce", 1, 0, true},
                      MissPauseCase{"TwoWithinTheFirstPause", 2, 0.9, false},
                      MissPauseCase{"TwoAfterIt", 2, UnreachedDevices::kFirstPause, true},
                      MissPauseCase{"ThreeWithinTwice", 3, 1.9, false},
                      MissPauseCase{"ThreeAfterTwice", 3, 2.0, true},
                      MissPauseCase{"FourWithinFourTimes", 4, 3.9, false},
                      MissPauseCase{"FourAfterFourTimes", 4, 4.0, true},
                      MissPauseCase{"FiveWithinTheCap", 5, 4.9, false},
                      MissPauseCase{"FiveAfterTheCap", 5, UnreachedDevices::kMaximumPause, true},
                      MissPauseCase{"ManyAfterTheCap", 40, UnreachedDevices::kMaximumPause, true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(UnreachedDevices, AreDueAgainOnlyOnceHeardSinceTheirMiss) {
  UnreachedDevices devices;
  EXPECT_TRUE(devices.due(kDevice, kMissedAt)) << "a device never missed";
  EXPECT_FALSE(devices.heard(kDevice, kMissedAt)) << "nothing to dial again";

  devices.missed(kDevice, true, kMissedAt);
  EXPECT_FALSE(devices.due(kDevice, kMissedAt + 600)) << "not heard since, however long";
  EXPECT_TRUE(devices.heard(kDevice, kMissedAt + 600));
  EXPECT_TRUE(devices.due(kDevice, kMissedAt + 600));

  // The next miss asks for a hearing again.
  devices.missed(kDevice, true, kMissedAt + 700);
  EXPECT_FALSE(devices.due(kDevice, kMissedAt + 800));
  devices.forget(kDevice);
  EXPECT_TRUE(devices.due(kDevice, kMissedAt + 800));
  EXPECT_FALSE(devices.heard(kDevice, kMissedAt + 800));
}

// A dial that found no fresh route never reached for the device: it asks for the next hearing,
// and neither starts nor lengthens a pause.
TEST(UnreachedDevices, AMissWithoutARouteWaitsForAHearingAlone) {
  UnreachedDevices devices;
  devices.missed(kDevice, false, kMissedAt);
  EXPECT_FALSE(devices.due(kDevice, kMissedAt + 1));
  EXPECT_TRUE(devices.heard(kDevice, kMissedAt + 1));

  devices.missed(kDevice, true, kMissedAt + 2);
  devices.missed(kDevice, false, kMissedAt + 20);
  EXPECT_TRUE(devices.heard(kDevice, kMissedAt + 20)) << "one miss that went out: no pause";
}

TEST(UnreachedDevices, TheOneMissedLeastLatelyGivesWayAtTheBound) {
  UnreachedDevices devices;
  for (size_t index = 0; index < UnreachedDevices::kMaximumDevices; ++index) {
    devices.missed(network::DeviceID("device-" + std::to_string(index)), true,
                   kMissedAt + static_cast<double>(index));
  }
  devices.missed(network::DeviceID("device-0"), true,
                 kMissedAt + 1000);  // missed again: the latest now
  devices.missed(network::DeviceID("newcomer"), true, kMissedAt + 1001);
  EXPECT_EQ(devices.size(), UnreachedDevices::kMaximumDevices);
  EXPECT_TRUE(devices.contains(network::DeviceID("newcomer")));
  EXPECT_TRUE(devices.contains(network::DeviceID("device-0")));
  EXPECT_FALSE(devices.contains(network::DeviceID("device-1")));
}

}  // namespace
}  // namespace velmorine::runtime
