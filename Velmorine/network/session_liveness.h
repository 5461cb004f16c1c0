#pragma once

// Whether the device at the other end of a control session is still there. A device whose link
// went without a word (a lid closed, Wi-Fi gone) sends no FIN, and TCP would hold the connection
// for a quarter of an hour while texts handed to it go nowhere. Signs of the peer are its bytes
// and the segments its end sends beneath the stream: the acknowledgements of our output, which
// keep coming while the peer's program is busy with what we sent before (a PING's answer may
// wait behind megabytes). A sign counts from when it came, not from when it was read: the kernel
// dates the last segment. After a quiet spell with no sign, the session asks with one PING,
// which every peer's end acknowledges and its program answers. A peer that has given no sign for
// kGone, asked at least kAnswer before, is gone. Times are seconds of the session queue's
// uptime.

#include <cstdint>
#include <optional>

namespace velmorine::network {

class SessionLiveness {
 public:
  // No sign this long: a PING asks.
  static constexpr double kQuiet = 15.0;
  // No sign this long: the peer is gone...
  static constexpr double kGone = 30.0;
  // ...once it had this long to answer, also when a check came late.
  static constexpr double kAnswer = 15.0;
  // A PING the connection could not take is offered again this soon.
  static constexpr double kPingRetry = 1.0;

  enum class Step { wait, ping, gone };

  // The kernel's count of segments from the peer's end, and when the last of them came.
  struct Segments {
    uint32_t count = 0;
    double lastAt = 0;
  };

  SessionLiveness(double now, std::optional<Segments> segments)
      : lastHeard_(now), segments_(countOf(segments)) {}

  // Bytes arrived from the peer, `segments` being the count that came with them (so that they
  // are not taken for a later sign): the question, if any, has its answer.
  void heard(double now, std::optional<Segments> segments);
  // The count of segments from the peer's end, read at `now`: any change is a sign, from when
  // the last segment came.
  void counted(double now, std::optional<Segments> segments);
  // What is due at `now`: a PING in each quiet spell until the connection takes one (the first
  // `ping` puts the question), or the end.
  Step check(double now);
  // The connection took the PING.
  void pingQueued() { queued_ = true; }
  // When `check` may next have something to do, `now` being the last check.
  double nextCheck(double now) const;

 private:
  static std::optional<uint32_t> countOf(const std::optional<Segments>& segments) {
    if (!segments) return std::nullopt;
    return segments->count;
  }

  double lastHeard_;
  std::optional<uint32_t> segments_;
  std::optional<double> question_;  // when the question was put
  bool queued_ = false;             // the connection took the PING
};

}  // namespace velmorine::network
