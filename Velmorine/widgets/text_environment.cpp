#include "Velmorine/widgets/text_environment.h"

#include "Velmorine/shell/text_lookup.h"

namespace velmorine::workspace {

TextLookup applicationTextLookup() {
  return [](std::string_view key, std::string_view language) -> const std::string& {
    return shell::localizedString(key, language);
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

void TextEnvironment::setSurfaceSettings(SurfaceSettings settings) {
  if (settings == surfaceSettings_) return;
  surfaceSettings_ = settings;
  Q_EMIT surfaceSettingsChanged();
}

}  // namespace velmorine::workspace
