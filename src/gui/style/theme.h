#pragma once

#include <functional>
#include <optional>

#include <QColor>
#include <string>
#include <string_view>

class QApplication;
class QPalette;

namespace nidora::style {

enum class ThemeVariant { Light, Dark };

// Named colours of the program's theme, in a light and a dark variant.
// Names: "background", "foreground", "button" (card and button fill),
// "placeholder" (secondary text, inactive icons), "shadow" (card border),
// "primary", "error", "warning", "success", "separator", "input" (entry
// fill), "hover", "disabled", "overlay" (dimming backdrop), "on_primary"
// (text on primary). An unknown name answers the foreground colour.
class Theme {
 public:
  explicit Theme(ThemeVariant variant) : variant_(variant) {}

  QColor Color(std::string_view name) const;
  ThemeVariant Variant() const { return variant_; }
  // Light when the background's red channel, premultiplied and at 16 bits,
  // is at least half scale.
  bool IsLight() const { return IsLightBackground(Color("background")); }
  static bool IsLightBackground(const QColor& background);

  // The application palette built from the named colours.
  QPalette Palette() const;
  // The style sheet that gives buttons their importance look
  // (property "importance": high, warning, success, danger, low).
  QString StyleSheet() const;

 private:
  ThemeVariant variant_;
};

// The theme in force (UI thread).
const Theme& CurrentTheme();

// The variant the desktop prefers: what it said last (SetDesktopPreference),
// otherwise what the platform's palette looks like.
ThemeVariant SystemVariant();
// What the desktop says it prefers (its "color-scheme" setting); nothing
// when it has no preference or does not say. UI thread.
void SetDesktopPreference(std::optional<ThemeVariant> preference);

// "dark" and "light" force a variant; any other name follows the system.
// Installs the palette and the button styles, then calls every theme
// listener (the icon caches empty themselves, cards rebuild in the new
// colours).
void ApplyTheme(QApplication* app, std::string_view name);

// Registers a function that ApplyTheme calls after each change (UI thread).
// Listeners live as long as the process.
void AddThemeListener(std::function<void()> listener);

// The variant that ApplyTheme installs for a theme name.
ThemeVariant VariantForName(std::string_view name);

}  // namespace nidora::style
