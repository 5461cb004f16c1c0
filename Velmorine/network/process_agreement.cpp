#include "Velmorine/network/process_agreement.h"

#include <algorithm>

namespace velmorine::network {

bool ProcessAgreement::heard(const std::string& name, uint64_t sequence, double now) {
  std::erase_if(names_,
                [now](const auto& entry) { return now - entry.second.at >= kConflictHold; });
  // One process counts its announcements up under one name at a time: another name heard
  // with a higher sequence than this one means two senders.
  const bool conflict = std::ranges::any_of(names_, [&](const auto& entry) {
    return entry.first != name && entry.second.highest > sequence;
  });
  if (conflict) conflictUntil_ = now + kConflictHold;

  auto& mine = names_[name];
  mine.highest = std::max(mine.highest, sequence);
  mine.at = now;
  if (names_.size() > kNamesRemembered) {
    names_.erase(
        std::ranges::min_element(names_, {}, [](const auto& entry) { return entry.second.at; }));
  }

  if (agreed_ == name || inConflict(now)) {
    candidate_.reset();
    return false;
  }
  if (!candidate_ || candidate_->name != name) {
    candidate_ = Candidate{name, now};
    return false;
  }
  if (now - candidate_->since < kNameSettle) return false;
  agreed_ = name;
  candidate_.reset();
  return true;
}

}  // namespace velmorine::network
