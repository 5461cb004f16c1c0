#pragma once

// The key that makes the runtime's queue, and so grants its role (runtime_queue.h). It names
// the runtime's constructor as its friend, so it comes after the runtime.

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "Velmorine/runtime/vel_runtime.h"

namespace velmorine::runtime {

// Made by the runtime's constructor alone: its constructor is private, it is no aggregate to
// brace round it, and no class derives from it to reach the constructor. A friend class would
// lend the constructor to any specialisation of its member templates, written anywhere; a
// friend function lends it to its own body only. A part tested alone gets one through the test
// key, which is defined under tests/ only (the check `runtime_test_key_in_tests_only`). It is
// neither copied nor moved, so it never leaves where it was made (nor does std::bit_cast make one),
// and it points at itself, so that a key read out of storage is told apart at run time.
class RuntimeQueue::Key final {
 public:
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // Not trivial, so that no compiler takes the key for trivially copyable (std::bit_cast).
  ~Key() {}

  bool madeInPlace() const { return self_ == this; }

 private:
  Key() noexcept : self_(this) {}
  friend VelRuntime::VelRuntime(std::filesystem::path directory,
                                std::shared_ptr<store::IdentityKeychain> keychain,
                                std::shared_ptr<reminders::ReminderClient> reminders,
                                network::DiscoveryFactory makeDiscovery, bool durableReceipts,
                                FrameSender acknowledgeChat, FrameSender acknowledgeCommit,
                                RuntimeEnvironment environment);
  friend struct RuntimeQueueTestKey;

  const Key* self_;
};
static_assert(!std::is_copy_constructible_v<RuntimeQueue::Key> &&
              !std::is_move_constructible_v<RuntimeQueue::Key> &&
              !std::is_default_constructible_v<RuntimeQueue::Key> &&
              !std::is_aggregate_v<RuntimeQueue::Key> &&
              !std::is_trivially_copyable_v<RuntimeQueue::Key>);

inline RuntimeQueue::RuntimeQueue(const Key& key, std::string label,
                                  std::shared_ptr<platform::UptimeClock> clock, Runner runner)
    : SerialQueue(std::move(label), std::move(clock), runner), self_(this) {
  if (!key.madeInPlace()) keyNotMade(this->label());
}

}  // namespace velmorine::runtime
