/*
 * Applies each transition only from the states it allows and leaves every other state as it is;
 * the transitions that return a bool report whether they applied.
 */
#include "Velmorine/runtime/runtime_lifecycle.h"

namespace velmorine::runtime {

void RuntimeLifecycle::networkStarted() {
  if (state_ == State::off) state_ = State::networking;
}

void RuntimeLifecycle::networkStopped() {
  if (state_ == State::networking) state_ = State::off;
}

bool RuntimeLifecycle::suspend() {
  if (state_ != State::off && state_ != State::networking) return false;
  state_ = State::suspended;
  return true;
}

bool RuntimeLifecycle::resume() {
  if (state_ != State::suspended) return false;
  // A resumed runtime comes back off, not networking, so networking has to be started again.
  state_ = State::off;
  return true;
}

bool RuntimeLifecycle::beginShutdown() {
  if (ending()) return false;
  state_ = State::shuttingDown;
  return true;
}

bool RuntimeLifecycle::finishShutdown() {
  if (state_ != State::shuttingDown) return false;
  state_ = State::shutDown;
  return true;
}

}  // namespace velmorine::runtime
