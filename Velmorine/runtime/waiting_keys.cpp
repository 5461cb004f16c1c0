#include "Velmorine/runtime/waiting_keys.h"

#include <algorithm>
#include <map>
#include <utility>

namespace velmorine::runtime {

void WaitingKeys::prove(Key key, std::string host) {
  std::erase_if(keys_, [&](const Proven& proven) { return proven.key == key; });
  keys_.insert(keys_.begin(), Proven{std::move(key), std::move(host)});
  if (keys_.size() > kBound) keys_.erase(keys_.begin() + static_cast<ptrdiff_t>(givingWay()));
}

bool WaitingKeys::hold(const Key& key) {
  if (std::ranges::none_of(keys_, [&](const Proven& proven) { return proven.key == key; })) {
    return false;
  }
  held_ = key;
  return true;
}

std::vector<WaitingKeys::Key> WaitingKeys::keys() const {
  std::vector<Key> keys;
  keys.reserve(keys_.size());
  for (const auto& proven : keys_) keys.push_back(proven.key);
  return keys;
}

size_t WaitingKeys::givingWay() const {
  // Only the keys that may give way count: the one held is the user's, whoever presented it.
  std::map<std::string, size_t> byHost;
  for (const auto& proven : keys_) {
    if (proven.key != held_) ++byHost[proven.host];
  }
  size_t most = 0;
  for (const auto& [host, count] : byHost) most = std::max(most, count);
  // The least lately proven of the addresses that hold the most.
  for (size_t index = keys_.size(); index-- > 0;) {
    const auto& proven = keys_[index];
    if (proven.key != held_ && byHost.at(proven.host) == most) return index;
  }
  return keys_.size() - 1;  // unreachable past the bound: only one key is held
}

}  // namespace velmorine::runtime
