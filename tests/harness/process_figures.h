#pragma once

// What a process costs, read from /proc, for the end-to-end tests that print figures.

#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace velmorine::testing {

// The resident size of process `pid`; 0 when it cannot be read.
inline size_t residentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// The processor time that the stat file `path` of /proc counts, in seconds; 0 when it cannot be
// read.
inline double processorSecondsIn(const std::string& path) {
  std::ifstream stat(path);
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto name = text.rfind(')');
  if (name == std::string::npos) return 0;
  std::istringstream fields(text.substr(name + 2));
  std::string field;
  double ticks = 0;
  // After the name: state is field 3, utime 14 and stime 15.
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number >= 14) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The processor time process `pid` used so far, in seconds; 0 when it cannot be read.
inline double processorSeconds(pid_t pid) {
  return processorSecondsIn("/proc/" + std::to_string(pid) + "/stat");
}

// The processor time the main thread of process `pid` used so far (of its threads still
// running), in seconds.
inline double mainThreadSeconds(pid_t pid) {
  return processorSecondsIn("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                            "/stat");
}

}  // namespace velmorine::testing
