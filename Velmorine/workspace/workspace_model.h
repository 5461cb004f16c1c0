#pragma once

// The one model of the main window. It owns the runtime for the life of the application,
// turns every snapshot into view state (workspace_model_apply.cpp), keeps a draft and an
// attachment preparation per contact and sends them (workspace_model_send.cpp), and orders
// and selects conversations (workspace_model_conversation.cpp). It lives on the main thread.
//
// Each published property has one signal, `<property>Published`, emitted on every assignment,
// equal values included. What the application shell follows (new unread counts, incoming
// messages and offers, the language, requests to reveal a window) are signals too: the model is
// whole once made, with or without anyone listening.

#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "Velmorine/runtime/runtime_snapshot.h"
#include "Velmorine/workspace/application_appearance.h"
#include "Velmorine/workspace/attachment_preparation.h"
#include "Velmorine/workspace/conversation_item.h"
#include "Velmorine/workspace/runtime_operations.h"
#include "Velmorine/workspace/workspace_section.h"

namespace velmorine::workspace {

class WorkspaceModel : public QObject {
  Q_OBJECT

 public:
  using EnqueueText = std::function<void(std::string text, runtime::DeviceContact contact,
                                         RuntimeOperations::TextSent)>;
  using EnqueueAttachments = std::function<void(
      PreparedAttachments batch, runtime::DeviceContact contact, RuntimeOperations::FilesSent)>;
  using ClearHistory =
      std::function<void(runtime::DeviceContact contact, RuntimeOperations::Completion)>;

  // What tests and previews may put in place of the model's own parts; the application
  // passes none of them.
  struct Replacements {
    EnqueueText enqueueText;
    EnqueueAttachments enqueueAttachments;
    ClearHistory clearHistory;
  };

  // Over `runtime`, which the program assembles (makeApplicationRuntime); starts nothing.
  WorkspaceModel(std::shared_ptr<RuntimeOperations> runtime,
                 AttachmentPreparationFactory makePreparation, Replacements replacements = {},
                 QObject* parent = nullptr);
  ~WorkspaceModel() override;

  // The placeholder shown until the runtime publishes.
  static runtime::RuntimeSnapshot placeholderSnapshot();

  // Published state.
  const runtime::RuntimeSnapshot& snapshot() const { return *snapshot_; }
  // The same snapshot, for a view that keeps it (and the items it lists) beyond this turn.
  const std::shared_ptr<const runtime::RuntimeSnapshot>& sharedSnapshot() const {
    return snapshot_;
  }
  WorkspaceSection section() const { return section_; }
  void setSection(WorkspaceSection section);
  const std::optional<std::string>& selectedPeerID() const { return selectedPeerID_; }
  // Every assignment runs the selection change.
  void setSelectedPeerID(std::optional<std::string> contactID);
  const std::map<std::string, std::string>& drafts() const { return drafts_; }
  const std::map<std::string, std::int64_t>& unread() const { return unread_; }
  // Every assignment emits `unreadChanged` afterwards.
  void setUnread(std::map<std::string, std::int64_t> unread);
  bool inspectorVisible() const { return inspectorVisible_; }
  void setInspectorVisible(bool visible);
  bool securityDetailsVisible() const { return securityDetailsVisible_; }
  void setSecurityDetailsVisible(bool visible);
  const std::optional<std::string>& errorKey() const { return errorKey_; }
  // The alert's title when the refused action names it (one reason may stop a text or files);
  // otherwise the title follows the text.
  const std::optional<std::string>& errorTitle() const { return errorTitle_; }
  void setErrorKey(std::optional<std::string> key, std::optional<std::string> title = {});
  const std::optional<std::string>& settingsErrorKey() const { return settingsErrorKey_; }
  void setSettingsErrorKey(std::optional<std::string> key);
  // Whether the user put off deciding the selected contact's changed key ("Cancel" on its
  // banner): the banner goes while the contact stays selected, its conversation as it was, and
  // the key stays unresolved. Selecting a contact, or the change ending, shows it again.
  bool keyChangeCancelled() const;
  void cancelKeyChange();
  bool clearConfirmation() const { return clearConfirmation_; }
  void setClearConfirmation(bool shown);
  bool showResidenceNotice() const { return showResidenceNotice_; }
  void setShowResidenceNotice(bool shown);
  // The journals of trust changes set aside whose notice the user dismissed, by name.
  const std::set<std::string>& dismissedSetAside() const { return dismissedSetAside_; }
  // Dismisses the notice of every journal the snapshot says was set aside.
  void dismissSetAsideJournals();
  // Whether the snapshot names a set-aside journal whose notice was not dismissed.
  bool showsSetAsideNotice() const;
  bool helpRequested() const { return helpRequested_; }
  void setHelpRequested(bool requested);
  // The settings window, when it next shows (or now, when it shows already), puts the keyboard
  // in the device name with the name selected, and sets this back.
  bool deviceNameEditRequested() const { return deviceNameEditRequested_; }
  void setDeviceNameEditRequested(bool requested);
  bool workspaceVisible() const { return workspaceVisible_; }
  void setWorkspaceVisible(bool visible);
  const std::set<std::string>& pendingSends() const { return pendingSends_; }
  // The composer's preparation for the current selection.
  const std::shared_ptr<AttachmentPreparation>& attachments() const { return attachments_; }

  // Plain state.
  bool hasReceivedSnapshot() const { return hasReceivedSnapshot_; }
  // The application is in front: a message shown there is read as it arrives.
  bool applicationActive() const { return applicationActive_; }
  void setApplicationActive(bool active) { applicationActive_ = active; }
  // The main window was shown once, handing the runtime's first start to the launch gate.
  bool started() const { return started_; }
  void markStarted() { started_ = true; }
  RuntimeOperations& runtime() { return *runtime_; }
  const std::map<std::string, std::shared_ptr<AttachmentPreparation>>& attachmentDrafts() const {
    return attachmentDrafts_;
  }
  const std::shared_ptr<AttachmentPreparation>& unaddressedAttachments() const {
    return unaddressedAttachments_;
  }

  // Requests to bring a window forward, for whoever shows the windows.
  void revealWorkspace() { Q_EMIT workspaceRevealRequested(); }
  void revealSettings() { Q_EMIT settingsRevealRequested(); }
  // The settings window with the device name open for editing.
  void editDeviceName();

  // Window state.
  // The first peer of the snapshot with the selected identifier, or nullptr.
  const runtime::RuntimePeer* selectedPeer() const;
  // A message waits for a reminder, is queued or sending, or a transfer has not ended.
  bool hasWorkInProgress() const;
  // Networking can be turned on: the store and the history opened (another instance holding
  // the store, a store that cannot be read or a history of a later version leaves nothing for
  // networking to work with).
  bool networkingCanStart() const;
  void markWorkspaceVisible();
  // Why nothing can be sent to the selected contact now (the text key of the reason), or none:
  // sendRefusalFor (send_refusal.h) of the selected peer.
  std::optional<std::string> sendRefusal() const;
  // Opens the current preparation's chooser for files or for a folder.
  void addAttachments(transfer::AttachmentPick pick = transfer::AttachmentPick::files);
  void finishDeviceReset(bool success);
  // Starts the runtime while the model exists; the closure holds the model weakly.
  std::function<void()> startRuntime();

  // Snapshots: the only entry, called in order with every snapshot the runtime publishes. The
  // snapshot is kept as it is, never copied.
  void apply(runtime::RuntimeSnapshot snapshot);
  void apply(std::shared_ptr<const runtime::RuntimeSnapshot> snapshot);

  // Drafts and sending.
  std::string draft(const std::string& contactID) const;
  void setDraft(std::string text, const std::string& contactID);
  bool canSend() const;
  // Sends what canSend allows; with a refusal, says it instead (a shortcut reaches this while the
  // button is off).
  void send();
  void resend(const runtime::RuntimeMessage& message);
  // Gives up the pending send of the selected contact and its wait for a reminder.
  void stopWaiting();
  // Clears the selected conversation; its completion is `historyCleared`.
  void clearSelectedConversation();
  void historyCleared(bool success, const std::string& contactID,
                      const std::shared_ptr<AttachmentPreparation>& preparation);

  // Conversation.
  std::vector<runtime::RuntimeMessage> conversationMessages() const;
  // The selected conversation in display order; the items refer to the current snapshot.
  std::vector<ConversationItem> conversationItems() const;
  bool itemPrecedes(const ConversationItem& a, const ConversationItem& b) const;
  // The peer list's selection: the selected contact while the conversation pane is shown.
  std::optional<std::string> conversationSelection() const;
  // Writing nil outside the conversation pane keeps the selection.
  void setConversationSelection(std::optional<std::string> contactID);

  const ApplicationAppearance& appearance() const { return appearance_; }

 Q_SIGNALS:
  void snapshotPublished();
  void sectionPublished();
  void selectedPeerIDPublished();
  void draftsPublished();
  void unreadPublished();
  void inspectorVisiblePublished();
  void securityDetailsVisiblePublished();
  void errorKeyPublished();
  void settingsErrorKeyPublished();
  void keyChangeCancelledPublished();
  void clearConfirmationPublished();
  void showResidenceNoticePublished();
  void dismissedSetAsidePublished();
  void helpRequestedPublished();
  void deviceNameEditRequestedPublished();
  void pendingSendsPublished();
  void attachmentsPublished();

  // After every assignment of the unread counts and after every snapshot applied (which may
  // change how the counts are shown).
  void unreadChanged();
  // While a snapshot is applied, with notifications on, once per new incoming message or offer
  // not being viewed: its peer (nullptr when the snapshot lists none) and the snapshot being
  // applied, which the model does not show yet.
  void incomingNotification(const runtime::RuntimePeer* peer,
                            const runtime::RuntimeSnapshot& applied);
  void incomingFileNotification(const runtime::RuntimePeer* peer,
                                const runtime::RuntimeSnapshot& applied);
  // After a snapshot with another language was published.
  void languageChanged(const std::string& language);
  void workspaceRevealRequested();
  void settingsRevealRequested();

 private:
  bool isViewed(const std::string& contactID) const;
  const runtime::RuntimePeer* peerWithID(const runtime::RuntimeSnapshot& snapshot,
                                         const std::string& contactID) const;
  void raiseUnread(const std::string& contactID);
  void removeUnread(const std::string& contactID);
  // Announces an assignment of `unread_`: `unreadPublished`, then `unreadChanged`.
  void publishUnread();
  void setDrafts(std::map<std::string, std::string> drafts);
  void setPendingSends(std::set<std::string> pending);
  void removePending(const std::string& contactID);
  void setAttachments(std::shared_ptr<AttachmentPreparation> preparation);
  void selectionDidChange();
  // Step two of a send, once its attachments (if any) were accepted.
  // `contactID` keys the conversation's draft and sends; `contact` is the row's contact.
  void sendText(const std::string& text, const runtime::DeviceContact& contact,
                const std::string& contactID, std::uint64_t generation, std::uint64_t revision);
  // The text key of the runtime's refusal of a text.
  std::string rejectionKey(runtime::SendRejection rejection) const;
  std::uint64_t generationOf(const std::string& contactID) const;
  std::uint64_t revisionOf(const std::string& contactID) const;

  AttachmentPreparationFactory makePreparation_;
  std::shared_ptr<RuntimeOperations> runtime_;
  EnqueueText enqueueText_;
  EnqueueAttachments enqueueAttachments_;
  ClearHistory clearHistory_;

  std::shared_ptr<const runtime::RuntimeSnapshot> snapshot_;
  bool hasReceivedSnapshot_ = false;
  bool applicationActive_ = true;
  bool started_ = false;
  WorkspaceSection section_ = WorkspaceSection::conversation;
  std::optional<std::string> selectedPeerID_;
  std::map<std::string, std::string> drafts_;
  std::map<std::string, std::int64_t> unread_;
  bool inspectorVisible_ = true;
  bool securityDetailsVisible_ = false;
  std::optional<std::string> errorKey_;
  std::optional<std::string> errorTitle_;
  std::optional<std::string> settingsErrorKey_;
  // The contact whose changed key the user put off deciding while it was selected.
  std::optional<std::string> keyChangeCancelled_;
  bool clearConfirmation_ = false;
  bool showResidenceNotice_ = true;
  std::set<std::string> dismissedSetAside_;
  bool helpRequested_ = false;
  bool deviceNameEditRequested_ = false;
  bool workspaceVisible_ = true;
  std::set<std::string> pendingSends_;
  std::shared_ptr<AttachmentPreparation> attachments_;
  std::map<std::string, std::shared_ptr<AttachmentPreparation>> attachmentDrafts_;
  std::shared_ptr<AttachmentPreparation> unaddressedAttachments_;
  std::map<std::string, std::uint64_t> sendGenerations_;
  std::map<std::string, std::uint64_t> draftRevisions_;
  // The identifiers of the incoming messages of `snapshot_`, viewing the texts of
  // `receivedSource_`: that snapshot or an earlier one with the same message window, kept alive
  // so that a snapshot that changed no message need not index them again.
  std::unordered_set<std::string_view> receivedIDs_;
  std::shared_ptr<const runtime::RuntimeSnapshot> receivedSource_;
  // The announced offers among the transfers of `snapshot_`, viewing that snapshot likewise.
  std::unordered_set<std::string_view> invitationIDs_;
  ApplicationAppearance appearance_;
};

}  // namespace velmorine::workspace
