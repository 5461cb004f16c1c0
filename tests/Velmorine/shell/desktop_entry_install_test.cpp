// The desktop entry and the icon as `cmake --install` puts them into a prefix: checked by the
// desktop's own validator, and read back as the desktop and the program read them.

#include <gtest/gtest.h>

#include <QImage>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "Velmorine/shell/program_icon.h"
#include "Velmorine/text/localization_tables.h"
#include "Velmorine/text/text_lookup.h"
#include "native/product/product_identifier.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::shell {
namespace {

// Fixture that installs the resources once for the whole suite into a temporary prefix that every
// test reads. The prefix and the `installed` flag are static state shared by all tests, made in
// SetUpTestSuite and freed in TearDownTestSuite.
class DesktopEntryInstalled : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix = new velmorine::testing::TemporaryFolder;
    // The cmake program and the build folder are quoted, so paths with spaces still make one
    // argument each. Only the resources component is installed, and its normal output is thrown
    // away.
    const std::string command = std::string("\"") + VELMORINE_CMAKE_COMMAND + "\" --install \"" +
                                VELMORINE_BINARY_DIR + "\" --component resources --prefix \"" +
                                prefix->path().string() + "\" > /dev/null";
    // A failed install does not stop the suite here. It leaves `installed` false, and SetUp then
    // fails each test with a clear message.
    installed = std::system(command.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    delete prefix;
    prefix = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(installed) << "cmake --install failed"; }

  // For example, the entry lands at <prefix>/share/applications/<identifier>.desktop, the file
  // name the desktop looks up by the product identifier.
  static std::filesystem::path entry() {
    return prefix->path() / "share" / "applications" /
           (std::string(kProductIdentifier) + ".desktop");
  }

  static inline velmorine::testing::TemporaryFolder* prefix = nullptr;
  static inline bool installed = false;
};

// Runs `command`, giving its exit status and what it printed.
std::pair<int, std::string> run(const std::string& command) {
  std::string output;
  // Appending 2>&1 sends the validator's complaints to the pipe as well, so they are part of the
  // captured text. If popen fails, the status is -1 and the text is empty.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {-1, output};
  // fgets fills at most 511 characters and a terminator per read, so a longer line arrives in
  // pieces that are appended in order.
  std::array<char, 512> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) output += buffer.data();
  // pclose gives the raw wait status, which is 0 only for a clean exit with status 0.
  return {::pclose(pipe), output};
}

TEST_F(DesktopEntryInstalled, TheEntryValidatesAndNamesTheInstalledProgramAndItsIcon) {
  ASSERT_TRUE(std::filesystem::is_regular_file(entry())) << entry();
  const auto [status, complaints] = run("desktop-file-validate \"" + entry().string() + "\"");
  EXPECT_EQ(status, 0) << complaints;
  EXPECT_EQ(complaints, "");

  // Each line is split at its first '=', so a value that holds '=' stays whole. Group headers and
  // blank lines have no '=' and are skipped. A key seen twice keeps its last value.
  std::map<std::string, std::string> keys;
  std::ifstream lines(entry());
  for (std::string line; std::getline(lines, line);) {
    if (const auto equals = line.find('='); equals != std::string::npos) {
      keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  const std::string program = (prefix->path() / "bin" / "velmorine").string();
  // Exec carries the path in quotes, while TryExec must be the bare path.
  EXPECT_EQ(keys["Exec"], "\"" + program + "\"");
  EXPECT_EQ(keys["TryExec"], program);
  EXPECT_EQ(keys["Icon"], kProductIdentifier);
  EXPECT_EQ(keys["Name"], "Velmorine");
  // The comment in every language of the tables.
  const auto tables =
      text::LocalizationTables::fromFolder(prefix->path() / "share" / "velmorine" / "localization");
  // Maps each Comment key to the table language whose subtitle it must equal, for example
  // Comment[zh_CN] to zh-Hans.
  const std::map<std::string, std::string> locales = {{"Comment", "en"},
                                                      {"Comment[zh_CN]", "zh-Hans"},
                                                      {"Comment[ja]", "ja"},
                                                      {"Comment[ko]", "ko"},
                                                      {"Comment[ru]", "ru"}};
  for (const auto& [key, code] : locales) {
    EXPECT_EQ(keys[key], text::localizedString(tables, "brand.subtitle", code, {})) << key;
  }
}

TEST_F(DesktopEntryInstalled, TheIconIsInTheHicolorThemeAtEachSizeAndTheProgramShowsIt) {
  const auto hicolor = prefix->path() / "share" / "icons" / "hicolor";
  const std::string file = std::string(kProductIdentifier);
  // A missing or unreadable PNG loads as a null QImage of size 0x0, so it fails the size check, as
  // does one of the wrong size.
  for (const int size : programIconSizes()) {
    const auto png =
        hicolor / (std::to_string(size) + "x" + std::to_string(size)) / "apps" / (file + ".png");
    EXPECT_EQ(QImage(QString::fromStdString(png.string())).size(), QSize(size, size)) << png;
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(hicolor / "scalable" / "apps" / (file + ".svg")));

  // The icon is resolved from the installed program's path, as the program itself would resolve
  // it. It must offer every size installed above.
  const QIcon icon = programIcon(prefix->path() / "bin" / "velmorine", kProductIdentifier);
  for (const int size : programIconSizes()) {
    EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
  }
}

}  // namespace
}  // namespace velmorine::shell
