#include "Velmorine/workspace/network_status_text.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace velmorine::workspace {

QString networkStatusText(const widgets::TextEnvironment& environment,
                          const runtime::RuntimeSnapshot& snapshot) {
  if (snapshot.status == "network.searching") {
    const auto found = std::ranges::count_if(snapshot.peers, &runtime::RuntimePeer::online);
    if (found > 0) {
      return environment.countText("network.devicesFound", static_cast<std::uint64_t>(found));
    }
  }
  return environment.text(snapshot.status);
}

bool networkUnreachable(const runtime::RuntimeSnapshot& snapshot) {
  static constexpr std::string_view kUnreachable[] = {"network.noInterfaces", "network.restricted",
                                                      "network.accessUnknown", "network.failed"};
  return std::ranges::find(kUnreachable, snapshot.status) != std::end(kUnreachable);
}

bool networkRetryOffered(const runtime::RuntimeSnapshot& snapshot) {
  return networkUnreachable(snapshot) || snapshot.status == "network.partialFailure";
}

}  // namespace velmorine::workspace
