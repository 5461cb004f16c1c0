#pragma once

// What devices that are not the user's contacts may make the history keep: texts they sent and
// the records of their offers. Each one has a bound, and all of them together another; beyond
// it their texts are refused unacknowledged, so that their senders keep them, and their offers
// go unanswered. A contact of the
// user (one it wrote to, sent to, took a transfer from or verified) has no such bound.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <string>

namespace velmorine::runtime {

struct StrangerKeepBound {
  // Some 3,000 short texts, or 60 of the longest, from one device the user never answered.
  int64_t perDevice = int64_t{4} << 20;
  int64_t together = int64_t{64} << 20;
};

// What the record of one offer is counted for when its room is asked: its summary (eight paths
// of at most 1,024 bytes, escaped, and the offer's name) stays below it.
inline constexpr int64_t kOfferRecordBytes = int64_t{24} << 10;

// The devices whose texts were refused for want of room, so that the user is told once per
// device, and the snapshot names them while they go on being refused. Identities cost nothing to
// make, so only the latest kRemembered are held.
class StrangerKeep {
 public:
  static constexpr std::size_t kRemembered = 64;

  // A text of `contact` was refused: true when it is the first since it last had room.
  bool refused(const std::string& contact) {
    if (!refused_.insert(contact).second) return false;
    order_.push_back(contact);
    if (order_.size() > kRemembered) {
      refused_.erase(order_.front());
      order_.pop_front();
    }
    return true;
  }
  // A text of `contact` was kept.
  void kept(const std::string& contact) {
    if (refused_.erase(contact) != 0) std::erase(order_, contact);
  }
  const std::set<std::string>& refusedContacts() const { return refused_; }

 private:
  std::set<std::string> refused_;
  std::deque<std::string> order_;  // oldest first
};

}  // namespace velmorine::runtime
