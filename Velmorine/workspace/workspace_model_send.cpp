// Drafts, the send button's rule, sending text after its attachments, and the send
// generations that make the completions of an abandoned send void.

#include <QPointer>
#include <utility>

#include "Velmorine/workspace/send_refusal.h"
#include "Velmorine/workspace/workspace_model.h"
#include "native/protocol/ve_outbound_policy.h"

namespace velmorine::workspace {

std::string WorkspaceModel::rejectionKey(runtime::SendRejection rejection) const {
  // While networking is paused the runtime reaches no device: what to do is turn it on.
  if (rejection == runtime::SendRejection::offline && !snapshot_->enabled) {
    return "send.networkPaused";
  }
  return "send." + std::string(runtime::rawValue(rejection));
}

std::uint64_t WorkspaceModel::generationOf(const std::string& contactID) const {
  const auto found = sendGenerations_.find(contactID);
  return found == sendGenerations_.end() ? 0 : found->second;
}

std::uint64_t WorkspaceModel::revisionOf(const std::string& contactID) const {
  const auto found = draftRevisions_.find(contactID);
  return found == draftRevisions_.end() ? 0 : found->second;
}

std::string WorkspaceModel::draft(const std::string& contactID) const {
  const auto found = drafts_.find(contactID);
  return found == drafts_.end() ? std::string() : found->second;
}

void WorkspaceModel::setDraft(std::string text, const std::string& contactID) {
  auto drafts = drafts_;
  drafts[contactID] = std::move(text);
  ++draftRevisions_[contactID];
  setDrafts(std::move(drafts));
}

bool WorkspaceModel::canSend() const {
  const auto* peer = selectedPeer();
  if (peer == nullptr || sendRefusalFor(*peer, *snapshot_, keyChangeCancelled())) return false;
  const auto& preparation = *attachments_;
  if (pendingSends_.contains(peer->id()) || preparation.pendingImports() > 0) return false;
  if (!preparation.hasSelections()) return !draft(peer->id()).empty();
  return preparation.recipientID() == peer->id() && preparation.prepared() &&
         !preparation.preparing() && !preparation.error() &&
         (peer->safetyCode.has_value() || snapshot_->outboxPeers.contains(peer->id()));
}

void WorkspaceModel::send() {
  // Send is off and says why; a shortcut that reaches here says it too.
  if (auto refusal = sendRefusal()) {
    setErrorKey(std::move(refusal), "error.notSent");
    return;
  }
  if (!canSend() || !selectedPeerID_) return;
  const auto* peer = selectedPeer();
  if (peer == nullptr) return;
  const std::string contact = *selectedPeerID_;
  const std::string text = draft(contact);
  if (!text.empty()) {
    const auto verdict = VEOutboundPolicy::validateText(text);
    if (verdict == VEOutboundPolicy::kTextInvalid) {
      setErrorKey("send.invalidText");
      return;
    }
    if (verdict == VEOutboundPolicy::kTextTooLong) {
      setErrorKey("send.tooLarge");
      return;
    }
  }
  const auto revision = revisionOf(contact);
  const auto generation = generationOf(contact);
  const auto preparation = attachments_;
  auto pending = pendingSends_;
  pending.insert(contact);
  setPendingSends(std::move(pending));

  const auto prepared = preparation->prepared();
  if (!prepared || !preparation->hasSelections()) {
    sendText(text, peer->contact, contact, generation, revision);
    return;
  }
  // The text goes only once the runtime has accepted the batch.
  enqueueAttachments_(*prepared, peer->contact,
                      [model = QPointer<WorkspaceModel>(this), preparation, batchID = prepared->id,
                       contact, peerContact = peer->contact, text, generation,
                       revision](std::optional<transfer::ContentFailure::Case> failure) {
                        if (!model || model->generationOf(contact) != generation) return;
                        if (failure) {
                          preparation->setError(*failure);
                          model->removePending(contact);
                          return;
                        }
                        preparation->finishSent(batchID);
                        model->sendText(text, peerContact, contact, generation, revision);
                      });
}

void WorkspaceModel::sendText(const std::string& text, const runtime::DeviceContact& contact,
                              const std::string& contactID, std::uint64_t generation,
                              std::uint64_t revision) {
  if (generationOf(contactID) != generation) return;
  if (text.empty()) {
    removePending(contactID);
    return;
  }
  enqueueText_(text, contact,
               [model = QPointer<WorkspaceModel>(this), contactID, generation,
                revision](std::optional<runtime::SendRejection> rejection) {
                 if (!model || model->generationOf(contactID) != generation) return;
                 model->removePending(contactID);
                 if (rejection) {
                   model->setErrorKey(model->rejectionKey(*rejection));
                   return;
                 }
                 // A draft edited while the send was under way stays.
                 if (model->revisionOf(contactID) == revision) model->setDraft({}, contactID);
               });
}

void WorkspaceModel::resend(const runtime::RuntimeMessage& message) {
  const bool queued = snapshot_->queuedMessageIDs.contains(message.id);
  const auto* peer = selectedPeer();
  if (!queued && (peer == nullptr || peer->contact != message.contact || peer->historical)) {
    setErrorKey("send.offline");
    return;
  }
  // The runtime sends a text again once, whoever asks how often: a queued one from its outbox
  // row, another as a new text that the original then names.
  runtime_->resendMessage(
      runtime::MessageID(message.id), message.contact,
      [model = QPointer<WorkspaceModel>(this)](std::optional<runtime::SendRejection> rejection) {
        if (model && rejection) model->setErrorKey(model->rejectionKey(*rejection));
      });
}

void WorkspaceModel::stopWaiting() {
  const auto* peer = selectedPeer();
  if (peer == nullptr) return;
  ++sendGenerations_[peer->id()];
  removePending(peer->id());
  // The runtime keeps a peer's reminder wait under its device, as it lists it in
  // `waitingReminderPeers`.
  runtime_->cancelReminder(peer->contact.device());
}

void WorkspaceModel::clearSelectedConversation() {
  const auto* peer = selectedPeer();
  if (peer == nullptr) return;
  clearHistory_(peer->contact, [model = QPointer<WorkspaceModel>(this), contact = peer->id(),
                                preparation = attachments_](bool success) {
    if (model) model->historyCleared(success, contact, preparation);
  });
}

void WorkspaceModel::historyCleared(bool success, const std::string& contactID,
                                    const std::shared_ptr<AttachmentPreparation>& preparation) {
  if (!success) return;
  ++sendGenerations_[contactID];
  removePending(contactID);
  if (preparation) preparation->clear();
  ++draftRevisions_[contactID];
  auto drafts = drafts_;
  drafts[contactID].clear();
  setDrafts(std::move(drafts));
  removeUnread(contactID);
}

}  // namespace velmorine::workspace
