#include "Velmorine/network/route_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmorine::network {
namespace {

std::string keyOf(char digit) { return std::string(64, digit); }
constexpr uint16_t kPort = 4000;

// The device's key, then made-up keys set aside as copies take the route's process: the device's
// is sought while fresh and while fewer than the bound of others came after it.
TEST(RouteKeys, KeysSetAsideAreSoughtWhileFreshAndWithinTheBound) {
  struct Case {
    const char* label;
    int copiesAfter;  // other keys set aside after the device's
    double now;
    bool sought;
  };
  const std::vector<Case> cases = {
      {"alone, just heard", 0, 100.0, true},
      {"alone, within the freshness", 0, 100.0 + kRouteFreshness - 0.01, true},
      {"alone, once stale", 0, 100.0 + kRouteFreshness, false},
      {"with as many others as there is room for", static_cast<int>(RouteKeys::kMaximumKeys) - 1,
       101.0, true},
      {"pushed out by one more", static_cast<int>(RouteKeys::kMaximumKeys), 101.0, false},
  };
  for (const auto& c : cases) {
    RouteKeys keys;
    keys.setAside(keyOf('a'), kPort, 100.0);
    for (int n = 0; n < c.copiesAfter; ++n)
      keys.setAside(keyOf(static_cast<char>('0' + n)), kPort, 100.1 + n / 100.0);
    EXPECT_EQ(keys.seeks(keyOf('a'), c.now), c.sought) << c.label;
    EXPECT_FALSE(keys.seeks(keyOf('z'), 100.0)) << c.label << ": a key never heard";
  }
}

// A key set aside again keeps one place, its latest hearing; an earlier hearing arriving late
// takes no later one's place.
TEST(RouteKeys, AKeyHeardAgainKeepsOnePlace) {
  RouteKeys keys;
  keys.setAside(keyOf('a'), kPort, 100.0);
  for (int n = 0; n < 5; ++n) keys.setAside(keyOf('b'), kPort, 100.5 + n);
  keys.setAside(keyOf('c'), kPort, 104.0);
  EXPECT_TRUE(keys.seeks(keyOf('a'), 100.5));
  EXPECT_TRUE(keys.seeks(keyOf('b'), 110.0)) << "heard last at 104.5";
  keys.setAside(keyOf('d'), kPort, 105.0);  // the bound: 'a' gives way
  keys.setAside(keyOf('e'), kPort, 90.0);   // older than all kept: takes no place
  EXPECT_FALSE(keys.seeks(keyOf('a'), 105.0));
  EXPECT_FALSE(keys.seeks(keyOf('e'), 95.0));
  for (char kept : {'b', 'c', 'd'}) EXPECT_TRUE(keys.seeks(keyOf(kept), 105.0)) << kept;
}

// A responder proved a key nobody announced on the route: it is sought only once the device
// announces it there, and from then on whatever is set aside after it and however long ago;
// only the announcement that follows the answer says the dial may go again.
TEST(RouteKeys, AnAnsweredKeyIsSoughtOnceAnnouncedThere) {
  RouteKeys keys;
  keys.answered(keyOf('a'));
  EXPECT_FALSE(keys.seeks(keyOf('a'), 100.0));
  EXPECT_FALSE(keys.announced(keyOf('b'))) << "another key answers nothing";
  EXPECT_FALSE(keys.seeks(keyOf('a'), 100.0));
  EXPECT_TRUE(keys.announced(keyOf('a')));
  EXPECT_FALSE(keys.announced(keyOf('a'))) << "said once";
  for (int n = 0; n < 10; ++n) keys.setAside(keyOf(static_cast<char>('0' + n)), kPort, 101.0 + n);
  EXPECT_TRUE(keys.seeks(keyOf('a'), 1000.0));

  // The latest answer is the one awaited.
  RouteKeys later;
  later.answered(keyOf('a'));
  later.answered(keyOf('b'));
  EXPECT_FALSE(later.announced(keyOf('a')));
  EXPECT_TRUE(later.announced(keyOf('b')));
}

// The key announced now is the process's: it leaves the keys set aside.
TEST(RouteKeys, TheKeyAnnouncedNowIsNoLongerAside) {
  RouteKeys keys;
  keys.setAside(keyOf('a'), kPort, 100.0);
  keys.announced(keyOf('a'));
  EXPECT_FALSE(keys.seeks(keyOf('a'), 100.0));
}

}  // namespace
}  // namespace velmorine::network
