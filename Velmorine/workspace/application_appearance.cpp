/*
 * Turns the appearance preference into the application's palette: "light" and "dark" map to fixed
 * palettes, anything else to the desktop theme's. Every palette passes through
 * widgets::readablePalette before it is set. ApplicationAppearance::apply remembers the appearance
 * it set last and whether it has run at all, so a repeated preference does nothing. Its first call
 * also switches to readable indicators. Palettes go to QApplication when the instance is one, else
 * to QGuiApplication.
 */
#include "Velmorine/workspace/application_appearance.h"

#include <QApplication>
#include <QColor>
#include <QGuiApplication>
#include <QStyle>
#include <QStyleFactory>
#include <memory>

#include "Velmorine/widgets/contrast.h"
#include "Velmorine/widgets/indicator_style.h"

namespace velmorine::workspace {

// The match is exact and case-sensitive: "Light", an empty string or any unknown value gives
// system.
Appearance appearanceOfPreference(std::string_view preference) {
  if (preference == "light") return Appearance::light;
  if (preference == "dark") return Appearance::dark;
  return Appearance::system;
}

QPalette lightPalette() {
  // The style is made only to read its standard palette and is deleted on return; when Fusion
  // cannot be created, a default QPalette is mended instead.
  const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
  return widgets::readablePalette(fusion ? fusion->standardPalette() : QPalette());
}

QPalette darkPalette() {
  const QColor window(0x2b, 0x2b, 0x2e);
  const QColor base(0x1e, 0x1e, 0x20);
  const QColor text(0xe8, 0xe8, 0xea);
  const QColor secondaryText(0xa6, 0xa6, 0xac);
  const QColor disabledText(0x7f, 0x7f, 0x84);
  const QColor highlight(0x2f, 0x6b, 0xc4);

  QPalette palette;
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, base);
  palette.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x29));
  palette.setColor(QPalette::ToolTipBase, QColor(0x3a, 0x3a, 0x3e));
  palette.setColor(QPalette::ToolTipText, text);
  palette.setColor(QPalette::PlaceholderText, secondaryText);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::Button, QColor(0x35, 0x35, 0x39));
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::BrightText, QColor(0xff, 0x6b, 0x6b));
  palette.setColor(QPalette::Light, QColor(0x4a, 0x4a, 0x4f));
  palette.setColor(QPalette::Midlight, QColor(0x3e, 0x3e, 0x43));
  palette.setColor(QPalette::Mid, QColor(0x28, 0x28, 0x2b));
  palette.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x1a));
  palette.setColor(QPalette::Shadow, QColor(0x0a, 0x0a, 0x0b));
  palette.setColor(QPalette::Highlight, highlight);
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::Link, QColor(0x6c, 0xa8, 0xf5));
  palette.setColor(QPalette::LinkVisited, QColor(0xa7, 0x8b, 0xf0));
  // The three text roles share one dimmer grey when disabled; every other role keeps, in the
  // disabled group too, the colour set above for all groups.
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Disabled, role, disabledText);
  }
  palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x4a, 0x4a, 0x4f));
  return widgets::readablePalette(palette);
}

namespace {

void setApplicationPalette(const QPalette& palette) {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
    QApplication::setPalette(palette);
  } else {
    QGuiApplication::setPalette(palette);
  }
}

}  // namespace

bool ApplicationAppearance::apply(std::string_view preference) {
  const auto wanted = appearanceOfPreference(preference);
  // Nothing is done for the appearance already set, nor when the instance is not a
  // QGuiApplication, so applied_ stays false and a later call still counts as the first.
  if ((applied_ && wanted == current_) ||
      qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
    return false;
  }
  const bool first = !applied_;
  applied_ = true;
  // Checked and unchecked read apart in either palette.
  if (first) widgets::useReadableIndicators();
  current_ = wanted;
  if (wanted == Appearance::light) {
    setApplicationPalette(lightPalette());
    return true;
  }
  if (wanted == Appearance::dark) {
    setApplicationPalette(darkPalette());
    return true;
  }
  // The desktop theme's palette, followed as the theme changes it unless it needs mending.
  if (!first) setApplicationPalette(QPalette());  // resolves nothing: the theme's again
  // After the reset above this is the theme's own palette; on the first call it is simply the
  // palette in force.
  const QPalette theme = QGuiApplication::palette();
  const QPalette readable = widgets::readablePalette(theme);
  // Already readable: the first call changed nothing and reports false, while a later one did
  // change it by the reset and reports true.
  if (readable == theme) return !first;
  setApplicationPalette(readable);
  return true;
}

}  // namespace velmorine::workspace
