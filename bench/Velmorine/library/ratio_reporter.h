#pragma once

// The console's report of the library's benchmarks, followed by the ratios each bench prints
// from the real times of its runs: in microseconds, by function name, followed by "/" and the
// arguments when a run has any.

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace velmorine::library::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  using Times = std::map<std::string, double>;
  using Ratios = std::function<void(std::ostream& out, Times& times)>;

  explicit RatioReporter(Ratios ratios) : ratios_(std::move(ratios)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      times_[name] = run.GetAdjustedRealTime() * microsecondsPer(run.time_unit);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    ratios_(GetOutputStream(), times_);
  }

 private:
  static double microsecondsPer(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond:
        return 0.001;
      case benchmark::kMillisecond:
        return 1000.0;
      case benchmark::kSecond:
        return 1'000'000.0;
      default:
        return 1.0;
    }
  }

  Ratios ratios_;
  Times times_;
};

}  // namespace velmorine::library::bench
