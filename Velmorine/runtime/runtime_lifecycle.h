#pragma once

// Where the runtime is in its life: networking off or on, paused for a system sleep, shutting
// down, shut down. One state, so that no step sees a combination that cannot happen (networking
// while suspended, suspended after shutdown), changed only by the transitions below. Confined
// to the runtime's queue by its owner.

namespace velmorine::runtime {

class RuntimeLifecycle {
 public:
  enum class State { off, networking, suspended, shuttingDown, shutDown };

  State state() const { return state_; }
  // Sessions, dials and discovery run only here.
  bool networking() const { return state_ == State::networking; }
  bool suspended() const { return state_ == State::suspended; }
  // Shutting down or shut down: nothing starts again.
  bool ending() const { return state_ == State::shuttingDown || state_ == State::shutDown; }
  bool shutDown() const { return state_ == State::shutDown; }

  // Networking started (from off only; a suspended or ending runtime stays as it is).
  void networkStarted();
  // Networking stopped: on goes off; suspended and ending stay.
  void networkStopped();
  // A system sleep: true when the runtime was neither suspended nor ending, and is now suspended.
  bool suspend();
  // The sleep ended: true when the runtime was suspended, and is now off.
  bool resume();
  // True when the shutdown begins here, false when one is already under way or done.
  bool beginShutdown();
  // True when the shutdown under way is now done, false when none was under way.
  bool finishShutdown();

 private:
  State state_ = State::off;
};

}  // namespace velmorine::runtime
