#pragma once

#include <QColor>
#include <QIcon>
#include <string>
#include <string_view>

namespace nidora::shell {

// The navigation icon set: "home", "switch", "temp", "dashboard",
// "settings", "users", "about" and "menudouble", each a single-colour 24×24
// SVG drawn in `color` (the theme's foreground by default), made for
// `logicalSize` pixels (give the size it is shown at).
QIcon NavIcon(std::string_view name, const QColor& color, int logicalSize = 20);
QIcon NavIcon(std::string_view name, int logicalSize = 20);

// The navigation icon for a menu key: the names above, "temperature", and a
// few emoji (🏠 📊 💡 🌡 ⚙️ 👥 ℹ️); anything else is "about".
std::string resolveIconName(std::string_view key);
QIcon resolveIcon(std::string_view key);

}  // namespace nidora::shell
