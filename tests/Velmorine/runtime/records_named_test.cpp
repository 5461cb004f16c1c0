// The trust records a snapshot lists, found by the names that pick them: the same records in
// contact order whether they are looked up name by name or found in a walk over all of them.

#include "Velmorine/runtime/records_named.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace velmorine::runtime {
namespace {

struct Naming {
  const char* name;
  std::vector<std::set<std::string>> named;
  std::vector<std::string> found;
};

void PrintTo(const Naming& row, std::ostream* out) { *out << row.name; }

class RecordsNamed : public ::testing::TestWithParam<Naming> {};

TEST_P(RecordsNamed, FindsTheNamedRecordsInContactOrder) {
  std::map<std::string, store::TrustRecord> trust;
  for (const char* contact : {"a", "b", "c", "d"}) trust[contact] = store::TrustRecord{};
  const auto& sets = GetParam().named;
  std::vector<RecordEntry> entries;
  switch (sets.size()) {
    case 1:
      entries = recordsNamed(trust, {&sets[0]});
      break;
    case 2:
      entries = recordsNamed(trust, {&sets[0], &sets[1]});
      break;
    default:
      FAIL() << "a case of one or two sets";
  }
  std::vector<std::string> found;
  for (const auto& [contact, record] : entries) {
    EXPECT_EQ(&record, &trust.at(contact)) << "not the record itself";
    found.push_back(contact);
  }
  EXPECT_EQ(found, GetParam().found);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordsNamed,
    ::testing::Values(Naming{"NoNames", {{}}, {}},
                      // Fewer names than records: looked up one by one.
                      Naming{"LookedUp", {{"d", "x"}, {"b", "d"}}, {"b", "d"}},
                      // More names than records: found in one walk.
                      Naming{"Walked", {{"x", "y", "z"}, {"c", "a", "w"}}, {"a", "c"}},
                      Naming{"EveryRecord", {{"d", "c", "b", "a"}}, {"a", "b", "c", "d"}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace velmorine::runtime
