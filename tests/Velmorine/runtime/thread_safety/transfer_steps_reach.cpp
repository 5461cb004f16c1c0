// Operations of the transfer engine and the outbox declare the queue they require: their own
// code calls a step from a thread it started, and the transfer part hands the engine or the
// outbox, taken on the queue, to a thread that calls them.
// Expected: calling function 'eraseWork' requires holding
// Expected: calling function 'keyOf' requires holding
// Expected: calling function 'tick' requires holding
// Expected: calling function 'pump' requires holding

#include "Velmorine/transfer/durable_attachment_outbox.h"
#include "Velmorine/transfer/transfer_engine.h"
#include "tests/Velmorine/runtime/thread_safety/reach.h"

namespace velmorine::transfer {

void TransferEngine::stopAll() {
  std::thread([this] { eraseWork("transfer"); }).join();
}

void DurableAttachmentOutbox::restore() {
  std::thread([this] {
    (void)keyOf(network::DeviceContact(network::DeviceID("peer"), "contact"));
  }).join();
}

}  // namespace velmorine::transfer

namespace velmorine::runtime {

void TransferDeskTestPeer::reach(TransferDesk& transfers) {
  transfers.queue_.async([&transfers] {
    assertOnRuntimeQueue(transfers.queue_);
    transfer::TransferEngine& engine = transfers.engine();
    transfer::DurableAttachmentOutbox& outbox = transfers.outbox();
    std::thread([&engine, &outbox] {
      engine.tick();
      outbox.pump();
    }).detach();
  });
}

}  // namespace velmorine::runtime
