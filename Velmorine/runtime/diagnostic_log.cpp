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

DiagnosticLog::DiagnosticLog(std::shared_ptr<platform::UptimeClock> clock, Write write,
                             platform::SerialQueue::Runner runner)
    : write_(std::move(write)), queue_("diagnostic-log", std::move(clock), runner) {}

DiagnosticLog::~DiagnosticLog() {
  queue_.sync([this] {
    for (auto& [code, said] : said_) {
      if (said.folded > 0) writeLine(code, said);
    }
  });
}

void DiagnosticLog::say(std::string_view code) {
  queue_.async([this, key = loggable(code)]() mutable { sayOnQueue(std::move(key)); });
}

void DiagnosticLog::sayOnQueue(std::string key) {
  if (said_.size() >= kMaximumCodes && !said_.contains(key)) key = "(other codes)";
  auto [entry, first] = said_.try_emplace(std::move(key));
  // Each line stands for the last one said; those folded before it are counted on it.
  ++entry->second.folded;
  if (first) {
    writeLine(entry->first, entry->second);
  } else {
    flushWhenDue(entry->first);
  }
}

void DiagnosticLog::flushWhenDue(const std::string& code) {
  const auto entry = said_.find(code);
  if (entry == said_.end() || entry->second.folded == 0) return;
  Said& said = entry->second;
  const double wait = said.writtenAt + kInterval - queue_.now();
  if (wait <= 0) {
    writeLine(code, said);
    return;
  }
  // One flush waits for each code at a time; a line written before it fires takes the count.
  if (said.flushArmed) return;
  said.flushArmed = true;
  queue_.async_after(wait, [this, code] {
    if (const auto armed = said_.find(code); armed != said_.end()) armed->second.flushArmed = false;
    flushWhenDue(code);
  });
}

void DiagnosticLog::writeLine(const std::string& code, Said& said) {
  std::string line = "diagnostic " + code;
  if (said.folded > 1) {
    line += " (" + std::to_string(said.folded - 1) + " more since the last line)";
  }
  line += '\n';
  said.writtenAt = queue_.now();
  said.folded = 0;
  write_(line);
}

void writeToStandardError(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace velmorine::runtime
