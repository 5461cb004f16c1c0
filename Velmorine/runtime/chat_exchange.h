#pragma once

// Texts between this device and its peers: a text accepted from the user, the queued texts
// handed to a device's session one at a time, the outbox pump's texts, what arrives as CHAT and
// CHAT_ACK, the user's resend and cancel, and what devices that are not the user's contacts may
// make the history keep. It owns the ledger of texts handed over and waiting for their
// acknowledgement, the sender of acknowledgements and the devices refused for want of room. The
// history part (the history, its window and the steps against them) is the runtime's, shared
// with transfers and snapshots: the part is given it.
// Confined to the runtime's queue.
//
// Its body: chat_exchange.cpp (sending, the outbox, resend and cancel),
// chat_exchange_receive.cpp (receiving, acknowledgements, the stranger bound) and
// chat_exchange_settle.cpp (what a session that ended left on its way).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Velmorine/network/authenticated_peer.h"
#include "Velmorine/network/secure_peer_session.h"
#include "Velmorine/reminders/reminder_client.h"
#include "Velmorine/runtime/history_desk.h"
#include "Velmorine/runtime/history_failure.h"
#include "Velmorine/runtime/peer_sessions.h"
#include "Velmorine/runtime/reminder_schedule.h"
#include "Velmorine/runtime/runtime_message.h"
#include "Velmorine/runtime/runtime_queue.h"
#include "Velmorine/runtime/snapshot_publisher.h"
#include "Velmorine/runtime/stranger_conversations.h"
#include "Velmorine/runtime/stranger_keep.h"
#include "Velmorine/runtime/trust_desk.h"
#include "Velmorine/store/history/conversation_history.h"
#include "Velmorine/store/store_date.h"
#include "native/protocol/ve_chat_ledger.h"
#include "native/protocol/ve_frame.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/thread_safety.h"
#include "platform/dispatch/uptime_clock.h"

namespace velmorine::runtime {

inline constexpr size_t kMaximumPendingChats = 128;

// The hook that hands a reply frame to a session: true when the session took it.
using FrameSender =
    std::function<bool(const std::shared_ptr<network::SecurePeerSession>&, const VEFrame&)>;

// What the part asks of the runtime, handed over when it is made; each is called on the
// runtime's queue.
struct ChatExchangeDelegate {
  using Session = std::shared_ptr<network::SecurePeerSession>;

  // This device's identifier once networking first started, else none.
  std::function<std::optional<std::string>()> localID;

  // Hands the exception being handled to the place for bugs; only inside a catch block.
  std::function<void(std::string_view where)> reportBug;

  // Trust: the desk while the store is open, else none.
  std::function<const TrustDesk*()> trustDesk;
  // The contact a text is addressed to, when it is its device's (VelRuntime::addressedContact).
  std::function<std::optional<network::DeviceContact>(const network::DeviceContact& contact)>
      addressed;
  std::function<bool(const network::DeviceContact& contact)> isBlocked;
  // Whether a changed key of the device waits for the user and holds the contact's texts back
  // (KeyDecisions::holdsBack).
  std::function<bool(const network::DeviceContact& contact)> heldByKeyChange;

  // Networking.
  std::function<bool()> networking;
  // Whether discovery heard the device on a fresh route.
  std::function<bool(const network::DeviceID& device)> heardLately;

  // Runs `work` on a later turn of the queue, unless the runtime is gone by then.
  std::function<void(std::function<void()> work)> later;
  std::function<void(const std::string& code)> diagnose;

  // The conversations (history_keys.h) that may not give way now: those of the contacts the
  // transfers hold, which go on writing their records.
  std::function<std::set<std::string>()> sparedStrangers;
  // The history no longer keeps anything of the conversation, of a device that is not the
  // user's: what the other parts held of it goes too.
  std::function<void(const std::string& conversation)> strangerForgotten;
};

class ChatExchange {
 public:
  using Delegate = ChatExchangeDelegate;
  using Session = Delegate::Session;
  using WallClock = std::function<std::chrono::system_clock::time_point()>;
  // Whether a pending row meant for `rowKey` of `contact` is meant for a key its device no longer
  // has.
  using KeyReplaced = std::function<bool(const network::DeviceContact& contact,
                                         const std::vector<uint8_t>& rowKey)>;

  // `uptime` times the acknowledgements; `wallClock` stamps texts and outbox pauses.
  // `acknowledge` sends the answer to a CHAT. Texts go on the sessions' control sessions, and
  // their devices are dialled through them. The history and the reminder schedule are the
  // runtime's, shared with transfers, snapshots and reminders.
  ChatExchange(RuntimeQueue& queue, std::shared_ptr<platform::UptimeClock> uptime,
               WallClock wallClock, StrangerKeepBound bound, FrameSender acknowledge,
               std::shared_ptr<reminders::ReminderClient> reminders, SnapshotPublisher& snapshots,
               PeerSessions& sessions, HistoryDesk& history, ReminderSchedule& reminderSchedule,
               Delegate delegate);
  ChatExchange(const ChatExchange&) = delete;
  ChatExchange& operator=(const ChatExchange&) = delete;

  // Networking started as `localID`: texts handed over from now on wait for their
  // acknowledgement. What waits from before a pause goes on waiting.
  void networkStarted(const std::string& localID) VEL_REQUIRES(runtimeQueue);
  // The runtime shut down: nothing handed over waits any more.
  void shutDown() VEL_REQUIRES(runtimeQueue);

  // Sending.

  // Accepts the user's text for the contact and sends it, or dials its device; the reason when
  // refused.
  std::optional<SendRejection> send(const network::DeviceContact& contact, const std::string& text)
      VEL_REQUIRES(runtimeQueue);
  // Hands the contact's next queued text to its control session, if it has one. `peerCalled`:
  // the peer has just opened the session to us, so its outbox head goes without waiting out the
  // pause that followed a failed session.
  void deliver(const network::DeviceContact& contact, bool peerCalled = false)
      VEL_REQUIRES(runtimeQueue);
  // The outbox pump's texts: each contact's oldest goes to its session, or its device is dialled
  // (and reminded, when it granted reminders). True when some text waits for a key its device no
  // longer has: the caller settles those.
  bool pump() VEL_REQUIRES(runtimeQueue);
  // Settles the pending texts meant for a key that `replaced` says their device no longer has.
  // Throws when the history fails.
  void settleForReplacedKeys(const KeyReplaced& replaced) VEL_REQUIRES(runtimeQueue);
  // The user's decisions about one text of `contact`: sent again once it needs the user, or
  // cancelled while pending. A text whose outbox row is gone goes again as a new text, once;
  // the reason when that new text is refused.
  std::optional<SendRejection> resend(const std::string& contact, const std::string& messageID)
      VEL_REQUIRES(runtimeQueue);
  void cancel(const std::string& contact, const std::string& messageID) VEL_REQUIRES(runtimeQueue);
  // Whether a text waits to go to the device, for any of its contacts.
  bool textsWaitFor(const network::DeviceID& device) const VEL_REQUIRES(runtimeQueue);
  // Texts written before their device's key was known, and so never queued, wait for the device
  // while `known` says discovery still knows it (a dial that misses it leaves them waiting for its
  // next announcement); those of a device it forgot are given up.
  void giveUpUnqueued(const std::function<bool(const network::DeviceID& device)>& known)
      VEL_REQUIRES(runtimeQueue);
  // What was handed over to the contact waits for no acknowledgement any more.
  void forgetHandedOver(const network::DeviceContact& contact) VEL_REQUIRES(runtimeQueue);
  // The texts whose acknowledgement did not come in time: they may or may not have arrived.
  void giveUpUnacknowledged() VEL_REQUIRES(runtimeQueue);

  // Settling what a session left (chat_exchange_settle.cpp).

  // Puts the outbox rows handed over (of the contact, or of all) back to wait after a session
  // that ended under them: each may have arrived, so it waits out a pause that doubles with its
  // attempts before it goes again; `paused` false when another session replaced the one that
  // ended, or is expected to, which did not fail: they go again on it at once.
  void requeueSending(const std::optional<network::DeviceContact>& contact, bool paused = true)
      VEL_REQUIRES(runtimeQueue);
  // The contact (or every contact) is gone: its rows handed over wait again, and the window's
  // texts still on their way to it are given up.
  void settlePeerMessages(const std::optional<network::DeviceContact>& contact)
      VEL_REQUIRES(runtimeQueue);
  // Settles the contact's texts in the window as the window's rule `how` says.
  void settleMessagesOf(const network::DeviceContact& contact, HistoryWindow::Settle how)
      VEL_REQUIRES(runtimeQueue);

  // Receiving.

  // CHAT and CHAT_ACK from the device's control session: a text received, an acknowledgement
  // applied, the answer sent. A frame refused closes the session.
  void receiveFrame(const VEFrame& frame, const network::AuthenticatedPeer& peer,
                    const Session& session) VEL_REQUIRES(runtimeQueue);

  // The stranger bound. Whether the record of an offer of `contact` stays within it; an offer
  // refused is said as a text is.
  bool hasRoomForOffer(const std::string& contact) VEL_REQUIRES(runtimeQueue);
  // What says whose texts are refused for want of room, as what is kept says now: devices that
  // are not the user's contacts, left less room than a text is asked, by their own bound or by
  // all devices' together, where no conversation may give way. None while the history is closed
  // or fails (which ends as every failure).
  StrangerRefusals strangerRefusals() VEL_REQUIRES(runtimeQueue);
  // Brings what the history keeps of strangers within the bound, as it opened: an earlier
  // version, or an earlier bound, may have left more.
  void keepStrangersWithinBound() VEL_REQUIRES(runtimeQueue);
  // The user cleared the contact's conversation: it has none to give way.
  void conversationCleared(const std::string& contact) VEL_REQUIRES(runtimeQueue);

  // The texts received since the last snapshot was gathered, handed over and forgotten: each is
  // live in one snapshot only.
  std::set<std::string> takeLiveIncoming() VEL_REQUIRES(runtimeQueue);

 private:
  // The tests' window on the ledger and the live texts
  // (tests/Velmorine/runtime/chat_exchange_test_peer.h).
  friend class ChatExchangeTestPeer;

  // The texts written for the session's device before its key was known, and so never queued,
  // are queued for the key it proved: handed over, they wait for their acknowledgement as every
  // queued text does, and a session that ends under them leaves them to be sent again rather
  // than given up.
  void queueUnqueued(const network::SecurePeerSession& session) VEL_REQUIRES(runtimeQueue);
  // `send`'s body: the new text's identifier, or the reason it was refused.
  std::variant<std::string, SendRejection> queueText(const network::DeviceContact& contact,
                                                     const std::string& text)
      VEL_REQUIRES(runtimeQueue);
  // A text that ended without an outbox row, sent again as a new text and marked with it.
  std::optional<SendRejection> sendAgain(const std::string& contact, const std::string& messageID)
      VEL_REQUIRES(runtimeQueue);
  // True when the outbox path handled the session (sent, or held the device's head back).
  bool deliverQueued(const Session& session, bool peerCalled) VEL_REQUIRES(runtimeQueue);
  // The ledger of the texts handed over to the contact (made when `make`); none before
  // networking started.
  VEChatLedger* ledgerFor(const network::DeviceContact& contact, bool make)
      VEL_REQUIRES(runtimeQueue);
  std::unique_ptr<VEChatLedger> makeLedger() const VEL_REQUIRES(runtimeQueue);
  // Whether the row may go on a session with `peer`: the device and the key it is for, neither
  // blocked nor held by a key change.
  bool mayGoTo(const network::AuthenticatedPeer& peer, const store::ConversationOutboxEntry& row,
               const RuntimeMessage& message) const VEL_REQUIRES(runtimeQueue);
  // Puts the pending rows' messages in the window as their rows say. One handed over before
  // that waits to go again reads as sending while its device's session is up to take it, so
  // that it does not flip to queued and back while it waits on a live session.
  void reconcileOutbox() VEL_REQUIRES(runtimeQueue);
  void remindForMessage(const RuntimeMessage& message, const std::vector<uint8_t>& recipientKey)
      VEL_REQUIRES(runtimeQueue);
  std::optional<store::ConversationOutboxEntry> firstPendingEntry(const std::string& contact,
                                                                  const std::string& messageID)
      VEL_REQUIRES(runtimeQueue);
  // What the user decided for a pending message row: from the state `from` (any, when none),
  // the row goes `to`, its message marked `delivery`.
  struct RowDecision {
    std::string_view where;
    std::optional<store::ConversationOutboxState> from;
    MessageDelivery delivery;
    store::ConversationOutboxState to;
    // Whether the window's outbox messages are brought in step in the same transaction.
    bool reconcile = false;
  };
  // The message as written, or none: no such row, one in another state or that does not read,
  // or a failure of the history (which ends as every one does).
  std::optional<RuntimeMessage> decideOnPendingRow(const std::string& contact,
                                                   const std::string& messageID,
                                                   const RowDecision& decision)
      VEL_REQUIRES(runtimeQueue);
  // False when the session was closed for it (storage failed, or the peer sent another text
  // under an identifier already received).
  bool receive(const VEIncomingChat& incoming, const network::AuthenticatedPeer& peer,
               const Session& session) VEL_REQUIRES(runtimeQueue);
  // False when the session was closed for it (the row waits for another key).
  bool applyAcknowledgement(const std::string& messageID, const network::AuthenticatedPeer& peer,
                            const Session& session) VEL_REQUIRES(runtimeQueue);
  // Whether `bytes` more of `contact` stay within the stranger bound, with kRoomAsked at least
  // left for them; always for the user's contacts. Throws the history's failures.
  bool hasRoomToKeep(const std::string& contact, int64_t bytes) VEL_REQUIRES(runtimeQueue);
  // Whether the device's own bound leaves it kRoomAsked (`peer` in lower case), noted for the
  // snapshots. Throws the history's failures.
  bool hasOwnRoom(const std::string& peer) VEL_REQUIRES(runtimeQueue);
  // What devices that are not the user's contacts keep together. Throws the history's failures.
  int64_t keptByStrangers() VEL_REQUIRES(runtimeQueue);
  // Makes room for `asked` bytes more of `writer` (a stranger in lower case; none: only the
  // bound) among all strangers together: the conversations written least lately give way, as
  // StrangerConversations says. Whether the bytes then fit. Throws the history's failures.
  bool makeRoomAmongStrangers(const std::optional<std::string>& writer, int64_t asked)
      VEL_REQUIRES(runtimeQueue);
  // The strangers' conversations as the history holds them, learnt once it opened; those that
  // became the user's contacts are no longer among them. Throws the history's failures.
  void knowStrangerConversations() VEL_REQUIRES(runtimeQueue);
  // The contacts whose conversations may not give way now, in lower case.
  std::set<std::string> sparedStrangers() const VEL_REQUIRES(runtimeQueue);
  // Whether the trust desk counts `contact` as the user's; not without a store.
  bool isUsersContact(const std::string& contact) const VEL_REQUIRES(runtimeQueue);
  // A text of `contact` was refused for want of room: said once per device.
  void refuseForWantOfRoom(const std::string& contact) VEL_REQUIRES(runtimeQueue);

  store::Date now() const { return store::Date::fromSystemTime(wallClock_()); }
  double wallSeconds() const VEL_REQUIRES(runtimeQueue);

  RuntimeQueue& queue_;
  const std::shared_ptr<platform::UptimeClock> uptime_;
  const WallClock wallClock_;
  const StrangerKeepBound bound_;
  const FrameSender acknowledge_;
  const std::shared_ptr<reminders::ReminderClient> reminders_;
  SnapshotPublisher& snapshots_ VEL_GUARDED_BY(runtimeQueue);
  PeerSessions& sessions_ VEL_GUARDED_BY(runtimeQueue);
  HistoryDesk& history_ VEL_GUARDED_BY(runtimeQueue);
  ReminderSchedule& reminderSchedule_ VEL_GUARDED_BY(runtimeQueue);
  const Delegate delegate_;
  // This device's identifier once networking first started; empty before.
  std::string localID_ VEL_GUARDED_BY(runtimeQueue);
  // Texts handed over, waiting for their acknowledgement, a ledger for each contact texts went
  // to: a ledger knows a peer by its device's identifier, which a contact kept apart shares with
  // the device's own. Only the user's texts make one.
  std::map<network::DeviceContact, std::unique_ptr<VEChatLedger>> ledgers_
      VEL_GUARDED_BY(runtimeQueue);
  StrangerKeep strangers_ VEL_GUARDED_BY(runtimeQueue);
  StrangerConversations conversations_ VEL_GUARDED_BY(runtimeQueue);
  std::set<std::string> liveIncoming_ VEL_GUARDED_BY(runtimeQueue);
};

}  // namespace velmorine::runtime
