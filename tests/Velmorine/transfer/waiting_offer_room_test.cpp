// Who gives way when the waiting offers outgrow their bound: the boundaries of the rule, on
// plain charges (the engine's tests show the rule at work on offers).

#include "Velmorine/transfer/waiting_offer_room.h"

#include <gtest/gtest.h>

namespace velmorine::transfer {
namespace {

// An offer of the device's own contact, a stranger unless `usersContact`.
WaitingOfferCharge offer(std::string id, std::string device, std::uint64_t charge,
                         std::optional<std::string> address = std::nullopt,
                         bool usersContact = false) {
  return {std::move(id), network::DeviceContact::ownOf(network::DeviceID(device)),
          std::move(address), usersContact, charge};
}

// An offer of a key of the device that the user kept apart as the contact `contact`.
WaitingOfferCharge offerKeptApart(std::string id, std::string device, std::string contact,
                                  std::uint64_t charge,
                                  std::optional<std::string> address = std::nullopt) {
  return {std::move(id), network::DeviceContact(network::DeviceID(device), std::move(contact)),
          std::move(address), false, charge};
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
                 std::nullopt},
        // Each contact of a device holds its own: the device's two together are not the
        // heaviest, the one other peer holding more than either is.
        RoomCase{"aDevicesContactsAreWeighedApart",
                 {offer("a", "p", 40), offerKeptApart("b", "p", "k", 30), offer("c", "q", 50),
                  offer("d", "r", 20)},
                 3,
                 120,
                 std::vector<std::string>{"c"}},
        // A contact kept apart claims against what it holds itself, not what the device's
        // other contact holds.
        RoomCase{"aContactKeptApartIsNotChargedItsDevicesOtherOffers",
                 {offer("a", "p", 50), offer("b", "q", 40), offerKeptApart("c", "p", "k", 30)},
                 2,
                 100,
                 std::vector<std::string>{"a"}},
        // At one address, however many contacts a device has weigh as one.
        RoomCase{"aDevicesContactsAtOneAddressWeighAsOne",
                 {offer("a", "p", 40, "10.0.0.1"), offerKeptApart("b", "p", "k", 30, "10.0.0.1"),
                  offer("c", "q", 50, "10.0.0.2"), offer("d", "r", 20, "10.0.0.3")},
                 3,
                 120,
                 std::vector<std::string>{"a"}}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace velmorine::transfer
