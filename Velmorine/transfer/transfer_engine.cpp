// The engine's table: creating and listing works, starting queued ones, pruning ended ones, and
// the one way every transfer ends, with the release of what it held on disk.

#include "Velmorine/transfer/transfer_engine.h"

#include <algorithm>
#include <system_error>

#include "Velmorine/network/secure_connection_failure.h"
#include "Velmorine/transfer/bookkeeping_failure.h"
#include "Velmorine/transfer/outgoing_frames.h"
#include "native/product/product_identifier.h"
#include "native/protocol/ascii_case.h"
#include "native/protocol/hex_text.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/unexpected_failure.h"

namespace velmorine::transfer {

// Gives the text a snapshot's error field holds for a failure, through transferErrorKey.
std::string transferError(ContentFailure::Case failure) { return transferErrorKey(failure); }

std::shared_ptr<TransferEngine> TransferEngine::create(platform::SerialQueue& queue,
                                                       AcknowledgeCommit acknowledgeCommit,
                                                       Services services, Delegate delegate) {
  // Engines live in a shared_ptr, which onEngine and releaseReceiver rely on for weak_from_this.
  return std::shared_ptr<TransferEngine>(new TransferEngine(
      queue, std::move(acknowledgeCommit), std::move(services), std::move(delegate)));
}

TransferEngine::TransferEngine(platform::SerialQueue& engineQueue, AcknowledgeCommit acknowledge,
                               Services services, Delegate delegate)
    : Delegate(std::move(delegate)),
      queue(engineQueue),
      acknowledgeCommit(std::move(acknowledge)),
      io(services.ioQueue ? services.ioQueue()
                          : std::make_unique<platform::SerialQueue>(product_scoped("transfer.io"))),
      services_(std::move(services)),
      home_(engineQueue.handle()) {
  // A missing uptime clock falls back to the system uptime clock.
  if (!services_.uptime) services_.uptime = platform::system_uptime_clock();
}

// The io queue stops here: work still waiting on it is dropped with what it holds, and results
// already on their way back find the engine gone.
TransferEngine::~TransferEngine() { io.reset(); }

// Posts body to the home queue holding only a weak reference, so a body run after the engine is
// gone is skipped and never keeps it alive.
void TransferEngine::onEngine(std::function<void(TransferEngine&)> body) const {
  home_.async(
      [weak = std::weak_ptr<const TransferEngine>(weak_from_this()), body = std::move(body)] {
        if (auto self = std::const_pointer_cast<TransferEngine>(weak.lock())) body(*self);
      });
}

void TransferEngine::notifyChanged() const {
  queue.assert_current();
  if (changed) changed();
}

// Progress goes to its own callback when one is set, else it is reported as a general change.
void TransferEngine::notifyProgressed() const {
  if (progressed) {
    progressed();
  } else {
    notifyChanged();
  }
}

std::vector<RuntimeTransfer> TransferEngine::transfers() const {
  queue.assert_current();
  std::vector<const TransferWork*> ordered;
  ordered.reserve(work.size());
  for (const auto& [id, entry] : work) ordered.push_back(entry.get());
  // A stable sort by createdAt: transfers created at the same time keep the map's iteration order.
  std::ranges::stable_sort(ordered, [](const TransferWork* a, const TransferWork* b) {
    return a->snapshot.createdAt < b->snapshot.createdAt;
  });
  std::vector<RuntimeTransfer> result;
  result.reserve(ordered.size());
  for (const auto* entry : ordered) result.push_back(entry->snapshot);
  return result;
}

// Counts toward kMaximumActive: never a queued or ended transfer; every started send; a receive
// only once past offering and pending and not awaiting a slot.
bool TransferEngine::holdsSlot(const TransferWork& entry) {
  const TransferState state = entry.snapshot.state;
  if (state == TransferState::queued || isEnded(state)) return false;
  if (entry.snapshot.outgoing) return true;
  return state != TransferState::offering && state != TransferState::pending &&
         !entry.awaitingSlot();
}

std::size_t TransferEngine::activeCount() const {
  queue.assert_current();
  std::size_t count = 0;
  for (const auto& [id, entry] : work) {
    if (holdsSlot(*entry)) ++count;
  }
  return count;
}

bool TransferEngine::idle(const TransferWork& entry) const {
  queue.assert_current();
  // An ended transfer is idle only when no file work runs for it and its data session, if any, is
  // no longer in data.
  return isEnded(entry.snapshot.state) && !entry.fileWorkInFlight() &&
         !(entry.dataSession && data.contains(*entry.dataSession));
}

void TransferEngine::insertWork(const Work& entry) {
  queue.assert_current();
  // Indexes the work by transfer id and maps its wire id back to it; a later entry with the same
  // wire id takes that mapping over.
  work[entry->snapshot.id] = entry;
  wireTransfers[entry->wireID] = entry->snapshot.id;
}

void TransferEngine::eraseWork(const std::string& transferID) {
  queue.assert_current();
  const auto found = work.find(transferID);
  if (found == work.end()) return;
  // The wire mapping is dropped only while it still names this transfer, so a later transfer that
  // took the wire id keeps its mapping.
  if (const auto wire = wireTransfers.find(found->second->wireID);
      wire != wireTransfers.end() && wire->second == transferID) {
    wireTransfers.erase(wire);
  }
  work.erase(found);
}

bool TransferEngine::forgetEndedWork(const std::string& transferID) {
  queue.assert_current();
  std::vector<std::string> ended;
  for (const auto& [recordID, entry] : work) {
    // Ids match case-insensitively; if any match is not idle, the method returns false before
    // anything is erased.
    if (core::lowered(recordID) != core::lowered(transferID)) continue;
    if (!idle(*entry)) return false;
    ended.push_back(recordID);
  }
  for (const auto& recordID : ended) eraseWork(recordID);
  return true;
}

TransferEngine::Work TransferEngine::workOnWire(const std::string& wireID) const {
  queue.assert_current();
  const auto wire = wireTransfers.find(wireID);
  if (wire == wireTransfers.end()) return nullptr;
  const auto found = work.find(wire->second);
  return found == work.end() ? nullptr : found->second;
}

void TransferEngine::prune() {
  queue.assert_current();
  // Nothing is pruned until work exceeds kPrunedHeld; then the oldest idle transfers go first
  // until the count is back at kPrunedHeld or no idle one is left, so a busy table may stay above
  // it.
  if (work.size() <= kPrunedHeld) return;
  std::vector<const TransferWork*> prunable;
  for (const auto& [id, entry] : work) {
    if (idle(*entry)) prunable.push_back(entry.get());
  }
  std::ranges::stable_sort(prunable, [](const TransferWork* a, const TransferWork* b) {
    return a->snapshot.createdAt < b->snapshot.createdAt;
  });
  std::vector<std::string> doomed;
  for (const auto* entry : prunable) {
    if (work.size() - doomed.size() <= kPrunedHeld) break;
    doomed.push_back(entry->snapshot.id);
  }
  for (const auto& id : doomed) eraseWork(id);
}

void TransferEngine::pump() {
  queue.assert_current();
  if (stopping) return;
  // A start that fails finishes its work, and finishing pumps: that inner call only asks for
  // another round of this one.
  if (pumping_) {
    pumpAgain_ = true;
    return;
  }
  pumping_ = true;
  do {
    pumpAgain_ = false;
    // Our queued sends and the offers our user accepted while every slot was taken.
    std::vector<Work> queued;
    for (const auto& [id, entry] : work) {
      if (entry->snapshot.state == TransferState::queued || entry->awaitingSlot()) {
        queued.push_back(entry);
      }
    }
    std::ranges::stable_sort(queued, [](const Work& a, const Work& b) {
      return a->snapshot.createdAt < b->snapshot.createdAt;
    });
    for (const auto& entry : queued) {
      // The slot count is recounted for each entry, as each start can take a slot.
      if (stopping || activeCount() >= kMaximumActive) break;
      if (entry->awaitingSlot()) {
        // An accepted offer that waited for a slot gets one here; only one whose state is still
        // accepting prepares its receive.
        entry->receiving().stage = ReceiveStage::waiting;
        if (entry->snapshot.state == TransferState::accepting) prepareReceive(entry);
        continue;
      }
      if (entry->snapshot.state != TransferState::queued) continue;
      entry->snapshot.state = TransferState::offering;
      entry->deadline = now() + kOfferingTime;
      // The offering state is saved before the manifest is streamed; a failed save fails the
      // transfer, and the pump inside finish only sets pumpAgain_.
      if (failedBookkeeping("TransferEngine.pump", [&] {
            if (persistSnapshot) persistSnapshot(entry->snapshot);
          })) {
        finish(entry, TransferState::failed, ContentFailure::Case::io);
        continue;
      }
      streamManifest(entry);
    }
  } while (pumpAgain_ && !stopping);
  pumping_ = false;
}

TransferEngine::Session TransferEngine::controlSession(const TransferWork& entry) const {
  queue.assert_current();
  if (!control) return nullptr;
  const Session session = control(entry.snapshot.contact);
  if (!session || session->closed() || !session->peer()) return nullptr;
  // The session must be the connection the transfer began on: its transcript hash in lower hex
  // must equal controlID, and its peer key must equal peerKey.
  if (core::lowerHex(session->connection()->channel().transcriptHash()) != entry.controlID) {
    return nullptr;
  }
  if (session->peer()->publicKey != entry.peerKey) return nullptr;
  return session;
}

bool TransferEngine::ownsDataSession(const TransferWork& entry, const Session& session) const {
  queue.assert_current();
  const auto& peer = session->peer();
  // A data session belongs to the transfer only when its peer has the transfer's contact and key
  // and the control session still checks out.
  return peer && peer->contact == entry.snapshot.contact && peer->publicKey == entry.peerKey &&
         controlSession(entry) != nullptr;
}

void TransferEngine::finish(const Work& entry, TransferState state,
                            std::optional<ContentFailure::Case> failure) {
  queue.assert_current();
  // A transfer ends once: a second call on an ended one does nothing.
  if (isEnded(entry->snapshot.state)) return;
  // The receiver holds a stage (and a permit) from the moment it answered with a token, so a
  // sender that had one tells it of a failure even after DATA_HELLO used the token up.
  // A stop of the network is no failure of this sender: the receiver sees the connection go.
  const bool tellReceiver = state == TransferState::failed && entry->snapshot.outgoing &&
                            entry->sending().stage == SendStage::accepted && !stopping;
  // The state is set before the cleanup below, so the pump and notification it triggers see the
  // transfer as ended.
  entry->snapshot.state = state;
  entry->snapshot.error =
      failure ? std::optional<std::string>(transferError(*failure)) : std::nullopt;
  if (entry->sends()) {
    SendingWork& sending = entry->sending();
    sending.token.reset();
    sending.controlFrames.clear();
    sending.manifestOutput.reset();
    sending.outputs.clear();
  } else {
    ReceivingWork& receiving = entry->receiving();
    receiving.permit.reset();
    receiving.heldAcknowledgement.reset();
    if (receiving.stage == ReceiveStage::awaitingSlot) receiving.stage = ReceiveStage::waiting;
  }
  entry->releaseManifest();
  if (tellReceiver) {
    const auto session = controlSession(*entry);
    const auto local = localID ? localID() : std::nullopt;
    if (session && local) {
      // The cancel frame needs our local id; without it or a live control session, the receiver is
      // not told.
      const auto frame = OutgoingFrames(*local, entry->wireID).cancel(kSenderFailedReason);
      session->assertOnQueue();
      if (frame) session->send(*frame);
    }
  }
  // Running file work is cancelled before the data session is closed.
  entry->cancellation->cancel();
  if (entry->dataSession) {
    if (const auto open = data.find(*entry->dataSession); open != data.end()) {
      const Session session = open->second;
      session->assertOnQueue();
      session->close(std::make_exception_ptr(network::SecureConnectionFailure::closed()));
    }
  }
  if (entry->sends()) entry->sending().batch.reset();
  // Disk state is released on the io queue, then pump hands the freed slot to queued work, then
  // listeners hear of the change.
  releaseReceiver(entry);
  pump();
  notifyChanged();
}

void TransferEngine::releaseReceiver(const Work& entry) {
  queue.assert_current();
  // Only copies of files, the receive service, a weak self and the home queue are captured, so the
  // io task needs nothing else of the engine and skips the journal step once it is gone.
  auto files = entry->files;
  const auto receive = services_.receive;
  std::weak_ptr<TransferEngine> weak = weak_from_this();
  const auto home = home_;
  io->async([files, receive, weak, home] {
    files->reader.reset();
    if (!files->receiver) return;
    // The receiver is moved out of files before it is cancelled, so a later release finds none.
    const auto receiver = std::move(files->receiver);
    files->receiver.reset();
    receiver->cancel();
    std::optional<ContentUrl> committed;
    try {
      committed =
          AtomicReceive::recoverStaleStages(receiver->destination(), receiver->journal(), receive);
    } catch (const ContentFailure&) {
      // Neither settled nor known to be gone: the journal stays for the user's recovery.
      return;
    } catch (const std::system_error&) {
      return;
    } catch (...) {
      // The file queue's step: a bug is reported, and the journal stays as above.
      platform::report_unexpected_failure("TransferEngine.releaseReceiver");
      return;
    }
    // A committed folder keeps its journal until it is indexed.
    if (committed) return;
    // Back on the home queue, the journal is retired through retireJournal, if the engine and that
    // callback still exist.
    home.async([weak, journal = receiver->journal()] {
      auto self = weak.lock();
      if (!self || !self->retireJournal) return;
      // A journal that stays is retired by the next start's recovery.
      failedBookkeeping("TransferEngine.retireJournal", [&] { self->retireJournal(journal); });
    });
  });
}

// done runs on the home queue after every io task posted before it, since the io queue is serial.
void TransferEngine::flush(std::function<void()> done) {
  queue.assert_current();
  const auto home = home_;
  io->async([home, done = std::move(done)]() mutable { home.async(std::move(done)); });
}

}  // namespace velmorine::transfer
