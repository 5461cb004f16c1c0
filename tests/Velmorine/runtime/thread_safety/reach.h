#pragma once

// What every case reaches through: the runtime's tests' friend, so that a case names the
// runtime's parts and steps as the runtime itself does. Each case is compiled, never run.

#include <thread>

#include "Velmorine/runtime/runtime_queue_key.h"
#include "Velmorine/runtime/vel_runtime.h"

namespace velmorine::runtime {

class VelRuntimeTestPeer {
 public:
  static void reach(VelRuntime& runtime);
};

// A part that holds the history, as the chat and transfer parts do.
void reachWindow(HistoryDesk& history);
// A part that holds the trust desk, as the runtime's snapshot does.
void reachTrust(const TrustDesk& trust);

// A part's own code, reaching what it holds.
class ChatExchangeTestPeer {
 public:
  static void reach(ChatExchange& chat);
};
class TransferDeskTestPeer {
 public:
  static void reach(TransferDesk& transfers);
};
class SnapshotPublisherTestPeer {
 public:
  static void reach(SnapshotPublisher& snapshots);
};

}  // namespace velmorine::runtime
