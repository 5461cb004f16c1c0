/*
 * Lists the trust records filed under any name in the given sets, once each and in contact order,
 * choosing whichever of one walk or name-by-name lookups costs less.
 */
#include "Velmorine/runtime/records_named.h"

#include <algorithm>
#include <string_view>

namespace velmorine::runtime {

std::vector<RecordEntry> recordsNamed(const std::map<std::string, store::TrustRecord>& trust,
                                      std::initializer_list<const std::set<std::string>*> named) {
  std::vector<RecordEntry> records;
  size_t names = 0;
  for (const auto* set : named) names += set->size();
  // Example: two sets of three names against five records gives 6 >= 5, so one walk.
  if (names >= trust.size()) {
    for (const auto& [contact, record] : trust) {
      if (std::ranges::any_of(named, [&](const auto* set) { return set->contains(contact); })) {
        records.emplace_back(contact, record);
      }
    }
    return records;
  }
  // The ordered set drops names shared by several sets and sorts them, so records come out once
  // each in map order.
  std::set<std::string_view> ordered;
  for (const auto* set : named) ordered.insert(set->begin(), set->end());
  for (const auto name : ordered) {
    if (const auto found = trust.find(std::string(name)); found != trust.end()) {
      records.emplace_back(found->first, found->second);
    }
  }
  return records;
}

}  // namespace velmorine::runtime
