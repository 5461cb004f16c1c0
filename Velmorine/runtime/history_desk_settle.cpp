// What the window is brought to before a snapshot reads it.

#include "Velmorine/runtime/history_desk.h"

namespace velmorine::runtime {

void HistoryDesk::placeInOrder(const std::map<std::string, int64_t>& order) {
  assertOnRuntimeQueue(queue_);
  for (const auto& [key, place] : order) {
    // Asked before every snapshot: an item already in its place leaves the shared order uncopied.
    const auto& placed = window_.historyOrder();
    if (const auto found = placed->find(key); found == placed->end() || found->second != place) {
      window_.placeItem(key, place);
    }
  }
}

}  // namespace velmorine::runtime
