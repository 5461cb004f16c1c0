// The user's actions on transfers, handed to the transfer part on the queue: accepting,
// declining, cancelling and retrying them, sending files, and settling the interrupted receives
// where the user says.

#include "Velmorine/runtime/vel_runtime.h"
#include "platform/dispatch/serial_queue.h"

namespace velmorine::runtime {

// Moves the ID out of the TransferID as text and captures the destination by value, so the closure
// holds its own copies when it later runs on the runtime queue; the transfer part does the
// accepting there.
void VelRuntime::acceptTransfer(TransferID transfer, std::filesystem::path destination) {
  onQueue([transferID = std::move(transfer).text(),
           destination = std::move(destination)](VelRuntime& self) {
    assertOnRuntimeQueue(*self.queue_);
    self.transfers.accept(transferID, destination);
  });
}

// Declining, cancelling and retrying each follow the same shape: only the ID's text crosses to the
// queue, and the transfer part decides what the ID means.
void VelRuntime::declineTransfer(TransferID transfer) {
  onQueue([transferID = std::move(transfer).text()](VelRuntime& self) {
    assertOnRuntimeQueue(*self.queue_);
    self.transfers.decline(transferID);
  });
}

void VelRuntime::cancelTransfer(TransferID transfer) {
  onQueue([transferID = std::move(transfer).text()](VelRuntime& self) {
    assertOnRuntimeQueue(*self.queue_);
    self.transfers.cancel(transferID);
  });
}

void VelRuntime::retryTransfer(TransferID transfer) {
  onQueue([transferID = std::move(transfer).text()](VelRuntime& self) {
    assertOnRuntimeQueue(*self.queue_);
    self.transfers.retry(transferID);
  });
}

void VelRuntime::sendFiles(std::shared_ptr<transfer::PreparedBatch> batch,
                           network::DeviceContact contact, FilesSent completion,
                           std::shared_ptr<transfer::ContentCancellation> cancellation) {
  onQueue([batch = std::move(batch), contact = std::move(contact),
           completion = std::move(completion),
           cancellation = std::move(cancellation)](VelRuntime& self) {
    assertOnRuntimeQueue(*self.queue_);
    const auto addressed = self.addressedContact(contact);
    // An unaddressed contact gets no transfer: a given completion still hears back on the main
    // side, with an access failure.
    if (!addressed) {
      if (completion) {
        self.onMain([completion] { completion(transfer::ContentFailure::Case::access); });
      }
      return;
    }
    // The completion and cancellation go along to the transfer part, which reports the outcome of
    // sending.
    self.transfers.send(batch, *addressed, cancellation, completion);
  });
}

void VelRuntime::offerBatch(std::shared_ptr<transfer::PreparedBatch> batch,
                            network::DeviceContact contact, Offered completion) {
  onQueue([batch = std::move(batch), contact = std::move(contact),
           completion = std::move(completion)](VelRuntime& self) {
    assertOnRuntimeQueue(*self.queue_);
    const auto addressed = self.addressedContact(contact);
    // Either the transfer part's offer result or an access failure; both reach a given completion
    // on the main side.
    auto result = addressed ? self.transfers.offer(batch, *addressed)
                            : std::unexpected(transfer::ContentFailure::Case::access);
    if (completion) {
      self.onMain([completion, result = std::move(result)] { completion(result); });
    }
  });
}

// Runs on the queue like the other actions; the transfer part settles the interrupted receives
// into the destination the user picked.
void VelRuntime::recoverReceives(std::filesystem::path destination) {
  onQueue([destination = std::move(destination)](VelRuntime& self) {
    assertOnRuntimeQueue(*self.queue_);
    self.transfers.recoverInto(destination);
  });
}

}  // namespace velmorine::runtime
