/*
 * Keeps, per contact, a map from sequence to transfer identifier sorted by sequence, and a set of
 * contacts whose earlier rows were read in. add trims each contact to kKeptPerContact by giving
 * back the lowest sequences; forget drops both the rows and the read-in mark.
 */
#include "Velmorine/runtime/unanswered_offer_rows.h"

namespace velmorine::runtime {

void UnansweredOfferRows::learn(const std::string& contact,
                                const std::vector<std::pair<std::int64_t, std::string>>& rows) {
  known_.insert(contact);
  auto& held = rows_[contact];
  // emplace leaves an existing sequence untouched, so a repeated sequence keeps the identifier
  // first learned for it.
  for (const auto& [sequence, id] : rows) held.emplace(sequence, id);
}

std::vector<std::string> UnansweredOfferRows::add(const std::string& contact, std::int64_t sequence,
                                                  const std::string& id) {
  auto& held = rows_[contact];
  held.emplace(sequence, id);
  std::vector<std::string> beyond;
  // begin() is the lowest sequence, so with 33 rows the oldest one is returned and erased, leaving
  // 32.
  while (held.size() > kKeptPerContact) {
    beyond.push_back(held.begin()->second);
    held.erase(held.begin());
  }
  return beyond;
}

void UnansweredOfferRows::remove(const std::string& contact, const std::string& id) {
  const auto held = rows_.find(contact);
  if (held == rows_.end()) return;
  std::erase_if(held->second, [&](const auto& row) { return row.second == id; });
}

void UnansweredOfferRows::forget(const std::string& contact) {
  known_.erase(contact);
  rows_.erase(contact);
}

}  // namespace velmorine::runtime
