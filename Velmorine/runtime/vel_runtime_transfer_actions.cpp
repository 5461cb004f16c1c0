// The user's actions on transfers: accepting, declining, cancelling and retrying them, and
// sending files, through the outbox or straight to the engine.

#include "Velmorine/runtime/vel_runtime.h"
#include "platform/dispatch/serial_queue.h"

namespace velmorine::runtime {

void VelRuntime::acceptTransfer(TransferID transfer, std::filesystem::path destination) {
  onQueue([transferID = std::move(transfer).text(),
           destination = std::move(destination)](VelRuntime& self) {
    if (!destination.is_absolute()) return;
    self.transfers.engine().accept(transferID, transfer::ContentUrl::file(destination, true));
  });
}

void VelRuntime::declineTransfer(TransferID transfer) {
  onQueue([transferID = std::move(transfer).text()](VelRuntime& self) {
    self.transfers.engine().decline(transferID);
  });
}

void VelRuntime::cancelTransfer(TransferID transfer) {
  onQueue([transferID = std::move(transfer).text()](VelRuntime& self) {
    self.cancelTransferOnQueue(transferID);
  });
}

void VelRuntime::cancelTransferOnQueue(const std::string& transferID) {
  queue_->assert_current();
  // On a failure the row stays as it was, so the engine is not told either.
  if (!history.runAgainst("cancelTransfer", [&] { transfers.outbox().cancel(transferID); })) return;
  transfers.engine().cancel(transferID);
  snapshots.publish();
}

void VelRuntime::retryTransfer(TransferID transfer) {
  onQueue([transferID = std::move(transfer).text()](VelRuntime& self) {
    self.retryTransferOnQueue(transferID);
  });
}

void VelRuntime::retryTransferOnQueue(const std::string& transferID) {
  queue_->assert_current();
  history.runAgainst("retryTransfer", [&] { transfers.outbox().retry(transferID); });
}

void VelRuntime::sendFiles(std::shared_ptr<transfer::PreparedBatch> batch, WireID peer,
                           FilesSent completion,
                           std::shared_ptr<transfer::ContentCancellation> cancellation) {
  onQueue([batch = std::move(batch), peerID = std::move(peer).text(),
           completion = std::move(completion),
           cancellation = std::move(cancellation)](VelRuntime& self) {
    self.transfers.outbox().enqueue(batch, peerID, self.contactID(peerID), cancellation,
                                    completion);
  });
}

void VelRuntime::offerBatch(std::shared_ptr<transfer::PreparedBatch> batch, WireID peer,
                            Offered completion) {
  onQueue([batch = std::move(batch), peerID = std::move(peer).text(),
           completion = std::move(completion)](VelRuntime& self) {
    std::expected<std::string, transfer::ContentFailure::Case> result;
    try {
      result = self.transfers.engine().offer(batch, peerID);
    } catch (...) {
      // The offer answers its caller whatever happened; a bug is reported on the way.
      result = std::unexpected(transfer::contentFailureOf(std::current_exception(), "offerBatch"));
    }
    if (completion) {
      self.onMain([completion, result] { completion(result); });
    }
  });
}

}  // namespace velmorine::runtime
