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
    ProcessAgreement agreement("Anna");
    for (const auto& hearing : c.hearings)
      agreement.heard(hearing.name, hearing.sequence, hearing.at);
    EXPECT_EQ(agreement.agreed(), c.agreed) << c.label;
    EXPECT_EQ(agreement.inConflict(c.hearings.back().at), c.conflict) << c.label;
  }
}

TEST(ProcessAgreement, TheFirstNameHeardIsAgreedWhenNoneWasKnown) {
  ProcessAgreement agreement(std::nullopt);
  EXPECT_TRUE(agreement.heard("Anna", 1, 100.0));
  EXPECT_EQ(agreement.agreed(), "Anna");
  EXPECT_FALSE(agreement.heard("Forged", 1000, 100.5));
  EXPECT_EQ(agreement.agreed(), "Anna");
}

}  // namespace
}  // namespace velmorine::network
