// Who gives way when the waiting offers outgrow their bound: the boundaries of the rule, on
// plain charges (the engine's tests show the rule at work on offers).

#include "Velmorine/transfer/waiting_offer_room.h"

#include <gtest/gtest.h>

namespace velmorine::transfer {
namespace {

WaitingOfferCharge offer(std::string id, std::string peer, std::uint64_t charge,
                         std::optional<std::string> address = std::nullopt, bool contact = false) {
  return {std::move(id), std::move(peer), std::move(address), contact, charge};
}

struct RoomCase {
  const char* name;
  std::vector<WaitingOfferCharge> offers;
  std::size_t claimant;  // its place in `offers`
  std::uint64_t bound;
  std::optional<std::vector<std::string>> giveWay;
};

class OffersGivingWay : public ::testing::TestWithParam<RoomCase> {};

TEST_P(OffersGivingWay, FollowsTheRule) {
  const auto& row = GetParam();
  EXPECT_EQ(offersGivingWay(row.offers, row.offers[row.claimant], row.bound), row.giveWay);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OffersGivingWay,
    ::testing::Values(
        RoomCase{"withinTheBoundNobody",
                 {offer("a", "p", 60), offer("b", "q", 40)},
                 1,
                 100,
                 std::vector<std::string>{}},
        RoomCase{"aTieKeepsWhatIsHeld",
                 {offer("a", "p", 60), offer("b", "q", 60)},
                 1,
                 100,
                 std::nullopt},
        RoomCase{
            "theLargestOfTheHeaviestGoesAndTheNewestOfEquals",
            {offer("a", "p", 30), offer("b", "p", 40), offer("c", "p", 40), offer("d", "q", 20)},
            3,
            110,
            std::vector<std::string>{"c"}},
        RoomCase{"theHeaviestIsAskedAgainUntilAllFit",
                 {offer("a", "p", 50), offer("b", "q", 45), offer("c", "r", 40)},
                 2,
                 50,
                 std::vector<std::string>{"a", "b"}},
        RoomCase{"aStrangerNeverTakesFromAContact",
                 {offer("a", "p", 90, std::nullopt, true), offer("b", "q", 20)},
                 1,
                 100,
                 std::nullopt},
        RoomCase{"aContactTakesNothingFromAnotherContact",
                 {offer("a", "p", 90, std::nullopt, true), offer("b", "q", 20, std::nullopt, true)},
                 1,
                 100,
                 std::nullopt},
        RoomCase{"aContactTakesFromStrangersAtItsOwnAddress",
                 {offer("a", "p", 30, "10.0.0.1"), offer("b", "q", 80, "10.0.0.1", true)},
                 1,
                 100,
                 std::vector<std::string>{"a"}},
        RoomCase{"manyIdentitiesAtOneAddressWeighAsOne",
                 {offer("a", "p1", 20, "10.0.0.1"), offer("b", "p2", 20, "10.0.0.1"),
                  offer("c", "p3", 20, "10.0.0.1"), offer("d", "q", 30, "10.0.0.2"),
                  offer("e", "g", 25, "10.0.0.3")},
                 4,
                 100,
                 std::vector<std::string>{"c"}},
        RoomCase{"anOfferWithoutAnAddressIsWeighedByItsPeer",
                 {offer("a", "p1", 20), offer("b", "p2", 20), offer("c", "g", 25, "10.0.0.3")},
                 2,
                 50,
                 std::nullopt}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace velmorine::transfer
