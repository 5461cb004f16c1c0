/*
 * Extends the console reporter so that a benchmark can print comparisons below the usual table.
 * Each batch of runs is printed first, then stored in a map under the key the name function gives.
 * After the last batch, the summary callback reads those runs back. A missing run or counter reads
 * as 0, and a ratio whose reference is 0 is also 0, so a summary still prints when a benchmark did
 * not run.
 */
#include "bench/support/ratio_reporter.h"

#include <cstdarg>
#include <cstdio>

namespace velmorine::bench {

RatioReporter::RatioReporter(Summary summary, Name name)
    : summary_(std::move(summary)), name_(std::move(name)) {}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    // With repetitions only the median stands for a benchmark.
    if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
    // A later run under the same key replaces the earlier one. For example, with functionName, the
    // last argument set of a benchmark is the one kept.
    runs_.insert_or_assign(name_(run), run);
  }
}

void RatioReporter::Finalize() {
  ConsoleReporter::Finalize();
  // The summary runs after the base class has finished its table and writes to the same stream, so
  // the comparisons come out below it.
  if (summary_) summary_(*this, GetOutputStream());
}

double RatioReporter::time(const std::string& name) const {
  const auto run = runs_.find(name);
  return run == runs_.end() ? 0.0 : run->second.GetAdjustedRealTime();
}

double RatioReporter::time(const std::string& name, benchmark::TimeUnit unit) const {
  const auto run = runs_.find(name);
  if (run == runs_.end()) return 0.0;
  // Converts between units through their per-second multipliers. For example, 2 in milliseconds
  // asked for in microseconds gives 2 * 1e6 / 1e3 = 2000.
  return run->second.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(unit) /
         benchmark::GetTimeUnitMultiplier(run->second.time_unit);
}

double RatioReporter::counter(const std::string& name, const std::string& counter) const {
  const auto run = runs_.find(name);
  if (run == runs_.end()) return 0.0;
  const auto found = run->second.counters.find(counter);
  return found == run->second.counters.end() ? 0.0 : found->second.value;
}

double RatioReporter::timeRatio(const std::string& measured, const std::string& reference) const {
  const double below = time(reference);
  return below > 0 ? time(measured) / below : 0.0;
}

double RatioReporter::counterRatio(const std::string& measured, const std::string& reference,
                                   const std::string& counter) const {
  const double below = this->counter(reference, counter);
  return below > 0 ? this->counter(measured, counter) / below : 0.0;
}

std::string printed(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  // This first pass, with no buffer, only measures the length. It consumes `arguments`, which is
  // why the copy `again` was taken before it.
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  // The size passed includes room for the terminating null, which std::string keeps at
  // data()[size()]. A negative length leaves the text empty.
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

}  // namespace velmorine::bench
