/*
 * Treats any non-empty DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM as a display; an unset variable
 * and an empty one both count as absent.
 */
#include "Velmorine/shell/display_check.h"

namespace velmorine::shell {

std::optional<std::string> missingDisplay(const text::EnvironmentLookup& environment) {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const auto value = environment(name);
    if (value && !value->empty()) return std::nullopt;
  }
  return "velmorine: no display to show windows on (neither DISPLAY nor WAYLAND_DISPLAY is set)";
}

}  // namespace velmorine::shell
