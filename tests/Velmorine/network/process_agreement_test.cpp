#include "Velmorine/network/process_agreement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace velmorine::network {
namespace {

struct Hearing {
  double at;
  std::string name;
  uint64_t sequence;
};

struct Case {
  const char* label;
  std::vector<Hearing> hearings;
  std::string agreed;  // after the last hearing
  bool conflict;       // at the last hearing
};

// The device announces "Anna" every three seconds, sequence 10 onwards, from t = 100.
std::vector<Hearing> genuine(double from, double to, uint64_t sequence,
                             const std::string& name = "Anna") {
  std::vector<Hearing> hearings;
  for (double at = from; at <= to; at += 3.0) hearings.push_back({at, name, sequence++});
  return hearings;
}

std::vector<Hearing> merged(std::vector<Hearing> a, const std::vector<Hearing>& b) {
  a.insert(a.end(), b.begin(), b.end());
  std::stable_sort(a.begin(), a.end(),
                   [](const Hearing& x, const Hearing& y) { return x.at < y.at; });
  return a;
}

// Forged copies from the device's address: another name, a sequence far ahead, five a second.
std::vector<Hearing> forged(double from, double to, const std::string& name = "Forged") {
  std::vector<Hearing> hearings;
  uint64_t sequence = 1000000;
  for (double at = from; at <= to; at += 0.2) hearings.push_back({at, name, sequence++});
  return hearings;
}

TEST(ProcessAgreement, TheNameStaysTheLastAgreedWhileAnnouncementsDisagree) {
  const std::vector<Case> cases = {
      {"the device's own announcements", genuine(100, 130, 10), "Anna", false},
      {"copies of one announcement", {{100, "Anna", 10}, {100.01, "Anna", 10}}, "Anna", false},
      {"a rename, heard for a while", merged(genuine(100, 105, 10), genuine(106, 118, 12, "Bo")),
       "Bo", false},
      {"a rename just heard is not taken yet",
       merged(genuine(100, 105, 10), genuine(106, 109, 12, "Bo")), "Anna", false},
      {"a forged flood never renames", merged(genuine(100, 160, 10), forged(101, 160)), "Anna",
       true},
      {"a forged flood with the device's own lost once",
       merged(merged(genuine(100, 100, 10), genuine(106, 160, 12)), forged(101, 160)), "Anna",
       true},
      {"a forged flood cycling names",
       merged(genuine(100, 130, 10), merged(forged(101, 115, "One"), forged(101.1, 130, "Two"))),
       "Anna", true},
      {"a lower sequence under another name at once is a conflict",
       {{100, "Anna", 10}, {101, "Forged", 2}},
       "Anna",
       true},
      {"the conflict ends once the forger is quiet",
       merged(genuine(100, 160, 10), forged(101, 120)), "Anna", false},
      {"a rename after the conflict is taken",
       merged(merged(genuine(100, 140, 10), forged(101, 110)), genuine(143, 160, 24, "Bo")), "Bo",
       false},
  };
  for (const auto& c : cases) {
    // "Anna" agreed after the proof, heard alone from t = 80.
    ProcessAgreement agreement;
    for (const auto& hearing : merged(genuine(80, 97, 4), c.hearings)) {
      agreement.heard(hearing.name, hearing.sequence, hearing.at);
    }
    EXPECT_EQ(agreement.agreed(), c.agreed) << c.label;
    EXPECT_EQ(agreement.inConflict(c.hearings.back().at), c.conflict) << c.label;
  }
}

// The first name after the proof is taken as any new one is: once heard alone, with no
// conflict, for its settling time. A forger who began before the proof has nothing agreed to
// hide behind, and none of its names is ever taken.
TEST(ProcessAgreement, NoNameIsAgreedUntilOneIsHeardAloneForItsSettlingTime) {
  struct FirstCase {
    const char* label;
    std::vector<Hearing> hearings;
    std::optional<std::string> agreed;  // after the last hearing
    bool conflict;                      // at the last hearing
  };
  std::vector<Hearing> everySixSeconds;
  for (double at = 100.5; at <= 160; at += 6) {
    everySixSeconds.push_back({at, "Forged", 1000000 + static_cast<uint64_t>(at)});
  }
  std::vector<Hearing> mirrored;
  for (const auto& own : genuine(100, 160, 10)) {
    mirrored.push_back({own.at + 0.1, "Forged", own.sequence});
  }
  const std::vector<FirstCase> cases = {
      {"nothing heard yet", {}, std::nullopt, false},
      {"the device's own name, heard for its settling time", genuine(100, 109, 10), "Anna", false},
      {"the device's own name, just heard", genuine(100, 106, 10), std::nullopt, false},
      {"a forger, five a second", merged(genuine(100, 160, 10), forged(100.1, 160)), std::nullopt,
       true},
      {"a forger, once every six seconds", merged(genuine(100, 160, 10), everySixSeconds),
       std::nullopt, true},
      {"a forger copying the device's sequence", merged(genuine(100, 160, 10), mirrored),
       std::nullopt, false},
      {"the forger falls quiet: the device's own name once the conflict is over",
       merged(genuine(100, 190, 10), forged(100.1, 130)), "Anna", false},
      {"the forger falls quiet: not while the conflict lasts",
       merged(genuine(100, 145, 10), forged(100.1, 130)), std::nullopt, true},
  };
  for (const auto& c : cases) {
    ProcessAgreement agreement;
    bool changed = false;
    for (const auto& hearing : c.hearings) {
      changed |= agreement.heard(hearing.name, hearing.sequence, hearing.at);
    }
    EXPECT_EQ(agreement.agreed(), c.agreed) << c.label;
    EXPECT_EQ(changed, c.agreed.has_value()) << c.label;
    if (!c.hearings.empty()) {
      EXPECT_EQ(agreement.inConflict(c.hearings.back().at), c.conflict) << c.label;
    }
  }
}

}  // namespace
}  // namespace velmorine::network
