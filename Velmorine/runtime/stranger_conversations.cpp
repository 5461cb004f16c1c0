/*
 * Orders stranger peers by when they last wrote: turnOf_ and byTurn_ map each peer to a rising
 * turn and back, and change together. learn seeds the order from stored sequences, wrote moves a
 * peer to the newest turn, and givingWay picks the oldest ones to drop.
 */
#include "Velmorine/runtime/stranger_conversations.h"

#include <algorithm>

namespace velmorine::runtime {

void StrangerConversations::learn(const std::vector<std::pair<std::string, int64_t>>& newest) {
  // Before anything noted since: those turns are renumbered after the learnt ones.
  std::vector<std::pair<int64_t, std::string>> ordered;
  for (const auto& [peer, sequence] : newest) {
    // Peers that already hold a turn are skipped here and keep their order through `since`.
    if (!turnOf_.contains(peer)) ordered.emplace_back(sequence, peer);
  }
  // Lower sequences sort first, with ties broken by peer.
  std::ranges::sort(ordered);
  std::vector<std::string> since;
  for (const auto& [turn, peer] : byTurn_) since.push_back(peer);
  turnOf_.clear();
  byTurn_.clear();
  turn_ = 0;
  for (const auto& [sequence, peer] : ordered) wrote(peer);
  for (const auto& peer : since) wrote(peer);
  known_ = true;
}

void StrangerConversations::wrote(const std::string& peer) {
  // Forgetting first keeps one turn per peer, so a repeat writer only moves.
  forget(peer);
  turnOf_.emplace(peer, ++turn_);
  byTurn_.emplace(turn_, peer);
}

void StrangerConversations::forget(const std::string& peer) {
  if (const auto found = turnOf_.find(peer); found != turnOf_.end()) {
    byTurn_.erase(found->second);
    turnOf_.erase(found);
  }
}

void StrangerConversations::keepOnly(const std::function<bool(const std::string& peer)>& stays) {
  // Drops each peer from both maps at once.
  std::erase_if(byTurn_, [&](const auto& entry) {
    if (stays(entry.second)) return false;
    turnOf_.erase(entry.second);
    return true;
  });
}

std::vector<std::string> StrangerConversations::givingWay(
    const std::optional<std::string>& writer, int64_t asked, const StrangerKeepBound& bound,
    const Room& room, const std::set<std::string>& spared) const {
  // The writer counts as one more conversation when holds says it is not kept yet.
  size_t conversations = turnOf_.size() + (writer && !holds(*writer) ? 1 : 0);
  int64_t together = room.together + asked;
  if (conversations <= bound.conversations && together <= bound.together) return {};
  // Past the bound, an eighth of it more goes at once, so that the history is written for
  // several conversations together rather than for each one that comes.
  const auto within = [&] {
    // With a bound of 64 conversations, dropping goes on until 56 or fewer remain.
    return conversations <= bound.conversations - bound.conversations / 8 &&
           together <= bound.together - bound.together / 8;
  };
  std::vector<std::string> goes;
  for (auto entry = byTurn_.begin(); entry != byTurn_.end() && !within(); ++entry) {
    const std::string& peer = entry->second;
    // The writer and spared peers are passed over, so the bound may stay exceeded.
    if (peer == writer || spared.contains(peer)) continue;
    goes.push_back(peer);
    --conversations;
    together -= room.keptOf(peer);
  }
  return goes;
}

}  // namespace velmorine::runtime
