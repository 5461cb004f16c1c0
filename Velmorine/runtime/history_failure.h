#pragma once

namespace velmorine::runtime {

// What a failed history call leaves behind: the history marked unavailable and a snapshot
// published, the mark alone (the caller publishes later), or nothing, where a failure only
// costs an optional step and shows wherever the history is used next.
enum class OnHistoryFailure { markAndPublish, markOnly, carryOn };

}  // namespace velmorine::runtime
