#include "Velmorine/network/process_agreement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace velmorine::network {
namespace {

// Where a hearing came from: the device's address, or a stranger's own.
constexpr const char* kDeviceHost = "10.0.0.2";
constexpr const char* kStranger = "10.0.0.66";

struct Hearing {
  double at;
  std::string name;
  uint64_t sequence;
  std::string host = kDeviceHost;
};

// The device announces `name` every three seconds, sequence `sequence` onwards.
std::vector<Hearing> genuine(double from, double to, uint64_t sequence,
                             const std::string& name = "Anna") {
  std::vector<Hearing> hearings;
  for (double at = from; at <= to; at += 3.0) hearings.push_back({at, name, sequence++});
  return hearings;
}

// Copies of the device's announcement under another name, a sequence far ahead, one every
// `every` seconds, from `host`.
std::vector<Hearing> forged(double from, double to, double every = 0.2,
                            const std::string& host = kDeviceHost) {
  std::vector<Hearing> hearings;
  uint64_t sequence = 1000000;
  for (double at = from; at <= to; at += every) {
    hearings.push_back({at, "Forged", sequence++, host});
  }
  return hearings;
}

std::vector<Hearing> merged(std::vector<Hearing> a, const std::vector<Hearing>& b) {
  a.insert(a.end(), b.begin(), b.end());
  std::stable_sort(a.begin(), a.end(),
                   [](const Hearing& x, const Hearing& y) { return x.at < y.at; });
  return a;
}

struct Case {
  const char* label;
  std::vector<Hearing> hearings;
  double provenAt;
  std::string sessionHost;
  std::optional<std::string> atProof;     // undisputed once the session proved the process
  std::optional<std::string> undisputed;  // after the last hearing
  std::optional<std::string> settled;     // after the last hearing
};

// The agreement as the directory drives it: every hearing counts, from any address; at the
// proof, the announcement the HELLO was checked against (the last heard from the session's
// address) vouches for its name.
TEST(ProcessAgreement, ANameIsShownOnlyWhenNothingDisputesItAndKeptOnlyOnceItHeld) {
  const std::vector<Case> cases = {
      {"no forger: shown at once, kept once held", genuine(80, 130, 10), 100, kDeviceHost, "Anna",
       "Anna", "Anna"},
      {"forger before the proof, still sending", merged(genuine(80, 160, 10), forged(90, 160)), 100,
       kDeviceHost, std::nullopt, std::nullopt, std::nullopt},
      {"forger before the proof, then quiet: the device's own once the conflict is over",
       merged(genuine(80, 160, 10), forged(90, 115)), 100, kDeviceHost, std::nullopt, "Anna",
       "Anna"},
      {"a single forged copy just before the proof",
       merged(genuine(80, 160, 10), {{99.9, "Forged", 17}}), 100, kDeviceHost, std::nullopt, "Anna",
       "Anna"},
      {"forger within a new device's first seconds, then quiet: the device's own settles",
       merged(genuine(80, 160, 10), forged(103, 115)), 100, kDeviceHost, "Anna", "Anna", "Anna"},
      {"forger after the name settled: it stays", merged(genuine(80, 160, 10), forged(115, 160)),
       100, kDeviceHost, "Anna", std::nullopt, "Anna"},
      {"forger from another address", merged(genuine(80, 160, 10), forged(90, 160, 0.2, kStranger)),
       100, kDeviceHost, std::nullopt, std::nullopt, std::nullopt},
      {"relay: the session's address is the stranger's, which announces another name",
       merged(genuine(80, 160, 10), forged(90, 160, 0.5, kStranger)), 100, kStranger, std::nullopt,
       std::nullopt, std::nullopt},
      {"relay quiet after the proof: the device's own announcements are not the session's",
       merged(genuine(80, 160, 10), forged(90, 100, 0.5, kStranger)), 100, kStranger, std::nullopt,
       std::nullopt, std::nullopt},
      {"slow forger: one copy every six seconds", merged(genuine(80, 160, 10), forged(90, 160, 6)),
       100, kDeviceHost, std::nullopt, std::nullopt, std::nullopt},
      {"slow forger: one copy every nine seconds", merged(genuine(80, 160, 10), forged(90, 160, 9)),
       100, kDeviceHost, std::nullopt, std::nullopt, std::nullopt},
      {"slow forger after the name settled: it stays",
       merged(genuine(80, 160, 10), forged(115, 160, 6)), 100, kDeviceHost, "Anna", std::nullopt,
       "Anna"},
      {"forger slower than the hold: between copies the device's own shows, a copy never",
       merged(genuine(80, 160, 10), forged(115, 160, 9)), 100, kDeviceHost, "Anna", "Anna", "Anna"},
      {"forger copying the device's sequences",
       [] {
         std::vector<Hearing> mirrored;
         for (const auto& own : genuine(80, 160, 10)) {
           mirrored.push_back(own);
           mirrored.push_back({own.at + 0.1, "Forged", own.sequence});
         }
         return mirrored;
       }(),
       100, kDeviceHost, std::nullopt, std::nullopt, std::nullopt},
      {"rename: kept once held, shown alone once the old name is forgotten",
       merged(genuine(80, 118, 10), genuine(121, 160, 24, "Bo")), 100, kDeviceHost, "Anna", "Bo",
       "Bo"},
      {"rename just heard: the old name stays kept, the new one shows once the old is not heard",
       merged(genuine(80, 118, 10), genuine(121, 124, 24, "Bo")), 100, kDeviceHost, "Anna", "Bo",
       "Anna"},
      {"rename just heard while the old name is heard too: the old one shows",
       merged(genuine(80, 118, 10), genuine(121, 121, 24, "Bo")), 100, kDeviceHost, "Anna", "Anna",
       "Anna"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ProcessAgreement agreement;
    bool proven = false;
    std::optional<Hearing> lastFromSession;
    std::optional<std::string> atProof;
    for (const auto& hearing : c.hearings) {
      if (!proven && hearing.at >= c.provenAt) {
        proven = true;
        agreement.proven();
        if (lastFromSession) {
          agreement.heard(lastFromSession->name, lastFromSession->sequence, true, c.provenAt);
        }
        atProof = agreement.undisputed(c.provenAt);
      }
      if (hearing.host == c.sessionHost) lastFromSession = hearing;
      agreement.heard(hearing.name, hearing.sequence, proven && hearing.host == c.sessionHost,
                      hearing.at);
      EXPECT_NE(agreement.undisputed(hearing.at), "Forged") << hearing.at;
      EXPECT_NE(agreement.settled(), "Forged") << hearing.at;
    }
    EXPECT_EQ(atProof, c.atProof);
    EXPECT_EQ(agreement.undisputed(c.hearings.back().at), c.undisputed);
    EXPECT_EQ(agreement.settled(), c.settled);
  }
}

// A new contact, its name not settled yet: a forger sends four copies under another name, one
// from its own address and three from the device's with a sequence far ahead, then stops. The
// device's own name shows again within the settling time after the last copy, the copy never;
// and a rename in the device's first seconds leaves a name shown throughout.
TEST(ProcessAgreement, ANewContactShowsANameSoonAfterCopiesStopAndThroughARename) {
  struct Case {
    const char* label;
    std::vector<Hearing> hearings;
    double shownBy;  // from then on a name shows
  };
  const double lastCopy = 102.3;
  const std::vector<Case> cases = {
      {"four copies",
       merged(genuine(100, 130, 10), {{102.0, "Forged", 11, kStranger},
                                      {102.1, "Forged", 1000000},
                                      {102.2, "Forged", 1000001},
                                      {lastCopy, "Forged", 1000002}}),
       lastCopy + ProcessAgreement::kNameSettle},
      {"a rename within the first seconds",
       merged(genuine(100, 103, 10), genuine(106, 130, 12, "Bo")), 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ProcessAgreement agreement;
    agreement.proven();
    // Asked every tenth of a second, each hearing taken as its time comes.
    auto next = c.hearings.begin();
    for (int tenth = 0; tenth <= 300; ++tenth) {
      const double at = 100 + tenth / 10.0;
      for (; next != c.hearings.end() && next->at <= at; ++next) {
        agreement.heard(next->name, next->sequence, next->host == kDeviceHost, next->at);
      }
      const auto shown = agreement.undisputed(at);
      EXPECT_NE(shown, "Forged") << at;
      if (at >= c.shownBy) {
        EXPECT_TRUE(shown.has_value()) << at;
      }
    }
    EXPECT_EQ(agreement.undisputed(130), c.hearings.back().name);
  }
}

// A relay's session: its copies under another name are heard alone first, from the session's
// address, then the device's own from its address, with a higher sequence as a rename would
// have. The copy shows no more from then on.
TEST(ProcessAgreement, ACopyHeardAloneShowsNoMoreOnceTheDevicesOwnIsHeard) {
  ProcessAgreement agreement;
  agreement.proven();
  agreement.heard("Forged", 10, true, 100);
  EXPECT_EQ(agreement.undisputed(100), "Forged") << "nothing disputes it yet";
  agreement.heard("Anna", 11, false, 101);
  EXPECT_EQ(agreement.undisputed(101), std::nullopt);
  agreement.heard("Forged", 11, true, 101.2);
  EXPECT_EQ(agreement.undisputed(101.2), std::nullopt);
}

// What was vouched for by one session vouches nothing once it ended: a name shown again needs
// the next session's address.
TEST(ProcessAgreement, AnEndedSessionVouchesForNothing) {
  ProcessAgreement agreement;
  agreement.proven();
  agreement.heard("Anna", 10, true, 100);
  EXPECT_EQ(agreement.undisputed(100), "Anna");
  agreement.unproven();
  agreement.heard("Anna", 11, false, 103);
  EXPECT_EQ(agreement.undisputed(103), std::nullopt);
  agreement.proven();
  agreement.heard("Anna", 12, true, 106);
  EXPECT_EQ(agreement.undisputed(106), "Anna");
}

}  // namespace
}  // namespace velmorine::network
