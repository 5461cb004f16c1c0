// Operations of the runtime and its parts that check the queue at run time also declare that
// they require it: a thread given the parts (references taken on the queue) calls them.
// Expected: calling function 'sessionsSummary' requires holding
// Expected: calling function 'storeSummary' requires holding
// Expected: calling function 'diagnose' requires holding
// Expected: calling function 'makeRoomForIncoming' requires holding
// Expected: calling function 'makeRoomForDial' requires holding
// Expected: calling function 'handshakes' requires holding
// Expected: calling function 'closeSession' requires holding
// Expected: calling function 'takeImmediateDiscoveryTurn' requires holding
// Expected: calling function 'timeGathered' requires holding
// Expected: calling function 'publish' requires holding
// Expected: calling function 'next' requires holding
// Expected: calling function 'reads' requires holding
// Expected: calling function 'deliver' requires holding

#include "tests/Velmorine/runtime/thread_safety/reach.h"

namespace velmorine::runtime {

void VelRuntimeTestPeer::reach(VelRuntime& runtime) {
  runtime.queue_->async([&runtime] {
    assertOnRuntimeQueue(*runtime.queue_);
    PeerSessions& sessions = runtime.sessions;
    std::thread([&runtime, &sessions] {
      (void)runtime.sessionsSummary();
      (void)runtime.storeSummary();
      runtime.diagnose("code");
      (void)sessions.makeRoomForIncoming(std::nullopt);
      (void)sessions.makeRoomForDial(network::DeviceID("device"));
      (void)sessions.handshakes();
      sessions.closeSession(core::Uuid{});
    }).detach();
  });
}

void SnapshotPublisherTestPeer::reach(SnapshotPublisher& snapshots) {
  std::thread([&snapshots] {
    (void)snapshots.takeImmediateDiscoveryTurn();
    snapshots.timeGathered();
    snapshots.publish(false);
    (void)snapshots.next(false);
    (void)snapshots.reads(SnapshotHandover{});
    snapshots.deliver(RuntimeSnapshot{});
  }).join();
}

}  // namespace velmorine::runtime
