#pragma once

// The application's engine: a coordinator over parts that each own one concern (sessions and
// dials, texts, the history, transfers, trust and settings, snapshots) and over the store,
// networking and reminders, all run on its own serial queue. Every public operation captures its
// arguments and hops onto that queue; results and snapshots travel back through closures posted
// to the main queue. What spans parts stays here, one file per concern (vel_runtime_*.cpp).

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "Velmorine/network/authenticated_peer.h"
#include "Velmorine/network/discovery_service.h"
#include "Velmorine/network/peer_directory.h"
#include "Velmorine/network/secure_connection.h"
#include "Velmorine/network/secure_peer_session.h"
#include "Velmorine/network/trust_failure.h"
#include "Velmorine/network/trust_service.h"
#include "Velmorine/reminders/reminder_client.h"
#include "Velmorine/reminders/reminder_outbox.h"
#include "Velmorine/runtime/chat_exchange.h"
#include "Velmorine/runtime/heap_give_back.h"
#include "Velmorine/runtime/history_desk.h"
#include "Velmorine/runtime/history_failure.h"
#include "Velmorine/runtime/history_keys.h"
#include "Velmorine/runtime/history_window.h"
#include "Velmorine/runtime/identifiers.h"
#include "Velmorine/runtime/peer_sessions.h"
#include "Velmorine/runtime/reminder_schedule.h"
#include "Velmorine/runtime/runtime_lifecycle.h"
#include "Velmorine/runtime/runtime_queue.h"
#include "Velmorine/runtime/runtime_snapshot.h"
#include "Velmorine/runtime/runtime_watch.h"
#include "Velmorine/runtime/snapshot_publisher.h"
#include "Velmorine/runtime/stranger_keep.h"
#include "Velmorine/runtime/transfer_desk.h"
#include "Velmorine/runtime/trust_desk.h"
#include "Velmorine/store/device_identity.h"
#include "Velmorine/store/document_fields.h"
#include "Velmorine/store/history/conversation_history.h"
#include "Velmorine/store/local_store.h"
#include "Velmorine/store/local_store_error.h"
#include "Velmorine/transfer/atomic_receive.h"
#include "Velmorine/transfer/content_failure.h"
#include "Velmorine/transfer/durable_attachment_outbox.h"
#include "Velmorine/transfer/prepared_batch.h"
#include "Velmorine/transfer/transfer_engine.h"
#include "native/protocol/uuid.h"
#include "native/protocol/ve_chat_ledger.h"
#include "native/protocol/ve_frame.h"
#include "native/secure/ve_identity.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/thread_safety.h"
#include "platform/dispatch/timer.h"
#include "platform/dispatch/uptime_clock.h"
#include "platform/net/tcp_connection.h"
#include "platform/net/tcp_listener.h"

namespace velmorine::runtime {

// Everything the runtime takes from its surroundings besides its construction arguments, so
// that tests move time, answer on their own main queue and pick the computer name.
struct RuntimeEnvironment {
  // Posts work to the interface's main queue; required.
  std::function<void(std::function<void()>)> mainQueue;
  // The system uptime that every deadline, freshness test and rate window is measured on.
  std::shared_ptr<platform::UptimeClock> uptime = platform::system_uptime_clock();
  // The wall clock that stamps what is stored or sent.
  std::function<std::chrono::system_clock::time_point()> wallClock = [] {
    return std::chrono::system_clock::now();
  };
  // The system's computer name, or none.
  std::function<std::optional<std::string>()> computerName;
  // Fills the buffer from the system random source; false when it fails.
  std::function<bool(std::span<uint8_t>)> random;
  // What staged receives take from their surroundings (tests stop one at a point of their own).
  transfer::ReceiveServices receive;
  // How many trust records the store keeps; tests that fill them lower it.
  size_t maximumTrustRecords = store::LocalStore::kMaximumTrustRecords;
  // What devices that are not the user's contacts may make the history keep; tests lower it.
  StrangerKeepBound strangerKeep;
  // Receives the diagnostic codes ("control.replaced", "history.invalidRecord", ...); called on
  // the runtime queue. May be empty.
  std::function<void(std::string)> onDiagnostic;
};

// The default acknowledgement sender: `SecurePeerSession::send`.
bool sendOnSession(const std::shared_ptr<network::SecurePeerSession>& session,
                   const VEFrame& frame);

// Limits of the runtime.
inline constexpr int kStartHistoryRecords = 200;
inline constexpr double kRecheckDelay = 0.5;
// How often at most this device announces itself beside discovery's own pace, when it dials a
// device that came back (VelRuntime::announceForDial).
inline constexpr double kDialAnnouncementInterval = 1.0;
// How often announcements that disagree with a device's live session are reported: a flood of
// them is one diagnostic a second, not one a datagram.
using network::kDisagreementReportInterval;
// Seconds of uptime between two runs of the outbox pump and the reminder dials that follow it.
inline constexpr double kOutboxPumpInterval = 5.0;
// The capability bits every announcement of ours carries: the four low bits, as every device of
// this system announces them. Nothing reads them on receipt; what a session may use is agreed
// in its HELLO.
inline constexpr uint64_t kAnnouncementCapabilities = 0b1111;

class VelRuntime : public std::enable_shared_from_this<VelRuntime> {
 public:
  using Completion = std::function<void(bool)>;

  static std::shared_ptr<VelRuntime> create(std::filesystem::path directory,
                                            std::shared_ptr<store::IdentityKeychain> keychain,
                                            std::shared_ptr<reminders::ReminderClient> reminders,
                                            network::DiscoveryFactory makeDiscovery,
                                            bool durableReceipts, FrameSender acknowledgeChat,
                                            FrameSender acknowledgeCommit,
                                            RuntimeEnvironment environment);
  ~VelRuntime();
  VelRuntime(const VelRuntime&) = delete;
  VelRuntime& operator=(const VelRuntime&) = delete;

  // Installed once by the owner, before `start`; called on the main queue.
  void setOnSnapshot(std::function<void(RuntimeSnapshot)> onSnapshot);

  // Lifecycle.
  void start();
  // Stops networking for a system sleep or power-off; `paused` runs on the main queue once it
  // has stopped (also when there was nothing to stop).
  void suspend(std::function<void()> paused = {});
  void resume();
  void shutdown(std::function<void()> completion = {});

  // Peers and chat. A decision names the contact it concerns, and acts on it alone; one about a
  // device's keys names the device, whose own contact they concern.
  void connectPeer(network::DeviceID device);
  void sendText(network::DeviceContact contact, std::string text,
                std::function<void(std::optional<SendRejection>)> completion = {});
  void selectConversation(network::DeviceContact contact, bool earlier);
  // A text that needs the user goes again: its outbox row, or once as a new text; `completion`
  // hears why the new text was refused.
  void resendMessage(network::DeviceContact contact, MessageID message,
                     std::function<void(std::optional<SendRejection>)> completion = {});
  void cancelMessage(network::DeviceContact contact, MessageID message);
  void configureReminders();
  void cancelReminder(network::DeviceID device);

  // Clearing a conversation closes that contact's sessions and ends its transfers.
  void clearConversation(network::DeviceContact contact, Completion completion);
  // Blocking ends what is under way with the contacts it refuses (the device's own refuses them
  // all, one kept apart itself).
  void setPeerBlocked(network::DeviceContact contact, bool blocked);
  // Settles the changed key `shownKey`, as the window showed it: when another key presented
  // itself since, nothing is trusted and the snapshot shows that one for a decision of its own.
  void resolveChangedKey(network::DeviceID device, KeyFingerprint shownKey, bool keepSeparate);
  // The user chose `key` among the changed keys that wait: it goes on waiting for the decision
  // however many keys present themselves since. Nothing when it waits no more.
  void holdChosenKey(network::DeviceID device, KeyFingerprint key);
  // The user read the note that another key claimed the device: it goes.
  void dismissKeyClaim(network::DeviceID device);
  // Verifies the contact's key.
  void verifyPeer(network::DeviceContact contact);

  // Settings.
  void setNetworkEnabled(bool enabled);
  void updatePreferences(std::function<void(store::AppPreferences&)> change);
  void refreshDeviceName();
  void renameDevice(std::optional<std::string> name, Completion completion);
  // All ended transfers, those of `contact`, or the one of `contact` and `transfer`.
  struct TransferSelection {
    std::optional<network::DeviceContact> contact;
    std::optional<TransferID> transfer;
  };
  void hideEndedTransfers(TransferSelection selection, Completion completion);
  void resetDevices(Completion completion);

  // Transfers. An incoming transfer is accepted into a destination folder, or declined; any
  // transfer may be cancelled.
  void acceptTransfer(TransferID transfer, std::filesystem::path destination);
  void declineTransfer(TransferID transfer);
  void cancelTransfer(TransferID transfer);
  // Offers a prepared batch at once to the contact; the completion runs on the main queue with
  // the transfer's identifier or the engine's refusal. The window sends through the outbox
  // (sendFiles) instead; this serves the harnesses.
  using Offered = std::function<void(std::expected<std::string, transfer::ContentFailure::Case>)>;
  void offerBatch(std::shared_ptr<transfer::PreparedBatch> batch, network::DeviceContact contact,
                  Offered completion);
  // Hands a prepared batch for the contact to the attachment outbox, which stages and records it
  // and offers it once that contact is online; the completion runs on the main queue, with none
  // when accepted.
  using FilesSent = std::function<void(std::optional<transfer::ContentFailure::Case>)>;
  void sendFiles(std::shared_ptr<transfer::PreparedBatch> batch, network::DeviceContact contact,
                 FilesSent completion,
                 std::shared_ptr<transfer::ContentCancellation> cancellation = nullptr);
  // Puts an outgoing batch that ended without confirmed delivery back into the outbox.
  void retryTransfer(TransferID transfer);
  // Settles the interrupted receives that wait for a decision into `destination`.
  void recoverReceives(std::filesystem::path destination);

  // The received-files index. Forgetting an item leaves its files alone; relinking re-attaches
  // an item's folder that the user moved (the completion, on the main queue, gets the new
  // entry or none); opening gives the "Received" folder in the data folder, made when missing.
  using ReceivedFolderRelinked = std::function<void(std::optional<store::ReceiveIndexEntry>)>;
  using ReceivedFolderOpened =
      std::function<void(std::expected<std::filesystem::path, transfer::ContentFailure::Case>)>;
  void removeReceivedRecord(TransferID transfer);
  void relinkReceivedFolder(std::filesystem::path folder, TransferID transfer,
                            ReceivedFolderRelinked completion);
  void openReceivedFolder(ReceivedFolderOpened completion);

  // What tools that watch the runtime read: its sessions and what its store holds of receives,
  // read on its queue after what was asked before; the completion runs on the main queue.
  void readSessions(std::function<void(SessionsSummary)> completion);
  void readStore(std::function<void(StoreSummary)> completion);
  // The same, on the runtime's queue.
  SessionsSummary sessionsSummary() const VEL_REQUIRES(runtimeQueue);
  StoreSummary storeSummary() const VEL_REQUIRES(runtimeQueue);

 private:
  platform::SerialQueue& queue() { return *queue_; }

  // The tests' window on single steps and state (tests/Velmorine/runtime).
  friend class VelRuntimeTestPeer;
  // So that the queue's key may name the constructor, its one maker, as its friend.
  friend class RuntimeQueue::Key;

  // The steps every operation runs on the queue, one file per concern.

  // Start and networking (vel_runtime_start.cpp).
  void openStore() VEL_REQUIRES(runtimeQueue);
  void openHistory() VEL_REQUIRES(runtimeQueue);
  // The start's recovery of interrupted receives is in the store: a decision it awaits shows
  // while networking rests.
  void finishStart(bool awaitsDecision) VEL_REQUIRES(runtimeQueue);
  void restoreReminderGrants() VEL_REQUIRES(runtimeQueue);
  void startNetwork() VEL_REQUIRES(runtimeQueue);
  void stopNetwork(bool publish) VEL_REQUIRES(runtimeQueue);
  void startDiscovery(uint64_t forGeneration) VEL_REQUIRES(runtimeQueue);
  void acceptConnection(std::shared_ptr<platform::TcpConnection> connection, uint64_t forGeneration)
      VEL_REQUIRES(runtimeQueue);
  void suspendOnQueue(std::function<void()> paused) VEL_REQUIRES(runtimeQueue);
  void resumeOnQueue() VEL_REQUIRES(runtimeQueue);
  void shutdownOnQueue(std::function<void()> completion) VEL_REQUIRES(runtimeQueue);
  void finishShutdown() VEL_REQUIRES(runtimeQueue);

  // Snapshot (vel_runtime_snapshot.cpp): what the publisher's gathering reads of the runtime.
  SnapshotPublisher::Delegate snapshotSources();
  // Before a snapshot is built: the parts bring what it reads up to date (the batches' order
  // placed in the window; unless the history is being cleared, the window trimmed and saved, or
  // with `figuresOnly` the transfers' progress alone saved) and hand over what it alone carries.
  SnapshotHandover settleForSnapshot(
      bool figuresOnly, const std::vector<store::ConversationOutboxEntry>& pendingMessages)
      VEL_REQUIRES(runtimeQueue);
  // The snapshot of the state as it is, with what was handed over for it; changes nothing but
  // what `reads` keeps to build the next one faster.
  RuntimeSnapshot buildSnapshot(const SnapshotReads& reads) const VEL_REQUIRES(runtimeQueue);
  // Whether the contact is blocked, or its device's own contact, whose block refuses every
  // contact of the device (TrustService::admit); never without a store.
  bool isBlocked(const network::DeviceContact& contact) const VEL_REQUIRES(runtimeQueue);

  // Settings (vel_runtime_settings.cpp).
  void reannounce() VEL_REQUIRES(runtimeQueue);
  void setNetworkEnabledOnQueue(bool enabled) VEL_REQUIRES(runtimeQueue);
  void updatePreferencesOnQueue(const std::function<void(store::AppPreferences&)>& change)
      VEL_REQUIRES(runtimeQueue);
  void refreshDeviceNameOnQueue() VEL_REQUIRES(runtimeQueue);
  bool renameDeviceOnQueue(const std::optional<std::string>& name) VEL_REQUIRES(runtimeQueue);
  bool hideEndedTransfersOnQueue(const TransferSelection& selection) VEL_REQUIRES(runtimeQueue);
  bool resetDevicesOnQueue() VEL_REQUIRES(runtimeQueue);

  // Sessions (vel_runtime_sessions.cpp): what a session means for chat, trust and transfers;
  // the sessions themselves and the dials are `sessions`'.
  PeerSessions::Delegate sessionsDelegate();
  std::shared_ptr<network::SecurePeerSession> attachSession(
      std::shared_ptr<network::SecureConnection> connection,
      std::optional<network::DeviceID> expected, uint64_t forGeneration) VEL_REQUIRES(runtimeQueue);
  // The session `sessionID` proved the key of `contact`: the address it connected from is kept
  // with the record of the user's contact (TrustDesk::rememberAddress).
  void rememberContactAddress(const core::Uuid& sessionID, const network::DeviceContact& contact)
      VEL_REQUIRES(runtimeQueue);
  // The same for every control session, once its device became the user's contact: one that
  // wrote first was not one at its handshake.
  void rememberContactAddresses() VEL_REQUIRES(runtimeQueue);
  void handleSessionReady(const network::AuthenticatedPeer& peer,
                          const std::shared_ptr<network::SecurePeerSession>& session,
                          uint64_t forGeneration, const core::Uuid& sessionID,
                          const std::string& attachLocalID) VEL_REQUIRES(runtimeQueue);
  void handleSessionClosed(std::exception_ptr failure,
                           const std::shared_ptr<network::SecurePeerSession>& session,
                           uint64_t forGeneration, const core::Uuid& sessionID,
                           const std::string& attachLocalID,
                           const std::optional<network::DeviceID>& expected)
      VEL_REQUIRES(runtimeQueue);
  void recheckPeer(const network::DeviceContact& contact, uint64_t forGeneration)
      VEL_REQUIRES(runtimeQueue);
  // The contact's session `sessionID` is ready: the batches waiting for the contact are offered
  // on it, at once when both devices keep it whatever crossing dial comes (the one the device
  // whose identifier sorts first dialled), otherwise once a crossing dial had kRecheckDelay to
  // replace it. A peer may close a replaced session unread: an offer on it would be lost, where
  // texts go again on the replacement.
  void offerWaitingBatches(const network::DeviceContact& contact, const core::Uuid& sessionID,
                           const std::string& localID) VEL_REQUIRES(runtimeQueue);
  // The device's contacts: its own, and each of its contacts kept apart.
  std::vector<network::DeviceContact> contactsOf(const network::DeviceID& device) const
      VEL_REQUIRES(runtimeQueue);
  // The name a device's live session vouches for (the directory's `vouchedName`): shown while
  // the session lives, and kept in the device's trust records with its platform when it starts
  // and when it ends, for the device's row while it is away.
  using VouchedName = network::VouchedName;
  void rememberPeerName(const network::DeviceID& device, const VouchedName& vouched)
      VEL_REQUIRES(runtimeQueue);
  // A claim of the device's identifier (KeyDecisions' answer), kept on the record of its own
  // contact, so that the note outlives a restart.
  void keepClaim(const network::DeviceID& device, const KeyClaim& claim) VEL_REQUIRES(runtimeQueue);
  // The name a device's row shows: the one its live session settled on, else the one last
  // proven (`proven`, from its trust record); for a device never named, while a live session
  // proves it, the name nothing disputes (none while its announcements conflict: its name is
  // unconfirmed); else, for a device not in session, its announcement's, none while the
  // announcements of its process conflict.
  // `announced` is what was heard in the contact's name (heardAs): what a session of another
  // contact of the device proved, or another contact's key announced, names that contact, never
  // `contact`.
  std::optional<std::string> shownName(const network::DeviceContact& contact,
                                       const std::optional<VEAnnouncement>& announced,
                                       const std::optional<std::string>& proven) const
      VEL_REQUIRES(runtimeQueue);
  // The fingerprint of the key a handshake proved for the contact's row; empty for a contact never
  // proven, whatever its device announces.
  std::string provenFingerprint(const network::DeviceContact& contact) const
      VEL_REQUIRES(runtimeQueue);
  // The same, never a changed key waiting for the user: the key of the contact itself.
  std::string contactFingerprint(const network::DeviceContact& contact) const
      VEL_REQUIRES(runtimeQueue);
  // What the row of the device's own contact shows of the keys that another device presented in
  // its name (a key change and a claim concern that contact alone, never one kept apart, which
  // keeps its own key): a changed key waiting for the user, and a claim settled since.
  void showKeyConflicts(RuntimePeer& row) const VEL_REQUIRES(runtimeQueue);
  // What the row tells of the keys the contact was trusted with: the one trusted now, and those
  // trusted before that wait again (vel_runtime_keys_trusted_before.cpp).
  void showTrustedKeys(RuntimePeer& row) const VEL_REQUIRES(runtimeQueue);
  // A session's connection has room for output again: the engine's transfer on it goes on.
  void sessionWritable(const network::SecurePeerSession& session) VEL_REQUIRES(runtimeQueue);

  // Timer and discovery (vel_runtime_discovery.cpp).
  void timerTick() VEL_REQUIRES(runtimeQueue);
  // Each device whose changed key waits is dialled while it announces the key it is trusted
  // with: a handshake proving that key settles the change (PeerSessions::askToProveKeys).
  void askTrustedKeys() VEL_REQUIRES(runtimeQueue);
  // Once a tick: heap and history pages let go of since go back to the system, a bounded step
  // at a time (vel_runtime_space.cpp).
  void giveBackSpace() VEL_REQUIRES(runtimeQueue);
  std::optional<std::vector<uint8_t>> makeAnnouncement() VEL_REQUIRES(runtimeQueue);
  void handleDiscovery(const std::vector<uint8_t>& datagram, const std::string& host,
                       const std::string& interface) VEL_REQUIRES(runtimeQueue);
  // A device that came back checks the HELLO of our dial against an announcement of ours, and
  // may have heard none since it started: ours goes now, at most once each
  // kDialAnnouncementInterval, rather than on discovery's next turn seconds later.
  void announceForDial() VEL_REQUIRES(runtimeQueue);
  // Whether something waits for the device: a text, a batch in the outbox or a reminder. Asked
  // when a device a dial missed is heard again (PeerSessions::heardAgain).
  bool awaited(const network::DeviceID& device) VEL_REQUIRES(runtimeQueue);
  // The device was found with `fingerprint`, announced or proven in a session: the contacts that
  // trust that key for it show again after the device list was cleared.
  void showFoundDevice(const network::DeviceID& device, const std::string& fingerprint)
      VEL_REQUIRES(runtimeQueue);
  void interfacesChanged(const std::vector<network::DiscoveryInterface>& interfaces)
      VEL_REQUIRES(runtimeQueue);
  void discoveryStatus(const std::vector<network::DiscoveryIssue>& issues, size_t interfaceCount,
                       size_t channels) VEL_REQUIRES(runtimeQueue);
  // The announcement the HELLO of `session` is checked against (the directory's
  // `checkHello`), or nothing while it waits. Throws a capacity failure when the directory
  // refuses it, so its session closes at once rather than leave the device believing it is
  // connected until the HELLO deadline.
  std::optional<VEAnnouncement> announcementForHello(const core::Uuid& session,
                                                     const network::HelloClaim& hello)
      VEL_REQUIRES(runtimeQueue);
  // Whether our dial of `peerID` with session `sessionID` goes on with a responder that proved
  // `key` (PeerSessions::seeksResponder). A responder refused for want of an announcement of its
  // key leaves the route to be dialled again once the device announces it there
  // (PeerDirectory::answered).
  bool dialSeeksResponder(const network::DeviceID& device, const core::Uuid& sessionID,
                          std::span<const uint8_t> key) VEL_REQUIRES(runtimeQueue);
  // How firmly the directory keeps the device's entry: kept while in a session, else as the
  // trust desk says (TrustDesk::standingOf).
  network::PeerStanding peerStanding(const network::DeviceID& device) const
      VEL_REQUIRES(runtimeQueue);
  // The session `sessionID` proved `key` as the device: the contact it goes on as, or a
  // TrustFailure (a changed key waits for the user with the address it came from; a claim, made
  // while the device's own contact is in session, stays for the user to read).
  network::DeviceContact authenticatePeer(const core::Uuid& sessionID,
                                          const network::DeviceID& device,
                                          std::span<const uint8_t> key) VEL_REQUIRES(runtimeQueue);
  void reminderAvailability(const network::AuthenticatedPeer& peer,
                            const std::optional<network::ReminderGrant>& grant)
      VEL_REQUIRES(runtimeQueue);

  // One contact of a device (vel_runtime_contacts.cpp). Whether the key `fingerprint`, announced
  // or proven in the device's name, speaks for the contact (TrustDesk::contactWithKey): without a
  // store, every key is the device's own contact's.
  bool speaksFor(const network::DeviceContact& contact, const std::string& fingerprint) const
      VEL_REQUIRES(runtimeQueue);
  // Whether the contact is there: in a session of its own, or its key announced on a fresh route
  // of its device. What another contact of the device announces never makes it so.
  bool isPresent(const network::DeviceContact& contact, double now) const
      VEL_REQUIRES(runtimeQueue);
  // What the device `discovered` was last heard announcing in the contact's name: its latest
  // announcement when that key speaks for the contact, else the latest heard lately with the
  // contact's own pinned key; none when neither.
  std::optional<VEAnnouncement> heardAs(const network::DeviceContact& contact,
                                        const network::DiscoveredPeer& discovered, double now) const
      VEL_REQUIRES(runtimeQueue);
  // Ends what is under way with the contact alone: its texts handed over settle, its transfers
  // end and its sessions close, and for the device's own contact the device's dial ends.
  void resetContact(const network::DeviceContact& contact) VEL_REQUIRES(runtimeQueue);

  // Chat (vel_runtime_chat.cpp): what the chat part asks of the runtime, the outbox's pump and
  // the settling of replaced keys that span texts and batches, and the frames of a session.
  ChatExchange::Delegate chatSurroundings();
  // The contact the user addressed, when it is its device's: a contact kept apart is one only
  // while a trust record files it under that device, whatever the window sent.
  std::optional<network::DeviceContact> addressedContact(
      const network::DeviceContact& contact) const VEL_REQUIRES(runtimeQueue);
  // The outbox pump: the batches', then the texts'.
  void pumpOutbox() VEL_REQUIRES(runtimeQueue);
  // Settles the pending messages and batches meant for a key that their device no longer has: the
  // key their contact trusts changed, or the contact under `device`'s own identifier now takes
  // `deviceKey` (contacts kept apart keep their keys). None of them may go to the new key unasked,
  // and the user sees them not sent (or unconfirmed, once handed over) instead of waiting for ever.
  // False when the history failed.
  bool settleForReplacedKeys(const std::optional<network::DeviceID>& device = std::nullopt,
                             std::span<const uint8_t> deviceKey = {}) VEL_REQUIRES(runtimeQueue);
  // A data frame's payload is moved on to the transfer engine.
  void handleControlFrame(VEFrame& frame, const network::AuthenticatedPeer& peer,
                          const std::shared_ptr<network::SecurePeerSession>& session,
                          uint64_t forGeneration, const core::Uuid& sessionID)
      VEL_REQUIRES(runtimeQueue);

  // Message actions and decisions about a peer (vel_runtime_actions.cpp).
  void configureRemindersOnQueue() VEL_REQUIRES(runtimeQueue);
  void recordReceivedGrant(const network::DeviceContact& contact, const std::vector<uint8_t>& key,
                           const std::optional<network::ReminderGrant>& grant,
                           uint64_t forGeneration) VEL_REQUIRES(runtimeQueue);
  bool clearConversationOnQueue(const network::DeviceContact& contact) VEL_REQUIRES(runtimeQueue);
  void setPeerBlockedOnQueue(const network::DeviceContact& contact, bool blocked)
      VEL_REQUIRES(runtimeQueue);
  void resolveChangedKeyOnQueue(const network::DeviceID& device, const std::string& shownKey,
                                bool keepSeparate) VEL_REQUIRES(runtimeQueue);
  void verifyPeerOnQueue(const network::DeviceContact& contact) VEL_REQUIRES(runtimeQueue);

  // The history joined with the transfer engine and the attachment outbox
  // (vel_runtime_history.cpp). Trims the window (HistoryDesk::trimWindow), sparing the live
  // transfers and the outbox's batches; nothing while the history is unavailable.
  void trimHistoryWindow(const std::vector<store::ConversationOutboxEntry>& pendingMessages)
      VEL_REQUIRES(runtimeQueue);
  // The same, unless nothing that the trim reads changed since the last one.
  void trimHistoryWindowIfChanged(
      const std::vector<store::ConversationOutboxEntry>& pendingMessages)
      VEL_REQUIRES(runtimeQueue);
  void persistLiveState() VEL_REQUIRES(runtimeQueue);
  // The transfers of the engine, each at most once a second while only its progress moves.
  void persistTransferProgress() VEL_REQUIRES(runtimeQueue);

  // Transfers: what the transfer part asks of the runtime (vel_runtime_transfer_wiring.cpp);
  // the user's actions are the part's (vel_runtime_transfer_actions.cpp hands them over).
  TransferDesk::Delegate transferSurroundings();
  // The outbox's hooks.
  bool attachmentAllowed(const network::DeviceContact& contact) const VEL_REQUIRES(runtimeQueue);
  void remindForFiles(const network::DeviceID& device, const std::vector<uint8_t>& key,
                      const std::string& transferID) VEL_REQUIRES(runtimeQueue);

  // Received files (vel_runtime_received.cpp).
  void removeReceivedRecordOnQueue(const std::string& transferID) VEL_REQUIRES(runtimeQueue);
  std::optional<store::ReceiveIndexEntry> relinkReceivedFolderOnQueue(
      const std::filesystem::path& folder, const std::string& transferID)
      VEL_REQUIRES(runtimeQueue);
  std::expected<std::filesystem::path, transfer::ContentFailure::Case> openReceivedFolderOnQueue()
      VEL_REQUIRES(runtimeQueue);

  // Time.
  double uptime() const { return environment_.uptime->now(); }
  store::Date now() const { return store::Date::fromSystemTime(environment_.wallClock()); }
  double wallSeconds() const;
  // Posts `work` to the main queue behind the snapshot now due, so that a completion finds the
  // change it follows in the window.
  void onMain(std::function<void()> work) VEL_REQUIRES(runtimeQueue);
  void diagnose(const std::string& code) const VEL_REQUIRES(runtimeQueue);

  // Failures (vel_runtime_failures.cpp); the history's are `history`'s (HistoryDesk::runAgainst).
  // What a failed history call leaves behind (history_failure.h).
  using OnHistoryFailure = runtime::OnHistoryFailure;
  // Runs `body` against the store or the trust service and returns whether it completed: false
  // for their expected failures (LocalStoreError, StoreEncodingError, StoreDecodingError,
  // SecureIdentityError, TrustFailure, std::system_error) and, reported first, for a bug. The
  // caller decides what a failure shows.
  template <typename Body>
  bool runAgainstStore(std::string_view where, Body&& body) VEL_REQUIRES(runtimeQueue);
  // Hands the exception being handled to the place for bugs and tells onDiagnostic
  // "runtime.unexpectedFailure". Only inside a catch block.
  void reportUnexpectedFailure(std::string_view where) const VEL_REQUIRES(runtimeQueue);

  VelRuntime(std::filesystem::path directory, std::shared_ptr<store::IdentityKeychain> keychain,
             std::shared_ptr<reminders::ReminderClient> reminders,
             network::DiscoveryFactory makeDiscovery, bool durableReceipts,
             FrameSender acknowledgeChat, FrameSender acknowledgeCommit,
             RuntimeEnvironment environment);

  // Runs `body` on the queue with the runtime held strongly until it has run.
  void onQueue(std::function<void(VelRuntime&)> body);
  // The same, holding the runtime weakly: nothing runs once it is gone.
  void onQueueWeakly(std::function<void(VelRuntime&)> body);
  std::weak_ptr<VelRuntime> weakSelf() { return weak_from_this(); }

  // State, all confined to `queue_`. The queue comes before everything its work touches, so it is
  // destroyed after all of it; only the environment, declared before it, outlives it.
  RuntimeEnvironment environment_;
  std::unique_ptr<RuntimeQueue> queue_;
  // Builds and paces what the window sees; its receiver is given before start.
  SnapshotPublisher snapshots VEL_GUARDED_BY(runtimeQueue);
  std::filesystem::path directoryURL VEL_GUARDED_BY(runtimeQueue);
  std::shared_ptr<store::IdentityKeychain> keychain VEL_GUARDED_BY(runtimeQueue);
  bool durableReceipts VEL_GUARDED_BY(runtimeQueue) = true;
  network::DiscoveryFactory makeDiscovery VEL_GUARDED_BY(runtimeQueue);
  std::shared_ptr<store::LocalStore> store VEL_GUARDED_BY(runtimeQueue);
  std::shared_ptr<VEIdentity> identity VEL_GUARDED_BY(runtimeQueue);
  std::optional<std::string> localID VEL_GUARDED_BY(runtimeQueue);
  std::string nonce VEL_GUARDED_BY(runtimeQueue);
  std::shared_ptr<platform::TcpListener> listener VEL_GUARDED_BY(runtimeQueue);
  std::shared_ptr<network::DiscoveryService> discovery VEL_GUARDED_BY(runtimeQueue);
  std::unique_ptr<platform::Timer> timer VEL_GUARDED_BY(runtimeQueue);
  network::PeerDirectory directory VEL_GUARDED_BY(runtimeQueue);
  // What waits for the user about devices' keys: written by the runtime's steps alone, read by
  // the sessions it is given to.
  KeyDecisions keys VEL_GUARDED_BY(runtimeQueue);
  PeerSessions sessions VEL_GUARDED_BY(runtimeQueue);
  std::shared_ptr<reminders::ReminderClient> reminders VEL_GUARDED_BY(runtimeQueue);
  reminders::ReminderOutbox reminderOutbox VEL_GUARDED_BY(runtimeQueue);
  ReminderSchedule reminderSchedule VEL_GUARDED_BY(runtimeQueue);
  // The conversation history, open from start to shutdown, and its window; declared after the
  // publisher it tells.
  HistoryDesk history VEL_GUARDED_BY(runtimeQueue);
  // Made when the store opens and gone with it: present exactly while `store` is. Declared
  // after what its hooks read (the window, the sessions), so it goes first.
  std::optional<TrustDesk> trustDesk VEL_GUARDED_BY(runtimeQueue);
  // Texts sent, received and acknowledged; declared after what it is given (the sessions, the
  // history, the reminder schedule), so it goes first.
  ChatExchange chat VEL_GUARDED_BY(runtimeQueue);
  HeapGiveBack heapGiveBack VEL_GUARDED_BY(runtimeQueue);
  std::string status VEL_GUARDED_BY(runtimeQueue) = "network.paused";
  std::vector<network::DiscoveryIssue> issues VEL_GUARDED_BY(runtimeQueue);
  RuntimeLifecycle lifecycle VEL_GUARDED_BY(runtimeQueue);
  std::vector<std::function<void()>> shutdownCompletions VEL_GUARDED_BY(runtimeQueue);
  uint64_t generation VEL_GUARDED_BY(runtimeQueue) = 0;
  uint64_t sequence VEL_GUARDED_BY(runtimeQueue) = 0;
  // When this device last announced itself for a dial (announceForDial).
  std::optional<double> announcedForDial VEL_GUARDED_BY(runtimeQueue);
  // Transfers: the engine, the outbox and the receive journals; declared after what its hooks
  // read, so it goes first.
  TransferDesk transfers VEL_GUARDED_BY(runtimeQueue);
};

template <typename Body>
bool VelRuntime::runAgainstStore(std::string_view where, Body&& body) {
  try {
    body();
    return true;
  } catch (const store::LocalStoreError&) {
  } catch (const store::StoreEncodingError&) {
  } catch (const store::StoreDecodingError&) {
  } catch (const store::SecureIdentityError&) {
  } catch (const network::TrustFailure&) {
  } catch (const std::system_error&) {
  } catch (...) {
    // A step's bug in the store ends here, reported, and fails the step like a store failure.
    reportUnexpectedFailure(where);
  }
  return false;
}

}  // namespace velmorine::runtime
