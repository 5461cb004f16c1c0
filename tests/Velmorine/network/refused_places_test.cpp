/*
 * Checks a store of refused devices that forgets each refusal after ten seconds and holds at most
 * kRemembered of them, plus a per-key limit of one shortage report a minute. The first test notes,
 * queries and forgets names at set times, then floods the store to see which entry gives way; the
 * second asks for reports under two keys at set times.
 */
#include "Velmorine/network/refused_places.h"

#include <gtest/gtest.h>

#include <string>

namespace velmorine::network {
namespace {

std::string refusedDevice(size_t n) { return "device-" + std::to_string(n); }

TEST(RefusedPlaces, RemembersARefusalForTenSecondsUntilStoredOrPushedOut) {
  RefusedPlaces places;
  places.note(refusedDevice(0), 100.0);
  // The refusal noted at 100.0 lasts ten seconds: 109.9 is still inside, while 110.0 is already
  // outside.
  EXPECT_TRUE(places.contains(refusedDevice(0), 109.9));
  EXPECT_FALSE(places.contains(refusedDevice(0), 110.0));
  EXPECT_FALSE(places.contains(refusedDevice(1), 100.0));
  places.note(refusedDevice(0), 200.0);  // refused again: remembered afresh
  EXPECT_TRUE(places.contains(refusedDevice(0), 209.0));
  places.forget(refusedDevice(0));
  EXPECT_FALSE(places.contains(refusedDevice(0), 200.0));

  // A flood of invented devices pushes out the oldest refusal, not one refused again since.
  places.note(refusedDevice(1), 300.0);
  places.note(refusedDevice(2), 300.0);
  for (size_t n = 3; n <= RefusedPlaces::kRemembered; ++n) places.note(refusedDevice(n), 301.0);
  places.note(refusedDevice(1), 302.0);
  // Devices 1 to kRemembered fill the store, and device 1 was renoted at 302. This newcomer
  // therefore evicts device 2, the one left at 300.
  places.note(refusedDevice(RefusedPlaces::kRemembered + 1), 302.0);
  EXPECT_TRUE(places.contains(refusedDevice(1), 303.0));
  EXPECT_FALSE(places.contains(refusedDevice(2), 303.0));
  EXPECT_TRUE(places.contains(refusedDevice(3), 303.0));
  // Many refusals of the same few devices stay within the bound too.
  for (int round = 0; round < 8 * static_cast<int>(RefusedPlaces::kRemembered); ++round) {
    places.note(refusedDevice(1), 304.0);
  }
  EXPECT_TRUE(places.contains(refusedDevice(1), 305.0));
  // Renoting device 1 many times never pushed out device 3, so a repeat takes no extra place.
  EXPECT_TRUE(places.contains(refusedDevice(3), 305.0));
}

TEST(RefusedPlaces, ReportsEachShortageOnceAMinute) {
  RefusedPlaces places;
  EXPECT_TRUE(places.takeReport("discovery.directoryFull", 100.0));
  // Each key keeps its own minute: 159.9 is still inside directoryFull's, while addressFull at 120
  // is its first report.
  EXPECT_FALSE(places.takeReport("discovery.directoryFull", 159.9));
  EXPECT_TRUE(places.takeReport("discovery.addressFull", 120.0));
  EXPECT_TRUE(places.takeReport("discovery.directoryFull", 160.0));
}

}  // namespace
}  // namespace velmorine::network
