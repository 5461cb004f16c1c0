#include "Velmorine/network/process_agreement.h"

#include <algorithm>

namespace velmorine::network {

bool ProcessAgreement::heard(const std::string& name, uint64_t sequence, bool fromSession,
                             double now) {
  std::erase_if(names_,
                [now](const auto& entry) { return now - entry.second.at >= kConflictHold; });
  // One process counts its announcements up under one name at a time: another name heard
  // with as high a sequence as this one, or higher, means two senders. The conflict lasts while
  // the earlier of the two hearings is remembered: one of them is a copy, so it ends within the
  // hold after the last copy, however long the device's own announcements go on.
  for (const auto& [other, heard] : names_) {
    if (other != name && heard.highest >= sequence) {
      conflictUntil_ = std::max(conflictUntil_, std::min(now, heard.at) + kConflictHold);
    }
  }

  auto& mine = names_[name];
  mine.highest = std::max(mine.highest, sequence);
  mine.at = now;
  mine.vouched = mine.vouched || fromSession;
  if (names_.size() > kNamesRemembered) {
    names_.erase(
        std::ranges::min_element(names_, {}, [](const auto& entry) { return entry.second.at; }));
  }

  if (!inConflict(now) && names_.size() == 1 && mine.vouched) alone_ = name;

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
  alone_.reset();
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
  if (heardLately == 1) return latestVouched(now);
  // Names heard one after another from the session's address with nothing disputing them: the
  // one shown stays until the new one is heard alone (or settles), and a copy under a name of
  // its own never shows. A name heard from elsewhere beside it may be the device's own, heard
  // after copies the session's address sent first: then none is.
  const bool allVouched = std::ranges::all_of(names_, [now](const auto& entry) {
    return now - entry.second.at >= kConflictHold || entry.second.vouched;
  });
  if (!alone_ || !allVouched) return std::nullopt;
  const auto shown = names_.find(*alone_);
  if (shown == names_.end() || now - shown->second.at >= kConflictHold || !shown->second.vouched) {
    return std::nullopt;
  }
  return alone_;
}

std::optional<double> ProcessAgreement::lastHeardOtherThan(const std::string& name,
                                                           double now) const {
  std::optional<double> last;
  for (const auto& [other, heard] : names_) {
    if (other == name || now - heard.at >= kConflictHold) continue;
    last = std::max(last.value_or(heard.at), heard.at);
  }
  return last;
}

}  // namespace velmorine::network
