// The user's actions on transfers: accepting, declining, cancelling and retrying them, and
// sending files, through the outbox or straight to the engine.

#include <utility>

#include "Velmorine/runtime/transfer_desk.h"
#include "platform/dispatch/serial_queue.h"

namespace velmorine::runtime {

// A relative destination returns here before the engine is reached, so nothing is accepted; an
// absolute one goes to the engine as a file URL.
void TransferDesk::accept(const std::string& transferID, const std::filesystem::path& destination) {
  assertOnRuntimeQueue(queue_);
  if (!destination.is_absolute()) return;
  engine().assertOnQueue();
  engine().accept(transferID, transfer::ContentUrl::file(destination, true));
}

void TransferDesk::decline(const std::string& transferID) {
  assertOnRuntimeQueue(queue_);
  engine().assertOnQueue();
  engine().decline(transferID);
}

// The outbox's cancel runs against the history first. When runAgainst reports failure, the engine
// is never told and no snapshot is marked due; otherwise the engine cancels too and a snapshot is
// marked due.
void TransferDesk::cancel(const std::string& transferID) {
  assertOnRuntimeQueue(queue_);
  if (!history_.runAgainst("cancelTransfer", [&]() VEL_REQUIRES(runtimeQueue) {
        outbox().assertOnQueue();
        outbox().cancel(transferID);
      })) {
    return;
  }
  engine().assertOnQueue();
  engine().cancel(transferID);
  snapshots_.markDue();
}

// Only the outbox retries, and the result of runAgainst is not checked.
void TransferDesk::retry(const std::string& transferID) {
  assertOnRuntimeQueue(queue_);
  history_.runAgainst("retryTransfer", [&]() VEL_REQUIRES(runtimeQueue) {
    outbox().assertOnQueue();
    outbox().retry(transferID);
  });
}

// Sending goes through the outbox, which is handed the batch, the cancellation and the completion;
// the engine is not called here.
void TransferDesk::send(std::shared_ptr<transfer::PreparedBatch> batch,
                        const network::DeviceContact& contact,
                        std::shared_ptr<transfer::ContentCancellation> cancellation,
                        transfer::DurableAttachmentOutbox::EnqueueDone done) {
  assertOnRuntimeQueue(queue_);
  outbox().assertOnQueue();
  outbox().enqueue(std::move(batch), contact, std::move(cancellation), std::move(done));
}

// Offering skips the outbox and asks the engine directly; any exception becomes a failure case
// tagged offerBatch instead of leaving this method.
std::expected<std::string, transfer::ContentFailure::Case> TransferDesk::offer(
    std::shared_ptr<transfer::PreparedBatch> batch, const network::DeviceContact& contact) {
  assertOnRuntimeQueue(queue_);
  try {
    engine().assertOnQueue();
    return engine().offer(std::move(batch), contact);
  } catch (...) {
    // The offer answers its caller whatever happened; a bug is reported on the way.
    return std::unexpected(transfer::contentFailureOf(std::current_exception(), "offerBatch"));
  }
}

}  // namespace velmorine::runtime
