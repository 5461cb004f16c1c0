// What strangers may make this device answer: a burst, then a steady rate, from each address and
// from all of them together; a small reserve for an address that was quiet; addresses where a
// contact proved its key are never refused. Every case runs on times it gives, never a clock.

#include "Velmorine/runtime/handshake_allowance.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace velmorine::runtime {
namespace {

using Allowance = HandshakeAllowance;

// `count` connections from `host` at uptime `at`, each expected answered or refused; or, with
// `contact`, a contact proving its key from `host` at `at`.
struct Arrival {
  double at;
  std::string host;
  int count = 1;
  bool admitted = true;
  bool contact = false;
};

// Connections that use up the shared bucket at uptime 0, half the burst of each of the
// addresses s0, s1, ...
std::vector<Arrival> totalSpent() {
  const int each = static_cast<int>(Allowance::kPerAddress.burst) / 2;
  const int addresses = static_cast<int>(Allowance::kTotal.burst) / each;
  std::vector<Arrival> steps;
  for (int n = 0; n < addresses; ++n) steps.push_back({0, "s" + std::to_string(n), each});
  return steps;
}

// A second after totalSpent, what the shared bucket earned back, half the burst of each address
// again; then the next address is refused, though it has tokens of its own.
std::vector<Arrival> secondLater() {
  const int each = static_cast<int>(Allowance::kPerAddress.burst) / 2;
  const int addresses = static_cast<int>(Allowance::kTotal.perSecond) / each;
  std::vector<Arrival> steps;
  for (int n = 0; n < addresses; ++n) steps.push_back({1, "s" + std::to_string(n), each});
  steps.push_back({1, "s" + std::to_string(addresses), 1, false});
  return steps;
}

// One connection from each of `count` addresses never heard before, q0, q1, ...
std::vector<Arrival> newAddresses(int count) {
  std::vector<Arrival> steps;
  for (int n = 0; n < count; ++n) steps.push_back({0, "q" + std::to_string(n)});
  return steps;
}

std::vector<Arrival> operator+(std::vector<Arrival> a, const std::vector<Arrival>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct AllowanceCase {
  const char* label;
  std::vector<Arrival> steps;
};

void PrintTo(const AllowanceCase& row, std::ostream* out) { *out << row.label; }

class HandshakeAllowanceCases : public ::testing::TestWithParam<AllowanceCase> {};

TEST_P(HandshakeAllowanceCases, AnswersWhatTheBucketsHold) {
  Allowance allowance;
  for (size_t index = 0; const auto& step : GetParam().steps) {
    ++index;
    if (step.contact) {
      allowance.contactProven(step.host, step.at);
      continue;
    }
    for (int n = 0; n < step.count; ++n) {
      EXPECT_EQ(allowance.admit(step.host, step.at), step.admitted)
          << "step " << index << ", connection " << n + 1 << " from " << step.host;
    }
  }
}

constexpr int kBurst = static_cast<int>(Allowance::kPerAddress.burst);
// The time an address takes to earn one connection back.
constexpr double kOneToken = 1.0 / Allowance::kPerAddress.perSecond;

INSTANTIATE_TEST_SUITE_P(
    Cases, HandshakeAllowanceCases,
    ::testing::Values(
        AllowanceCase{"an address's burst, then refusals", {{0, "a", kBurst}, {0, "a", 3, false}}},
        AllowanceCase{"then one connection for each token earned back",
                      {{0, "a", kBurst},
                       {kOneToken, "a"},
                       {kOneToken, "a", 1, false},
                       {3 * kOneToken, "a", 2},
                       {3 * kOneToken, "a", 1, false}}},
        AllowanceCase{"refusals earn nothing back", {{0, "a", kBurst}, {kOneToken / 2, "a", 20, false}}},
        AllowanceCase{"a quiet address has its whole burst again",
                      {{0, "a", kBurst}, {100, "a", kBurst}, {100, "a", 1, false}}},
        AllowanceCase{"one address spent leaves another its own",
                      {{0, "a", kBurst}, {0, "a", 1, false}, {0, "b", kBurst}}},
        AllowanceCase{"addresses together share one bucket",
                      totalSpent() + std::vector<Arrival>{{0, "s0", 1, false}}},
        AllowanceCase{"all of them earn back at the shared rate", totalSpent() + secondLater()},
        AllowanceCase{"addresses that were quiet get in past busy ones, a few of them",
                      totalSpent() + std::vector<Arrival>{{0, "s0", 1, false}} +
                          newAddresses(static_cast<int>(Allowance::kQuietAddresses.burst)) +
                          std::vector<Arrival>{{0, "q0", 1, false}, {0, "another", 1, false}}},
        AllowanceCase{"a contact's address is never refused, and spends nothing",
                      std::vector<Arrival>{{0, "c", 1, true, true}, {0, "c", 200}} + totalSpent() +
                          std::vector<Arrival>{{0, "c", 10}}},
        AllowanceCase{
            "a contact's address stands for that address only",
            std::vector<Arrival>{{0, "c", 1, true, true}, {0, "d", kBurst}, {0, "d", 1, false}}}),
    [](const auto& row) { return "Case" + std::to_string(row.index); });

}  // namespace
}  // namespace velmorine::runtime
