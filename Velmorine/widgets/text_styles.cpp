/*
 * Turns a text style into a font scaled from the body font through a constant table, and ties a
 * widget's palette roles to colours taken from its own palette, so that tones survive palette
 * changes. Each follower is a QObject child of its widget. It filters the widget's palette-change
 * events and rewrites the target role in the active, inactive and disabled groups, and it is
 * deleted with the widget.
 */
#include "Velmorine/widgets/text_styles.h"

#include <QEvent>
#include <QFontDatabase>
#include <QWidget>
#include <algorithm>
#include <array>

namespace velmorine::widgets {

namespace {

// Sizes as the desktop scale of a 13-point body: title 22, title 2 17, caption 10, and so on.
constexpr std::array kStyles = {
    TextStyleEntry{TextStyle::largeTitle, 26.0 / 13.0, QFont::Normal},
    TextStyleEntry{TextStyle::title, 22.0 / 13.0, QFont::Normal},
    TextStyleEntry{TextStyle::title2, 17.0 / 13.0, QFont::Normal},
    TextStyleEntry{TextStyle::title3, 15.0 / 13.0, QFont::Normal},
    TextStyleEntry{TextStyle::headline, 1.0, QFont::Bold},
    TextStyleEntry{TextStyle::body, 1.0, QFont::Normal},
    TextStyleEntry{TextStyle::callout, 12.0 / 13.0, QFont::Normal},
    TextStyleEntry{TextStyle::subheadline, 11.0 / 13.0, QFont::Normal},
    TextStyleEntry{TextStyle::footnote, 10.0 / 13.0, QFont::Normal},
    TextStyleEntry{TextStyle::caption, 10.0 / 13.0, QFont::Normal},
};

// Sets one role from the palette whenever the widget's palette changes.
class PaletteRoleFollower final : public QObject {
 public:
  PaletteRoleFollower(QWidget* widget, QPalette::ColorRole target,
                      std::function<QColor(const QPalette&, QPalette::ColorGroup)> colour)
      : QObject(widget), widget_(widget), target_(target), colour_(std::move(colour)) {
    widget->installEventFilter(this);
    // The role is set at once, not only at the first change event.
    follow();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget_ && (event->type() == QEvent::PaletteChange ||
                               event->type() == QEvent::ApplicationPaletteChange)) {
      follow();
    }
    // Returning false lets the widget still handle the event itself.
    return false;
  }

 private:
  void follow() {
    QPalette palette = widget_->palette();
    // Setting the palette only when a colour differs is what ends the cycle. Without this check,
    // each PaletteChange would set the palette again and send another, without end.
    bool changed = false;
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      const QColor wanted = colour_(palette, group);
      if (palette.color(group, target_) != wanted) {
        palette.setColor(group, target_, wanted);
        changed = true;
      }
    }
    // Setting the palette sends another change event, which then finds nothing to do.
    if (changed) widget_->setPalette(palette);
  }

  // The widget is also the follower's parent, so this pointer is valid for the follower's whole
  // life.
  QWidget* widget_;
  QPalette::ColorRole target_;
  std::function<QColor(const QPalette&, QPalette::ColorGroup)> colour_;
};

}  // namespace

std::span<const TextStyleEntry> textStyleTable() { return kStyles; }

QFont fontFor(TextStyle style, const QFont& base) {
  // This relies on every TextStyle having a row in kStyles.
  const auto entry = std::ranges::find(kStyles, style, &TextStyleEntry::style);
  QFont font = base;
  // A font is sized in either points or pixels, and pointSizeF is -1 for a pixel-sized one. A
  // 13-point body gives title 22 points. A 13-pixel body gives caption round(13 × 10/13) = 10
  // pixels, and a pixel size never drops below 1.
  if (base.pointSizeF() > 0) {
    font.setPointSizeF(base.pointSizeF() * entry->scale);
  } else {
    font.setPixelSize(std::max(1, qRound(base.pixelSize() * entry->scale)));
  }
  font.setWeight(entry->weight);
  return font;
}

QFont monospacedFontFor(TextStyle style, const QFont& base) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // Only the style's size is taken; the fixed font keeps its own family and weight.
  font.setPointSizeF(fontFor(style, base).pointSizeF());
  return font;
}

QPalette::ColorRole toneRole(TextTone tone) {
  switch (tone) {
    case TextTone::primary:
      return QPalette::WindowText;
    case TextTone::secondary:
      return QPalette::PlaceholderText;
    case TextTone::tint:
      return QPalette::Highlight;
  }
  // Reached only for a value outside the enum, which gets the primary colour.
  return QPalette::WindowText;
}

void followPaletteRole(QWidget* widget, QPalette::ColorRole target, QPalette::ColorRole source) {
  // The lambda copies source, so it outlives this call.
  followPaletteColour(widget, target,
                      [source](const QPalette& palette, QPalette::ColorGroup group) {
                        return palette.color(group, source);
                      });
}

QObject* followPaletteColour(QWidget* widget, QPalette::ColorRole target,
                             std::function<QColor(const QPalette&, QPalette::ColorGroup)> colour) {
  // The follower's constructor gives it the widget as parent, so the widget owns and deletes it.
  return new PaletteRoleFollower(widget, target, std::move(colour));
}

void applyTone(QWidget* widget, TextTone tone) {
  // Primary leaves the inherited palette alone and creates no follower.
  if (tone == TextTone::primary) return;
  const auto source = toneRole(tone);
  // All three text roles follow, so labels, text fields and buttons inside the widget all take the
  // tone.
  for (const auto target : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    followPaletteRole(widget, target, source);
  }
}

}  // namespace velmorine::widgets
