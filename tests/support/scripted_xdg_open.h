#pragma once

// An xdg-open of the test's own, found first on PATH while it lives: it writes each argument it
// gets on a line of its log and exits with the status it was given, as the real one exits non-zero
// when no application takes the URL. With no status, PATH holds no xdg-open at all.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temporary_folder.h"

namespace velmorine::testing {

class ScriptedXdgOpen {
 public:
  explicit ScriptedXdgOpen(std::optional<int> exitStatus) {
    const char* previous = std::getenv("PATH");
    if (previous != nullptr) previous_ = previous;
    std::string path = folder_.path().string();
    if (exitStatus) {
      const auto script = folder_ / "xdg-open";
      std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << log().string()
                            << "'\nexit " << *exitStatus << "\n";
      ::chmod(script.c_str(), 0755);
      if (previous_) path += ":" + *previous_;
    }
    ::setenv("PATH", path.c_str(), 1);
  }
  ~ScriptedXdgOpen() {
    if (previous_) {
      ::setenv("PATH", previous_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  ScriptedXdgOpen(const ScriptedXdgOpen&) = delete;
  ScriptedXdgOpen& operator=(const ScriptedXdgOpen&) = delete;

  // The arguments of every run so far.
  std::vector<std::string> arguments() const {
    std::vector<std::string> lines;
    std::ifstream in(log());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::filesystem::path log() const { return folder_ / "arguments"; }

  TemporaryFolder folder_;
  std::optional<std::string> previous_;
};

}  // namespace velmorine::testing
