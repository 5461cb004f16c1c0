#pragma once

// What every view reads besides its model: the text of a key in the user's language, and the
// accessibility settings that surfaces follow. The generic widgets need no more than this; the
// workspace's ViewEnvironment binds it to the model's snapshot. One object per window set,
// handed to each view it builds.

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace velmorine::widgets {

// The user's accessibility settings that change how surfaces are drawn. Linux has no
// reduce-transparency setting; increased contrast comes from the desktop where it offers one.
struct SurfaceSettings {
  bool reduceTransparency = false;
  bool increasedContrast = false;

  friend bool operator==(const SurfaceSettings&, const SurfaceSettings&) = default;
};

// The text of a localisation key in a language preference.
using TextLookup =
    std::function<const std::string&(std::string_view key, std::string_view language)>;

// The application's own lookup: the program's tables and the system's preferred languages.
TextLookup applicationTextLookup();

class TextEnvironment : public QObject {
  Q_OBJECT

 public:
  // The language preference in force, asked at every lookup.
  using LanguageSource = std::function<const std::string&()>;

  explicit TextEnvironment(LanguageSource language, TextLookup lookup = applicationTextLookup(),
                           QObject* parent = nullptr);

  const std::string& language() const { return language_(); }
  // The text of `key` in that language, as it comes.
  QString text(std::string_view key) const;
  // The same text as the raw lookup gives it.
  const std::string& rawText(std::string_view key) const;
  // The text of a counted key ("<key>.<category>", see plural_category.h) in the plural form
  // that `count` takes in that language, else its "<key>.other", with "%1" replaced by the count.
  QString countText(std::string_view key, std::uint64_t count) const;

  SurfaceSettings surfaceSettings() const { return surfaceSettings_; }
  // Providers (the desktop's settings, tests) set these; surfaces repaint.
  void setSurfaceSettings(SurfaceSettings settings);

 Q_SIGNALS:
  void surfaceSettingsChanged();

 private:
  LanguageSource language_;
  TextLookup lookup_;
  SurfaceSettings surfaceSettings_;
};

}  // namespace velmorine::widgets
