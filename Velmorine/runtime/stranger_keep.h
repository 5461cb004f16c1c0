#pragma once

// What devices that are not the user's contacts may make the history keep: texts they sent and
// the records of their offers. Each one has a bound: beyond it its texts are refused
// unacknowledged, so that its sender keeps them, and its offers go unanswered. All of them
// together have two more, a number of conversations and their bytes: beyond either, the
// conversation written least lately gives way (stranger_conversations.h). A contact of the user
// (one it wrote to, sent to, took a transfer from or verified) has no such bound, and its
// conversation never gives way.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <string>

#include "Velmorine/store/history/conversation_history.h"
#include "native/protocol/ascii_case.h"
#include "native/protocol/chat_frames.h"

namespace velmorine::runtime {

struct StrangerKeepBound {
  // Some 3,000 short texts, or 60 of the longest, from one device the user never answered.
  int64_t perDevice = int64_t{4} << 20;
  int64_t together = int64_t{64} << 20;
  // Each one a row of the list: a few screens of them.
  size_t conversations = 64;
};

// What the record of one offer is counted for when its room is asked: its summary (eight paths
// of at most 1,024 bytes, escaped, and the offer's name) stays below it.
inline constexpr int64_t kOfferRecordBytes = int64_t{24} << 10;

// The room asked of the bound before anything of a device is kept, whatever arrives: the most one
// text can add (the longest text the wire admits with every byte escaped in its record, the
// message's other fields, and its receipt), more than any offer's record. Asked the same for
// every text, it makes whether a device's texts are refused a matter of what is kept and of the
// device's standing alone, so that what says so follows from them and from nothing that others
// can push aside.
inline constexpr int64_t kRoomAsked = store::ConversationHistory::keptBytesOf(
    6 * protocol::kMaxChatTextBytes + (4 << 10), protocol::kMaxChatTextBytes);
static_assert(kRoomAsked > kOfferRecordBytes);

// What says whose texts are refused as things stand, found before a snapshot is built: whether
// all strangers together are out of room, and which devices (in lower case) have none of their
// own. Asked of the devices listed only, so that it costs the same however many trust records
// are held.
struct StrangerRefusals {
  bool togetherFull = false;
  std::set<std::string> withoutOwnRoom;

  // Whether the texts of `contact`, a device that is not the user's contact, are refused.
  bool refuses(const std::string& contact) const {
    return togetherFull || withoutOwnRoom.contains(core::lowered(contact));
  }
};

// The devices whose texts were refused for want of room, so that each is said once: identities
// cost nothing to make, so only the latest kRemembered are held, and one pushed out is said
// again. And the devices whose own bound leaves them no room: each keeps nearly its bound, so the
// bound of all devices together lets only a few be there at once, and none is pushed out.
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

  // Whether the device's own bound leaves it room for a text, as last found.
  void foundOwnRoom(const std::string& contact, bool room) {
    if (room) {
      withoutRoom_.erase(contact);
    } else {
      withoutRoom_.insert(contact);
    }
  }
  const std::set<std::string>& withoutOwnRoom() const { return withoutRoom_; }

 private:
  std::set<std::string> refused_;
  std::deque<std::string> order_;  // oldest first
  std::set<std::string> withoutRoom_;
};

}  // namespace velmorine::runtime
