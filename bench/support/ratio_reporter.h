#pragma once

// The console's table of runs, then the comparisons a benchmark prints below it. The reporter
// keeps one run per benchmark (with repetitions, the median), under a name the benchmark chooses;
// its summary reads them back once everything has run.

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace velmorine::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  using Name = std::function<std::string(const Run&)>;
  using Summary = std::function<void(const RatioReporter&, std::ostream&)>;

  explicit RatioReporter(Summary summary, Name name = functionName);

  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;

  // The run's real time per iteration in its own unit; 0 when no run has the name.
  double time(const std::string& name) const;
  // The same in `unit`.
  double time(const std::string& name, benchmark::TimeUnit unit) const;
  // A counter of the run (rates are per second); 0 when there is no such run or counter.
  double counter(const std::string& name, const std::string& counter) const;
  // time(measured) / time(reference); 0 when the reference took no time or did not run.
  double timeRatio(const std::string& measured, const std::string& reference) const;
  // The same for a counter.
  double counterRatio(const std::string& measured, const std::string& reference,
                      const std::string& counter) const;
  const std::map<std::string, Run>& runs() const { return runs_; }

  // The registered name without its arguments ("BM_Decode", "sha256_1MiB/ours").
  static std::string functionName(const Run& run) { return run.run_name.function_name; }
  // The registered name with its arguments, without its options ("BM_Build/messages:10").
  static std::string nameWithArguments(const Run& run) {
    return run.run_name.function_name + "/" + run.run_name.args;
  }
  // The whole name with its arguments and options ("BM_ScrollStep/items:100").
  static std::string fullName(const Run& run) { return run.run_name.str(); }

 private:
  Summary summary_;
  Name name_;
  std::map<std::string, Run> runs_;
};

// printf's formatting into a string, for the summaries' lines.
std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace velmorine::bench
