// Which session makes way for a newcomer: among handshakes the address holding the most gives
// way, its oldest handshake first, and a HELLO waiting for a process proven before never gives
// way; of strangers' sessions, the stranger holding the most places first, then the one longest
// idle.

#include "Velmorine/runtime/handshake_share.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmorine::runtime {
namespace {

// A handshake of the case: where it comes from, and whether its HELLO waits for a process
// proven before. Its place in the list is the order it came in.
struct Held {
  std::string host;
  bool kept = false;
};

std::vector<Held> from(const std::string& host, int count, bool kept = false) {
  return std::vector<Held>(static_cast<size_t>(count), Held{host, kept});
}

std::vector<Held> operator+(std::vector<Held> a, const std::vector<Held>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// `count` addresses holding `each` handshakes, one from each address in turn.
std::vector<Held> addresses(int count, int each) {
  std::vector<Held> held;
  for (int round = 0; round < each; ++round) {
    for (int n = 0; n < count; ++n) held.push_back({"10.0.1." + std::to_string(n)});
  }
  return held;
}
std::vector<Held> sixteenAddresses() { return addresses(16, 2); }

struct ShareCase {
  const char* label;
  std::vector<Held> held;
  std::string newcomer;
  bool full = true;
  bool admitted = true;
  // The place in `held` of the handshake that gives way.
  std::optional<size_t> givesWay = std::nullopt;
};

void PrintTo(const ShareCase& row, std::ostream* out) { *out << row.label; }

class HandshakeShare : public ::testing::TestWithParam<ShareCase> {};

TEST_P(HandshakeShare, TheAddressHoldingTheMostGivesWay) {
  const auto& row = GetParam();
  std::vector<WaitingHandshake> handshakes;
  std::vector<core::Uuid> ids;
  for (size_t index = 0; index < row.held.size(); ++index) {
    ids.push_back(core::Uuid::random());
    // Listed in the table's own order, not the order they came in.
    handshakes.insert(handshakes.begin(),
                      {ids.back(), row.held[index].host, index + 100, row.held[index].kept});
  }
  std::optional<core::Uuid> expected;
  if (row.givesWay) expected = ids.at(*row.givesWay);
  const auto room = roomForIncoming(handshakes, row.newcomer, 4, row.full);
  EXPECT_EQ(room.admitted, row.admitted);
  EXPECT_EQ(room.givesWay, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandshakeShare,
    ::testing::Values(
        ShareCase{"room left: nothing gives way", from("a", 3) + from("b", 3), "c", false, true,
                  std::nullopt},
        ShareCase{"an address at its cap gives way its own oldest, room or not",
                  from("b", 1) + from("a", 4), "a", false, true, 1},
        ShareCase{"an address at its cap whose HELLOs all wait for proven processes goes without",
                  from("a", 4, true), "a", false, false, std::nullopt},
        ShareCase{"the address holding the most gives way its oldest",
                  from("a", 1) + from("b", 3) + from("c", 2), "d", true, true, 1},
        ShareCase{"a device's waiting HELLO outlasts sixteen addresses connecting",
                  from("device", 1) + sixteenAddresses(), "10.0.1.7", true, true, 8},
        ShareCase{"sixteen addresses take no place from a device connecting",
                  sixteenAddresses() + from("10.0.1.3", 1), "device", true, true, 3},
        ShareCase{"among equals with nothing of its own the newcomer takes the oldest's place",
                  from("a", 1) + from("b", 1) + from("c", 1), "d", true, true, 0},
        ShareCase{"thirty-two addresses holding one each keep no device out", addresses(32, 1),
                  "device", true, true, 0},
        ShareCase{"among equals a HELLO waiting for a proven process stays",
                  from("a", 1, true) + from("b", 1), "d", true, true, 1},
        ShareCase{"among equals the newcomer's own address gives up its oldest",
                  from("b", 3) + from("a", 2), "a", true, true, 3},
        ShareCase{"among other equals the address whose oldest came first",
                  from("c", 1) + from("b", 2) + from("c", 1), "a", true, true, 0},
        ShareCase{"a HELLO waiting for a process proven before never gives way",
                  from("a", 1, true) + from("a", 2) + from("b", 2), "c", true, true, 1},
        ShareCase{"an address whose HELLOs all wait for proven processes is passed over",
                  from("a", 3, true) + from("b", 2), "c", true, true, 3},
        ShareCase{"every HELLO waiting for a proven process: the newcomer goes without",
                  from("a", 2, true) + from("b", 2, true), "c", true, false, std::nullopt},
        ShareCase{"addresses not known are one address", from("", 4) + from("b", 1), "", false,
                  true, 0},
        ShareCase{"an address holding more gives way before the newcomer's equals",
                  from("a", 2) + from("c", 1), "b", true, true, 0},
        ShareCase{"the newcomer's own address renews its oldest before an equal gives way",
                  from("b", 1) + from("a", 1), "a", true, true, 1}),
    [](const auto& row) { return "Case" + std::to_string(row.index); });

// A stranger's session: its device, and when it was last heard.
struct Stranger {
  std::string device;
  double lastHeard = 0;
};

struct StrangerCase {
  const char* label;
  std::vector<Stranger> strangers;
  std::optional<size_t> givesWay;  // its place in `strangers`
};

void PrintTo(const StrangerCase& row, std::ostream* out) { *out << row.label; }

class StrangerShare : public ::testing::TestWithParam<StrangerCase> {};

TEST_P(StrangerShare, TheStrangerHoldingTheMostGivesWayItsLongestIdle) {
  const auto& row = GetParam();
  std::vector<StrangerSession> strangers;
  for (const auto& stranger : row.strangers) {
    strangers.push_back(
        {core::Uuid::random(), network::DeviceID(stranger.device), stranger.lastHeard});
  }
  std::optional<core::Uuid> expected;
  if (row.givesWay) expected = strangers.at(*row.givesWay).id;
  EXPECT_EQ(strangerGivingWay(strangers), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrangerShare,
    ::testing::Values(
        StrangerCase{"the stranger holding the most places gives way its longest idle",
                     {{"x", 1}, {"y", 9}, {"z", 4}, {"y", 7}},
                     3},
        StrangerCase{"among strangers holding one place each the longest idle gives way",
                     {{"x", 5}, {"y", 2}, {"z", 8}},
                     1},
        StrangerCase{"no stranger: nothing gives way", {}, std::nullopt}),
    [](const auto& row) { return "Case" + std::to_string(row.index); });

}  // namespace
}  // namespace velmorine::runtime
