#pragma once

// Whether the device at the other end of a control session is still there. A device whose link
// went without a word (a lid closed, Wi-Fi gone) sends no FIN, and TCP would hold the connection
// for a quarter of an hour while texts handed to it go nowhere. After a quiet spell with nothing
// heard from the peer, the session asks with one PING, which every peer answers; the question
// counts from when the PING left for the socket, and while it waits behind our own output, from
// the last time that output moved (the peer's end taking it). A peer that has said nothing for
// kGone, asked at least kAnswer before, is gone. Times are seconds of the session queue's uptime.

#include <optional>

namespace velmorine::network {

class SessionLiveness {
 public:
  // Nothing heard this long: a PING asks.
  static constexpr double kQuiet = 15.0;
  // Nothing heard this long: the peer is gone...
  static constexpr double kGone = 30.0;
  // ...once it had this long to answer, also when a check came late.
  static constexpr double kAnswer = 15.0;
  // A PING the connection could not take is offered again this soon.
  static constexpr double kPingRetry = 1.0;

  enum class Step { wait, ping, gone };

  explicit SessionLiveness(double now) : lastHeard_(now) {}

  // Bytes arrived from the peer: the question, if any, has its answer.
  void heard(double now);
  // What is due at `now`: a PING in each quiet spell until the connection takes one (the first
  // `ping` puts the question), or the end.
  Step check(double now);
  // The connection took the PING.
  void pingQueued() { queued_ = true; }
  // A write of ours finished; `pingLeft` when the PING's own bytes are now written. While the
  // PING waits to leave, our output moving is the peer's end taking it.
  void outputMoved(double now, bool pingLeft);
  // When `check` may next have something to do, `now` being the last check.
  double nextCheck(double now) const;

 private:
  double lastHeard_;
  std::optional<double> question_;  // when the question was put, or last moved on its way
  bool leaving_ = false;            // the PING has not yet left
  bool queued_ = false;             // the connection took the PING
};

}  // namespace velmorine::network
