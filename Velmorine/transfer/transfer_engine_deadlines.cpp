// A transfer never waits for ever: the one-second sweep over deadlines, and the other ways a
// transfer ends from outside (a peer reset or forgotten, the user's cancel, networking stopped),
// and the settling of receives a previous run left behind.

#include <string_view>
#include <system_error>
#include <utility>

#include "Velmorine/network/secure_connection_failure.h"
#include "Velmorine/transfer/outgoing_frames.h"
#include "Velmorine/transfer/transfer_engine.h"
#include "platform/bookmarks/bookmarks.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/unexpected_failure.h"

namespace velmorine::transfer {

namespace {

// Runs one step of recovering a receive on the file queue; false when it failed as the disk and
// the stored bookmarks can make it fail. Nothing may leave the queue's step: a bug is reported,
// and the receive left for a later recovery as any other that failed.
template <typename Step>
bool recoveryStepRan(std::string_view where, Step&& step) {
  try {
    std::forward<Step>(step)();
    return true;
  } catch (const ContentFailure&) {
  } catch (const platform::BookmarkDataError&) {
  } catch (const std::system_error&) {
  } catch (...) {
    platform::report_unexpected_failure(where);
  }
  return false;
}

}  // namespace

void TransferEngine::tick() {
  queue.assert_current();
  std::vector<core::Uuid> unbound;
  const double sessionsNow = now();
  for (const auto& [sessionID, deadline] : pendingDataDeadlines) {
    if (deadline < sessionsNow && !dataTransfers.contains(sessionID)) unbound.push_back(sessionID);
  }
  for (const auto& sessionID : unbound) {
    // Its close is reported back and removes its entries.
    if (const auto open = data.find(sessionID); open != data.end()) {
      const Session session = open->second;
      session->assertOnQueue();
      session->close(network::closedFailure());
    }
  }

  std::vector<Work> all;
  all.reserve(work.size());
  for (const auto& [id, entry] : work) all.push_back(entry);
  for (const auto& entry : all) {
    const double uptime = now();
    if (!isEnded(entry->snapshot.state)) {
      if (entry->deadline < uptime) {
        finish(entry,
               entry->snapshot.state == TransferState::awaitingCommit ? TransferState::unconfirmed
                                                                      : TransferState::failed,
               ContentFailure::Case::incomplete);
      }
      continue;
    }
    if (!entry->dataSession) continue;
    const auto open = data.find(*entry->dataSession);
    if (open == data.end()) continue;
    if (entry->deadline < uptime) {
      // A committed receiver's session, three seconds on.
      const Session session = open->second;
      session->assertOnQueue();
      session->close(network::closedFailure());
    } else if (!entry->sends() && entry->receiving().heldAcknowledgement) {
      acknowledgeHeldCommit(entry);
    }
  }
}

void TransferEngine::endTransfersOf(const network::DeviceContact& contact) {
  queue.assert_current();
  // The offers its session had dropped go with the session.
  droppedOffers.forget(contact);
  std::vector<Work> matching;
  for (const auto& [id, entry] : work) {
    if (entry->snapshot.contact == contact) matching.push_back(entry);
  }
  endFromOutside(matching, false);
}

void TransferEngine::dropTransfersOf(const network::DeviceContact& contact) {
  queue.assert_current();
  droppedOffers.forget(contact);
  std::vector<Work> matching;
  for (const auto& [id, entry] : work) {
    if (entry->snapshot.contact == contact) matching.push_back(entry);
  }
  endFromOutside(matching, true);
}

void TransferEngine::endFromOutside(const std::vector<Work>& matching, bool forget) {
  queue.assert_current();
  for (const auto& entry : matching) {
    if (!isEnded(entry->snapshot.state)) {
      if (entry->snapshot.outgoing && entry->snapshot.state == TransferState::awaitingCommit) {
        finish(entry, TransferState::unconfirmed, std::nullopt);
      } else if (!forget && keptForRetry(*entry)) {
        finish(entry, TransferState::failed, ContentFailure::Case::disconnected);
      } else {
        finish(entry, TransferState::cancelled, std::nullopt);
      }
    }
    if (forget) eraseWork(entry->snapshot.id);
  }
  // A peer with nothing under way changes nothing: announcements alone can bring us here, as
  // often as anyone sends them.
  if (!matching.empty()) notifyChanged();
}

void TransferEngine::peerLost(const network::DeviceContact& contact) {
  queue.assert_current();
  std::vector<Work> matching;
  for (const auto& [id, entry] : work) {
    if (entry->snapshot.contact == contact && !isEnded(entry->snapshot.state)) {
      matching.push_back(entry);
    }
  }
  // Nobody decided anything: the connection went, on both sides and whichever of the peer's
  // sessions is seen to close first. Only a sender whose every byte went cannot know the end.
  for (const auto& entry : matching) {
    const bool allSent =
        entry->snapshot.outgoing && entry->snapshot.state == TransferState::awaitingCommit;
    finish(entry, allSent ? TransferState::unconfirmed : TransferState::failed,
           ContentFailure::Case::disconnected);
  }
  if (!matching.empty()) notifyChanged();
}

bool TransferEngine::keptForRetry(const TransferWork& entry) const {
  queue.assert_current();
  return entry.snapshot.outgoing && durableOutgoing && durableOutgoing(entry.snapshot);
}

void TransferEngine::cancel(const std::string& transferID) {
  queue.assert_current();
  const auto found = work.find(transferID);
  if (found == work.end()) return;
  const Work entry = found->second;
  if (isEnded(entry->snapshot.state)) return;
  const Session session = controlSession(*entry);
  const auto local = localID ? localID() : std::nullopt;
  if (session && local) {
    const auto frame = OutgoingFrames(*local, entry->wireID).cancel(kCancelledReason);
    session->assertOnQueue();
    if (frame) session->send(*frame);
  }
  finish(entry, TransferState::cancelled, std::nullopt);
}

void TransferEngine::stopAll() {
  queue.assert_current();
  stopping = true;
  std::vector<Work> unfinished;
  for (const auto& [id, entry] : work) {
    if (!isEnded(entry->snapshot.state)) unfinished.push_back(entry);
  }
  for (const auto& entry : unfinished) {
    if (entry->snapshot.state == TransferState::awaitingCommit) {
      finish(entry, TransferState::unconfirmed, std::nullopt);
    } else if (keptForRetry(*entry)) {
      // Interrupted before all of it went: it fails, to be sent again, and does not pass for
      // a batch that arrived unconfirmed.
      finish(entry, TransferState::failed, ContentFailure::Case::disconnected);
    } else {
      finish(entry, TransferState::cancelled, std::nullopt);
    }
  }
  const auto open = data;
  for (const auto& [sessionID, session] : open) {
    session->assertOnQueue();
    session->close(network::closedFailure());
  }
  data.clear();
  pendingDataDeadlines.clear();
  dataTransfers.clear();
  stopping = false;
}

void TransferEngine::recoverReceives(const std::map<std::string, store::PendingReceive>& pending,
                                     std::optional<ContentUrl> destination, RecoveryDone done) {
  queue.assert_current();
  io->async([pending, destination, done = std::move(done), home = home_,
             services = services_.receive]() mutable {
    RecoveredReceives results;
    bool partlyFailed = false;
    for (const auto& [key, receive] : pending) {
      std::optional<ContentUrl> folder = destination;
      if (!folder) {
        std::optional<platform::ResolvedBookmark> resolved;
        // The stored bookmark may be foreign bytes, or lead nowhere now.
        const auto resolve = [&] {
          resolved = platform::resolve_bookmark(receive.destinationBookmark, services.volumeUuid);
        };
        if (!recoveryStepRan("TransferEngine.recoverReceives", resolve) || resolved->stale) {
          partlyFailed = true;
          continue;
        }
        folder = ContentUrl::file(resolved->path, true);
      }
      if (!recoveryStepRan("TransferEngine.recoverReceives", [&] {
            const auto committed =
                AtomicReceive::recoverStaleStages(*folder, receive.journal, services);
            if (committed) {
              results[key] =
                  platform::create_bookmark(committed->path(), false, services.volumeUuid);
            } else {
              results[key] = std::nullopt;
            }
          })) {
        partlyFailed = true;
      }
    }
    home.async([done = std::move(done), results = std::move(results), partlyFailed]() mutable {
      done(std::move(results), partlyFailed);
    });
  });
}

}  // namespace velmorine::transfer
