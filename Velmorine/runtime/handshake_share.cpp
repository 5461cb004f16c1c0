#include "Velmorine/runtime/handshake_share.h"

#include <map>

namespace velmorine::runtime {

namespace {

struct Holding {
  size_t held = 0;
  const WaitingHandshake* oldest = nullptr;  // the oldest that may give way
};
using Holdings = std::map<std::string, Holding>;

Holdings holdingsOf(std::span<const WaitingHandshake> handshakes) {
  Holdings holdings;
  for (const auto& handshake : handshakes) {
    auto& holding = holdings[handshake.host];
    ++holding.held;
    if (!handshake.kept && (!holding.oldest || handshake.arrival < holding.oldest->arrival)) {
      holding.oldest = &handshake;
    }
  }
  return holdings;
}

// The handshake that gives way for a newcomer from `newcomer` (none: our own dial), or none
// when the newcomer goes without.
std::optional<core::Uuid> givingWay(Holdings holdings, const std::optional<std::string>& newcomer) {
  if (newcomer) ++holdings[*newcomer].held;
  // The most held first; among equals the newcomer's own address, which then goes without
  // rather than leave another with fewer; then the address whose oldest came first.
  using Entry = Holdings::value_type;
  const auto before = [&](const Entry& a, const Entry& b) {
    if (a.second.held != b.second.held) return a.second.held > b.second.held;
    const bool aOwn = a.first == newcomer, bOwn = b.first == newcomer;
    if (aOwn != bOwn) return aOwn;
    return a.second.oldest->arrival < b.second.oldest->arrival;
  };
  const Entry* chosen = nullptr;
  for (const auto& entry : holdings) {
    if (!entry.second.oldest && entry.first != newcomer) continue;  // all kept
    if (!chosen || before(entry, *chosen)) chosen = &entry;
  }
  if (!chosen || !chosen->second.oldest) return std::nullopt;
  return chosen->second.oldest->id;
}

}  // namespace

HandshakeRoom roomForIncoming(std::span<const WaitingHandshake> handshakes, const std::string& host,
                              size_t perAddress, bool full) {
  const Holdings holdings = holdingsOf(handshakes);
  if (const auto own = holdings.find(host);
      own != holdings.end() && own->second.held >= perAddress) {
    if (!own->second.oldest) return {};
    return {.admitted = true, .givesWay = own->second.oldest->id};
  }
  if (!full) return {.admitted = true, .givesWay = std::nullopt};
  const auto gives = givingWay(holdings, host);
  if (!gives) return {};
  return {.admitted = true, .givesWay = gives};
}

std::optional<core::Uuid> roomForDial(std::span<const WaitingHandshake> handshakes) {
  return givingWay(holdingsOf(handshakes), std::nullopt);
}

}  // namespace velmorine::runtime
