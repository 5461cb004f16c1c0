#include "Velmorine/network/session_liveness.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmorine::network {
namespace {

using Step = SessionLiveness::Step;

// One moment of a session's life: what happened, or what the check finds due then (and, for a
// check, when the next one comes).
struct Moment {
  enum Kind { heard, queued, moved, check } kind;
  double at = 0;
  bool pingLeft = false;
  Step due = Step::wait;
  double next = 0;
};

struct Timeline {
  const char* name;
  std::vector<Moment> moments;  // from a session authenticated at 0
};

Moment heardAt(double at) { return {Moment::heard, at}; }
Moment pingQueued() { return {Moment::queued}; }
Moment outputMovedAt(double at, bool pingLeft) { return {Moment::moved, at, pingLeft}; }
Moment checkAt(double at, Step due, double next) { return {Moment::check, at, false, due, next}; }

class LivenessTimeline : public ::testing::TestWithParam<Timeline> {};

TEST_P(LivenessTimeline, AsksOnceWhenQuietAndGivesUpOnlyOnASilentPeer) {
  SessionLiveness liveness(0);
  for (const auto& moment : GetParam().moments) {
    switch (moment.kind) {
      case Moment::heard:
        liveness.heard(moment.at);
        break;
      case Moment::queued:
        liveness.pingQueued();
        break;
      case Moment::moved:
        liveness.outputMoved(moment.at, moment.pingLeft);
        break;
      case Moment::check:
        EXPECT_EQ(liveness.check(moment.at), moment.due) << "at " << moment.at;
        EXPECT_DOUBLE_EQ(liveness.nextCheck(moment.at), moment.next) << "at " << moment.at;
        break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LivenessTimeline,
    ::testing::Values(
        // A peer whose link went: one PING, then the end thirty seconds after its last word.
        Timeline{"SilentPeerIsAskedOnceThenGone",
                 {checkAt(14.9, Step::wait, 15), checkAt(15, Step::ping, 16), pingQueued(),
                  outputMovedAt(15, true), checkAt(15, Step::wait, 30),
                  checkAt(29.9, Step::wait, 30), checkAt(30, Step::gone, 30)}},
        // A quiet peer that answers stays: each answer starts a new spell.
        Timeline{
            "EachAnswerStartsANewQuietSpell",
            {checkAt(15, Step::ping, 16), pingQueued(), outputMovedAt(15, true), heardAt(15.25),
             checkAt(15.25, Step::wait, 30.25), checkAt(30.25, Step::ping, 31.25), pingQueued(),
             heardAt(30.5), checkAt(45.25, Step::wait, 45.5), checkAt(45.5, Step::ping, 46.5),
             pingQueued(), heardAt(46), checkAt(60.75, Step::wait, 61)}},
        // Whatever the peer sends counts, not only the answer: a busy session is never asked.
        Timeline{"AnythingHeardPutsTheQuestionOff",
                 {heardAt(10), checkAt(15, Step::wait, 25), heardAt(24),
                  checkAt(25, Step::wait, 39), checkAt(39, Step::ping, 40)}},
        // A PING behind output that the peer keeps taking is on its way: not asked again, and
        // its answer is awaited from when it left.
        Timeline{"OutputMovingAheadOfThePingKeepsItOnItsWay",
                 {checkAt(15, Step::ping, 16), pingQueued(), outputMovedAt(20, false),
                  outputMovedAt(44, false), checkAt(50, Step::wait, 59), outputMovedAt(50, true),
                  checkAt(64.9, Step::wait, 65), checkAt(65, Step::gone, 65)}},
        // Our writes finishing say nothing of the peer unless a PING waits behind them: into
        // a socket with room they finish whether or not anyone is there.
        Timeline{"OutputWithoutAPingWaitingIsNoSign",
                 {outputMovedAt(10, false), checkAt(15, Step::ping, 16), pingQueued(),
                  outputMovedAt(15, true), outputMovedAt(25, false), checkAt(30, Step::gone, 30)}},
        // A PING the connection refused is offered again each second, up to the end, which our
        // output moving puts off as it would for a PING queued behind it.
        Timeline{"RefusedPingIsOfferedAgainUntilTheEnd",
                 {checkAt(15, Step::ping, 16), checkAt(16, Step::ping, 17),
                  checkAt(29.5, Step::ping, 30), checkAt(30, Step::gone, 30)}},
        Timeline{"RefusedPingWhileOutputMoves",
                 {checkAt(15, Step::ping, 16), outputMovedAt(25, false),
                  checkAt(39.5, Step::ping, 40), checkAt(40, Step::gone, 40)}},
        // A check that came late (the queue was held up) still gives the peer time to answer.
        Timeline{"ALateCheckStillLeavesTimeToAnswer",
                 {checkAt(40, Step::ping, 41), pingQueued(), outputMovedAt(40, true),
                  checkAt(54.9, Step::wait, 55), checkAt(55, Step::gone, 55)}},
        // A late stamp never moves the last word back.
        Timeline{
            "AnEarlierStampLeavesTheLaterWord",
            {heardAt(20), heardAt(5), checkAt(34.9, Step::wait, 35), checkAt(35, Step::ping, 36)}}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace velmorine::network
