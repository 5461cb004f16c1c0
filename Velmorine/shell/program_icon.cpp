/*
 * Builds the window icon from the PNG files under the hicolor folders of the executable's prefix,
 * one per size found, and falls back to the theme's icon of the identifier's name when there is
 * none.
 */
#include "Velmorine/shell/program_icon.h"

#include <array>
#include <string>
#include <system_error>

namespace velmorine::shell {

namespace {

constexpr std::array kSizes = {16, 24, 32, 48, 64, 128, 256, 512};

}  // namespace

std::span<const int> programIconSizes() { return kSizes; }

QIcon programIcon(const std::filesystem::path& executable, std::string_view identifier) {
  const QString name =
      QString::fromUtf8(identifier.data(), static_cast<qsizetype>(identifier.size()));
  // Two parent_path() steps go from <prefix>/bin/app to <prefix>; for example, /opt/x/bin/app
  // gives /opt/x/share/icons/hicolor.
  const auto hicolor = executable.parent_path().parent_path() / "share" / "icons" / "hicolor";
  QIcon icon;
  for (const int size : kSizes) {
    const auto file = hicolor / (std::to_string(size) + "x" + std::to_string(size)) / "apps" /
                      (std::string(identifier) + ".png");
    std::error_code error;
    if (std::filesystem::is_regular_file(file, error)) {
      icon.addFile(QString::fromStdString(file.string()), QSize(size, size));
    }
  }
  return icon.isNull() ? QIcon::fromTheme(name) : icon;
}

}  // namespace velmorine::shell
