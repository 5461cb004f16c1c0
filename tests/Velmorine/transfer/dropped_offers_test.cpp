#include "Velmorine/transfer/dropped_offers.h"

#include <gtest/gtest.h>

#include <string>

namespace velmorine::transfer {
namespace {

using network::DeviceContact;

std::string offer(int number) { return "offer-" + std::to_string(number); }

DeviceContact own(const std::string& device) {
  return DeviceContact::ownOf(network::DeviceID(device));
}

TEST(DroppedOffers, OneContactsFloodForgetsItsOwnOldestAndNoOtherContacts) {
  DroppedOffers dropped;
  dropped.remember(own("quiet"), "s1", "kept");
  for (int i = 0; i <= static_cast<int>(DroppedOffers::kPerContact); ++i) {
    dropped.remember(own("loud"), "s2", offer(i));
  }
  EXPECT_FALSE(dropped.contains(own("loud"), offer(0)));
  EXPECT_TRUE(dropped.contains(own("loud"), offer(1)));
  EXPECT_TRUE(dropped.contains(own("loud"), offer(static_cast<int>(DroppedOffers::kPerContact))));
  EXPECT_TRUE(dropped.contains(own("quiet"), "kept"));
  EXPECT_FALSE(dropped.contains(own("quiet"), offer(1)));
  EXPECT_EQ(dropped.size(), DroppedOffers::kPerContact + 1);
}

TEST(DroppedOffers, RunCountsDropsOfOneSessionUntilAnOfferIsTaken) {
  DroppedOffers dropped;
  EXPECT_EQ(dropped.remember(own("p"), "s1", offer(1)), 1u);
  EXPECT_EQ(dropped.remember(own("p"), "s1", offer(2)), 2u);
  // The same offer sent again still counts.
  EXPECT_EQ(dropped.remember(own("p"), "s1", offer(2)), 3u);
  dropped.taken(own("p"), offer(1));
  EXPECT_FALSE(dropped.contains(own("p"), offer(1)));
  EXPECT_TRUE(dropped.contains(own("p"), offer(2)));
  EXPECT_EQ(dropped.remember(own("p"), "s1", offer(3)), 1u);
  // A new session starts its own run; the old session's drops are still known.
  EXPECT_EQ(dropped.remember(own("p"), "s2", offer(4)), 1u);
  EXPECT_TRUE(dropped.contains(own("p"), offer(3)));
  dropped.forget(own("p"));
  EXPECT_EQ(dropped.size(), 0u);
  EXPECT_EQ(dropped.remember(own("p"), "s2", offer(5)), 1u);
}

// A device's contacts kept apart each send on a session of their own: one's drops and takes are
// none of the other's, and forgetting one leaves the other.
TEST(DroppedOffers, EachContactOfADeviceKeepsItsOwnRunAndDrops) {
  DroppedOffers dropped;
  const DeviceContact apart(network::DeviceID("p"), "k");
  EXPECT_EQ(dropped.remember(own("p"), "s1", offer(1)), 1u);
  EXPECT_EQ(dropped.remember(apart, "s2", offer(2)), 1u);
  EXPECT_EQ(dropped.remember(own("p"), "s1", offer(3)), 2u);
  dropped.taken(apart, offer(4));
  EXPECT_EQ(dropped.remember(own("p"), "s1", offer(5)), 3u);
  EXPECT_FALSE(dropped.contains(apart, offer(1)));
  EXPECT_TRUE(dropped.contains(apart, offer(2)));
  // The device's own contact is the same in any case of its identifier.
  EXPECT_TRUE(dropped.contains(DeviceContact(network::DeviceID("p"), "P"), offer(1)));
  dropped.forget(apart);
  EXPECT_FALSE(dropped.contains(apart, offer(2)));
  EXPECT_TRUE(dropped.contains(own("p"), offer(1)));
}

TEST(DroppedOffers, ContactHeardFromLeastRecentlyMakesWayForANewOne) {
  DroppedOffers dropped;
  for (int i = 0; i < static_cast<int>(DroppedOffers::kContacts); ++i) {
    dropped.remember(own("peer-" + std::to_string(i)), "s", offer(i));
  }
  // The first contact is heard from again: the second is now the quietest.
  dropped.remember(own("peer-0"), "s", offer(100));
  // A new contact of a device already heard from is one more contact all the same.
  dropped.remember(DeviceContact(network::DeviceID("peer-0"), "newcomer"), "s", offer(200));
  EXPECT_TRUE(dropped.contains(own("peer-0"), offer(0)));
  EXPECT_FALSE(dropped.contains(own("peer-1"), offer(1)));
  EXPECT_TRUE(dropped.contains(DeviceContact(network::DeviceID("peer-0"), "newcomer"), offer(200)));
}

}  // namespace
}  // namespace velmorine::transfer
