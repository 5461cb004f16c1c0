#pragma once

// The program's log of the runtime's diagnostics: each code a line, as the runtime says it. A peer
// can make the runtime say a code as often as it likes, so each code is written at most once in
// kInterval, the next line telling how many of it were folded since the last. A burst that stops
// is still counted: its folded ones are written once its interval is out, whether or not the code
// is said again. The log runs on a queue of its own, so it may be told from any thread and its
// writes never hold up the one that tells it.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/uptime_clock.h"

namespace velmorine::runtime {

class DiagnosticLog {
 public:
  static constexpr double kInterval = 1.0;
  // Codes are the runtime's own words; beyond this many, the rest share one line.
  static constexpr std::size_t kMaximumCodes = 256;
  static constexpr std::size_t kMaximumCodeLength = 96;

  using Write = std::function<void(std::string_view line)>;

  // `write` takes each line, newline included, on the log's queue; `clock` spaces them. A
  // caller-run queue is for tests, which run it with runReady.
  DiagnosticLog(std::shared_ptr<platform::UptimeClock> clock, Write write,
                platform::SerialQueue::Runner runner = platform::SerialQueue::Runner::ownThread);
  // Writes what is still folded: the count of a burst cut short by the program's end.
  ~DiagnosticLog();
  DiagnosticLog(const DiagnosticLog&) = delete;
  DiagnosticLog& operator=(const DiagnosticLog&) = delete;

  void say(std::string_view code);

  // A caller-run log: writes what was said and what is due, and returns how many steps ran.
  std::size_t runReady() { return queue_.run_ready(); }

 private:
  struct Said {
    double writtenAt = 0;
    std::size_t folded = 0;
    bool flushArmed = false;
  };
  void sayOnQueue(std::string key);
  // Writes the folded ones of `code` once its interval since the last line is out: now, or when
  // it is.
  void flushWhenDue(const std::string& code);
  void writeLine(const std::string& code, Said& said);

  Write write_;
  std::map<std::string, Said, std::less<>> said_;
  // Last, so that it stops (and drops what waits on it) before what its work reads goes.
  platform::SerialQueue queue_;
};

// Writes each line to standard error, which the desktop's journal keeps for the program.
void writeToStandardError(std::string_view line);

}  // namespace velmorine::runtime
