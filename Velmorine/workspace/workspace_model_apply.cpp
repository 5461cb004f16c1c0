// Applying a runtime snapshot: which incoming messages and offers are new, unread counts, the
// notification signals, the language and the appearance.

#include <algorithm>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "Velmorine/workspace/workspace_model.h"

namespace velmorine::workspace {

bool WorkspaceModel::isViewed(const std::string& contactID) const {
  return applicationActive_ && workspaceVisible_ && section_ == WorkspaceSection::conversation &&
         selectedPeerID_ == contactID;
}

void WorkspaceModel::apply(runtime::RuntimeSnapshot snapshot) {
  apply(std::make_shared<const runtime::RuntimeSnapshot>(std::move(snapshot)));
}

void WorkspaceModel::apply(std::shared_ptr<const runtime::RuntimeSnapshot> snapshot) {
  hasReceivedSnapshot_ = true;
  const auto& next = *snapshot;
  const bool notify = next.preferences.notificationsEnabled;
  // The snapshot's peers by identifier, indexed the first time a hook needs one (the first peer
  // with an identifier wins, as in a scan): a snapshot may bring a thousand new messages.
  std::unordered_map<std::string_view, const runtime::RuntimePeer*> peersByID;
  const auto peerOf = [&](const std::string& contactID) -> const runtime::RuntimePeer* {
    if (peersByID.empty()) {
      peersByID.reserve(next.peers.size());
      for (const auto& peer : next.peers) peersByID.try_emplace(peer.id(), &peer);
    }
    const auto found = peersByID.find(contactID);
    return found == peersByID.end() ? nullptr : found->second;
  };

  // A window stamped as the last one holds the same messages: none is new, and the identifiers
  // indexed for the last one serve.
  const bool sameMessages =
      next.messagesStamp != 0 && next.messagesStamp == snapshot_->messagesStamp;

  // New messages: one count and one notification per message not seen in the last snapshot.
  for (const auto& message :
       sameMessages ? std::span<const runtime::RuntimeMessage>() : std::span(next.messages)) {
    if (message.outgoing || receivedIDs_.contains(message.id)) continue;
    if (next.liveIncoming && !next.liveIncoming->contains(message.id)) continue;
    if (isViewed(message.contact.id())) continue;
    raiseUnread(message.contact.id());
    if (notify) Q_EMIT incomingNotification(peerOf(message.contact.id()), next);
  }

  // New offers: announced once for as long as the runtime reports the transfer. The set is
  // rebuilt over the new snapshot's transfers, which also drops those that are gone.
  std::unordered_set<std::string_view> invitations;
  for (const auto& transfer : next.transfers) {
    const bool known = invitationIDs_.contains(transfer.id) || invitations.contains(transfer.id);
    if (!transfer.outgoing && transfer.state == transfer::TransferState::pending && !known) {
      if (!isViewed(transfer.contact.id())) {
        raiseUnread(transfer.contact.id());
        if (notify) Q_EMIT incomingFileNotification(peerOf(transfer.contact.id()), next);
      }
      invitations.insert(transfer.id);
    } else if (known) {
      invitations.insert(transfer.id);
    }
  }

  if (!sameMessages) {
    std::unordered_set<std::string_view> received;
    received.reserve(next.messages.size());
    for (const auto& message : next.messages) {
      if (!message.outgoing) received.insert(message.id);
    }
    receivedIDs_ = std::move(received);
    receivedSource_ = snapshot;
  }

  const bool languageChangedNow = next.preferences.language != snapshot_->preferences.language;
  // The offers view the identifiers of the snapshot they are kept with.
  snapshot_ = std::move(snapshot);
  invitationIDs_ = std::move(invitations);
  // A change put off goes with the change: the next one shows its banner.
  if (keyChangeCancelled_) {
    const auto* peer = peerWithID(*snapshot_, *keyChangeCancelled_);
    if (peer == nullptr || !peer->keyChanged) {
      keyChangeCancelled_.reset();
      Q_EMIT keyChangeCancelledPublished();
    }
  }
  Q_EMIT snapshotPublished();
  Q_EMIT unreadChanged();

  if (languageChangedNow) Q_EMIT languageChanged(snapshot_->preferences.language);
  appearance_.apply(snapshot_->preferences.appearance);
}

}  // namespace velmorine::workspace
