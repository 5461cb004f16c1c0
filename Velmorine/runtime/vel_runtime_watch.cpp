/*
 * Gives callers on other threads read-only summaries of the runtime's sessions and store. Each
 * read moves onto the runtime queue, builds the summary there, then hands a copy to the completion
 * on the main queue. The store summary lists pending receive keys, received transfer ids, and
 * trusted contacts with any kept names. It adds the history's change count only while the history
 * is open.
 */
#include <utility>

#include "Velmorine/runtime/vel_runtime.h"
#include "platform/dispatch/serial_queue.h"

namespace velmorine::runtime {

SessionsSummary VelRuntime::sessionsSummary() const {
  assertOnRuntimeQueue(*queue_);
  return sessions.summary();
}

StoreSummary VelRuntime::storeSummary() const {
  assertOnRuntimeQueue(*queue_);
  StoreSummary summary;
  // Without a store, the summary is returned as default-constructed, with `open` left unset.
  if (!store) return summary;
  summary.open = true;
  const auto& document = store->document();
  if (document.pendingReceives) {
    for (const auto& [key, value] : *document.pendingReceives) {
      summary.pendingReceives.push_back(key);
    }
  }
  for (const auto& entry : document.received) summary.received.push_back(entry.transferID);
  for (const auto& [contact, record] : document.trust) {
    summary.trusted.push_back(contact);
    if (record.displayName) summary.keptNames.emplace(contact, *record.displayName);
  }
  if (history.isOpen()) {
    summary.historyChanges = history.totalChanges();
  }
  return summary;
}

void VelRuntime::readSessions(std::function<void(SessionsSummary)> completion) {
  onQueue([completion = std::move(completion)](VelRuntime& self) mutable {
    assertOnRuntimeQueue(*self.queue_);
    // The summary is built on the runtime queue before the hop, so the main queue only ever sees a
    // finished copy.
    self.onMain([completion = std::move(completion), summary = self.sessionsSummary()] {
      completion(summary);
    });
  });
}

void VelRuntime::readStore(std::function<void(StoreSummary)> completion) {
  onQueue([completion = std::move(completion)](VelRuntime& self) mutable {
    assertOnRuntimeQueue(*self.queue_);
    self.onMain([completion = std::move(completion), summary = self.storeSummary()] {
      completion(summary);
    });
  });
}

}  // namespace velmorine::runtime
