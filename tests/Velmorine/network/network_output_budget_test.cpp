/*
 * Tests a byte budget shared by connections: a reservation succeeds only while it fits within the
 * fixed capacity, and each give-back lowers the used count and calls the callback given at
 * construction. The second test checks these rules hold when many threads reserve and give back at
 * once.
 */
#include "Velmorine/network/network_output_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace velmorine::network {
namespace {

TEST(NetworkOutputBudget, ReservesOnlyWhatFitsAndReportsEveryGiveBack) {
  int available = 0;
  NetworkOutputBudget budget([&] { ++available; });
  EXPECT_EQ(budget.capacity(), 20971520u);
  // This leaves exactly 10 bytes free, so 10 fits and 11 is refused without changing the used
  // count.
  EXPECT_TRUE(budget.reserve(20971520 - 10));
  EXPECT_TRUE(budget.hasRoomFor(10));
  EXPECT_FALSE(budget.hasRoomFor(11));
  EXPECT_FALSE(budget.reserve(11));
  EXPECT_EQ(budget.used(), 20971520u - 10);
  EXPECT_TRUE(budget.reserve(10));
  // Even a zero-byte give-back calls the callback.
  budget.giveBack(0);
  EXPECT_EQ(available, 1);
  budget.giveBack(20971520);
  EXPECT_EQ(budget.used(), 0u);
  EXPECT_EQ(available, 2);
}

// Connections on several queues share one budget: together they never hold more than its
// capacity, and every byte reserved comes back.
TEST(NetworkOutputBudget, ConnectionsOnManyThreadsNeverOvercommit) {
  std::atomic<int> available{0};
  NetworkOutputBudget budget([&] { ++available; });
  std::atomic<bool> overcommitted{false};
  std::atomic<size_t> held{0};  // what the threads hold between reserve and give-back
  constexpr int kThreads = 6;
  constexpr int kRounds = 20000;
  std::atomic<int> gaveBack{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // The chunks run from 1 MiB to 6 MiB and total 21 MiB, more than the 20 MiB capacity, so
      // some reservations must fail while others are held.
      const size_t chunk = 1048576 * (t + 1);
      for (int i = 0; i < kRounds; ++i) {
        if (budget.reserve(chunk)) {
          if (held += chunk; held > budget.capacity()) overcommitted = true;
          held -= chunk;
          budget.giveBack(chunk);
          ++gaveBack;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(overcommitted);
  EXPECT_EQ(budget.used(), 0u);
  // One callback per give-back, so the two counts must match.
  EXPECT_EQ(available, gaveBack.load());
  EXPECT_GT(gaveBack.load(), 0);
}

}  // namespace
}  // namespace velmorine::network
