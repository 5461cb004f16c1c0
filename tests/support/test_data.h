#pragma once

// The files of tests/testdata, where the build points the tests at them.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace velmorine::testing {

inline std::filesystem::path testDataPath(const std::filesystem::path& relative) {
  const char* folder = std::getenv("VELMORINE_TESTDATA_DIR");
  return std::filesystem::path(folder != nullptr ? folder : "(VELMORINE_TESTDATA_DIR unset)") /
         relative;
}

// The file's bytes; empty when it cannot be read.
inline std::string testDataText(const std::filesystem::path& relative) {
  std::ifstream stream(testDataPath(relative), std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

}  // namespace velmorine::testing
