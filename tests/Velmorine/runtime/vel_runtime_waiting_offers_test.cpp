// Offers a peer leaves waiting for our user, as the runtime meets them on its one-second timer:
// an offer past its deadline stops counting against the peer's cap at once, not only once the
// timer's sweep has ended it.

#include <gtest/gtest.h>

#include "Velmorine/transfer/transfer_engine.h"
#include "tests/Velmorine/runtime/folder_offer.h"
#include "tests/Velmorine/runtime/history_seed.h"
#include "tests/Velmorine/runtime/runtime_fixture.h"
#include "tests/Velmorine/runtime/scripted_peer.h"

namespace velmorine::runtime {
namespace {

using testing::RuntimeWorld;
using testing::ScriptedPeer;
using testing::TestRuntime;

class RuntimeWaitingOffers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtime.startNetworking());
    ASSERT_TRUE(peer.connect());
  }

  // Sends the offer; its state once the runtime took it, or none once it was let go.
  std::optional<transfer::TransferState> offer(const std::string& id) {
    for (const auto& frame : testing::folderOffer(peer, id)) EXPECT_TRUE(peer.send(frame));
    // A CHAT behind the offer: once it is acknowledged, every frame before it was handled.
    const auto marker = testing::newID();
    EXPECT_TRUE(peer.send(peer.chat(marker, "after the offer")));
    EXPECT_TRUE(peer.waitUntil([&] {
      const auto acknowledged = peer.acknowledged();
      return std::ranges::find(acknowledged, marker) != acknowledged.end();
    }));
    return runtime.onQueue([&]() -> std::optional<transfer::TransferState> {
      for (const auto& transfer : inside(runtime).transfers().transfers()) {
        if (transfer.id == id) return transfer.state;
      }
      return std::nullopt;
    });
  }

  RuntimeWorld world;
  TestRuntime runtime{world};
  ScriptedPeer peer{world, runtime};
};

TEST_F(RuntimeWaitingOffers, AnOfferAfterFourOverdueOnesIsTakenBeforeTheSweepEndsThem) {
  std::vector<std::string> four;
  for (int i = 0; i < 4; ++i) {
    four.push_back(testing::newID());
    ASSERT_EQ(offer(four.back()), transfer::TransferState::pending);
  }
  // Up to their deadline the timer's sweep leaves them be; half a second on, before its next
  // round, they are overdue. The sender's own deadlines, a little earlier, let its next offer
  // out just then.
  world.advance(transfer::TransferEngine::kDecisionTime);
  runtime.settle();
  ASSERT_EQ(offer(testing::newID()), std::nullopt) << "the four still wait at their deadline";
  world.advance(0.5);
  EXPECT_EQ(offer(testing::newID()), transfer::TransferState::pending);
  EXPECT_FALSE(peer.closed());
}

}  // namespace
}  // namespace velmorine::runtime
