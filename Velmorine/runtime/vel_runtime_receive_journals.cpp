// Settling the interrupted receives where our user says.

#include "Velmorine/runtime/vel_runtime.h"
#include "platform/dispatch/serial_queue.h"

namespace velmorine::runtime {

void VelRuntime::recoverReceives(std::filesystem::path destination) {
  onQueue([destination = std::move(destination)](VelRuntime& self) {
    self.recoverReceivesOnQueue(destination);
  });
}

void VelRuntime::recoverReceivesOnQueue(const std::filesystem::path& destination) {
  queue_->assert_current();
  // Nothing is done without an open store, with no receive awaiting recovery, or for a relative
  // destination.
  if (!store || !transfers.awaitsRecovery() || !destination.is_absolute()) return;
  std::map<std::string, store::PendingReceive> waiting;
  if (const auto& pending = store->document().pendingReceives) {
    for (const auto& [key, value] : *pending) {
      // Only journals the transfer engine still marks as awaiting recovery are handed over; the
      // completion keeps a copy of `waiting` to tell later which journal was worked on.
      if (transfers.awaitsRecovery(key)) waiting.emplace(key, value);
    }
  }
  std::weak_ptr<VelRuntime> weak = weakSelf();
  std::shared_ptr<store::LocalStore> startedStore = store;
  transfers.engine().recoverReceives(
      waiting, transfer::ContentUrl::file(destination, true),
      [weak, startedStore, waiting](transfer::RecoveredReceives result, bool) {
        auto self = weak.lock();
        if (!self) return;
        self->queue_->assert_current();
        // If the store was replaced or released while the engine worked, the result is dropped
        // unwritten.
        if (self->store != startedStore) return;
        const store::Date committedAt = self->now();
        const bool recorded = self->runAgainstStore("recoverReceives", [&] {
          self->queue_->assert_current();
          self->store->update([&](store::StoreDocument& document) {
            for (const auto& [key, bookmark] : result) {
              if (bookmark) {
                const auto id = core::Uuid::parse(key);
                bool indexed = false;
                if (id) {
                  // A transfer already in the received index is not added twice; a key that does
                  // not parse as a UUID adds no entry, but its journal may still be erased below.
                  for (const auto& entry : document.received) indexed |= entry.transferID == *id;
                  if (!indexed) appendReceived(document, {*id, *bookmark, committedAt});
                }
              }
              // Only the journal the engine worked on: a newer attempt keeps its own.
              if (!document.pendingReceives) continue;
              const auto stored = document.pendingReceives->find(key);
              const auto worked = waiting.find(key);
              if (stored != document.pendingReceives->end() && worked != waiting.end() &&
                  stored->second.journal == worked->second.journal) {
                document.pendingReceives->erase(stored);
              }
            }
          });
        });
        // When the store write fails, no transfer is marked recovered, and the status shows
        // storage unavailable.
        if (!recorded) {
          self->status = "storage.unavailable";
          self->snapshots.publish();
          return;
        }
        // Each key in the result is marked recovered, with or without a bookmark, once the write
        // succeeded.
        for (const auto& [key, bookmark] : result) self->transfers.recovered(key);
        self->snapshots.publish();
      });
}

}  // namespace velmorine::runtime
