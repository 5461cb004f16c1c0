#include "Velmorine/network/session_liveness.h"

#include <algorithm>

namespace velmorine::network {

void SessionLiveness::heard(double now) {
  lastHeard_ = std::max(lastHeard_, now);
  question_.reset();
  leaving_ = false;
  queued_ = false;
}

SessionLiveness::Step SessionLiveness::check(double now) {
  const double silent = now - lastHeard_;
  if (silent < kQuiet) return Step::wait;
  if (question_ && now - *question_ >= kAnswer && silent >= kGone) return Step::gone;
  if (queued_) return Step::wait;
  if (!question_) {
    question_ = now;
    leaving_ = true;
  }
  return Step::ping;
}

void SessionLiveness::outputMoved(double now, bool pingLeft) {
  if (!question_ || !leaving_) return;
  question_ = std::max(*question_, now);
  if (queued_ && pingLeft) leaving_ = false;
}

double SessionLiveness::nextCheck(double now) const {
  if (!question_) return lastHeard_ + kQuiet;
  const double end = std::max(lastHeard_ + kGone, *question_ + kAnswer);
  // The PING was refused: offered again, up to the end.
  if (!queued_) return std::min(now + kPingRetry, end);
  return end;
}

}  // namespace velmorine::network
