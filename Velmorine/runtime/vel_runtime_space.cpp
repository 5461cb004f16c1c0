// What the runtime gives back once large things are let go: the heap's free pages, and the
// history file's free pages, a bounded step each tick so that no tick stalls the queue.

#include "Velmorine/runtime/vel_runtime.h"
#include "platform/dispatch/serial_queue.h"

namespace velmorine::runtime {

namespace {

// Eight MiB of the history's default 4 KiB pages: a short write, and a file left with hundreds
// of megabytes free shrinks within a minute or so.
constexpr int64_t kReclaimedPagesPerTick = 2048;

}  // namespace

void VelRuntime::giveBackSpace() {
  heapGiveBack.note(transfers.heldManifestBytes());
  if (!history.isOpen() || history.clearing()) return;
  // On a failure the pages stay free inside the file; the next tick tries again, and the
  // history's own failures show where it is used.
  history.runAgainst(
      "giveBackSpace",
      [&]() VEL_REQUIRES(runtimeQueue) { history.reclaimFreePages(kReclaimedPagesPerTick); },
      OnHistoryFailure::carryOn);
}

}  // namespace velmorine::runtime
