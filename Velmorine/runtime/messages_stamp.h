#pragma once

// A stamp that tells the interface whether the message window changed since the last snapshot,
// so that a snapshot moving one transfer's bytes costs the views one comparison of a number
// rather than one of every message. The runtime compares on its own queue, where it copies the
// window into the snapshot anyway; a change anywhere in the messages or their history order,
// wherever it was made, gives a new stamp.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Velmorine/runtime/runtime_message.h"
#include "Velmorine/runtime/shared_part.h"

namespace velmorine::runtime {

class MessagesStamp {
 public:
  // The stamp of the window: the last one while `messages` and `historyOrder` equal those
  // stamped last time, else a new one (never 0, never given before in this process).
  // Parts still shared with the ones stamped last compare at once, without reading them.
  std::uint64_t stamp(const SharedPart<std::vector<RuntimeMessage>>& messages,
                      const SharedPart<std::map<std::string, std::int64_t>>& historyOrder);

 private:
  SharedPart<std::vector<RuntimeMessage>> messages_;
  SharedPart<std::map<std::string, std::int64_t>> historyOrder_;
  std::uint64_t stamp_ = 0;
};

}  // namespace velmorine::runtime
