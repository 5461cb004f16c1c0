/*
 * Resolves localisation keys through a lookup function that is called with the current language
 * every time, so a change of language needs no notice here. Only the surface settings are stored
 * in this object, and only they signal a change.
 */
#include "Velmorine/widgets/text_environment.h"

#include "Velmorine/text/plural_category.h"
#include "Velmorine/text/text_lookup.h"

namespace velmorine::widgets {

TextLookup applicationTextLookup() {
  return [](std::string_view key, std::string_view language) -> const std::string& {
    return text::localizedString(key, language);
  };
}

TextEnvironment::TextEnvironment(LanguageSource language, TextLookup lookup, QObject* parent)
    : QObject(parent), language_(std::move(language)), lookup_(std::move(lookup)) {}

const std::string& TextEnvironment::rawText(std::string_view key) const {
  return lookup_(key, language());
}

QString TextEnvironment::text(std::string_view key) const {
  return QString::fromStdString(rawText(key));
}

QString TextEnvironment::countText(std::string_view key, std::uint64_t count) const {
  const auto form = text::countedKey(key, text::pluralCategory(count, language()));
  // Kept as a pointer to the looked-up string, so that the fallback can repoint it without copying
  // either text.
  const std::string* text = &rawText(form);
  // A lookup shows a key it lacks as the key itself.
  if (*text == form) text = &rawText(text::countedKey(key, text::kOtherCategory));
  return QString::fromStdString(*text).arg(count);
}

void TextEnvironment::setSurfaceSettings(SurfaceSettings settings) {
  // An equal value emits nothing, so surfaces repaint only on a real change.
  if (settings == surfaceSettings_) return;
  surfaceSettings_ = settings;
  Q_EMIT surfaceSettingsChanged();
}

}  // namespace velmorine::widgets
