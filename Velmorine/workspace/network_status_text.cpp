#include "Velmorine/workspace/network_status_text.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "Velmorine/network/network_status.h"

namespace velmorine::workspace {

namespace {

// The status of the network itself. While a changed key waits, the runtime's status speaks of
// the key (the banner says it) in place of the network's; the network runs meanwhile, since a key
// changes only in a handshake, and its state is what the discovery's issues say.
std::string networkStatus(const runtime::RuntimeSnapshot& snapshot) {
  if (snapshot.status != "trust.changedKey") return snapshot.status;
  if (!snapshot.enabled) return "network.paused";
  return network::networkStatusKey(snapshot.issues, 1, 1);
}

}  // namespace

QString networkStatusText(const widgets::TextEnvironment& environment,
                          const runtime::RuntimeSnapshot& snapshot) {
  const std::string status = networkStatus(snapshot);
  if (status == "network.searching") {
    const auto found = std::ranges::count_if(snapshot.peers, &runtime::RuntimePeer::online);
    if (found > 0) {
      return environment.countText("network.devicesFound", static_cast<std::uint64_t>(found));
    }
  }
  return environment.text(status);
}

bool networkUnreachable(const runtime::RuntimeSnapshot& snapshot) {
  static constexpr std::string_view kUnreachable[] = {"network.noInterfaces", "network.restricted",
                                                      "network.accessUnknown", "network.failed"};
  return std::ranges::find(kUnreachable, networkStatus(snapshot)) != std::end(kUnreachable);
}

bool networkRetryOffered(const runtime::RuntimeSnapshot& snapshot) {
  return networkUnreachable(snapshot) || networkStatus(snapshot) == "network.partialFailure";
}

}  // namespace velmorine::workspace
