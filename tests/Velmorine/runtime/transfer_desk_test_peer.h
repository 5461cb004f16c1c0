#pragma once

// The tests' window on the transfer part's engine, outbox and journal steps, which its owner
// cannot reach. Each name below is the part's own; a test reaches it as `inside(desk).name`, on
// the runtime queue like the part itself.

#include <utility>

#include "Velmorine/runtime/transfer_desk.h"

namespace velmorine::runtime {

class TransferDeskTestPeer {
 public:
  explicit TransferDeskTestPeer(TransferDesk& desk) : desk_(desk) {}

  transfer::TransferEngine& engine() { return desk_.engine(); }
  transfer::DurableAttachmentOutbox& outbox() { return desk_.outbox(); }

  // The engine's journal steps, as its hooks take them.
  using JournalStep = TransferDesk::JournalStep;
  void recordJournal(const store::ReceiveJournal& journal,
                     const transfer::ContentUrl& destination) {
    desk_.recordJournal(JournalStep::journal, journal, journal.transferID, destination);
  }
  void retireJournal(const store::ReceiveJournal& journal) { desk_.retireJournal(journal); }

 private:
  TransferDesk& desk_;
};

inline TransferDeskTestPeer inside(TransferDesk& desk) { return TransferDeskTestPeer(desk); }

}  // namespace velmorine::runtime
