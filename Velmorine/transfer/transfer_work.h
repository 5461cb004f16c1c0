#pragma once

// The engine's private record of one transfer, on either side, beside the RuntimeTransfer it
// publishes. Everything here lives on the engine queue but `files`, which only file work on the
// io queue touches, and `cancellation`, which both queues read under its lock.

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Velmorine/transfer/atomic_receive.h"
#include "Velmorine/transfer/content_cancellation.h"
#include "Velmorine/transfer/content_digest.h"
#include "Velmorine/transfer/content_url.h"
#include "Velmorine/transfer/incoming_manifest.h"
#include "Velmorine/transfer/prepared_batch.h"
#include "Velmorine/transfer/runtime_transfer.h"
#include "native/protocol/uuid.h"
#include "native/protocol/ve_frame.h"

namespace velmorine::transfer {

// Where a transfer's data stream stands: the sender produces FILE_BEGIN ("begin"), chunks and
// FILE_END ("chunks") and TRANSFER_COMPLETE ("done"); the receiver expects FILE_BEGIN or the end
// ("begin"), chunks or FILE_END ("chunks"), and has taken TRANSFER_COMPLETE ("committing").
enum class TransferPhase { begin, chunks, done, committing };

// The file side of a transfer: the open reader (sender) or the staged receive (receiver). Only
// work on the io queue touches it.
struct TransferFiles {
  std::unique_ptr<PreparedReader> reader;
  std::unique_ptr<AtomicReceive> receiver;
};

// How far a sender has come with the receiver: its offer is out, or the receiver accepted and
// sent a token, after which a failure here is told to the receiver.
enum class SendStage { offered, accepted };

// How far a receiver has come: it waits for our user (or for its files to be laid out); our
// user accepted it while every running slot was taken and it starts when one frees; it answered
// with a token and waits for the sender's DATA_HELLO; the data session is bound to it.
enum class ReceiveStage { waiting, awaitingSlot, awaitingData, receiving };

// What only the sending side keeps.
struct SendingWork {
  std::shared_ptr<PreparedBatch> batch;
  std::vector<VEFrame> controlFrames;     // the offer, until the manifest is out
  std::int64_t controlCursor = 0;         // 0 offer, 1..N entries, N+1 the end
  ContentDigest manifestHash;             // over the MANIFEST_ENTRY headers sent so far
  std::optional<VEFrame> manifestOutput;  // built, not yet taken by the connection
  std::optional<std::string> token;       // until DATA_HELLO carries it
  double tokenDeadline = 0;
  SendStage stage = SendStage::offered;
  // The data frames built, not yet sent, oldest first; file reads run this far ahead of the
  // connection (TransferEngine::kReadAheadFrames).
  std::deque<VEFrame> outputs;
  bool reading = false;  // a frame is being produced on the io queue
};

// What only the receiving side keeps.
struct ReceivingWork {
  std::unique_ptr<IncomingManifest> manifest;
  // The remote host of the control session the offer came on, when known.
  std::optional<std::string> peerAddress;
  std::optional<TransferPermit> permit;
  // Where the user chose to receive, and the receive's journal once it is laid out.
  std::optional<ContentUrl> destination;
  ReceiveStage stage = ReceiveStage::waiting;
  std::int64_t pendingIO = 0;        // data frames on the io queue
  std::uint64_t pendingIOBytes = 0;  // their payload bytes
  // "receiver_committed" not yet taken by its session, sent again when it has room.
  std::optional<VEFrame> heldAcknowledgement;
};

struct TransferWork {
  // The side follows the record: an outgoing transfer sends, any other receives.
  TransferWork(RuntimeTransfer transfer, std::string control, std::vector<std::uint8_t> key,
               double now)
      : snapshot(std::move(transfer)),
        controlID(std::move(control)),
        peerKey(std::move(key)),
        deadline(now + 60),
        side(sideOf(snapshot)) {}

  RuntimeTransfer snapshot;
  // The control session the transfer was offered or received on: the lower-case hexadecimal
  // text of its handshake transcript hash.
  std::string controlID;
  std::vector<std::uint8_t> peerKey;
  std::shared_ptr<ContentCancellation> cancellation = std::make_shared<ContentCancellation>();
  std::string offerID;
  std::optional<core::Uuid> dataSession;
  double deadline;
  std::shared_ptr<TransferFiles> files = std::make_shared<TransferFiles>();
  // The manifest's file entries (folders left out), in order.
  std::shared_ptr<const std::vector<ContentEntry>> fileEntries =
      std::make_shared<const std::vector<ContentEntry>>();
  std::int64_t nextFile = 0;
  TransferPhase phase = TransferPhase::begin;
  // The transfer identifier the frames carry. The receiver's is the record's; the sender draws
  // a fresh one for each offer, so that an offer made again is never taken for the first one
  // by a receiver that saw it (the record keeps the batch's identifier).
  std::string wireID;

  bool sends() const { return std::holds_alternative<SendingWork>(side); }
  // The side's own state; asking a transfer for the other side's is a fault of the caller.
  SendingWork& sending() { return std::get<SendingWork>(side); }
  const SendingWork& sending() const { return std::get<SendingWork>(side); }
  ReceivingWork& receiving() { return std::get<ReceivingWork>(side); }
  const ReceivingWork& receiving() const { return std::get<ReceivingWork>(side); }

  // Accepted by our user while every running slot was taken.
  bool awaitingSlot() const { return !sends() && receiving().stage == ReceiveStage::awaitingSlot; }
  // A frame is being read or written on the io queue.
  bool fileWorkInFlight() const { return sends() ? sending().reading : receiving().pendingIO > 0; }

  // Ended, a transfer keeps its record and nothing of its manifest: the engine holds up to 128
  // ended ones, and an offer nobody accepted keeps only its summary.
  void releaseManifest() {
    if (!sends()) receiving().manifest.reset();
    fileEntries = std::make_shared<const std::vector<ContentEntry>>();
    summarise(snapshot);
  }

  std::variant<SendingWork, ReceivingWork> side;

 private:
  static std::variant<SendingWork, ReceivingWork> sideOf(const RuntimeTransfer& transfer) {
    if (transfer.outgoing) return SendingWork{};
    return ReceivingWork{};
  }
};

// A deadline that never comes.
inline constexpr double kNoDeadline = std::numeric_limits<double>::infinity();

}  // namespace velmorine::transfer
