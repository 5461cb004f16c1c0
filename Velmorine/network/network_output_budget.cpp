/*
 * Counts reserved output bytes under a mutex; reserve fails unchanged when bytes don't fit, while
 * giveBack subtracts, clamped at zero, then signals onAvailable_.
 */
#include "Velmorine/network/network_output_budget.h"

#include <algorithm>

namespace velmorine::network {

NetworkOutputBudget::NetworkOutputBudget(std::function<void()> onAvailable)
    : onAvailable_(std::move(onAvailable)) {}

size_t NetworkOutputBudget::used() const {
  std::lock_guard guard(lock_);
  return used_;
}

bool NetworkOutputBudget::hasRoomFor(size_t bytes) const {
  std::lock_guard guard(lock_);
  return kCapacity - used_ >= bytes;
}

bool NetworkOutputBudget::reserve(size_t bytes) {
  std::lock_guard guard(lock_);
  // Comparing the room left, not used_ + bytes, cannot overflow, since used_ never exceeds
  // kCapacity.
  if (kCapacity - used_ < bytes) return false;
  used_ += bytes;
  return true;
}

void NetworkOutputBudget::giveBack(size_t bytes) {
  {
    std::lock_guard guard(lock_);
    used_ -= std::min(bytes, used_);
  }
  if (onAvailable_) onAvailable_();
}

}  // namespace velmorine::network
