#pragma once

// The program's log of the runtime's diagnostics: each code a line, as the runtime says it. A peer
// can make the runtime say a code as often as it likes, so each code is written at most once in
// kInterval, the next line telling how many of it were folded since the last. Used from one queue
// at a time (the runtime's, which calls its diagnostic receiver there).

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dispatch/uptime_clock.h"

namespace velmorine::runtime {

class DiagnosticLog {
 public:
  static constexpr double kInterval = 1.0;
  // Codes are the runtime's own words; beyond this many, the rest share one line.
  static constexpr std::size_t kMaximumCodes = 256;
  static constexpr std::size_t kMaximumCodeLength = 96;

  using Write = std::function<void(std::string_view line)>;

  // `write` takes each line, newline included; `clock` spaces them.
  DiagnosticLog(std::shared_ptr<platform::UptimeClock> clock, Write write);

  void say(std::string_view code);

 private:
  struct Said {
    double writtenAt = 0;
    std::size_t folded = 0;
  };
  std::shared_ptr<platform::UptimeClock> clock_;
  Write write_;
  std::map<std::string, Said, std::less<>> said_;
};

// Writes each line to standard error, which the desktop's journal keeps for the program.
void writeToStandardError(std::string_view line);

}  // namespace velmorine::runtime
