#pragma once

// The snapshots the main queue has not taken yet, a few at most. A main queue that falls behind
// (a long layout, a loaded machine, a peer's flood of changes) then holds a few snapshots
// rather than every one built meanwhile, each with every transfer's items: past the few, the
// newest replaces the last one waiting. What a replaced snapshot alone carried, the messages
// that arrived live since the one before, moves on to the snapshot replacing it.

#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "Velmorine/runtime/runtime_snapshot.h"

namespace velmorine::runtime {

class SnapshotMailbox {
 public:
  // Enough for the steps of one change (networking's start, then its search) to reach the main
  // queue each, when it keeps up.
  static constexpr size_t kCapacity = 4;

  // Leaves `snapshot` for the main queue. True when none was waiting: the caller then posts a
  // `take` to the main queue.
  bool put(RuntimeSnapshot snapshot);
  // The oldest snapshot left, if any. The main queue takes them one at a time, so that a view
  // that runs the event loop while it applies one never sees a later snapshot before it.
  std::optional<RuntimeSnapshot> take();

 private:
  std::mutex mutex_;
  std::vector<RuntimeSnapshot> waiting_;
};

}  // namespace velmorine::runtime
