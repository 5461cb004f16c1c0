/*
 * Passes snapshots from the runtime queue to the main queue under one mutex, oldest taken first,
 * with at most kCapacity waiting.
 */
#include "Velmorine/runtime/snapshot_mailbox.h"

#include <utility>

namespace velmorine::runtime {

bool SnapshotMailbox::put(RuntimeSnapshot snapshot) {
  RuntimeSnapshot replaced;  // freed after the lock is let go
  std::lock_guard lock(mutex_);
  if (waiting_.size() < kCapacity) {
    waiting_.push_back(std::move(snapshot));
    // True only for the sole one waiting: a take already posted drains the rest.
    return waiting_.size() == 1;
  }
  // The newest waiting snapshot's live texts join the incoming one, which takes its place.
  if (const auto& carried = waiting_.back().liveIncoming) {
    if (!snapshot.liveIncoming) snapshot.liveIncoming.emplace();
    snapshot.liveIncoming->insert(carried->begin(), carried->end());
  }
  replaced = std::exchange(waiting_.back(), std::move(snapshot));
  return false;
}

std::optional<RuntimeSnapshot> SnapshotMailbox::take() {
  std::lock_guard lock(mutex_);
  if (waiting_.empty()) return std::nullopt;
  std::optional<RuntimeSnapshot> taken(std::move(waiting_.front()));
  waiting_.erase(waiting_.begin());
  return taken;
}

}  // namespace velmorine::runtime
