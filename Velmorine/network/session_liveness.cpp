#include "Velmorine/network/session_liveness.h"

#include <algorithm>

namespace velmorine::network {

void SessionLiveness::heard(double now, std::optional<Segments> segments) {
  if (segments) segments_ = segments->count;
  lastHeard_ = std::max(lastHeard_, now);
  question_.reset();
  queued_ = false;
}

void SessionLiveness::counted(double now, std::optional<Segments> segments) {
  if (!segments) return;
  // A count missing before is a baseline, not a sign. One that moved came after the last
  // reading, so after any question put then; its date is the kernel's, never later than now.
  const bool moved = segments_ && segments->count != *segments_;
  if (moved) heard(std::min(segments->lastAt, now), segments);
  segments_ = segments->count;
}

SessionLiveness::Step SessionLiveness::check(double now) {
  const double silent = now - lastHeard_;
  if (silent < kQuiet) return Step::wait;
  if (question_ && now - *question_ >= kAnswer && silent >= kGone) return Step::gone;
  if (queued_) return Step::wait;
  if (!question_) question_ = now;
  return Step::ping;
}

double SessionLiveness::nextCheck(double now) const {
  if (!question_) return lastHeard_ + kQuiet;
  const double end = std::max(lastHeard_ + kGone, *question_ + kAnswer);
  // The PING was refused: offered again, up to the end.
  if (!queued_) return std::min(now + kPingRetry, end);
  return end;
}

}  // namespace velmorine::network
