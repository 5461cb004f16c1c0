// What the trust desk hands out by reference, taken from another thread.
// Expected: calling function 'claimsOf' requires holding

#include "tests/Velmorine/runtime/thread_safety/reach.h"

namespace velmorine::runtime {

void reachTrust(const TrustDesk& trust) {
  std::thread([&trust] { (void)trust.claimsOf(network::DeviceID("device")); }).join();
}

}  // namespace velmorine::runtime
