/*
 * Holds the workspace state that the runtime and the views share: the latest runtime snapshot, the
 * selection and section, unread counts, drafts, pending sends, attachments and several flags. Most
 * setters emit their own published signal. The constructor starts from a placeholder snapshot and
 * chooses default or replaced senders for text, attachments and clearing history. It then
 * registers for runtime snapshots through a guarded pointer. Derived answers, such as the selected
 * peer, the send refusal or work in progress, are computed from the current snapshot on each call
 * and not stored.
 */
#include "Velmorine/workspace/workspace_model.h"

#include <QPointer>
#include <algorithm>
#include <utility>

#include "Velmorine/store/device_name_preferences.h"
#include "Velmorine/workspace/send_refusal.h"
#include "platform/bundle/bundle.h"

namespace velmorine::workspace {

// Stands in until the runtime delivers a snapshot, so views have a status, preferences and a
// device name to show from the start.
runtime::RuntimeSnapshot WorkspaceModel::placeholderSnapshot() {
  runtime::RuntimeSnapshot snapshot;
  snapshot.status = "network.paused";
  snapshot.enabled = false;
  // The preferences' defaults: language and appearance "system", notifications and networking
  // off, no device naming and no destination; the device is named after the computer, as the
  // runtime will name it.
  snapshot.preferences = store::AppPreferences{};
  // If the computer's name yields no device name, displayName keeps the default from
  // AppPreferences.
  if (auto computer = store::DeviceNamePreferences::computerDeviceName(platform::computerName())) {
    snapshot.preferences.displayName = std::move(*computer);
  }
  return snapshot;
}

WorkspaceModel::WorkspaceModel(std::shared_ptr<RuntimeOperations> runtime,
                               AttachmentPreparationFactory makePreparation,
                               Replacements replacements, QObject* parent)
    : QObject(parent), makePreparation_(std::move(makePreparation)), runtime_(std::move(runtime)) {
  snapshot_ = std::make_shared<const runtime::RuntimeSnapshot>(placeholderSnapshot());

  // Each sender comes from replacements when one is given; otherwise a default calls the runtime.
  // The defaults copy the shared runtime pointer, which the initializer list has already set.
  enqueueText_ =
      replacements.enqueueText
          ? std::move(replacements.enqueueText)
          : EnqueueText([runtime = runtime_](std::string text, runtime::DeviceContact contact,
                                             RuntimeOperations::TextSent done) {
              runtime->sendText(std::move(text), std::move(contact), std::move(done));
            });
  enqueueAttachments_ =
      replacements.enqueueAttachments
          ? std::move(replacements.enqueueAttachments)
          : EnqueueAttachments([runtime = runtime_](PreparedAttachments batch,
                                                    runtime::DeviceContact contact,
                                                    RuntimeOperations::FilesSent done) {
              runtime->sendFiles(std::move(batch), std::move(contact), std::move(done));
            });
  clearHistory_ = replacements.clearHistory
                      ? std::move(replacements.clearHistory)
                      : ClearHistory([runtime = runtime_](runtime::DeviceContact contact,
                                                          RuntimeOperations::Completion done) {
                          runtime->clearConversation(std::move(contact), std::move(done));
                        });

  // The preparation made for no peer is kept apart and also starts as the current one, so
  // attachments_ is set before any view reads it.
  unaddressedAttachments_ = makePreparation_(std::nullopt);
  attachments_ = unaddressedAttachments_;

  // QPointer becomes null when the model is destroyed, so a snapshot that arrives afterwards is
  // dropped instead of reaching a deleted object.
  runtime_->setOnSnapshot([model = QPointer<WorkspaceModel>(this)](runtime::RuntimeSnapshot next) {
    if (model) model->apply(std::move(next));
  });
}

WorkspaceModel::~WorkspaceModel() = default;

void WorkspaceModel::setSection(WorkspaceSection section) {
  section_ = section;
  Q_EMIT sectionPublished();
}

void WorkspaceModel::setSelectedPeerID(std::optional<std::string> contactID) {
  selectedPeerID_ = std::move(contactID);
  // Selected again, a contact shows its changed key's banner again.
  if (keyChangeCancelled_) {
    keyChangeCancelled_.reset();
    Q_EMIT keyChangeCancelledPublished();
  }
  Q_EMIT selectedPeerIDPublished();
  selectionDidChange();
}

bool WorkspaceModel::keyChangeCancelled() const {
  // True only while the cancel was made for the peer that is still selected. With no cancel, or
  // with a different peer selected, it is false.
  return keyChangeCancelled_ && keyChangeCancelled_ == selectedPeerID_;
}

void WorkspaceModel::cancelKeyChange() {
  // Records the current selection. With no peer selected this stores nothing, and
  // keyChangeCancelled stays false.
  keyChangeCancelled_ = selectedPeerID_;
  Q_EMIT keyChangeCancelledPublished();
}

void WorkspaceModel::setUnread(std::map<std::string, std::int64_t> unread) {
  unread_ = std::move(unread);
  publishUnread();
}

void WorkspaceModel::publishUnread() {
  Q_EMIT unreadPublished();
  Q_EMIT unreadChanged();
}

void WorkspaceModel::raiseUnread(const std::string& contactID) {
  // operator[] creates a missing entry at zero, so a contact's first unread message counts 1.
  ++unread_[contactID];
  publishUnread();
}

void WorkspaceModel::removeUnread(const std::string& contactID) {
  // Erasing a contact with no entry changes nothing, yet both signals are still emitted.
  unread_.erase(contactID);
  publishUnread();
}

void WorkspaceModel::setInspectorVisible(bool visible) {
  inspectorVisible_ = visible;
  Q_EMIT inspectorVisiblePublished();
}

void WorkspaceModel::setSecurityDetailsVisible(bool visible) {
  securityDetailsVisible_ = visible;
  Q_EMIT securityDetailsVisiblePublished();
}

void WorkspaceModel::setErrorKey(std::optional<std::string> key, std::optional<std::string> title) {
  errorKey_ = std::move(key);
  // A title is kept only with a key, so clearing the key clears the title too.
  errorTitle_ = errorKey_ ? std::move(title) : std::nullopt;
  Q_EMIT errorKeyPublished();
}

void WorkspaceModel::setSettingsErrorKey(std::optional<std::string> key) {
  settingsErrorKey_ = std::move(key);
  Q_EMIT settingsErrorKeyPublished();
}

void WorkspaceModel::setClearConfirmation(bool shown) {
  clearConfirmation_ = shown;
  Q_EMIT clearConfirmationPublished();
}

void WorkspaceModel::setShowResidenceNotice(bool shown) {
  showResidenceNotice_ = shown;
  Q_EMIT showResidenceNoticePublished();
}

void WorkspaceModel::dismissSetAsideJournals() {
  // Dismissal is by journal name and accumulates. A name seen again in later snapshots stays
  // dismissed, while a new name brings the notice back.
  for (const auto& journal : snapshot().setAsideJournals) dismissedSetAside_.insert(journal.name);
  Q_EMIT dismissedSetAsidePublished();
}

bool WorkspaceModel::showsSetAsideNotice() const {
  // True if any journal in the current snapshot has a name not yet dismissed; with no journals it
  // is false.
  return std::ranges::any_of(snapshot().setAsideJournals, [&](const auto& journal) {
    return !dismissedSetAside_.contains(journal.name);
  });
}

void WorkspaceModel::setHelpRequested(bool requested) {
  helpRequested_ = requested;
  Q_EMIT helpRequestedPublished();
}

void WorkspaceModel::setDeviceNameEditRequested(bool requested) {
  deviceNameEditRequested_ = requested;
  Q_EMIT deviceNameEditRequestedPublished();
}

void WorkspaceModel::editDeviceName() {
  setDeviceNameEditRequested(true);
  revealSettings();
}

// Unlike the other setters, this one emits no signal.
void WorkspaceModel::setWorkspaceVisible(bool visible) { workspaceVisible_ = visible; }

void WorkspaceModel::setDrafts(std::map<std::string, std::string> drafts) {
  drafts_ = std::move(drafts);
  Q_EMIT draftsPublished();
}

void WorkspaceModel::setPendingSends(std::set<std::string> pending) {
  pendingSends_ = std::move(pending);
  Q_EMIT pendingSendsPublished();
}

void WorkspaceModel::removePending(const std::string& contactID) {
  // Copies the set so the change goes through setPendingSends and its signal.
  auto pending = pendingSends_;
  pending.erase(contactID);
  setPendingSends(std::move(pending));
}

void WorkspaceModel::setAttachments(std::shared_ptr<AttachmentPreparation> preparation) {
  attachments_ = std::move(preparation);
  Q_EMIT attachmentsPublished();
}

const runtime::RuntimePeer* WorkspaceModel::peerWithID(const runtime::RuntimeSnapshot& snapshot,
                                                       const std::string& contactID) const {
  for (const auto& peer : snapshot.peers) {
    if (peer.id() == contactID) return &peer;
  }
  return nullptr;
}

const runtime::RuntimePeer* WorkspaceModel::selectedPeer() const {
  return selectedPeerID_ ? peerWithID(*snapshot_, *selectedPeerID_) : nullptr;
}

bool WorkspaceModel::networkingCanStart() const {
  const auto& status = snapshot().status;
  // Three storage statuses rule networking out. Any other status allows it, including the
  // placeholder's "network.paused".
  return status != "storage.alreadyRunning" && status != "storage.unavailable" &&
         status != "storage.newerHistory";
}

bool WorkspaceModel::hasWorkInProgress() const {
  // Work is in progress while any peer waits for a reminder, any message is queued or sending, or
  // any transfer has not ended.
  if (!snapshot_->waitingReminderPeers.empty()) return true;
  for (const auto& message : snapshot_->messages) {
    if (message.delivery == runtime::MessageDelivery::queued ||
        message.delivery == runtime::MessageDelivery::sending) {
      return true;
    }
  }
  for (const auto& transfer : snapshot_->transfers) {
    if (!transfer::isEnded(transfer.state)) return true;
  }
  return false;
}

void WorkspaceModel::markWorkspaceVisible() {
  setWorkspaceVisible(true);
  // The selected conversation's unread count is removed only in the conversation section; in other
  // sections the count stays.
  if (section_ == WorkspaceSection::conversation && selectedPeerID_) {
    removeUnread(*selectedPeerID_);
  }
}

std::optional<std::string> WorkspaceModel::sendRefusal() const {
  const auto* peer = selectedPeer();
  if (peer == nullptr) return std::nullopt;
  const auto refusal = sendRefusalFor(*peer, *snapshot_, keyChangeCancelled());
  if (!refusal) return std::nullopt;
  // Only the refusal's key leaves the model, copied into a string.
  return std::string(refusal->key);
}

void WorkspaceModel::addAttachments(transfer::AttachmentPick pick) {
  // With a peer selected, adding attachments switches to the conversation section before the pick
  // is handed to the current preparation.
  if (selectedPeerID_) setSection(WorkspaceSection::conversation);
  attachments_->choose(pick);
}

void WorkspaceModel::finishDeviceReset(bool success) {
  if (!success) {
    setSettingsErrorKey("devices.resetFailed");
    return;
  }
  // After a successful reset, the selection is dropped only if its peer is missing from the
  // current snapshot.
  if (selectedPeerID_ && peerWithID(*snapshot_, *selectedPeerID_) == nullptr) {
    setSelectedPeerID(std::nullopt);
  }
}

// Returns a deferred start rather than starting now. If the model is gone by the time it runs, it
// does nothing.
std::function<void()> WorkspaceModel::startRuntime() {
  return [model = QPointer<WorkspaceModel>(this)] {
    if (model) model->runtime_->start();
  };
}

}  // namespace velmorine::workspace
