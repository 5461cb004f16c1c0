#pragma once

// A fresh folder for a benchmark's files: under VELMORINE_BENCH_DIR when set (to measure a
// chosen file system), else the system's temporary folder.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace velmorine::bench {

inline std::filesystem::path newBenchFolder() {
  const char* root = std::getenv("VELMORINE_BENCH_DIR");
  std::string pattern =
      ((root != nullptr ? std::filesystem::path(root) : std::filesystem::temp_directory_path()) /
       "velmorine-bench-XXXXXX")
          .string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// A bench folder removed with everything in it when it goes.
class BenchFolder {
 public:
  BenchFolder() : path_(newBenchFolder()) {}
  ~BenchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;

  std::filesystem::path file(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace velmorine::bench
