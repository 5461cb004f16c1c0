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

// The handshake that gives way for a newcomer from `newcomer`, or none when the newcomer's
// address already holds the most.
std::optional<core::Uuid> givingWay(Holdings holdings, const std::string& newcomer) {
  const size_t own = ++holdings[newcomer].held;
  // The most held first; among equals the newcomer's own address, which then only renews what
  // it holds; then the address whose oldest came first.
  using Entry = Holdings::value_type;
  const auto before = [&](const Entry& a, const Entry& b) {
    if (a.second.held != b.second.held) return a.second.held > b.second.held;
    const bool aOwn = a.first == newcomer, bOwn = b.first == newcomer;
    if (aOwn != bOwn) return aOwn;
    return a.second.oldest->arrival < b.second.oldest->arrival;
  };
  const Entry* chosen = nullptr;
  for (const auto& entry : holdings) {
    if (!entry.second.oldest) continue;  // the newcomer alone, or all kept
    if (!chosen || before(entry, *chosen)) chosen = &entry;
  }
  if (!chosen) return std::nullopt;
  const bool ownAddress = chosen->first == newcomer;
  if (!ownAddress && chosen->second.held < own) return std::nullopt;
  return chosen->second.oldest->id;
}

}  // namespace

// The stranger holding the most places gives way, its session longest idle; among equals the
// session longest idle of all.
std::optional<core::Uuid> strangerGivingWay(std::span<const StrangerSession> strangers) {
  std::map<network::DeviceID, size_t> places;
  for (const auto& stranger : strangers) ++places[stranger.device];
  const StrangerSession* chosen = nullptr;
  for (const auto& stranger : strangers) {
    if (!chosen) {
      chosen = &stranger;
      continue;
    }
    const size_t held = places[stranger.device], chosenHeld = places[chosen->device];
    if (held != chosenHeld ? held > chosenHeld : stranger.lastHeard < chosen->lastHeard) {
      chosen = &stranger;
    }
  }
  if (!chosen) return std::nullopt;
  return chosen->id;
}

HandshakeRoom roomForIncoming(std::span<const WaitingHandshake> handshakes, const std::string& host,
                              size_t perAddress, bool full) {
  const Holdings holdings = holdingsOf(handshakes);
  if (const auto own = holdings.find(host);
      own != holdings.end() && own->second.held >= perAddress) {
    if (!own->second.oldest) return {};
    return {.admitted = true, .givesWay = own->second.oldest->id};
  }
  if (!full) return {.admitted = true, .givesWay = std::nullopt};
  if (const auto handshake = givingWay(holdings, host)) {
    return {.admitted = true, .givesWay = handshake};
  }
  return {};
}

}  // namespace velmorine::runtime
