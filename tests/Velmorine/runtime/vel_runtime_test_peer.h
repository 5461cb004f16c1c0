#pragma once

// The tests' window on a runtime's single steps and state, which callers outside the runtime
// cannot reach. Each name below is the runtime's own; a test reaches it as
// `inside(runtime).name`, on the runtime queue like the runtime itself.

#include <concepts>
#include <utility>

#include "Velmorine/runtime/vel_runtime.h"
#include "tests/Velmorine/runtime/chat_exchange_test_peer.h"
#include "tests/Velmorine/runtime/snapshot_publisher_test_peer.h"
#include "tests/Velmorine/runtime/transfer_desk_test_peer.h"
#include "tests/Velmorine/transfer/transfer_engine_test_peer.h"

namespace velmorine::runtime {

class VelRuntimeTestPeer {
 public:
  explicit VelRuntimeTestPeer(VelRuntime& runtime) : runtime_(runtime) {}

 private:
  VelRuntime& runtime_;

 public:
#define VELMORINE_RUNTIME_STATE(name) decltype(VelRuntime::name)& name = runtime_.name
#define VELMORINE_RUNTIME_STEP(name)                             \
  template <typename... Arguments>                               \
  decltype(auto) name(Arguments&&... arguments) {                \
    return runtime_.name(std::forward<Arguments>(arguments)...); \
  }
// A step of the history part, under the name the tests know it by.
#define VELMORINE_HISTORY_STEP(name, step)                               \
  template <typename... Arguments>                                       \
  decltype(auto) name(Arguments&&... arguments) {                        \
    return runtime_.history.step(std::forward<Arguments>(arguments)...); \
  }
// A step of the chat part, under the name the tests know it by.
#define VELMORINE_CHAT_STEP(name, step)                               \
  template <typename... Arguments>                                    \
  decltype(auto) name(Arguments&&... arguments) {                     \
    return runtime_.chat.step(std::forward<Arguments>(arguments)...); \
  }
// A step of the transfer part, under the name the tests know it by.
#define VELMORINE_TRANSFER_STEP(name, step)                                \
  template <typename... Arguments>                                         \
  decltype(auto) name(Arguments&&... arguments) {                          \
    return runtime_.transfers.step(std::forward<Arguments>(arguments)...); \
  }

  // State.
  VELMORINE_RUNTIME_STATE(store);
  // The history part's own state.
  decltype(HistoryDesk::history_)& history = runtime_.history.history_;
  VELMORINE_RUNTIME_STATE(identity);
  VELMORINE_RUNTIME_STATE(localID);
  VELMORINE_RUNTIME_STATE(nonce);
  VELMORINE_RUNTIME_STATE(listener);
  VELMORINE_RUNTIME_STATE(discovery);
  VELMORINE_RUNTIME_STATE(directory);
  VELMORINE_RUNTIME_STATE(trustDesk);
  VELMORINE_RUNTIME_STATE(sessions);
  // The sessions' own table.
  SessionTable& sessionTable = runtime_.sessions.table_;
  // The devices our dials missed, dialled again once heard.
  UnreachedDevices& unreachedDevices = runtime_.sessions.unreached_;
  // What waits for the user about devices' keys.
  KeyDecisions& keyDecisions = runtime_.keys;
  VELMORINE_RUNTIME_STATE(reminderSchedule);
  VELMORINE_RUNTIME_STATE(reminderOutbox);
  decltype(HistoryDesk::unavailable_)& historyUnavailable = runtime_.history.unavailable_;
  decltype(HistoryDesk::window_)& window = runtime_.history.window_;
  // The texts the chat part holds live for the next snapshot.
  std::set<std::string>& liveIncoming = inside(runtime_.chat).liveIncoming;
  VELMORINE_RUNTIME_STATE(status);
  VELMORINE_RUNTIME_STATE(lifecycle);
  VELMORINE_RUNTIME_STATE(generation);
  VELMORINE_RUNTIME_STATE(sequence);
  VELMORINE_RUNTIME_STATE(snapshots);
  VELMORINE_RUNTIME_STATE(chat);

  // Steps.
  using OnHistoryFailure = VelRuntime::OnHistoryFailure;
  VELMORINE_HISTORY_STEP(runAgainstHistory, runAgainst)
  VELMORINE_RUNTIME_STEP(peerStanding)
  VELMORINE_RUNTIME_STEP(queue)
  // The transfer part's engine and outbox.
  transfer::TransferEngine& transfers() { return inside(runtime_.transfers).engine(); }
  transfer::DurableAttachmentOutbox& attachmentOutbox() {
    return inside(runtime_.transfers).outbox();
  }
  VELMORINE_RUNTIME_STEP(buildSnapshot)
  VELMORINE_RUNTIME_STEP(reannounce)
  VELMORINE_RUNTIME_STEP(now)
  VELMORINE_RUNTIME_STEP(attachSession)
  VELMORINE_RUNTIME_STEP(handleSessionReady)
  VELMORINE_TRANSFER_STEP(peerOnline, peerOnline)
  VELMORINE_TRANSFER_STEP(saveLive, saveLive)
  VELMORINE_RUNTIME_STEP(attachmentAllowed)
  VELMORINE_CHAT_STEP(requeueSending, requeueSending)
  VELMORINE_HISTORY_STEP(historyRecord, recordOf)
  VELMORINE_HISTORY_STEP(loadConversationOnQueue, loadConversation)
  VELMORINE_HISTORY_STEP(reconcileOutboxMessages, reconcileOutbox)
  VELMORINE_RUNTIME_STEP(pumpOutbox)
  VELMORINE_RUNTIME_STEP(trimHistoryWindow)
  VELMORINE_RUNTIME_STEP(trimHistoryWindowIfChanged)
  VELMORINE_TRANSFER_STEP(transferRows, rows)
  VELMORINE_TRANSFER_STEP(saveTransferState, saveState)
  void retireReceiveJournal(const store::ReceiveJournal& journal) {
    inside(runtime_.transfers).retireJournal(journal);
  }

#undef VELMORINE_RUNTIME_STATE
#undef VELMORINE_RUNTIME_STEP
#undef VELMORINE_HISTORY_STEP
#undef VELMORINE_CHAT_STEP
#undef VELMORINE_TRANSFER_STEP
};

inline VelRuntimeTestPeer inside(VelRuntime& runtime) { return VelRuntimeTestPeer(runtime); }

// The same, through whatever holds the runtime: a pointer or a test's runtime.
template <typename Holder>
requires requires(const Holder& holder) {
  { holder.operator->() } -> std::convertible_to<VelRuntime*>;
}
VelRuntimeTestPeer inside(const Holder& holder) { return VelRuntimeTestPeer(*holder.operator->()); }

}  // namespace velmorine::runtime
