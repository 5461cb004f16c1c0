// Connections waiting for the handshake allowance: answered in turn by address, their places
// shared by address, so that a device on an address of its own among a flood from many
// addresses is answered within about the addresses waiting divided by the rate, and never
// cancelled for the flood's turnover. Every case runs on times it gives, never a clock.

#include "Velmorine/runtime/waiting_connections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Velmorine/runtime/peer_sessions.h"

namespace velmorine::runtime {
namespace {

using Waiting = WaitingConnections<std::string>;

// Who enters, and what is handed back to be cancelled (nothing when empty).
struct Entry {
  std::string connection;  // its address is its first letter
  std::string out = "";
};

struct ShareCase {
  const char* label;
  size_t capacity;
  size_t perAddress;
  std::vector<Entry> entries;
};

void PrintTo(const ShareCase& row, std::ostream* out) { *out << row.label; }

class WaitingPlaces : public ::testing::TestWithParam<ShareCase> {};

// Each entry arrives a second after the one before.
TEST_P(WaitingPlaces, AreSharedOutByAddress) {
  Waiting waiting(GetParam().capacity, GetParam().perAddress);
  HandshakeAllowance allowance;
  double now = 0;
  for (const auto& entry : GetParam().entries) {
    const std::string host = entry.connection.substr(0, 1);
    const bool quiet = allowance.arrive(host, ++now);
    const auto out = waiting.enter(entry.connection, host, quiet, now, allowance);
    EXPECT_EQ(out.value_or(""), entry.out) << "when " << entry.connection << " came";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaitingPlaces,
    ::testing::Values(
        ShareCase{"an address at its cap gives up its own oldest",
                  8,
                  2,
                  {{"a1"}, {"b1"}, {"a2"}, {"a3", "a1"}, {"a4", "a2"}}},
        ShareCase{"once full, the address holding the most gives up its oldest",
                  4,
                  3,
                  {{"a1"}, {"a2"}, {"b1"}, {"c1"}, {"d1", "a1"}}},
        ShareCase{"among equal holdings the newcomer's own address",
                  4,
                  3,
                  {{"a1"}, {"b1"}, {"a2"}, {"b2"}, {"b3", "b1"}, {"a3", "a1"}}},
        ShareCase{"where every address holds one, a newcomer no busier finds no place",
                  4,
                  3,
                  {{"a1"}, {"b1"}, {"c1"}, {"d1"}, {"e1", "e1"}}},
        ShareCase{"where every address holds one, the busiest address's gives way",
                  4,
                  3,
                  {{"a1"}, {"b1"}, {"c1"}, {"d1"}, {"a2", "a1"}, {"a3", "a2"}, {"e1", "a3"}}},
        ShareCase{"a lone address keeps its one while a flood from many addresses turns over",
                  4,
                  3,
                  {{"a1"},
                   {"a2"},
                   {"a3"},
                   {"l1"},
                   {"b1", "a1"},
                   {"c1", "a2"},
                   {"d1", "a3"},
                   {"a4", "a4"},
                   {"e1", "e1"},
                   {"b2", "b1"}}}),
    [](const auto& row) { return "Case" + std::to_string(row.index); });

TEST(WaitingConnections, EachAddressIsAnsweredInItsTurn) {
  Waiting waiting(kMaximumWaitingConnections, kMaximumUnauthenticatedPerAddress);
  HandshakeAllowance allowance;
  for (const auto* connection : {"a1", "a2", "a3", "b1", "c1"}) {
    waiting.enter(connection, std::string(connection, 1), false, 0, allowance);
  }
  std::vector<std::string> order;
  for (double now = 0; !waiting.empty(); now += 1) {
    for (auto& connection : waiting.answer(allowance, now, 100).answered) {
      order.push_back(std::move(connection));
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"a1", "b1", "c1", "a2", "a3"}));
}

TEST(WaitingConnections, ThoseWaitingPastTheDeadlineGo) {
  Waiting waiting(kMaximumWaitingConnections, kMaximumUnauthenticatedPerAddress);
  HandshakeAllowance allowance;
  waiting.enter("a1", "a", false, 0, allowance);
  waiting.enter("a2", "a", false, 5, allowance);
  const auto turn = waiting.answer(allowance, 10, 10);
  EXPECT_EQ(turn.expired, std::vector<std::string>{"a1"});
  EXPECT_EQ(turn.answered, std::vector<std::string>{"a2"});
  EXPECT_TRUE(waiting.empty());
}

// Connections from many addresses, each address once every `addresses / perSecond` seconds,
// one after another.
struct Flood {
  std::string prefix;
  int addresses;
  double perSecond;
};

// What became of a device's connection from an address of its own, arriving at `at` and,
// when it found no place, again a second later, as a device dials again.
struct Lone {
  std::optional<double> entered;  // when it began to wait, or was answered at once
  std::optional<double> answered;
  size_t addressesAhead = 0;  // the addresses waiting when it began to wait
  int refused = 0;
  bool cancelled = false;  // made way for another while it waited, or waited past the deadline
};

// Runs the floods and the lone device through the allowance and the waiting places as the
// sessions do: answered at once while none waits and the allowance lets it, or by the reserve
// for quiet addresses, else waiting; the waiting ones answered at the rate of the shared
// bucket.
Lone run(const std::vector<Flood>& floods, double at, double until) {
  std::vector<std::pair<double, std::string>> arrivals;
  for (const auto& flood : floods) {
    const double period = flood.addresses / flood.perSecond;
    for (int address = 0; address < flood.addresses; ++address) {
      for (double time = address / flood.perSecond; time < until; time += period) {
        arrivals.emplace_back(time, flood.prefix + std::to_string(address));
      }
    }
  }
  std::ranges::stable_sort(arrivals, {}, [](const auto& arrival) { return arrival.first; });

  HandshakeAllowance allowance;
  Waiting waiting(kMaximumWaitingConnections, kMaximumUnauthenticatedPerAddress);
  const std::string lone = "lone";
  const double tick = 1.0 / HandshakeAllowance::kTotal.perSecond;
  Lone outcome;
  std::optional<double> loneArrives = at;
  double nextTick = tick;
  size_t next = 0;
  const auto arrive = [&](const std::string& connection, const std::string& host, double now) {
    const bool quiet = allowance.arrive(host, now);
    if (waiting.empty() ? allowance.take(host, quiet, now)
                        : allowance.takeReserve(host, quiet, now)) {
      if (connection == lone) outcome.entered = outcome.answered = now;
      return;
    }
    if (connection == lone) {
      outcome.entered = now;
      outcome.addressesAhead = waiting.addresses();
    }
    const auto out = waiting.enter(connection, host, quiet, now, allowance);
    if (out == lone && connection == lone) {
      ++outcome.refused;
      outcome.entered.reset();
      loneArrives = now + 1;
    } else if (out == lone) {
      outcome.cancelled = true;
    }
  };
  while (!outcome.answered && !outcome.cancelled) {
    const double arrival = next < arrivals.size() ? arrivals[next].first : until;
    const double now = std::min({arrival, nextTick, loneArrives.value_or(until)});
    if (now >= until) break;
    if (loneArrives && *loneArrives == now) {
      loneArrives.reset();
      arrive(lone, "lone-address", now);
    } else if (arrival == now) {
      const auto& host = arrivals[next++].second;
      arrive(host, host, now);
    } else {
      nextTick += tick;
      const auto turn =
          waiting.answer(allowance, now, network::SecureConnection::kHandshakeDeadline);
      if (std::ranges::find(turn.answered, lone) != turn.answered.end()) outcome.answered = now;
      if (std::ranges::find(turn.expired, lone) != turn.expired.end()) outcome.cancelled = true;
    }
  }
  return outcome;
}

struct FloodCase {
  const char* label;
  std::vector<Flood> floods;
};

void PrintTo(const FloodCase& row, std::ostream* out) { *out << row.label; }

class LoneAddressAmongAFlood : public ::testing::TestWithParam<FloodCase> {};

// Arriving well after the flood began, the lone device is answered within the addresses that
// were waiting divided by the shared rate (a turn more for the tick it lands between), and is
// never cancelled while it waits.
TEST_P(LoneAddressAmongAFlood, IsAnsweredWithinItsTurnAndNeverCancelled) {
  constexpr double kArrives = 30, kUntil = 120;
  const auto lone = run(GetParam().floods, kArrives, kUntil);
  EXPECT_FALSE(lone.cancelled);
  ASSERT_TRUE(lone.entered && lone.answered) << "refused " << lone.refused << " times";
  EXPECT_LE(lone.addressesAhead, kMaximumWaitingConnections);
  const double turns = static_cast<double>(lone.addressesAhead) + 2;
  EXPECT_LE(*lone.answered - *lone.entered, turns / HandshakeAllowance::kTotal.perSecond);
  EXPECT_LE(*lone.answered - kArrives, 10.0) << "refused " << lone.refused << " times";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoneAddressAmongAFlood,
    ::testing::Values(FloodCase{"no flood", {}}, FloodCase{"one busy address", {{"busy", 1, 100}}},
                      FloodCase{"50 busy addresses, 400 a second", {{"busy", 50, 400}}},
                      FloodCase{"400 addresses that look quiet, 30 a second", {{"quiet", 400, 30}}},
                      FloodCase{"both together", {{"busy", 50, 400}, {"quiet", 400, 30}}},
                      FloodCase{"an address for every place and more, 200 a second",
                                {{"single", 256, 200}}}),
    [](const auto& row) { return "Case" + std::to_string(row.index); });

TEST(LoneAddressAmongAFlood, AloneIsAnsweredAtOnce) {
  const auto lone = run({}, 1, 10);
  ASSERT_TRUE(lone.answered);
  EXPECT_EQ(*lone.answered, 1.0);
}

}  // namespace
}  // namespace velmorine::runtime
