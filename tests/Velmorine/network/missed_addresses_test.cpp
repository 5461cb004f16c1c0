#include "Velmorine/network/missed_addresses.h"

#include <gtest/gtest.h>

#include <string>

namespace velmorine::network {
namespace {

std::string address(size_t n) {
  return "10.0." + std::to_string(n / 256) + "." + std::to_string(n % 256);
}

// What one device's misses keep stays bounded however many addresses copies come from: the
// oldest gives way, a miss counts for its hold only, and a proof there forgets it.
TEST(MissedAddresses, KeepTheNewestWithinTheirBoundAndHold) {
  MissedAddresses missed;
  const size_t heard = 3 * MissedAddresses::kRemembered;
  for (size_t n = 0; n < heard; ++n) missed.note(address(n), 100.0 + static_cast<double>(n) / 100);
  const double now = 100.0 + static_cast<double>(heard) / 100;
  size_t kept = 0;
  for (size_t n = 0; n < heard; ++n) kept += missed.at(address(n), now).has_value();
  EXPECT_EQ(kept, MissedAddresses::kRemembered);
  EXPECT_FALSE(missed.at(address(0), now));
  EXPECT_EQ(missed.at(address(heard - 1), now), now - 0.01);

  // Noted again, a miss keeps its latest time; it no longer counts once its hold is over.
  missed.note(address(heard - 1), now);
  EXPECT_EQ(missed.at(address(heard - 1), now + kMissHold - 0.01), now);
  EXPECT_FALSE(missed.at(address(heard - 1), now + kMissHold));
  missed.forget(address(heard - 2));
  EXPECT_FALSE(missed.at(address(heard - 2), now));
}

}  // namespace
}  // namespace velmorine::network
