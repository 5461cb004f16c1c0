#include "Velmorine/runtime/messages_stamp.h"

#include <atomic>

namespace velmorine::runtime {

namespace {

// Stamps are drawn for the whole process, so that a runtime made anew never repeats one that
// an interface kept from the runtime before it.
std::atomic<std::uint64_t> lastGiven{0};

}  // namespace

std::uint64_t MessagesStamp::stamp(
    const SharedPart<std::vector<RuntimeMessage>>& messages,
    const SharedPart<std::map<std::string, std::int64_t>>& historyOrder) {
  if (stamp_ != 0 && messages == messages_ && historyOrder == historyOrder_) return stamp_;
  messages_ = messages;
  historyOrder_ = historyOrder;
  stamp_ = lastGiven.fetch_add(1, std::memory_order_relaxed) + 1;
  return stamp_;
}

}  // namespace velmorine::runtime
