// The devices refused for want of room: each said once until it has room again, and only the
// latest few held however many identities are made.

#include "Velmorine/runtime/stranger_keep.h"

#include <gtest/gtest.h>

namespace velmorine::runtime {
namespace {

TEST(StrangerKeep, SaysEachDeviceOnceUntilItHasRoomAgain) {
  StrangerKeep keep;
  EXPECT_TRUE(keep.refused("a"));
  EXPECT_FALSE(keep.refused("a"));
  EXPECT_TRUE(keep.refused("b"));
  keep.kept("a");
  EXPECT_EQ(keep.refusedContacts(), std::set<std::string>{"b"});
  EXPECT_TRUE(keep.refused("a"));
}

TEST(StrangerKeep, HoldsOnlyTheLatestDevices) {
  StrangerKeep keep;
  for (size_t device = 0; device < 10 * StrangerKeep::kRemembered; ++device) {
    keep.refused(std::to_string(device));
  }
  EXPECT_EQ(keep.refusedContacts().size(), StrangerKeep::kRemembered);
  EXPECT_TRUE(keep.refusedContacts().contains(std::to_string(10 * StrangerKeep::kRemembered - 1)));
  EXPECT_FALSE(keep.refusedContacts().contains("0"));
  // One that had room leaves no place behind it.
  keep.kept(std::to_string(10 * StrangerKeep::kRemembered - 1));
  EXPECT_TRUE(keep.refused("new"));
  EXPECT_EQ(keep.refusedContacts().size(), StrangerKeep::kRemembered);
}

}  // namespace
}  // namespace velmorine::runtime
