// The keys that wait for the user's decision on a device's changed key: an address that presents
// keys in the device's name pushes out only its own, a key proven again stays, the one the user
// chose never goes, and none is held that the user did not choose. The bound holds throughout.

#include "Velmorine/runtime/waiting_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velmorine::runtime {
namespace {

constexpr int kBound = static_cast<int>(WaitingKeys::kBound);

WaitingKeys::Key keyNumber(int n) {
  return {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
}

bool waits(const WaitingKeys& waiting, int n) {
  const auto keys = waiting.keys();
  return std::ranges::find(keys, keyNumber(n)) != keys.end();
}

// Keys `first`, `first + 1`, ... `count` of them, proven in turn from `host`; or, with `choose`,
// the user chooses key `first`.
struct Step {
  const char* host;
  int first;
  int count = 1;
  bool choose = false;
};

struct WaitingCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<int> stay;
  std::vector<int> gone;
};

class KeysThatWait : public ::testing::TestWithParam<WaitingCase> {};

TEST_P(KeysThatWait, OnlyAnAddressesOwnKeysGiveWayToItsNext) {
  WaitingKeys waiting;
  for (const auto& step : GetParam().steps) {
    if (step.choose) {
      EXPECT_TRUE(waiting.hold(keyNumber(step.first))) << step.first;
      continue;
    }
    for (int n = step.first; n < step.first + step.count; ++n) {
      waiting.prove(keyNumber(n), step.host);
      ASSERT_LE(waiting.size(), WaitingKeys::kBound);
      EXPECT_EQ(waiting.newest(), keyNumber(n));
    }
  }
  for (const int n : GetParam().stay) EXPECT_TRUE(waits(waiting, n)) << n << " went";
  for (const int n : GetParam().gone) EXPECT_FALSE(waits(waiting, n)) << n << " stayed";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeysThatWait,
    ::testing::Values(
        // The plain case: one address, the bound's keys, none goes.
        WaitingCase{"OneAddressWithinTheBound", {{"d", 1, kBound}}, {1, kBound}, {}},
        // The first key to wait is held by nobody: it goes like any other of its address.
        WaitingCase{"TheFirstKeyIsNotHeld", {{"s", 1, kBound + 1}}, {2, kBound + 1}, {1}},
        WaitingCase{"AKeyProvenAgainStays",
                    {{"s", 1, kBound}, {"s", 1}, {"s", 100}},
                    {1, 100},
                    {2}},
        // The device's own key, before or amid a flood from another address.
        WaitingCase{"DeviceBeforeAFlood", {{"d", 1}, {"s", 100, 4 * kBound}}, {1}, {100}},
        WaitingCase{"FloodBeforeAndAfterTheDevice",
                    {{"s", 100, 2 * kBound}, {"d", 1}, {"s", 200, 2 * kBound}},
                    {1},
                    {100, 200}},
        // Two addresses at the bound: the one with more gives way, its least lately proven first.
        WaitingCase{"TheAddressHoldingTheMostGivesWay",
                    {{"a", 1, 3}, {"b", 10, kBound - 3}, {"a", 100}},
                    {1, 2, 3, 100, 11},
                    {10}},
        // Addresses with one key each: the least lately proven goes.
        WaitingCase{"EvenAddressesTheLeastLatelyProvenGoes",
                    {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}, {"f", 6}, {"g", 7},
                     {"h", 8}, {"i", 9}, {"j", 10}, {"k", 11}, {"l", 12}, {"m", 13}, {"n", 14},
                     {"o", 15}, {"p", 16}, {"a", 1}, {"q", 17}},
                    {1, 3, 17},
                    {2}},
        // The key the user chose never goes, though its address floods; nor may the user choose
        // a key that does not wait.
        WaitingCase{"TheKeyChosenStaysAmidItsOwnAddresssFlood",
                    {{"s", 1, 2}, {nullptr, 1, 1, true}, {"s", 100, 4 * kBound}},
                    {1},
                    {2, 100}},
        WaitingCase{"ANewChoiceReplacesTheOneBefore",
                    {{"s", 1, 2}, {nullptr, 1, 1, true}, {nullptr, 2, 1, true},
                     {"s", 100, 4 * kBound}},
                    {2},
                    {1}}),
    [](const auto& row) { return std::string(row.param.name); });

// Keys that do not wait are never held, before any key waits or after the key went.
TEST(KeysThatWaitChoice, OnlyAKeyThatWaitsCanBeChosen) {
  WaitingKeys waiting;
  EXPECT_FALSE(waiting.hold(keyNumber(1)));
  waiting.prove(keyNumber(1), "s");
  EXPECT_FALSE(waiting.hold(keyNumber(2)));
  for (int n = 2; n <= kBound + 1; ++n) waiting.prove(keyNumber(n), "s");
  ASSERT_FALSE(waits(waiting, 1));
  EXPECT_FALSE(waiting.hold(keyNumber(1)));
  EXPECT_TRUE(waiting.hold(keyNumber(2)));
}

// Sixteen keys a second from four addresses, the device proving its own key again every five
// seconds from its own: at every moment, the device's key waits.
TEST(KeysThatWaitChoice, TheDevicesKeyWaitsThroughARotatingFlood) {
  constexpr int kKeysASecond = 16;
  constexpr int kAddresses = 4;
  WaitingKeys waiting;
  for (int n = 0; n < 60 * kKeysASecond; ++n) {
    if (n % (5 * kKeysASecond) == 3) waiting.prove(keyNumber(1), "device");
    waiting.prove(keyNumber(1000 + n), "stranger-" + std::to_string(n % kAddresses));
    if (n >= 3) {
      ASSERT_TRUE(waits(waiting, 1)) << n;
    }
  }
}

}  // namespace
}  // namespace velmorine::runtime
