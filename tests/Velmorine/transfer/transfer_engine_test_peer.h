#pragma once

// The tests' window on a transfer engine's single steps and state, which callers outside the
// engine cannot reach. Each name below is the engine's own; a test reaches it as
// `inside(engine).name`, on the engine's queue like the engine itself.

#include <concepts>
#include <utility>

#include "Velmorine/transfer/transfer_engine.h"

namespace velmorine::transfer {

class TransferEngineTestPeer {
 public:
  explicit TransferEngineTestPeer(TransferEngine& engine) : engine_(engine) {}

 private:
  TransferEngine& engine_;

 public:
#define VELMORINE_ENGINE_STATE(name) decltype(TransferEngine::name)& name = engine_.name
#define VELMORINE_ENGINE_STEP(name)                             \
  template <typename... Arguments>                              \
  decltype(auto) name(Arguments&&... arguments) {               \
    return engine_.name(std::forward<Arguments>(arguments)...); \
  }

  // State.
  VELMORINE_ENGINE_STATE(io);
  VELMORINE_ENGINE_STATE(work);
  VELMORINE_ENGINE_STATE(data);
  VELMORINE_ENGINE_STATE(dataTransfers);
  VELMORINE_ENGINE_STATE(wireTransfers);
  VELMORINE_ENGINE_STATE(stopping);

  // Steps.
  VELMORINE_ENGINE_STEP(activeCount)
  VELMORINE_ENGINE_STEP(idle)
  VELMORINE_ENGINE_STEP(prune)
  VELMORINE_ENGINE_STEP(insertWork)
  VELMORINE_ENGINE_STEP(eraseWork)
  VELMORINE_ENGINE_STEP(notifyChanged)
  VELMORINE_ENGINE_STEP(notifyProgressed)

#undef VELMORINE_ENGINE_STATE
#undef VELMORINE_ENGINE_STEP
};

inline TransferEngineTestPeer inside(TransferEngine& engine) {
  return TransferEngineTestPeer(engine);
}

// The same, through a pointer to the engine.
template <typename Holder>
requires requires(const Holder& holder) {
  { holder.operator->() } -> std::convertible_to<TransferEngine*>;
}
TransferEngineTestPeer inside(const Holder& holder) {
  return TransferEngineTestPeer(*holder.operator->());
}

}  // namespace velmorine::transfer
