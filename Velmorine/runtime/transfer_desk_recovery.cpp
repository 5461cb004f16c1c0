// Settling the receives a previous run left interrupted: at start, each into its own
// destination, and those that wait for the user's decision where the user says.

#include <utility>

#include "Velmorine/runtime/transfer_desk.h"
#include "Velmorine/store/local_store.h"
#include "platform/dispatch/serial_queue.h"

namespace velmorine::runtime {

namespace {

// Whether the store holds `journal` under `key`, and not another attempt's.
bool holds(const store::StoreDocument& document, const std::string& key,
           const store::ReceiveJournal& journal) {
  if (!document.pendingReceives) return false;
  const auto stored = document.pendingReceives->find(key);
  return stored != document.pendingReceives->end() && stored->second.journal == journal;
}

}  // namespace

void TransferDesk::recoverAtStart(std::function<void(bool awaitsDecision)> reported) {
  assertOnRuntimeQueue(queue_);
  const auto opened = delegate_.store();
  if (!opened) return;
  recover(opened->document().pendingReceives.value_or(Journals{}), std::nullopt,
          std::move(reported));
}

void TransferDesk::recoverInto(const std::filesystem::path& destination) {
  assertOnRuntimeQueue(queue_);
  const auto opened = delegate_.store();
  if (!opened || awaitingDecision_.empty() || !destination.is_absolute()) return;
  // Only the journals that wait: a newer attempt's under the same key is under way.
  Journals waiting;
  for (auto awaited = awaitingDecision_.begin(); awaited != awaitingDecision_.end();) {
    const auto& [key, journal] = *awaited;
    if (!holds(opened->document(), key, journal)) {
      awaited = awaitingDecision_.erase(awaited);
      continue;
    }
    waiting.emplace(key, opened->document().pendingReceives->at(key));
    ++awaited;
  }
  recover(std::move(waiting), transfer::ContentUrl::file(destination, true), {});
}

bool TransferDesk::awaitsRecovery() const {
  assertOnRuntimeQueue(queue_);
  return !awaitingDecision_.empty();
}

void TransferDesk::recover(Journals worked, std::optional<transfer::ContentUrl> destination,
                           std::function<void(bool awaitsDecision)> reported) {
  assertOnRuntimeQueue(queue_);
  // The store is held until the answer comes, so that the answer goes into the same one.
  auto desk = [weak = std::weak_ptr<TransferDesk*>(alive_)] { return reach(weak); };
  engine().assertOnQueue();
  engine().recoverReceives(
      worked, std::move(destination),
      [desk, opened = delegate_.store(), worked, reported = std::move(reported)](
          transfer::RecoveredReceives result, bool) {
        auto* self = desk();
        if (!self) return;
        assertOnRuntimeQueue(self->queue_);
        self->settleRecovered(opened, worked, result, reported);
      });
}

void TransferDesk::settleRecovered(const std::shared_ptr<store::LocalStore>& opened,
                                   const Journals& worked,
                                   const transfer::RecoveredReceives& result,
                                   const std::function<void(bool awaitsDecision)>& reported) {
  assertOnRuntimeQueue(queue_);
  if (!opened || delegate_.store() != opened) return;
  const store::Date committedAt = store::Date::fromSystemTime(services_.wallClock());
  const auto settle = [&](store::LocalStore& stored) {
    stored.update([&](store::StoreDocument& document) {
      for (const auto& [key, bookmark] : result) {
        const auto id = core::Uuid::parse(key);
        if (bookmark && id) {
          bool indexed = false;
          for (const auto& entry : document.received) indexed |= entry.transferID == *id;
          if (!indexed) appendReceived(document, {*id, *bookmark, committedAt});
        }
        // Only the journal the engine worked on: a newer attempt keeps its own.
        const auto receive = worked.find(key);
        if (receive != worked.end() && holds(document, key, receive->second.journal)) {
          document.pendingReceives->erase(key);
        }
      }
    });
  };
  if (!result.empty() && !delegate_.againstStore("recoverReceives", settle)) {
    delegate_.storageFailed();
    snapshots_.markDue();
    return;
  }
  // What the engine could not settle waits for the user, while the store still holds it as the
  // engine found it.
  for (const auto& [key, receive] : worked) {
    if (holds(opened->document(), key, receive.journal)) {
      awaitingDecision_.insert_or_assign(key, receive.journal);
    } else {
      awaitingDecision_.erase(key);
    }
  }
  if (reported) reported(!awaitingDecision_.empty());
  snapshots_.markDue();
}

}  // namespace velmorine::runtime
