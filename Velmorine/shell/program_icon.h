#pragma once

// The program's icon for its windows: the hicolor files of its prefix
// (<prefix>/share/icons/hicolor/<size>x<size>/apps/<identifier>.png, beside bin/ where the
// program lies; the build tree has the same layout), so that it shows also where the prefix is
// not among the desktop's icon folders; else the icon theme's icon of that name.

#include <QIcon>
#include <filesystem>
#include <span>
#include <string_view>

namespace velmorine::shell {

// The sizes installed, in pixels.
std::span<const int> programIconSizes();

QIcon programIcon(const std::filesystem::path& executable, std::string_view identifier);

}  // namespace velmorine::shell
