// The main of the tests that need a Qt application: a widget application on the offscreen
// platform, so that they run without a display, with the repository's own font configuration,
// so that what they render does not depend on the fonts the machine happens to have.

#include <gtest/gtest.h>

#include <QApplication>

#include "Velmorine/library/media_backend.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // No desktop's theme either: the tests drive Qt's own file dialogs, which a theme's native
  // dialogs would replace.
  qunsetenv("QT_QPA_PLATFORMTHEME");
  qputenv("FONTCONFIG_FILE", VELMORINE_TEST_FONTCONFIG_FILE);
  // Media previews play as in the program.
  velmorine::library::chooseMediaBackend();
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
