#include "Velmorine/network/session_liveness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmorine::network {
namespace {

using Step = SessionLiveness::Step;
using Segments = SessionLiveness::Segments;

// One moment of a session's life: what happened, or what the check finds due then (and, for a
// check, when the next one comes).
struct Moment {
  enum Kind { heard, queued, counted, check } kind;
  double at = 0;
  std::optional<Segments> segments;
  Step due = Step::wait;
  double next = 0;
};

struct Timeline {
  const char* name;
  std::vector<Moment> moments;  // from a session authenticated at 0
  std::optional<Segments> segmentsAtStart = Segments{};
};

// Bytes at `at`, with the count of segments that carried them.
Moment heardAt(double at, std::optional<uint32_t> count = std::nullopt) {
  std::optional<Segments> segments;
  if (count) segments = Segments{*count, at};
  return {Moment::heard, at, segments};
}
Moment pingQueued() { return {Moment::queued, 0, std::nullopt}; }
// The count read at `at`, the last segment having come at `lastAt`.
Moment countedAt(double at, uint32_t count, double lastAt) {
  return {Moment::counted, at, Segments{count, lastAt}};
}
Moment unreadAt(double at) { return {Moment::counted, at, std::nullopt}; }
Moment checkAt(double at, Step due, double next) {
  return {Moment::check, at, std::nullopt, due, next};
}

class LivenessTimeline : public ::testing::TestWithParam<Timeline> {};

TEST_P(LivenessTimeline, AsksOnceWhenQuietAndGivesUpOnlyOnASilentPeer) {
  SessionLiveness liveness(0, GetParam().segmentsAtStart);
  for (const auto& moment : GetParam().moments) {
    switch (moment.kind) {
      case Moment::heard:
        liveness.heard(moment.at, moment.segments);
        break;
      case Moment::queued:
        liveness.pingQueued();
        break;
      case Moment::counted:
        liveness.counted(moment.at, moment.segments);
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
                  checkAt(15, Step::wait, 30), countedAt(29.9, 0, 0), checkAt(29.9, Step::wait, 30),
                  checkAt(30, Step::gone, 30)}},
        // A quiet peer that answers stays: each answer starts a new spell.
        Timeline{
            "EachAnswerStartsANewQuietSpell",
            {checkAt(15, Step::ping, 16), pingQueued(), heardAt(15.25),
             checkAt(15.25, Step::wait, 30.25), checkAt(30.25, Step::ping, 31.25), pingQueued(),
             heardAt(30.5), checkAt(45.25, Step::wait, 45.5), checkAt(45.5, Step::ping, 46.5),
             pingQueued(), heardAt(46), checkAt(60.75, Step::wait, 61)}},
        // Whatever the peer sends counts, not only the answer: a busy session is never asked.
        Timeline{"AnythingHeardPutsTheQuestionOff",
                 {heardAt(10), checkAt(15, Step::wait, 25), heardAt(24),
                  checkAt(25, Step::wait, 39), checkAt(39, Step::ping, 40)}},
        // A peer busy with what we sent before answers late, but its end keeps taking our bytes:
        // each moved count puts the end off, and the end comes 30 s after the count stopped.
        Timeline{"SegmentsFromThePeersEndAreASign",
                 {checkAt(15, Step::ping, 16), pingQueued(), countedAt(30, 4, 15.5),
                  checkAt(30, Step::wait, 30.5), checkAt(30.5, Step::ping, 31.5), pingQueued(),
                  countedAt(45.5, 9, 44), checkAt(45.5, Step::wait, 59), countedAt(59, 9, 44),
                  checkAt(59, Step::ping, 60), pingQueued(), countedAt(74, 9, 44),
                  checkAt(74, Step::gone, 74)}},
        // A count that moved is read on the next check, but the sign dates from the peer's last
        // segment: a link that went 5 s in is asked 15 s and gone 30 s after that, not after the
        // check that read it.
        Timeline{"ASignCountsFromWhenItCameNotWhenItWasRead",
                 {countedAt(15, 3, 5), checkAt(15, Step::wait, 20), countedAt(20, 3, 5),
                  checkAt(20, Step::ping, 21), pingQueued(), checkAt(20, Step::wait, 35),
                  countedAt(35, 3, 5), checkAt(35, Step::gone, 35)}},
        // The segments that carried the peer's bytes came with them: read again later they are
        // no new sign, so a link that goes right after an answer is found as soon as ever.
        Timeline{"TheCountThatCameWithBytesIsNoLaterSign",
                 {heardAt(10, 5), countedAt(25, 5, 10), checkAt(25, Step::ping, 26), pingQueued(),
                  countedAt(40, 5, 10), checkAt(40, Step::gone, 40)}},
        // A count first read, or one that could not be read, says nothing.
        Timeline{"AFirstOrMissingCountIsNoSign",
                 {countedAt(10, 7, 10), checkAt(15, Step::ping, 16), pingQueued(), unreadAt(20),
                  countedAt(25, 7, 10), checkAt(30, Step::gone, 30)},
                 std::nullopt},
        // A PING the connection refused is offered again each second, up to the end.
        Timeline{"RefusedPingIsOfferedAgainUntilTheEnd",
                 {checkAt(15, Step::ping, 16), checkAt(16, Step::ping, 17),
                  checkAt(29.5, Step::ping, 30), checkAt(30, Step::gone, 30)}},
        // A check that came late (the queue was held up) still gives the peer time to answer.
        Timeline{"ALateCheckStillLeavesTimeToAnswer",
                 {checkAt(40, Step::ping, 41), pingQueued(), checkAt(54.9, Step::wait, 55),
                  checkAt(55, Step::gone, 55)}},
        // A late stamp never moves the last word back.
        Timeline{
            "AnEarlierStampLeavesTheLaterWord",
            {heardAt(20), heardAt(5), checkAt(34.9, Step::wait, 35), checkAt(35, Step::ping, 36)}}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace velmorine::network
