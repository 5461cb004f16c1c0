#include "Velmorine/runtime/diagnostic_log.h"

#include <cstdio>
#include <utility>

namespace velmorine::runtime {

namespace {

// The codes are the runtime's, but a part of one may name what a peer sent (a frame's kind):
// only printable ASCII of a bounded length reaches the log.
std::string loggable(std::string_view code) {
  std::string line;
  for (const char c : code.substr(0, DiagnosticLog::kMaximumCodeLength)) {
    line.push_back(c > 0x20 && c < 0x7f ? c : '?');
  }
  return line;
}

}  // namespace

DiagnosticLog::DiagnosticLog(std::shared_ptr<platform::UptimeClock> clock, Write write)
    : clock_(std::move(clock)), write_(std::move(write)) {}

void DiagnosticLog::say(std::string_view code) {
  std::string key = loggable(code);
  if (said_.size() >= kMaximumCodes && !said_.contains(key)) key = "(other codes)";
  const double now = clock_->now();
  auto [entry, first] = said_.try_emplace(std::move(key));
  Said& said = entry->second;
  if (!first && now - said.writtenAt < kInterval) {
    ++said.folded;
    return;
  }
  std::string line = "diagnostic " + entry->first;
  if (said.folded > 0) {
    line += " (" + std::to_string(said.folded) + " more since the last line)";
  }
  line += '\n';
  said.writtenAt = now;
  said.folded = 0;
  write_(line);
}

void writeToStandardError(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace velmorine::runtime
