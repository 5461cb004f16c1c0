// What the chat part asks of the runtime, the five-second outbox pump, the settling of replaced
// keys for texts and batches together, and what arrives on a control or data session.

#include <algorithm>

#include "Velmorine/network/secure_connection_failure.h"
#include "Velmorine/runtime/history_keys.h"
#include "Velmorine/runtime/runtime_text.h"
#include "Velmorine/runtime/vel_runtime.h"
#include "native/protocol/ve_protocol.h"
#include "platform/dispatch/serial_queue.h"

namespace velmorine::runtime {

ChatExchange::Delegate VelRuntime::chatSurroundings() {
  ChatExchange::Delegate surroundings;
  // Called by the part, a member, while the runtime runs: `this` is alive then. What it posts
  // holds the runtime weakly.
  surroundings.localID = [this] {
    assertOnRuntimeQueue(*queue_);
    return localID;
  };
  surroundings.reportBug = [this](std::string_view where) {
    assertOnRuntimeQueue(*queue_);
    reportUnexpectedFailure(where);
  };
  surroundings.trustDesk = [this]() -> const TrustDesk* {
    assertOnRuntimeQueue(*queue_);
    return trustDesk ? &*trustDesk : nullptr;
  };
  surroundings.addressed = [this](const network::DeviceContact& contact) {
    assertOnRuntimeQueue(*queue_);
    return addressedContact(contact);
  };
  surroundings.isBlocked = [this](const network::DeviceContact& contact) {
    assertOnRuntimeQueue(*queue_);
    return isBlocked(contact);
  };
  surroundings.heldByKeyChange = [this](const network::DeviceContact& contact) {
    assertOnRuntimeQueue(*queue_);
    return keys.holdsBack(contact);
  };
  surroundings.networking = [this] {
    assertOnRuntimeQueue(*queue_);
    return lifecycle.networking();
  };
  surroundings.heardLately = [this](const network::DeviceID& device) {
    assertOnRuntimeQueue(*queue_);
    const auto peer = directory.peers().find(device.text());
    return peer != directory.peers().end() && peer->second.hasFreshRoute(uptime());
  };
  surroundings.later = [this](std::function<void()> work) {
    onQueueWeakly([work = std::move(work)](VelRuntime&) { work(); });
  };
  surroundings.diagnose = [this](const std::string& code) {
    assertOnRuntimeQueue(*queue_);
    diagnose(code);
  };
  surroundings.sparedStrangers = [this] {
    assertOnRuntimeQueue(*queue_);
    std::set<std::string> conversations;
    for (const auto& contact : transfers.contactsInTransfers()) {
      conversations.insert(conversationOf(contact));
    }
    return conversations;
  };
  surroundings.strangerForgotten = [this](const std::string& conversation) {
    assertOnRuntimeQueue(*queue_);
    transfers.forgetUnansweredOffers(conversation);
  };
  return surroundings;
}

void VelRuntime::pumpOutbox() {
  transfers.pumpBatches();
  if (chat.pump()) {
    settleForReplacedKeys();
    snapshots.markDue();
  }
}

bool VelRuntime::settleForReplacedKeys(const std::optional<network::DeviceID>& device,
                                       std::span<const uint8_t> deviceKey) {
  if (!history.isOpen() || !trustDesk) return true;
  const auto replaced = [&](const network::DeviceContact& contact,
                            const std::vector<uint8_t>& rowKey) VEL_REQUIRES(runtimeQueue) {
    if (rowKey.empty()) return false;
    const auto pinned = trustDesk->pinnedKey(lowered(contact.id()));
    if (pinned && *pinned != rowKey) return true;
    // Only the contact under the device's own identifier takes a new key; those kept apart keep
    // theirs, and what waits for them.
    return device && contact == network::DeviceContact::ownOf(*device) &&
           !std::ranges::equal(rowKey, deviceKey);
  };
  return history.runAgainst(
      "settleForReplacedKeys",
      [&]() VEL_REQUIRES(runtimeQueue) {
        chat.settleForReplacedKeys(replaced);
        transfers.failBatchesForReplacedKeys(
            [&](const transfer::RuntimeTransfer& batch, const std::vector<uint8_t>& rowKey)
                VEL_REQUIRES(runtimeQueue) { return replaced(batch.contact, rowKey); });
      },
      OnHistoryFailure::markOnly);
}

void VelRuntime::handleControlFrame(VEFrame& frame, const network::AuthenticatedPeer& peer,
                                    const std::shared_ptr<network::SecurePeerSession>& session,
                                    uint64_t forGeneration, const core::Uuid& sessionID) {
  if (generation != forGeneration) return;
  if (!sessions.holds(sessionID, session)) return;
  if (session->connection()->channel().purpose() == VEProtocol::kPurposeData) {
    const std::string kind = frame.kind();
    try {
      transfers.receiveDataFrame(std::move(frame), session);
    } catch (const transfer::ContentFailure&) {
      diagnose("data.invalid." + kind);
      session->close(network::closedFailure());
    } catch (...) {
      // A frame handler's bug must not stop the queue: reported, and the session goes as for a
      // refused frame.
      reportUnexpectedFailure("handleDataFrame");
      diagnose("data.invalid." + kind);
      session->close(network::closedFailure());
    }
    return;
  }
  switch (frame.frame().type) {
    case protocol::FrameKind::pong:
      return;  // liveness, which the session has taken
    case protocol::FrameKind::chat:
    case protocol::FrameKind::chat_ack:
      chat.receiveFrame(frame, peer, session);
      return;
    default:
      break;
  }
  // The type name only says which frame was refused.
  const std::string& kind = frame.kind();
  try {
    transfers.receiveControlFrame(frame, peer, session);
  } catch (const transfer::ContentFailure&) {
    diagnose("control.invalid." + kind);
    session->close(network::closedFailure());
  } catch (...) {
    // As for a data frame.
    reportUnexpectedFailure("handleControlFrame");
    diagnose("control.invalid." + kind);
    session->close(network::closedFailure());
  }
}

}  // namespace velmorine::runtime
