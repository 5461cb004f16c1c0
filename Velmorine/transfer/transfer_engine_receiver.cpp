// The receiver's control side: the transfer frames of a control session (an offer and its
// manifest, the sender's answer, cancellations), and the user's accept and decline.

#include <algorithm>

#include "Velmorine/network/secure_connection_failure.h"
#include "Velmorine/transfer/bookkeeping_failure.h"
#include "Velmorine/transfer/data_session_size.h"
#include "Velmorine/transfer/outgoing_frames.h"
#include "Velmorine/transfer/transfer_engine.h"
#include "Velmorine/transfer/waiting_offer_room.h"
#include "native/protocol/hex_text.h"
#include "platform/dispatch/serial_queue.h"

namespace velmorine::transfer {

namespace {

using Case = ContentFailure::Case;

}  // namespace

// Every frame is checked against the session that carried it before it is dispatched by kind. The
// session ID is the lower-case hex of the channel's transcript hash, the same form that offer()
// and handleOffer store as a record's controlID, so later frames of a transfer are accepted only
// on the control session that carried its offer.
void TransferEngine::handleControlFrame(const VEFrame& frame,
                                        const network::AuthenticatedPeer& peer,
                                        const Session& session) {
  queue.assert_current();
  // A session without a proven peer cannot be matched to any record, so its frame is refused.
  if (!session || !session->peer()) refusePeerFrame();
  const auto& transcript = session->connection()->channel().transcriptHash();
  const auto local = localID ? localID() : std::nullopt;
  // An empty transcript would give an empty session ID, and without our own ID no answer could be
  // framed, so either case refuses the frame.
  if (transcript.empty() || !local) refusePeerFrame();
  const std::string sessionID = core::lowerHex(transcript);
  const auto header = readTransferHeader(frame, peer.contact.device());
  if (!header) refusePeerFrame();
  // Records are looked up by this wire ID. For an outgoing transfer it is a random ID that differs
  // from the record's own ID; for an incoming one handleOffer uses the same ID for both.
  const std::string transferID = wireTransferID(*header);
  const std::int32_t kind = frame.frame().type;

  // An offer is handled before the record lookup because no record exists for it yet. The
  // endpoint's host text becomes the offer's peer address, which makeTableRoom and makeRoomFor
  // weigh when choosing offers to end.
  if (kind == protocol::FrameKind::transfer_offer) {
    const auto& endpoint = session->connection()->endpoint();
    handleOffer(std::get<protocol::TransferOfferHeader>(*header), peer, sessionID,
                endpoint ? std::optional(endpoint->host_text()) : std::nullopt);
    return;
  }
  // This is read before the lookup, because the frames left over from a dropped offer find no
  // matching record.
  const bool dropped = droppedOffers.contains(peer.contact, transferID);
  const Work entry = workOnWire(transferID);
  // A frame that is not an offer must match one record on all four counts: the wire ID, the
  // contact, the control session and the peer's public key.
  if (!entry || entry->snapshot.contact != peer.contact || entry->controlID != sessionID ||
      entry->peerKey != peer.publicKey) {
    if (dropped) return;  // the rest of an offer this device let go unanswered
    refusePeerFrame();
  }
  if (kind == protocol::FrameKind::cancel) {
    // A transfer that already failed as disconnected is relabelled cancelled in place, and its
    // error is cleared, without another call to finish.
    if (entry->snapshot.state == TransferState::failed &&
        entry->snapshot.error == transferError(Case::disconnected)) {
      entry->snapshot.state = TransferState::cancelled;
      entry->snapshot.error.reset();
      notifyChanged();
      return;
    }
    // A cancel in any other state goes through finish, including a cancel that arrives before the
    // offer's manifest is complete.
    finish(entry, TransferState::cancelled, std::nullopt);
    return;
  }
  // Once a transfer has ended, manifest and response frames are ignored without a refusal.
  if (isEnded(entry->snapshot.state)) return;
  if (kind == protocol::FrameKind::manifest_entry || kind == protocol::FrameKind::manifest_end) {
    // A repeated offer of a transfer that runs here was dropped; so is its manifest.
    if (dropped) return;
    handleManifest(entry, frame, *header);
    return;
  }
  // This is the sender's side: the receiver's accept or decline is checked in handleResponse.
  if (kind == protocol::FrameKind::transfer_response) {
    handleResponse(entry, std::get<protocol::TransferResponseHeader>(*header));
    return;
  }
  // No other frame kind belongs on a control session.
  refusePeerFrame();
}

// Records an incoming offer in the offering state, or lets it go unanswered. Overdue waiting
// offers are ended and the table is pruned first, so that stale entries do not count against the
// limits checked below.
void TransferEngine::handleOffer(const protocol::TransferOfferHeader& offer,
                                 const network::AuthenticatedPeer& peer,
                                 const std::string& sessionID, std::optional<std::string> address) {
  queue.assert_current();
  const std::string id = offer.transfer_id.to_string();
  endOverdueOffers();
  prune();
  // What keeps this device from taking the offer now is its own state or the contact's offers
  // that already wait, not a fault of this frame: the offer goes unanswered (a refusal would close
  // the control session and, with it, every transfer of the pair) and its deadline ends it at the
  // sender. An ended attempt of the same transfer that never committed makes way for the new one.
  bool busy = false;
  // Two lookups are needed: one by wire ID and one by record ID. A record in the way is replaced
  // only if it is incoming, comes from the same contact, never committed and is idle. Any other
  // record makes this device busy.
  for (const Work& held : {workOnWire(id), work.contains(id) ? work.at(id) : nullptr}) {
    if (!held) continue;
    const bool replaceable = !held->snapshot.outgoing && held->snapshot.contact == peer.contact &&
                             held->snapshot.state != TransferState::committed && idle(*held);
    if (!replaceable) {
      busy = true;
      break;
    }
  }
  // Each contact may have at most kWaitingOffersPerContact offers waiting for the user at the same
  // time.
  if (!busy && waitingOffers(peer.contact) >= kWaitingOffersPerContact) busy = true;
  // The roomForOffer hook is optional. When it is not set, this check never marks the device busy.
  if (!busy && roomForOffer && !roomForOffer(peer.contact)) busy = true;
  // With the table full, makeTableRoom may end other waiting offers; the device stays busy only if
  // it cannot free a place.
  if (!busy && work.size() >= kMaximumHeld) busy = !makeTableRoom(peer, address);
  if (busy) {
    // A session that sends nothing but offers it cannot have costs its own session only.
    if (droppedOffers.remember(peer.contact, sessionID, id) >= kDroppedOffersInARow) {
      throw ContentFailure(Case::entryLimit);
    }
    return;
  }

  // Nothing of its manifest was sent yet, so it is charged nothing: the bound on waiting
  // manifests is kept as its entries arrive.
  auto manifest = std::make_unique<IncomingManifest>(offer);
  droppedOffers.taken(peer.contact, id);
  // Busy is false here, so any record still under this ID passed the replaceable check above and
  // can be removed.
  eraseWork(id);
  RuntimeTransfer transfer;
  transfer.id = id;
  transfer.contact = peer.contact;
  transfer.name = manifest->name;
  transfer.outgoing = false;
  transfer.totalBytes = manifest->totalBytes;
  transfer.state = TransferState::offering;
  transfer.itemCount = manifest->entryCount;
  transfer.createdAt = services_.wallClock();
  // The session ID and public key bound here are the ones handleControlFrame compares on every
  // later frame of this transfer.
  auto entry =
      std::make_shared<TransferWork>(std::move(transfer), sessionID, peer.publicKey, now());
  entry->offerID = manifest->offerID;
  entry->wireID = id;
  entry->receiving().peerAddress = std::move(address);
  entry->receiving().manifest = std::move(manifest);
  // kOfferingTime bounds how long the manifest may take to arrive. After that, endOverdueOffers
  // ends the offer as incomplete.
  entry->deadline = now() + kOfferingTime;
  insertWork(entry);
}

// Feeds manifest frames into the offer's IncomingManifest. When the manifest is complete, the
// offer turns pending and waits for the user's decision.
void TransferEngine::handleManifest(const Work& entry, const VEFrame& frame,
                                    const TransferHeader& header) {
  queue.assert_current();
  // Only an incoming record that is still offering and still holds its manifest may receive
  // manifest frames.
  if (entry->snapshot.outgoing || entry->snapshot.state != TransferState::offering ||
      !entry->receiving().manifest) {
    refusePeerFrame();
  }
  IncomingManifest& manifest = *entry->receiving().manifest;
  if (frame.frame().type == protocol::FrameKind::manifest_entry) {
    // An entry frame is passed with its raw UTF-8 header text as well as its parsed header.
    manifest.accept(std::get<protocol::ManifestEntryHeader>(header), frame.frame().header_utf8);
  } else {
    manifest.accept(std::get<protocol::ManifestEndHeader>(header));
  }
  // The bound is checked after each frame. If makeRoomFor cannot make room, it has already ended
  // this offer as entryLimit.
  if (waitingManifestBytes() > services_.waitingManifestBound && !makeRoomFor(entry)) return;
  if (entry->receiving().manifest->complete) {
    // The entries move into the record's items: a waiting offer holds its manifest once. The
    // files to expect are drawn from them when our user accepts.
    auto& entries = entry->receiving().manifest->entries;
    std::vector<TransferDisplayItem> items;
    items.reserve(entries.size());
    for (auto& manifestEntry : entries) items.push_back({std::move(manifestEntry), std::nullopt});
    // Swapping with an empty vector releases the capacity, which clear would keep.
    std::vector<ContentEntry>().swap(entries);
    entry->snapshot.items = std::move(items);
    entry->snapshot.state = TransferState::pending;
    // Completing the manifest restarts the clock: the user now has kDecisionTime to answer.
    entry->deadline = now() + kDecisionTime;
  }
  notifyChanged();
}

// What the io queue hands back from laying out a receive.
struct TransferEngine::Prepared {
  std::optional<Case> failure;
  store::ReceiveJournal journal;
  std::optional<ContentUrl> finalURL;
};

// Takes the user's acceptance of a pending incoming offer. Only files count toward the size check.
// The accepting state is persisted before anything else changes, and then the receive is prepared
// now or waits for a running slot.
void TransferEngine::accept(const std::string& transferID, const ContentUrl& destination) {
  queue.assert_current();
  const auto found = work.find(transferID);
  if (found == work.end()) return;
  const Work entry = found->second;
  if (entry->snapshot.outgoing || entry->snapshot.state != TransferState::pending ||
      !entry->receiving().manifest) {
    return;
  }
  // Directory entries are not counted as files to receive.
  std::vector<ContentEntry> files;
  for (const auto& item : entry->snapshot.items) {
    if (!item.entry.directory) files.push_back(item.entry);
  }
  // More than one data session could carry: such an offer is never taken.
  if (dataSessionBytes(files) > kMaxDataSessionBytes) {
    failAccept(entry, Case::sizeLimit);
    return;
  }
  // Our user's answer holds until a running slot frees; the offer's own deadline still runs.
  const bool slotFree = activeCount() < kMaximumActive;
  // The previous error is cleared, so a retry after failAccept starts clean.
  entry->snapshot.state = TransferState::accepting;
  entry->snapshot.error.reset();
  // If the save fails, the record goes back to pending with an io error. The destination and file
  // list have not been set yet, so nothing else needs undoing.
  if (failedBookkeeping("TransferEngine.accept", [&] {
        if (persistSnapshot) persistSnapshot(entry->snapshot);
      })) {
    entry->snapshot.state = TransferState::pending;
    entry->snapshot.error = transferError(Case::io);
    notifyChanged();
    return;
  }
  entry->receiving().destination = destination;
  entry->fileEntries = std::make_shared<const std::vector<ContentEntry>>(std::move(files));
  // A record left in awaitingSlot is not prepared here.
  entry->receiving().stage = slotFree ? ReceiveStage::waiting : ReceiveStage::awaitingSlot;
  notifyChanged();
  if (slotFree) prepareReceive(entry);
}

// Lays out the receive on the io queue by building an AtomicReceive, then hands the outcome to
// completeAccept on the home queue.
void TransferEngine::prepareReceive(const Work& entry) {
  queue.assert_current();
  // Without a destination or manifest there is nothing to lay out, so the offer goes back to
  // pending with an access error.
  if (!entry->receiving().destination || !entry->receiving().manifest) {
    failAccept(entry, Case::access);
    return;
  }
  std::vector<ContentEntry> entries;
  entries.reserve(entry->snapshot.items.size());
  for (const auto& item : entry->snapshot.items) entries.push_back(item.entry);
  // If the ID does not parse, the io step fails as cancelled instead of building a receiver.
  const auto id = core::Uuid::parse(entry->snapshot.id);
  // The queued step holds only weak references, so it keeps neither the engine nor the record
  // alive; if either is gone, nothing runs.
  std::weak_ptr<TransferEngine> weakEngine = weak_from_this();
  std::weak_ptr<TransferWork> weakWork = entry;
  io->async([weakEngine, weakWork, home = home_, files = entry->files,
             cancellation = entry->cancellation, destination = *entry->receiving().destination, id,
             entries = std::move(entries), topLevel = entry->receiving().manifest->topLevelCount,
             total = entry->receiving().manifest->totalBytes, services = services_.receive] {
    if (weakEngine.expired() || weakWork.expired()) return;
    Prepared prepared;
    try {
      // Cancellation is checked both before and after the receiver is built. A receiver built
      // after a cancel is cancelled before the failure is reported.
      if (cancellation->isCancelled() || !id) throw ContentFailure(Case::cancelled);
      auto receiver =
          std::make_unique<AtomicReceive>(destination, *id, entries, topLevel, total, services);
      if (cancellation->isCancelled()) {
        receiver->cancel();
        throw ContentFailure(Case::cancelled);
      }
      prepared.journal = receiver->journal();
      prepared.finalURL = receiver->finalURL();
      // The receiver is stored in the files object that the record shares, not in the copies that
      // were captured.
      files->receiver = std::move(receiver);
    } catch (...) {
      // The file queue's step: nothing may leave it.
      prepared.failure =
          contentFailureOf(std::current_exception(), "TransferEngine.prepareReceive");
    }
    // The record is locked again on the home queue, because it may have been dropped while the io
    // step ran.
    home.async([weakEngine, weakWork, prepared = std::move(prepared)] {
      auto self = weakEngine.lock();
      auto live = weakWork.lock();
      if (!self || !live) return;
      self->queue.assert_current();
      self->completeAccept(live, prepared);
    });
  });
}

// Completes an accept once the receive has been laid out. It records the journal, draws a random
// token, sends the accept frame and binds the permit, then moves the record to transferring. Each
// failure along the way sends the offer back to pending.
void TransferEngine::completeAccept(const Work& entry, const Prepared& prepared) {
  queue.assert_current();
  // The transfer ended while the io step ran, so the receiver that was just built is released.
  if (isEnded(entry->snapshot.state)) {
    releaseReceiver(entry);
    return;
  }
  if (prepared.failure) {
    failAccept(entry, *prepared.failure);
    return;
  }
  const Session session = controlSession(*entry);
  const auto local = localID ? localID() : std::nullopt;
  if (!session || !local || !entry->receiving().destination) {
    failAccept(entry, Case::access);
    return;
  }
  // The journal is recorded before the accept goes out, so a receive the peer may start sending to
  // is already on record for recoverReceives.
  if (const auto failure = failedBookkeeping("TransferEngine.recordJournal", [&] {
        if (recordJournal) recordJournal(prepared.journal, *entry->receiving().destination);
      })) {
    failAccept(entry, *failure);
    return;
  }
  // kTokenBytes random bytes become a hex token twice that many characters long.
  std::vector<std::uint8_t> random(kTokenBytes);
  if (!services_.random || !services_.random(random)) {
    failAccept(entry, Case::io);
    return;
  }
  const std::string token = core::lowerHex(random);
  // The accept carries offerID, which handleResponse on the sender compares with the correlation
  // ID it receives.
  const auto response = OutgoingFrames(*local, entry->wireID).accept(entry->offerID, token);
  if (!response) {
    failAccept(entry, Case::invalidManifest);
    return;
  }
  session->assertOnQueue();
  if (!session->send(*response)) {
    failAccept(entry, Case::disconnected);
    return;
  }
  // The permit ties the token to this wire ID, control session, local ID, contact and peer key,
  // and it expires after kTokenTime.
  entry->receiving().permit = TransferPermit{token,
                                             entry->wireID,
                                             entry->controlID,
                                             *local,
                                             entry->snapshot.contact,
                                             entry->peerKey,
                                             now() + kTokenTime,
                                             false};
  entry->receiving().stage = ReceiveStage::awaitingData;
  // kAcceptedTime bounds how long the data may take to arrive.
  entry->deadline = now() + kAcceptedTime;
  entry->snapshot.state = TransferState::transferring;
  entry->snapshot.location =
      prepared.finalURL ? std::optional(prepared.finalURL->text()) : std::nullopt;
  notifyChanged();
}

// Returns an offer to pending with the given error and a fresh decision deadline, so the user can
// accept again or decline.
void TransferEngine::failAccept(const Work& entry, Case failure) {
  queue.assert_current();
  releaseReceiver(entry);
  // A record still waiting for a slot drops back to the waiting stage.
  if (entry->awaitingSlot()) entry->receiving().stage = ReceiveStage::waiting;
  entry->snapshot.state = TransferState::pending;
  entry->snapshot.error = transferError(failure);
  entry->deadline = now() + kDecisionTime;
  // Waiting again for our user, it gives up its running slot.
  pump();
  notifyChanged();
}

// Incoming records in the offering or pending state are the ones that count against the
// waiting-offer limits.
bool TransferEngine::waitsForUser(const TransferWork& entry) {
  const TransferState state = entry.snapshot.state;
  return !entry.snapshot.outgoing &&
         (state == TransferState::offering || state == TransferState::pending);
}

std::size_t TransferEngine::waitingOffers(const network::DeviceContact& contact) const {
  queue.assert_current();
  std::size_t count = 0;
  for (const auto& [id, entry] : work) {
    if (waitsForUser(*entry) && entry->snapshot.contact == contact) ++count;
  }
  return count;
}

// The sum of header bytes over waiting manifests, which handleManifest compares with
// waitingManifestBound.
std::uint64_t TransferEngine::waitingManifestBytes() const {
  queue.assert_current();
  std::uint64_t total = 0;
  for (const auto& [id, entry] : work) {
    if (waitsForUser(*entry) && entry->receiving().manifest)
      total += entry->receiving().manifest->headerBytes;
  }
  return total;
}

// Counts every incoming record that still holds a manifest. A record that no longer waits counts
// three times: a 1000-byte manifest counts as 1000 while waiting and 3000 once accepted.
std::uint64_t TransferEngine::heldManifestBytes() const {
  queue.assert_current();
  std::uint64_t total = 0;
  for (const auto& [id, entry] : work) {
    if (entry->snapshot.outgoing || !entry->receiving().manifest) continue;
    total += entry->receiving().manifest->headerBytes * (waitsForUser(*entry) ? 1 : 3);
  }
  return total;
}

// Every waiting offer, and the newcomer, is charged one place.
bool TransferEngine::makeTableRoom(const network::AuthenticatedPeer& peer,
                                   const std::optional<std::string>& address) {
  queue.assert_current();
  // Each waiting offer takes one place: the contact or address with the most of them gives one
  // up.
  const WaitingOfferCharge claimant{.id = {},
                                    .sender = peer.contact,
                                    .address = address,
                                    .usersContact = usersContact && usersContact(peer.contact),
                                    .charge = 1};
  std::vector<WaitingOfferCharge> offers{claimant};
  for (const auto& [id, entry] : work) {
    if (!waitsForUser(*entry)) continue;
    offers.push_back({.id = id,
                      .sender = entry->snapshot.contact,
                      .address = entry->receiving().peerAddress,
                      .usersContact = usersContact && usersContact(entry->snapshot.contact),
                      .charge = 1});
  }
  // With five waiting offers plus the claimant there are six charges against a limit of five, so
  // at least one offer must give way. A null or empty answer means no room.
  const auto ending = offersGivingWay(offers, claimant, offers.size() - 1);
  if (!ending || ending->empty()) return false;
  for (const auto& id : *ending) {
    const Work entry = work.at(id);
    finish(entry, TransferState::failed, Case::entryLimit);
    // Its place goes at once, so its record is saved as it ended now; a save that fails is the
    // history's to report, where it is kept.
    failedBookkeeping("TransferEngine.makeRoomFor", [&] {
      if (persistSnapshot) persistSnapshot(entry->snapshot);
    });
  }
  // The size is checked again after prune: true only if the table has actually dropped below
  // kMaximumHeld.
  prune();
  return work.size() < kMaximumHeld;
}

// Frees manifest room by header bytes under waitingManifestBound. The claimant is already among
// the waiting offers and is also passed as the one asking for room. A null answer ends the
// claimant itself.
bool TransferEngine::makeRoomFor(const Work& claimant) {
  queue.assert_current();
  const auto chargeOf = [&](const TransferWork& entry) {
    return WaitingOfferCharge{
        .id = entry.snapshot.id,
        .sender = entry.snapshot.contact,
        .address = entry.receiving().peerAddress,
        .usersContact = usersContact && usersContact(entry.snapshot.contact),
        .charge = entry.receiving().manifest->headerBytes,
    };
  };
  std::vector<WaitingOfferCharge> offers;
  for (const auto& [id, entry] : work) {
    if (waitsForUser(*entry) && entry->receiving().manifest) offers.push_back(chargeOf(*entry));
  }
  const auto ending = offersGivingWay(offers, chargeOf(*claimant), services_.waitingManifestBound);
  if (!ending) {
    finish(claimant, TransferState::failed, Case::entryLimit);
    return false;
  }
  for (const auto& id : *ending) {
    // Each chosen ID is looked up again, and one no longer in the table is skipped.
    if (const auto found = work.find(id); found != work.end()) {
      finish(found->second, TransferState::failed, Case::entryLimit);
    }
  }
  return true;
}

// Both offering and pending offers past their deadline fail as incomplete. They are collected
// first, so the table is not walked while finish runs.
void TransferEngine::endOverdueOffers() {
  queue.assert_current();
  std::vector<Work> overdue;
  for (const auto& [id, entry] : work) {
    if (waitsForUser(*entry) && entry->deadline < now()) overdue.push_back(entry);
  }
  for (const auto& entry : overdue) finish(entry, TransferState::failed, Case::incomplete);
}

// Only a pending incoming offer can be declined. Without a session or our own ID, the decline is
// not sent and the state does not change.
void TransferEngine::decline(const std::string& transferID) {
  queue.assert_current();
  const auto found = work.find(transferID);
  if (found == work.end()) return;
  const Work entry = found->second;
  if (entry->snapshot.outgoing || entry->snapshot.state != TransferState::pending) return;
  const Session session = controlSession(*entry);
  const auto local = localID ? localID() : std::nullopt;
  if (!session || !local) return;
  const auto response = OutgoingFrames(*local, entry->wireID).decline(entry->offerID);
  if (!response) return;
  session->assertOnQueue();
  const bool sent = session->send(*response);
  // The record is rejected even if the send failed; in that case the control session is then
  // closed.
  finish(entry, TransferState::rejected, std::nullopt);
  if (!sent) session->close(std::make_exception_ptr(network::SecureConnectionFailure::closed()));
}

}  // namespace velmorine::transfer
