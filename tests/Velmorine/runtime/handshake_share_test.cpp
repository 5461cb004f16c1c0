// Which incoming handshake makes way for a newcomer or for our own dial: the address holding
// the most gives way, its oldest first, and a newcomer never leaves another address with fewer
// than its own; a HELLO waiting for a process proven before never gives way.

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

// Sixteen addresses holding two handshakes each, after whatever came before.
std::vector<Held> sixteenAddresses() {
  std::vector<Held> held;
  for (int round = 0; round < 2; ++round) {
    for (int n = 0; n < 16; ++n) held.push_back({"10.0.1." + std::to_string(n)});
  }
  return held;
}

struct ShareCase {
  const char* label;
  std::vector<Held> held;
  std::optional<std::string> newcomer;  // none: our own dial
  bool full = true;
  bool admitted = true;
  std::optional<size_t> givesWay;  // the place in `held` of the handshake that gives way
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
  if (row.newcomer) {
    const auto room = roomForIncoming(handshakes, *row.newcomer, 4, row.full);
    EXPECT_EQ(room.admitted, row.admitted);
    EXPECT_EQ(room.givesWay, expected);
  } else {
    EXPECT_EQ(roomForDial(handshakes), expected);
  }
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
        ShareCase{"among equals the newcomer's own address goes without",
                  from("a", 1) + from("b", 1) + from("c", 1), "d", true, false, std::nullopt},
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
        ShareCase{"our own dial takes the place of the most held address's oldest",
                  from("a", 1) + from("b", 2) + from("a", 1) + from("b", 1), std::nullopt, true,
                  true, 1},
        ShareCase{"our own dial finds no place among proven processes' HELLOs", from("a", 2, true),
                  std::nullopt, true, true, std::nullopt},
        ShareCase{"our own dial finds no place without handshakes",
                  {},
                  std::nullopt,
                  true,
                  true,
                  std::nullopt}),
    [](const auto& row) { return "Case" + std::to_string(row.index); });

}  // namespace
}  // namespace velmorine::runtime
