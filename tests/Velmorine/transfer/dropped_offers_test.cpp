#include "Velmorine/transfer/dropped_offers.h"

#include <gtest/gtest.h>

#include <string>

namespace velmorine::transfer {
namespace {

std::string offer(int number) { return "offer-" + std::to_string(number); }

TEST(DroppedOffers, OnePeersFloodForgetsItsOwnOldestAndNoOtherPeers) {
  DroppedOffers dropped;
  dropped.remember("quiet", "s1", "kept");
  for (int i = 0; i <= static_cast<int>(DroppedOffers::kPerPeer); ++i) {
    dropped.remember("loud", "s2", offer(i));
  }
  EXPECT_FALSE(dropped.contains("loud", offer(0)));
  EXPECT_TRUE(dropped.contains("loud", offer(1)));
  EXPECT_TRUE(dropped.contains("loud", offer(static_cast<int>(DroppedOffers::kPerPeer))));
  EXPECT_TRUE(dropped.contains("quiet", "kept"));
  EXPECT_FALSE(dropped.contains("quiet", offer(1)));
  EXPECT_EQ(dropped.size(), DroppedOffers::kPerPeer + 1);
}

TEST(DroppedOffers, RunCountsDropsOfOneSessionUntilAnOfferIsTaken) {
  DroppedOffers dropped;
  EXPECT_EQ(dropped.remember("p", "s1", offer(1)), 1u);
  EXPECT_EQ(dropped.remember("p", "s1", offer(2)), 2u);
  // The same offer sent again still counts.
  EXPECT_EQ(dropped.remember("p", "s1", offer(2)), 3u);
  dropped.taken("p", offer(1));
  EXPECT_FALSE(dropped.contains("p", offer(1)));
  EXPECT_TRUE(dropped.contains("p", offer(2)));
  EXPECT_EQ(dropped.remember("p", "s1", offer(3)), 1u);
  // A new session starts its own run; the old session's drops are still known.
  EXPECT_EQ(dropped.remember("p", "s2", offer(4)), 1u);
  EXPECT_TRUE(dropped.contains("p", offer(3)));
  dropped.forgetPeer("p");
  EXPECT_EQ(dropped.size(), 0u);
  EXPECT_EQ(dropped.remember("p", "s2", offer(5)), 1u);
}

TEST(DroppedOffers, PeerHeardFromLeastRecentlyMakesWayForANewOne) {
  DroppedOffers dropped;
  for (int i = 0; i < static_cast<int>(DroppedOffers::kPeers); ++i) {
    dropped.remember("peer-" + std::to_string(i), "s", offer(i));
  }
  // The first peer is heard from again: the second is now the quietest.
  dropped.remember("peer-0", "s", offer(100));
  dropped.remember("newcomer", "s", offer(200));
  EXPECT_TRUE(dropped.contains("peer-0", offer(0)));
  EXPECT_FALSE(dropped.contains("peer-1", offer(1)));
  EXPECT_TRUE(dropped.contains("newcomer", offer(200)));
}

}  // namespace
}  // namespace velmorine::transfer
