#pragma once

// Which of two sessions with one device stays its control session, case by case: for the tests
// of the sessions part alone and of the runtime that holds it.

#include <ostream>
#include <vector>

namespace velmorine::runtime::testing {

// Identifiers that sort before and after any other.
inline constexpr const char* kFirstID = "00000000-0000-4000-8000-000000000001";
inline constexpr const char* kLastID = "ffffffff-ffff-4fff-bfff-fffffffffffe";

struct DuplicateCase {
  const char* name;
  bool localFirst;   // the local identifier sorts before the peer's
  bool oldDialled;   // the session ready first was dialled here
  bool newDialled;   // the session ready second was dialled here
  bool newSurvives;  // else the first one stays
};

inline void PrintTo(const DuplicateCase& row, std::ostream* out) { *out << row.name; }

inline std::vector<DuplicateCase> duplicateCases() {
  return {
      // Crossing dials: the session the smaller identifier dialled survives, whichever was
      // ready first.
      {"LocalFirstOwnDialReadyFirst", true, true, false, false},
      {"LocalFirstOwnDialReadySecond", true, false, true, true},
      {"PeerFirstPeerDialReadyFirst", false, false, true, false},
      {"PeerFirstPeerDialReadySecond", false, true, false, true},
      // The same direction twice: the newer session replaces the older.
      {"LocalFirstBothDialled", true, true, true, true},
      {"LocalFirstBothAccepted", true, false, false, true},
      {"PeerFirstBothDialled", false, true, true, true},
      {"PeerFirstBothAccepted", false, false, false, true},
  };
}

}  // namespace velmorine::runtime::testing
