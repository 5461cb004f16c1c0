#pragma once

// What the received library's picker lists, and when it must be built again: the received
// batches newest first, each with its label.

#include <QString>
#include <string>
#include <utility>
#include <vector>

#include "Velmorine/runtime/runtime_snapshot.h"
#include "Velmorine/workspace/peer_identity.h"
#include "Velmorine/workspace/view_environment.h"

namespace velmorine::library {

class ReceivedPickerModel {
 public:
  // An identifier with its commit time.
  using Entry = std::pair<core::Uuid, double>;

  enum class Change {
    none,     // the received list is the one last seen
    walked,   // it was walked again, and lists the same batches in the same order
    rebuild,  // the picker must be built again from `entries()`
  };

  // `relabel` rebuilds whatever the list holds (the language changed).
  Change update(const runtime::RuntimeSnapshot& snapshot, bool relabel);
  // Newest first.
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  bool sameEnds(const std::vector<store::ReceiveIndexEntry>& received) const;

  std::vector<Entry> entries_;
  bool built_ = false;
  std::size_t receivedCount_ = 0;
  Entry receivedFirst_;
  Entry receivedLast_;
  // What the labels were made from: each peer's identifier, name, platform and key.
  struct LabelPeer {
    network::DeviceContact contact;
    std::string name, platform, keyFingerprint;
    friend bool operator==(const LabelPeer&, const LabelPeer&) = default;
  };
  std::vector<LabelPeer> labelPeers_;
  std::size_t labelTransferCount_ = 0;
};

// The picker's label of a batch: who sent it (with the line that tells it from a device of the
// same name among `shared`) and its first names when the snapshot still lists its transfer, then
// when it came; else when it came and the start of its identifier.
QString receivedBatchLabel(const workspace::ViewEnvironment& environment,
                           const workspace::SharedNames& shared, const core::Uuid& id,
                           double committedAt, const std::string& language);

}  // namespace velmorine::library
