#pragma once

// The history rows of offers nobody accepted, contact by contact, in the order they were first
// written. Past a modest number per contact the oldest make way, so that a peer that offers and
// cancels again and again leaves a trail of bounded length.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velmorine::runtime {

class UnansweredOfferRows {
 public:
  static constexpr std::size_t kKeptPerContact = 32;

  // Whether the contact's rows of earlier runs were read in.
  bool known(const std::string& contact) const { return known_.contains(contact); }
  // The contact's rows found in the history, as (sequence, transfer identifier).
  void learn(const std::string& contact,
             const std::vector<std::pair<std::int64_t, std::string>>& rows);
  // Notes a row; gives the identifiers of the contact's rows beyond the kept number, oldest
  // first, which it no longer counts.
  std::vector<std::string> add(const std::string& contact, std::int64_t sequence,
                               const std::string& id);
  // The row was saved in another state (the same identifier offered again and taken, say): it
  // is no longer one of these.
  void remove(const std::string& contact, const std::string& id);
  // The contact's history was cleared.
  void forget(const std::string& contact);

 private:
  std::set<std::string> known_;
  std::map<std::string, std::map<std::int64_t, std::string>> rows_;
};

}  // namespace velmorine::runtime
