// Data sessions: registering them, binding the receiver's with DATA_HELLO, the frames on them in
// strict order, their writes into the staged receive on the io queue, the commit and its
// acknowledgement, and the end of a session.

#include "Velmorine/network/secure_connection_failure.h"
#include "Velmorine/transfer/bookkeeping_failure.h"
#include "Velmorine/transfer/outgoing_frames.h"
#include "Velmorine/transfer/transfer_engine.h"
#include "platform/dispatch/serial_queue.h"

namespace velmorine::transfer {

namespace {

using Case = ContentFailure::Case;

}  // namespace

// Records the session as open and gives it kDataHelloTime (12 s) of uptime to be bound. A
// receiver's session arrives unbound and waits for DATA_HELLO. A sender's session is already bound
// to its transfer in dataTransfers, so it sends its DATA_HELLO here. The hello carries the
// one-time token, and it is queued behind any outputs the transfer already holds.
void TransferEngine::dataSessionReady(const Session& session) {
  queue.assert_current();
  const core::Uuid sessionID = session->connection()->id();
  data[sessionID] = session;
  pendingDataDeadlines[sessionID] = now() + kDataHelloTime;

  // No binding means the session is a receiver's and nothing more happens until its DATA_HELLO
  // arrives.
  const auto bound = dataTransfers.find(sessionID);
  if (bound == dataTransfers.end()) return;  // a receiver's: DATA_HELLO binds it
  const auto found = work.find(bound->second);
  const auto local = localID ? localID() : std::nullopt;
  if (found == work.end() || !local) return;
  const Work entry = found->second;
  // A sender whose transfer stopped sending, lost the session, let the token deadline pass or
  // already spent the token gets no hello. The session is closed instead.
  if (!entry->sends() || !ownsDataSession(*entry, session) ||
      !(now() < entry->sending().tokenDeadline) || !entry->sending().token) {
    // Its close, once reported, ends the transfer.
    session->assertOnQueue();
    session->close(network::closedFailure());
    return;
  }
  const auto hello = OutgoingFrames(*local, entry->wireID)
                         .dataHello(entry->snapshot.contact.device().text(), entry->controlID,
                                    *entry->sending().token);
  // A hello that cannot be built ends the transfer as invalidManifest rather than leaving the
  // session open without a hello.
  if (!hello) {
    finish(entry, TransferState::failed, Case::invalidManifest);
    return;
  }
  entry->sending().outputs.push_back(*hello);
  // Clearing the token after queueing the hello keeps it single-use: a second ready for the same
  // transfer fails the token check above.
  entry->sending().token.reset();
  sendNext(entry, session);
}

// The session must be both registered in data and bound to a transfer. A sender resumes its data
// loop. A receiver retries a commit acknowledgement that found no room in the connection earlier.
void TransferEngine::dataWritable(const core::Uuid& sessionID) {
  queue.assert_current();
  const auto bound = dataTransfers.find(sessionID);
  const auto open = data.find(sessionID);
  if (bound == dataTransfers.end() || open == data.end()) return;
  const auto found = work.find(bound->second);
  if (found == work.end()) return;
  const Work entry = found->second;
  const Session session = open->second;
  if (entry->snapshot.outgoing) {
    sendNext(entry, session);
  } else if (entry->receiving().heldAcknowledgement) {
    acknowledgeHeldCommit(entry);
  }
}

// The session is removed from data and pendingDataDeadlines first, so even an unbound session
// leaves nothing behind. Only a bound session whose transfer has not yet ended is finished.
void TransferEngine::dataSessionClosed(const core::Uuid& sessionID) {
  queue.assert_current();
  data.erase(sessionID);
  pendingDataDeadlines.erase(sessionID);
  const auto bound = dataTransfers.find(sessionID);
  if (bound == dataTransfers.end()) return;
  const std::string transferID = bound->second;
  dataTransfers.erase(bound);
  const auto found = work.find(transferID);
  if (found == work.end()) return;
  const Work entry = found->second;
  if (isEnded(entry->snapshot.state)) return;
  // A sender in awaitingCommit has sent every byte but never heard the receiver commit, so it ends
  // unconfirmed. Every other unfinished transfer ends failed. Both end as disconnected.
  const bool unconfirmed =
      entry->snapshot.outgoing && entry->snapshot.state == TransferState::awaitingCommit;
  finish(entry, unconfirmed ? TransferState::unconfirmed : TransferState::failed,
         Case::disconnected);
}

// Each check refuses through refusePeerFrame, and the steps after each check dereference what it
// guarded. The frame must name, by wire identifier, a live transfer that owns this session.
void TransferEngine::handleDataFrame(VEFrame frame, const Session& session) {
  queue.assert_current();
  if (!session || !session->peer()) refusePeerFrame();
  const auto& peer = *session->peer();
  const auto local = localID ? localID() : std::nullopt;
  if (!local) refusePeerFrame();
  const auto header = readTransferHeader(frame, peer.contact.device());
  if (!header) refusePeerFrame();
  const Work entry = workOnWire(wireTransferID(*header));
  if (!entry || isEnded(entry->snapshot.state) || !ownsDataSession(*entry, session)) {
    refusePeerFrame();
  }
  const core::Uuid sessionID = session->connection()->id();
  const std::int32_t kind = frame.frame().type;

  if (kind == protocol::FrameKind::data_hello) {
    // DATA_HELLO is accepted only by a receiver that is transferring, not yet receiving, on an
    // unbound session, with a permit. Its permit then judges the header against the peer, the
    // control identifier and the time.
    if (entry->snapshot.outgoing || entry->snapshot.state != TransferState::transferring ||
        entry->receiving().stage == ReceiveStage::receiving || dataTransfers.contains(sessionID) ||
        !entry->receiving().permit) {
      refusePeerFrame();
    }
    if (!entry->receiving().permit->admit(std::get<protocol::DataHelloHeader>(*header), peer,
                                          entry->controlID, now())) {
      refusePeerFrame();
    }
    // Binding goes both ways: the work records the session and dataTransfers records the transfer.
    // The hello deadline gives way to the per-frame deadline.
    entry->receiving().stage = ReceiveStage::receiving;
    entry->dataSession = sessionID;
    pendingDataDeadlines.erase(sessionID);
    dataTransfers[sessionID] = entry->snapshot.id;
    entry->deadline = now() + kFrameTime;
    return;
  }

  const auto bound = dataTransfers.find(sessionID);
  // Every other frame needs this exact session bound to this transfer in both directions.
  if (bound == dataTransfers.end() || bound->second != entry->snapshot.id ||
      entry->dataSession != sessionID) {
    refusePeerFrame();
  }
  if (kind == protocol::FrameKind::cancel) {
    finish(entry, TransferState::cancelled, std::nullopt);
    return;
  }

  if (entry->snapshot.outgoing) {
    // The receiver reports only progress and its commit, each within what was sent.
    if (kind == protocol::FrameKind::transfer_progress) {
      // Progress may only grow and never pass the total. Example: with 1000 bytes already counted
      // and a total of 5000, a report of 800 or 6000 is refused. A report of 3000 is taken, and
      // the deadline moves by kCommitTime while awaitingCommit, otherwise by kFrameTime.
      const std::uint64_t bytes =
          std::get<protocol::TransferProgressHeader>(*header).acknowledged_bytes;
      if (bytes < entry->snapshot.bytes || bytes > entry->snapshot.totalBytes) refusePeerFrame();
      entry->deadline =
          now() +
          (entry->snapshot.state == TransferState::awaitingCommit ? kCommitTime : kFrameTime);
      entry->snapshot.bytes = bytes;
      notifyProgressed();
      return;
    }
    if (kind == protocol::FrameKind::transfer_complete) {
      const auto& complete = std::get<protocol::TransferCompleteHeader>(*header);
      // The commit is taken only as receiver_committed, for exactly the total, while awaiting it.
      if (complete.status != protocol::TransferCompleteStatus::receiver_committed ||
          complete.acknowledged_bytes != entry->snapshot.totalBytes ||
          entry->snapshot.state != TransferState::awaitingCommit) {
        refusePeerFrame();
      }
      entry->snapshot.bytes = complete.acknowledged_bytes;
      finish(entry, TransferState::committed, std::nullopt);
      return;
    }
    refusePeerFrame();
  }

  // The receiver takes the frames of the manifest's files strictly in order.
  if (entry->receiving().stage != ReceiveStage::receiving ||
      entry->receiving().pendingIO >= kMaximumPendingIO)
    refusePeerFrame();
  // The phase walks begin → file_begin → chunks → file_end → begin for each file in turn. Example
  // with two files: begin(0), chunks, end(0) moves nextFile to 1; begin(1), chunks, end(1) moves
  // it to 2. That equals the count, so no file is current and only transfer_complete (sender_done,
  // total bytes) fits.
  const auto& files = *entry->fileEntries;
  const bool current = static_cast<std::size_t>(entry->nextFile) < files.size();
  const ContentEntry* file = current ? &files[static_cast<std::size_t>(entry->nextFile)] : nullptr;
  std::uint64_t offset = 0;
  if (kind == protocol::FrameKind::file_begin || kind == protocol::FrameKind::file_end) {
    const TransferPhase expected =
        kind == protocol::FrameKind::file_begin ? TransferPhase::begin : TransferPhase::chunks;
    if (entry->phase != expected || !file ||
        !entryMatches(std::get<protocol::FileBoundaryHeader>(*header), *file)) {
      refusePeerFrame();
    }
  } else if (kind == protocol::FrameKind::file_chunk) {
    const auto& chunk = std::get<protocol::FileChunkHeader>(*header);
    // A chunk must name the current file's index. Its offset is handed on to the staged receive
    // unchecked here.
    if (entry->phase != TransferPhase::chunks || !file ||
        chunk.index != static_cast<std::uint64_t>(file->index)) {
      refusePeerFrame();
    }
    offset = chunk.offset;
  } else if (kind == protocol::FrameKind::transfer_complete) {
    const auto& complete = std::get<protocol::TransferCompleteHeader>(*header);
    if (entry->phase != TransferPhase::begin || current ||
        complete.status != protocol::TransferCompleteStatus::sender_done ||
        complete.acknowledged_bytes != entry->snapshot.totalBytes) {
      refusePeerFrame();
    }
  } else {
    refusePeerFrame();
  }
  entry->deadline = now() + kFrameTime;
  // transfer_complete has no current file, so its index is -1.
  const std::int64_t index = file ? file->index : -1;
  // The phase advances now, before the file work runs, so the next frame is checked against the
  // new state without waiting for the write.
  if (kind == protocol::FrameKind::file_begin) {
    entry->phase = TransferPhase::chunks;
  } else if (kind == protocol::FrameKind::file_end) {
    ++entry->nextFile;
    entry->phase = TransferPhase::begin;
  } else if (kind == protocol::FrameKind::transfer_complete) {
    entry->phase = TransferPhase::committing;
  }
  applyDataFrame(entry, session, std::move(frame), index, offset);
}

// What the io queue hands back from one data frame.
struct TransferEngine::Applied {
  std::int32_t kind = protocol::FrameKind::other;
  std::optional<Case> failure;
  std::uint64_t receivedBytes = 0;
  std::optional<ContentUrl> committed;
};

void TransferEngine::applyDataFrame(const Work& entry, const Session& session, VEFrame&& frame,
                                    std::int64_t index, std::uint64_t offset) {
  queue.assert_current();
  // The counters grow before the work is posted and shrink in finishDataFrame. Reading pauses at
  // 64 frames or 4 MiB outstanding, whichever comes first.
  ++entry->receiving().pendingIO;
  const std::uint64_t size = frame.frame().payload.size();
  entry->receiving().pendingIOBytes += size;
  // The sender is slowed by this disk: once the file work has fallen a few chunks behind,
  // nothing more is read off the network until it has caught up.
  if (entry->receiving().pendingIO >= kWriteBehindFrames ||
      entry->receiving().pendingIOBytes >= kWriteBehindBytes) {
    session->assertOnQueue();
    session->connection()->pauseReading();
  }
  // Only weak references cross to the io queue, so queued writes do not keep the engine, the work
  // or the session alive. A result whose engine or work is gone is dropped.
  std::weak_ptr<TransferEngine> weakEngine = weak_from_this();
  std::weak_ptr<TransferWork> weakWork = entry;
  std::weak_ptr<network::SecurePeerSession> weakSession = session;
  io->async([weakEngine, weakWork, weakSession, home = home_, files = entry->files,
             cancellation = entry->cancellation, frame = std::move(frame), index, offset, size] {
    Applied applied;
    applied.kind = frame.frame().type;
    try {
      // A cancelled transfer skips the write entirely.
      if (cancellation->isCancelled()) throw ContentFailure(Case::cancelled);
      AtomicReceive* receiver = files->receiver.get();
      if (!receiver) throw ContentFailure(Case::incomplete);
      if (applied.kind == protocol::FrameKind::file_begin) {
        receiver->beginFile(index);
      } else if (applied.kind == protocol::FrameKind::file_chunk) {
        receiver->write(index, offset, frame.frame().payload);
      } else if (applied.kind == protocol::FrameKind::file_end) {
        receiver->finishFile(index);
      } else if (applied.kind == protocol::FrameKind::transfer_complete) {
        applied.committed = receiver->commit();
      } else {
        throw ContentFailure(Case::invalidManifest);
      }
      applied.receivedBytes = receiver->receivedBytes();
    } catch (...) {
      // The file queue's step: nothing may leave it.
      applied.failure = contentFailureOf(std::current_exception(), "TransferEngine.applyDataFrame");
    }
    home.async([weakEngine, weakWork, weakSession, applied = std::move(applied), size] {
      auto self = weakEngine.lock();
      auto live = weakWork.lock();
      if (!self || !live) return;
      self->queue.assert_current();
      self->finishDataFrame(live, weakSession.lock(), applied, size);
    });
  });
}

void TransferEngine::finishDataFrame(const Work& entry, const Session& session,
                                     const Applied& applied, std::uint64_t size) {
  queue.assert_current();
  // The counters come down even for an ended transfer, before the early return, so its in-flight
  // count still drains.
  --entry->receiving().pendingIO;
  entry->receiving().pendingIOBytes -= size;
  if (isEnded(entry->snapshot.state)) return;
  if (applied.failure) {
    finish(entry, TransferState::failed, *applied.failure);
    return;
  }
  entry->snapshot.bytes = applied.receivedBytes;
  const auto local = localID ? localID() : std::nullopt;
  if (!applied.committed) {
    // Only chunks and file ends report progress; file begins change no byte count.
    if (applied.kind == protocol::FrameKind::file_chunk ||
        applied.kind == protocol::FrameKind::file_end) {
      const auto progress =
          local ? OutgoingFrames(*local, entry->wireID).progress(applied.receivedBytes)
                : std::nullopt;
      if (!progress) {
        finish(entry, TransferState::failed, Case::invalidManifest);
        return;
      }
      // Progress only informs: a connection without room just skips one report, and the
      // next one (or the commit) says more.
      if (session && !session->closed()) {
        session->assertOnQueue();
        session->send(*progress);
      }
    }
  } else {
    // The folder is in place from here on: whatever fails in its bookkeeping, it stays
    // committed, the sender hears so, and the journal stays for the next start to index it.
    bool bookkeepingFailed = false;
    // Both bookkeeping steps run even if the first fails, and storageFailed is called at most once
    // for the pair.
    const auto id = core::Uuid::parse(entry->snapshot.id);
    if (failedBookkeeping("TransferEngine.recordCommit", [&] {
          if (recordCommit && id) recordCommit(*id, *applied.committed);
        })) {
      bookkeepingFailed = true;
    }
    entry->snapshot.location = applied.committed->text();
    entry->snapshot.state = TransferState::committed;
    entry->receiving().permit.reset();
    entry->releaseManifest();
    if (failedBookkeeping("TransferEngine.persistCommit", [&] {
          if (persistSnapshot) persistSnapshot(entry->snapshot);
        })) {
      bookkeepingFailed = true;
    }
    if (bookkeepingFailed && storageFailed) storageFailed();
    // The committed record lingers kCommittedLinger (3 s) while its acknowledgement goes out.
    entry->deadline = now() + kCommittedLinger;
    if (local) {
      entry->receiving().heldAcknowledgement =
          OutgoingFrames(*local, entry->wireID)
              .complete(protocol::TransferCompleteStatus::receiver_committed,
                        applied.receivedBytes);
    }
    acknowledgeHeldCommit(entry);
    releaseReceiver(entry);
    pump();
  }
  // Reading resumes only when both counts are strictly below their limits. Example: paused at 64
  // frames, the next finished write leaves 63, which resumes reading if the bytes are under 4 MiB.
  if (session && !session->closed()) {
    session->assertOnQueue();
    if (session->connection()->readingPaused() &&
        entry->receiving().pendingIO < kWriteBehindFrames &&
        entry->receiving().pendingIOBytes < kWriteBehindBytes) {
      session->connection()->resumeReading();
    }
  }
  // A commit changes the record beyond its byte count, so it notifies changed; every other step
  // notifies only progress.
  if (applied.committed) {
    notifyChanged();
  } else {
    notifyProgressed();
  }
}

// Sends the held acknowledgement over the transfer's data session. If the session is gone, the
// acknowledgement is dropped. If acknowledgeCommit returns false, it stays held for dataWritable
// to try again.
void TransferEngine::acknowledgeHeldCommit(const Work& entry) {
  queue.assert_current();
  if (!entry->receiving().heldAcknowledgement || !entry->dataSession) return;
  const auto open = data.find(*entry->dataSession);
  if (open == data.end()) {
    entry->receiving().heldAcknowledgement.reset();
    return;
  }
  const Session session = open->second;
  // Sent once its connection has room; the tick gives up on it with the session, 3 s on.
  if (acknowledgeCommit && acknowledgeCommit(session, *entry->receiving().heldAcknowledgement)) {
    entry->receiving().heldAcknowledgement.reset();
  }
}

}  // namespace velmorine::transfer
