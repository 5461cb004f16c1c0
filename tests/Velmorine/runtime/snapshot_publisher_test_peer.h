#pragma once

// The tests' window on a snapshot publisher's single steps, which its owner cannot reach. Each
// name below is the publisher's own; a test reaches it as `inside(publisher).name`, on the
// publisher's queue like the publisher itself.

#include <utility>

#include "Velmorine/runtime/snapshot_publisher.h"

namespace velmorine::runtime {

class SnapshotPublisherTestPeer {
 public:
  explicit SnapshotPublisherTestPeer(SnapshotPublisher& publisher) : publisher_(publisher) {}

 private:
  SnapshotPublisher& publisher_;

 public:
#define VELMORINE_PUBLISHER_STEP(name)                             \
  template <typename... Arguments>                                 \
  decltype(auto) name(Arguments&&... arguments) {                  \
    return publisher_.name(std::forward<Arguments>(arguments)...); \
  }

  VELMORINE_PUBLISHER_STEP(next)
  VELMORINE_PUBLISHER_STEP(reads)
  VELMORINE_PUBLISHER_STEP(deliver)

#undef VELMORINE_PUBLISHER_STEP
};

inline SnapshotPublisherTestPeer inside(SnapshotPublisher& publisher) {
  return SnapshotPublisherTestPeer(publisher);
}

}  // namespace velmorine::runtime
