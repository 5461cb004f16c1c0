#pragma once

// A data folder of the test's own for the program's runtime: XDG_DATA_HOME points at a fresh
// folder for the object's life, so the runtime's data folder and its keychain lie inside it.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/temporary_folder.h"

namespace velmorine::workspace::testing {

class OwnDataFolder {
 public:
  OwnDataFolder() {
    if (const char* previous = std::getenv("XDG_DATA_HOME")) previous_ = previous;
    ::setenv("XDG_DATA_HOME", folder_.path().c_str(), 1);
  }
  ~OwnDataFolder() {
    if (previous_) {
      ::setenv("XDG_DATA_HOME", previous_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }
  OwnDataFolder(const OwnDataFolder&) = delete;
  OwnDataFolder& operator=(const OwnDataFolder&) = delete;

  const std::filesystem::path& path() const { return folder_.path(); }

 private:
  velmorine::testing::TemporaryFolder folder_;
  std::optional<std::string> previous_;
};

}  // namespace velmorine::workspace::testing
