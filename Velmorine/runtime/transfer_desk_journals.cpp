// The receive journals in the store as the engine keeps them: each accepted receive's journal
// until it commits, and the index of committed ones, which the user may also thin or relink.

#include "Velmorine/runtime/transfer_desk.h"
#include "Velmorine/store/local_store.h"
#include "native/protocol/ascii_case.h"
#include "platform/bookmarks/bookmarks.h"
#include "platform/dispatch/serial_queue.h"

namespace velmorine::runtime {

using core::uppered;

void appendReceived(store::StoreDocument& document, store::ReceiveIndexEntry entry) {
  auto& received = document.received;
  while (!received.empty() && received.size() >= store::LocalStore::kMaximumReceivedEntries) {
    received.erase(received.begin());
  }
  received.push_back(std::move(entry));
}

void TransferDesk::recordJournal(JournalStep step, const store::ReceiveJournal& journal,
                                 const core::Uuid& transferID, const transfer::ContentUrl& url) {
  assertOnRuntimeQueue(queue_);
  const auto opened = delegate_.store();
  if (!opened || !url.isFile())
    throw transfer::ContentFailure(transfer::ContentFailure::Case::access);
  const auto bookmark = platform::create_bookmark(url.path(), false);
  const std::string key = uppered(transferID.to_string());
  const store::Date committedAt = store::Date::fromSystemTime(services_.wallClock());
  opened->update([&](store::StoreDocument& document) {
    if (step == JournalStep::journal) {
      if (!document.pendingReceives) document.pendingReceives.emplace();
      (*document.pendingReceives)[key] = store::PendingReceive{journal, bookmark};
      document.preferences.destinationBookmark = bookmark;
      return;
    }
    appendReceived(document, {transferID, bookmark, committedAt});
    if (document.pendingReceives) document.pendingReceives->erase(key);
  });
  // A journal that waited under the key for the user's decision is no longer in the store: a
  // newer attempt replaced it, or it went with the commit.
  awaitingDecision_.erase(key);
}

bool TransferDesk::forgetReceived(const core::Uuid& transferID) {
  assertOnRuntimeQueue(queue_);
  return delegate_.againstStore("removeReceivedRecord", [&](store::LocalStore& opened) {
    opened.update([&](store::StoreDocument& document) {
      std::erase_if(document.received, [&](const store::ReceiveIndexEntry& entry) {
        return entry.transferID == transferID;
      });
    });
  });
}

bool TransferDesk::relinkReceived(const store::ReceiveIndexEntry& entry) {
  assertOnRuntimeQueue(queue_);
  return delegate_.againstStore("relinkReceivedFolder", [&](store::LocalStore& opened) {
    opened.update([&](store::StoreDocument& document) {
      for (auto& stored : document.received) {
        if (stored.transferID == entry.transferID) stored = entry;
      }
    });
  });
}

void TransferDesk::retireJournal(const store::ReceiveJournal& journal) {
  assertOnRuntimeQueue(queue_);
  const auto opened = delegate_.store();
  if (!opened) throw transfer::ContentFailure(transfer::ContentFailure::Case::access);
  const std::string key = uppered(journal.transferID.to_string());
  const auto& pending = opened->document().pendingReceives;
  if (!pending) return;
  const auto found = pending->find(key);
  // Another attempt of the same transfer keeps its own journal.
  if (found == pending->end() || found->second.journal != journal) return;
  opened->update([&](store::StoreDocument& document) {
    if (document.pendingReceives) document.pendingReceives->erase(key);
  });
  awaitingDecision_.erase(key);
}

}  // namespace velmorine::runtime
