// The sender's road: the offer, the manifest on the control session, the receiver's answer, and
// the data loop that reads one frame at a time on the io queue and hands it to the data session.

#include <algorithm>
#include <system_error>

#include "Velmorine/network/bridge_error.h"
#include "Velmorine/network/secure_connection_failure.h"
#include "Velmorine/transfer/bookkeeping_failure.h"
#include "Velmorine/transfer/data_session_size.h"
#include "Velmorine/transfer/outgoing_frames.h"
#include "Velmorine/transfer/transfer_engine.h"
#include "native/protocol/hex_text.h"
#include "platform/dispatch/serial_queue.h"

namespace velmorine::transfer {

namespace {

using Case = ContentFailure::Case;

// Names a batch after the first component of its first entry's path: "a/b/c" gives "a", and a path
// without a slash is used whole.
std::string displayName(const std::vector<ContentEntry>& entries) {
  if (entries.empty()) return "Velmorine";
  const std::string& path = entries.front().path;
  return path.substr(0, path.find('/'));
}

// True while the connection's queued bytes stay below kConnectionPause. It must run on the
// connection's queue.
bool hasRoom(const TransferEngine::Session& session) VEL_REQUIRES(session->connection()->queue()) {
  return session->connection()->queuedBytes() < TransferEngine::kConnectionPause;
}

}  // namespace

// Records an outgoing batch as a queued transfer, with its offer frame built ahead of time, and
// persists the record. It returns the batch ID as the record ID, while the offer ID and wire ID
// are fresh random values.
std::string TransferEngine::offer(std::shared_ptr<PreparedBatch> batch,
                                  const network::DeviceContact& contact) {
  queue.assert_current();
  // The control hook is optional; without it, or without a live proven session, the offer fails as
  // access.
  const Session session = control ? control(contact) : nullptr;
  if (!session || session->closed() || !session->peer() ||
      session->connection()->channel().transcriptHash().empty()) {
    throw ContentFailure(Case::access);
  }
  // The record is of the contact the session proved, which must be the one asked for.
  const auto& peer = *session->peer();
  if (peer.contact != contact) throw ContentFailure(Case::access);
  const auto local = localID ? localID() : std::nullopt;
  if (!local || !batch) throw ContentFailure(Case::access);

  prune();
  // The table limit is checked after prune, so ended records do not block a new offer.
  if (work.size() >= kMaximumHeld) throw ContentFailure(Case::entryLimit);
  const std::string id = batch->id().to_string();
  // A record for the same batch is replaced only if it is idle; otherwise the offer fails as
  // conflict.
  if (const auto held = work.find(id); held != work.end()) {
    if (!idle(*held->second)) throw ContentFailure(Case::conflict);
    eraseWork(id);
  }
  // The size is checked before anything is recorded.
  checkDataSessionSize(batch->entries());

  RuntimeTransfer transfer;
  transfer.id = id;
  transfer.contact = peer.contact;
  transfer.name = displayName(batch->entries());
  transfer.outgoing = true;
  transfer.totalBytes = batch->totalBytes();
  transfer.state = TransferState::queued;
  transfer.itemCount = static_cast<std::int64_t>(batch->entries().size());
  std::vector<TransferDisplayItem> items;
  items.reserve(batch->entries().size());
  for (const auto& entry : batch->entries()) {
    std::optional<std::vector<std::uint8_t>> bookmark;
    try {
      bookmark = batch->sourceBookmark(entry.index);
    } catch (const std::system_error&) {
      // Only a preview is lost.
    }
    items.push_back({entry, std::move(bookmark)});
  }
  transfer.items = std::move(items);
  transfer.createdAt = services_.wallClock();

  // The controlID uses the same hex transcript form that handleControlFrame compares on incoming
  // frames.
  auto entry = std::make_shared<TransferWork>(
      std::move(transfer), core::lowerHex(session->connection()->channel().transcriptHash()),
      peer.publicKey, now());
  std::vector<ContentEntry> files;
  for (const auto& manifestEntry : batch->entries()) {
    if (!manifestEntry.directory) files.push_back(manifestEntry);
  }
  entry->fileEntries = std::make_shared<const std::vector<ContentEntry>>(std::move(files));
  entry->offerID = core::Uuid::random().to_string();
  entry->wireID = core::Uuid::random().to_string();
  const auto offerFrame = OutgoingFrames(*local, entry->wireID)
                              .offer(entry->offerID, entry->snapshot.name, batch->entries().size(),
                                     batch->topLevelCount(), batch->totalBytes());
  if (!offerFrame) throw ContentFailure(Case::invalidManifest);
  // The offer frame becomes control frame 0 of streamManifest's walk.
  entry->sending().controlFrames.push_back(*offerFrame);
  entry->sending().batch = std::move(batch);
  // A queued transfer waits for a free slot for as long as it takes.
  entry->deadline = kNoDeadline;

  insertWork(entry);
  // If the save fails, the record is removed again and the failure is thrown to the caller.
  if (const auto failure = failedBookkeeping("TransferEngine.offer", [&] {
        if (persistSnapshot) persistSnapshot(entry->snapshot);
      })) {
    eraseWork(id);
    throw ContentFailure(*failure);
  }
  pump();
  notifyChanged();
  return id;
}

// Resumes the manifest of every offering outgoing transfer to this contact.
void TransferEngine::streamManifest(const network::DeviceContact& contact) {
  queue.assert_current();
  std::vector<Work> offering;
  for (const auto& [id, entry] : work) {
    if (entry->snapshot.contact == contact && entry->snapshot.outgoing &&
        entry->snapshot.state == TransferState::offering) {
      offering.push_back(entry);
    }
  }
  for (const auto& entry : offering) streamManifest(entry);
}

// Walks a control cursor: 0 is the offer, 1 to count are the entries, and count+1 is the manifest
// end. For 3 entries the cursor runs from 0 through 4 and stops at 5. A frame that was built but
// not sent stays in manifestOutput, so a resume sends that same frame.
void TransferEngine::streamManifest(const Work& entry) {
  queue.assert_current();
  if (!entry->snapshot.outgoing || entry->snapshot.state != TransferState::offering) return;
  const Session session = controlSession(*entry);
  if (!session) return;  // it waits; its deadline ends it
  const auto local = localID ? localID() : std::nullopt;
  if (!local || !entry->sending().batch) {
    finish(entry, TransferState::failed, Case::access);
    return;
  }
  const auto& entries = entry->sending().batch->entries();
  const auto count = static_cast<std::int64_t>(entries.size());
  const OutgoingFrames frames(*local, entry->wireID);
  while (entry->sending().controlCursor <= count + 1) {
    if (!entry->sending().manifestOutput) {
      if (entry->sending().controlCursor == 0) {
        if (entry->sending().controlFrames.empty()) {
          finish(entry, TransferState::failed, Case::invalidManifest);
          return;
        }
        entry->sending().manifestOutput = entry->sending().controlFrames.front();
      } else {
        const std::int64_t cursor = entry->sending().controlCursor;
        auto next = cursor <= count
                        ? frames.manifestEntry(entries[static_cast<std::size_t>(cursor - 1)])
                        : frames.manifestEnd(count, entry->sending().manifestHash.hexOfCopy());
        if (!next) {
          finish(entry, TransferState::failed, Case::invalidManifest);
          return;
        }
        entry->sending().manifestOutput = std::move(*next);
      }
    }
    // Held back while its connection holds plenty: the writable callback resumes the walk.
    session->assertOnQueue();
    // Returning here leaves the cursor and the unsent frame in place for the next resume.
    if (session->closed() || !session->peer() || !hasRoom(session)) return;
    if (!session->send(*entry->sending().manifestOutput)) return;
    if (entry->sending().manifestOutput->frame().type == protocol::FrameKind::manifest_entry) {
      const std::string& header = entry->sending().manifestOutput->frame().header_utf8;
      // Only entry frames are hashed, over their UTF-8 header text, and only after a successful
      // send.
      entry->sending().manifestHash.update(
          {reinterpret_cast<const std::uint8_t*>(header.data()), header.size()});
    }
    entry->sending().manifestOutput.reset();
    ++entry->sending().controlCursor;
  }
  // Once the whole walk is sent, the held frames are freed and the user's decision time starts.
  entry->sending().controlFrames.clear();
  entry->snapshot.state = TransferState::offered;
  entry->deadline = now() + kDecisionTime;
  notifyChanged();
}

// Checks that the answer matches an offered outgoing transfer and its offerID; a mismatch throws.
// A decline rejects the transfer, and an accept stores the token and opens the data session.
void TransferEngine::handleResponse(const Work& entry,
                                    const protocol::TransferResponseHeader& response) {
  queue.assert_current();
  if (!entry->snapshot.outgoing || entry->snapshot.state != TransferState::offered ||
      response.correlation_id.to_string() != entry->offerID) {
    throw ContentFailure(Case::invalidManifest);
  }
  if (response.decision != protocol::TransferDecision::accept) {
    finish(entry, TransferState::rejected, std::nullopt);
    return;
  }
  if (!response.transfer_token || !openData) throw ContentFailure(Case::invalidManifest);
  entry->sending().token = *response.transfer_token;
  entry->sending().stage = SendStage::accepted;
  // The token must be used within kTokenTime, and a frame must go out within kFrameTime.
  entry->sending().tokenDeadline = now() + kTokenTime;
  entry->snapshot.state = TransferState::transferring;
  entry->deadline = now() + kFrameTime;
  Session session;
  // Dial failures of these three kinds leave the session null, and the transfer fails as access.
  // Any other exception propagates.
  try {
    session = openData(entry->snapshot.contact);
  } catch (const ContentFailure&) {
  } catch (const network::SecureConnectionFailure&) {
  } catch (const network::BridgeError&) {
  }
  if (!session) {
    finish(entry, TransferState::failed, Case::access);
    return;
  }
  // The session is keyed by its connection ID in both data and dataTransfers. Being bound in
  // dataTransfers keeps tick from closing it as unbound.
  const core::Uuid sessionID = session->connection()->id();
  entry->dataSession = sessionID;
  data[sessionID] = session;
  dataTransfers[sessionID] = entry->snapshot.id;
  // A dial that failed at once has reported its close already, before it was bound here.
  if (session->closed()) {
    dataSessionClosed(sessionID);
    return;
  }
  notifyChanged();
}

// Sends queued frames while the connection has room, then schedules at most one read on the io
// queue.
void TransferEngine::sendNext(const Work& entry, const Session& session) {
  queue.assert_current();
  const TransferState state = entry->snapshot.state;
  if (isEnded(state) || state == TransferState::awaitingCommit || session->closed()) return;
  session->assertOnQueue();
  while (!entry->sending().outputs.empty()) {
    if (!hasRoom(session) || !session->send(entry->sending().outputs.front())) break;
    // Sending transfer_complete moves the transfer to awaitingCommit under kCommitTime.
    const bool last =
        entry->sending().outputs.front().frame().type == protocol::FrameKind::transfer_complete;
    entry->sending().outputs.pop_front();
    // Every frame sent renews the kFrameTime deadline.
    entry->deadline = now() + kFrameTime;
    if (last) {
      entry->snapshot.state = TransferState::awaitingCommit;
      entry->deadline = now() + kCommitTime;
      notifyChanged();
      return;
    }
  }
  // One read at a time, a few frames ahead of the connection, none past the last frame.
  if (entry->sending().reading || entry->sending().outputs.size() >= kReadAheadFrames ||
      entry->phase == TransferPhase::done) {
    return;
  }
  const auto local = localID ? localID() : std::nullopt;
  if (!local || !entry->sending().batch) {
    finish(entry, TransferState::failed, Case::access);
    return;
  }
  // The flag is cleared only in acceptNextFrame, so every path of the read reports back unless the
  // engine or the record is gone.
  entry->sending().reading = true;

  std::weak_ptr<TransferEngine> weakEngine = weak_from_this();
  std::weak_ptr<TransferWork> weakWork = entry;
  std::weak_ptr<network::SecurePeerSession> weakSession = session;
  // Phase and nextFile are captured by value, so the read works from the position the transfer had
  // when it was scheduled.
  io->async([weakEngine, weakWork, weakSession, home = home_, files = entry->files,
             batch = entry->sending().batch, cancellation = entry->cancellation,
             fileEntries = entry->fileEntries, nextFile = entry->nextFile, phase = entry->phase,
             frames = OutgoingFrames(*local, entry->wireID)] {
    if (weakEngine.expired() || weakWork.expired()) return;
    const auto reportBack = [&](std::optional<VEFrame> frame, TransferPhase nextPhase,
                                std::int64_t next, std::optional<Case> failure) {
      home.async([weakEngine, weakWork, weakSession, frame = std::move(frame), nextPhase, next,
                  failure]() mutable {
        auto self = weakEngine.lock();
        auto live = weakWork.lock();
        if (!self || !live) return;
        self->queue.assert_current();
        self->acceptNextFrame(live, weakSession.lock(), std::move(frame), nextPhase, next, failure);
      });
    };
    // A session gone while the read waited has ended the transfer: nothing is read, but the
    // work still hears back, or it stays reading and is never idle again.
    if (weakSession.expired()) {
      reportBack(std::nullopt, phase, nextFile, std::nullopt);
      return;
    }
    std::optional<VEFrame> frame;
    TransferPhase nextPhase = phase;
    std::int64_t next = nextFile;
    std::optional<Case> failure;
    try {
      if (cancellation->isCancelled()) throw ContentFailure(Case::cancelled);
      // When every file has been sent, the next frame is transfer_complete and the phase becomes
      // done.
      if (static_cast<std::size_t>(nextFile) == fileEntries->size()) {
        frame = frames.complete(protocol::TransferCompleteStatus::sender_done, batch->totalBytes());
        nextPhase = TransferPhase::done;
      } else {
        const ContentEntry& file = (*fileEntries)[static_cast<std::size_t>(nextFile)];
        // Each file yields fileBegin, then fileChunk frames, then fileEnd, after which the next
        // file starts at begin. A file with two pieces gives begin, chunk, chunk and end.
        if (phase == TransferPhase::begin) {
          files->reader = batch->openReader(file.index);
          frame = frames.fileBegin(file);
          nextPhase = TransferPhase::chunks;
        } else {
          if (!files->reader) throw ContentFailure(Case::incomplete);
          // The offset is read before next, so each chunk carries the position where it starts.
          const std::uint64_t offset = files->reader->offset();
          auto piece = files->reader->next(*cancellation);
          if (piece) {
            frame = frames.fileChunk(file, offset, std::move(*piece));
          } else {
            files->reader.reset();
            frame = frames.fileEnd(file);
            next = nextFile + 1;
            nextPhase = TransferPhase::begin;
          }
        }
      }
      if (!frame) throw ContentFailure(Case::invalidManifest);
    } catch (...) {
      // The file queue's step: nothing may leave it.
      failure = contentFailureOf(std::current_exception(), "TransferEngine.sendNext");
      frame.reset();
    }
    reportBack(std::move(frame), nextPhase, next, failure);
  });
}

// Clears the reading flag before anything else, so the record can become idle even when the
// transfer has ended or failed.
void TransferEngine::acceptNextFrame(const Work& entry, const Session& session,
                                     std::optional<VEFrame> frame, TransferPhase phase,
                                     std::int64_t nextFile, std::optional<Case> failure) {
  queue.assert_current();
  entry->sending().reading = false;
  if (isEnded(entry->snapshot.state)) return;
  if (failure) {
    finish(entry, TransferState::failed, *failure);
    return;
  }
  // Nothing read: the session went while the read waited, and its close ends the transfer.
  if (!frame) return;
  // The phase and file index advance only with a frame that was read; after a failure they stay
  // where they were.
  entry->sending().outputs.push_back(std::move(*frame));
  entry->phase = phase;
  entry->nextFile = nextFile;
  // A session gone meanwhile has reported its close, which ended the transfer.
  if (session) sendNext(entry, session);
}

}  // namespace velmorine::transfer
