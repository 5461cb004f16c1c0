#include "Velmorine/network/process_agreement.h"

#include <algorithm>

namespace velmorine::network {

bool ProcessAgreement::heard(const std::string& name, uint64_t sequence, bool fromSession,
                             double now) {
  std::erase_if(names_,
                [now](const auto& entry) { return now - entry.second.at >= kConflictHold; });
  // One process counts its announcements up under one name at a time: another name heard
  // with as high a sequence as this one, or higher, means two senders.
  const bool conflict = std::ranges::any_of(names_, [&](const auto& entry) {
    return entry.first != name && entry.second.highest >= sequence;
  });
  if (conflict) conflictUntil_ = now + kConflictHold;

  auto& mine = names_[name];
  mine.highest = std::max(mine.highest, sequence);
  mine.at = now;
  mine.vouched = mine.vouched || fromSession;
  if (names_.size() > kNamesRemembered) {
    names_.erase(
        std::ranges::min_element(names_, {}, [](const auto& entry) { return entry.second.at; }));
  }

  // A rename settles while the old name is still remembered: the device's newest name, once
  // it held for the settling time with nothing disputing it.
  const auto latest = latestVouched(now);
  if (!latest || inConflict(now) || latest == settled_) {
    candidate_.reset();
    return false;
  }
  if (!candidate_ || candidate_->name != *latest) {
    candidate_ = Candidate{*latest, now};
    return false;
  }
  if (now - candidate_->since < kNameSettle) return false;
  settled_ = *latest;
  candidate_.reset();
  return true;
}

void ProcessAgreement::proven() {
  for (auto& [name, heard] : names_) heard.vouched = false;
  candidate_.reset();
}

void ProcessAgreement::unproven() { proven(); }

std::optional<std::string> ProcessAgreement::latestVouched(double now) const {
  const std::pair<const std::string, Heard>* latest = nullptr;
  for (const auto& entry : names_) {
    if (now - entry.second.at >= kConflictHold) continue;
    if (!latest || entry.second.highest > latest->second.highest) latest = &entry;
  }
  if (!latest || !latest->second.vouched) return std::nullopt;
  return latest->first;
}

std::optional<std::string> ProcessAgreement::undisputed(double now) const {
  if (inConflict(now)) return std::nullopt;
  const auto heardLately = std::ranges::count_if(
      names_, [now](const auto& entry) { return now - entry.second.at < kConflictHold; });
  if (heardLately != 1) return std::nullopt;
  return latestVouched(now);
}

}  // namespace velmorine::network
