// The runtime's life is one state: from each state, each transition either moves it where it
// should or leaves it alone, so that no step can see networking while suspended, or anything
// starting again once a shutdown began.

#include "Velmorine/runtime/runtime_lifecycle.h"

#include <gtest/gtest.h>

namespace velmorine::runtime {
namespace {

using State = RuntimeLifecycle::State;

// Builds a fresh lifecycle and drives it from off to the requested state by the shortest route.
// Suspended is reached straight from off by suspend, and shutDown needs beginShutdown before
// finishShutdown, since the table shows finishShutdown from off leaves it off.
RuntimeLifecycle reach(State state) {
  RuntimeLifecycle lifecycle;
  switch (state) {
    case State::off:
      break;
    case State::networking:
      lifecycle.networkStarted();
      break;
    case State::suspended:
      lifecycle.suspend();
      break;
    case State::shuttingDown:
      lifecycle.beginShutdown();
      break;
    case State::shutDown:
      lifecycle.beginShutdown();
      lifecycle.finishShutdown();
      break;
  }
  // Checks that the route really lands on the requested state, so a broken transition fails here
  // during setup instead of passing on as a misleading result for the step under test.
  EXPECT_EQ(lifecycle.state(), state);
  return lifecycle;
}

// One value per lifecycle method, so the table below can name transitions as plain data.
enum class Transition {
  networkStarted,
  networkStopped,
  suspend,
  resume,
  beginShutdown,
  finishShutdown
};

// Applies the transition; the answer is whether it reports a change (the two network ones
// answer nothing, and count as true).
bool apply(RuntimeLifecycle& lifecycle, Transition transition) {
  switch (transition) {
    case Transition::networkStarted:
      lifecycle.networkStarted();
      return true;
    case Transition::networkStopped:
      lifecycle.networkStopped();
      return true;
    case Transition::suspend:
      return lifecycle.suspend();
    case Transition::resume:
      return lifecycle.resume();
    case Transition::beginShutdown:
      return lifecycle.beginShutdown();
    case Transition::finishShutdown:
      return lifecycle.finishShutdown();
  }
  // Reached only for a value outside the listed enumerators; every case above returns.
  return false;
}

// One row of the table: the start state, the transition applied, the state expected afterwards,
// and what apply should answer.
struct Step {
  State from;
  Transition transition;
  State to;
  bool answer;
};

TEST(RuntimeLifecycle, EachTransitionMovesOnlyFromWhereItMay) {
  // Each row starts from its own fresh lifecycle. For example, suspended by networkStarted stays
  // suspended with answer true: apply reports true for either network transition even when nothing
  // moves, so only the unchanged state shows it was ignored.
  const Step steps[] = {
      {State::off, Transition::networkStarted, State::networking, true},
      {State::suspended, Transition::networkStarted, State::suspended, true},
      {State::shuttingDown, Transition::networkStarted, State::shuttingDown, true},
      {State::shutDown, Transition::networkStarted, State::shutDown, true},
      {State::networking, Transition::networkStopped, State::off, true},
      {State::suspended, Transition::networkStopped, State::suspended, true},
      {State::shuttingDown, Transition::networkStopped, State::shuttingDown, true},
      {State::off, Transition::suspend, State::suspended, true},
      {State::networking, Transition::suspend, State::suspended, true},
      {State::suspended, Transition::suspend, State::suspended, false},
      {State::shuttingDown, Transition::suspend, State::shuttingDown, false},
      {State::shutDown, Transition::suspend, State::shutDown, false},
      {State::suspended, Transition::resume, State::off, true},
      {State::off, Transition::resume, State::off, false},
      {State::networking, Transition::resume, State::networking, false},
      {State::shuttingDown, Transition::resume, State::shuttingDown, false},
      {State::off, Transition::beginShutdown, State::shuttingDown, true},
      {State::networking, Transition::beginShutdown, State::shuttingDown, true},
      {State::suspended, Transition::beginShutdown, State::shuttingDown, true},
      {State::shuttingDown, Transition::beginShutdown, State::shuttingDown, false},
      {State::shutDown, Transition::beginShutdown, State::shutDown, false},
      {State::shuttingDown, Transition::finishShutdown, State::shutDown, true},
      {State::off, Transition::finishShutdown, State::off, false},
      {State::shutDown, Transition::finishShutdown, State::shutDown, false},
  };
  for (const Step& step : steps) {
    // The enums are cast to int, so a failing row is reported by its numbers, such as "from 2 by
    // 0".
    SCOPED_TRACE(::testing::Message() << "from " << static_cast<int>(step.from) << " by "
                                      << static_cast<int>(step.transition));
    RuntimeLifecycle lifecycle = reach(step.from);
    EXPECT_EQ(apply(lifecycle, step.transition), step.answer);
    EXPECT_EQ(lifecycle.state(), step.to);
    // The derived flags must agree with state() in every row. ending() holds for both shuttingDown
    // and shutDown, and networking() holds only in networking.
    EXPECT_EQ(lifecycle.networking(), step.to == State::networking);
    EXPECT_EQ(lifecycle.ending(), step.to == State::shuttingDown || step.to == State::shutDown);
  }
}

}  // namespace
}  // namespace velmorine::runtime
