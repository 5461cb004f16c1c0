#pragma once

// The light or dark look of the whole application, from the appearance preference. Qt 6.4 has
// no colour-scheme switch, so a forced appearance is a palette: Fusion's standard one for
// "light", one of ours for "dark"; any other value gives the desktop theme's palette back. Each
// is made readable first: text that falls short of its contrast on its background is moved.

#include <QPalette>
#include <string_view>

namespace velmorine::workspace {

enum class Appearance { system, light, dark };

Appearance appearanceOfPreference(std::string_view preference);

// The palettes of the light and the dark appearance, readable.
QPalette lightPalette();
QPalette darkPalette();

class ApplicationAppearance {
 public:
  // Sets the application's palette for the preference when it names another appearance than
  // the one set last (each change repaints every widget), and only in a graphical application;
  // returns whether it did. The desktop theme's appearance is the one in force at first; the
  // first call makes it readable where it is not.
  bool apply(std::string_view preference);

  Appearance current() const { return current_; }

 private:
  Appearance current_ = Appearance::system;
  bool applied_ = false;
};

}  // namespace velmorine::workspace
