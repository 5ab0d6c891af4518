#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "models/device.h"

namespace nidora::widgets {

// A recoloured icon: a named block of SVG bytes. The name carries key and
// colour ("light_on#ffc107.svg"), so two colourings never share a name.
struct IconResource {
  std::string Name;
  std::string Content;
};
using IconPtr = std::shared_ptr<const IconResource>;

// The icon `key` drawn from `svgTemplate` in `color`, from the shared cache
// (keyed "light_on#ffc107") or built and stored there. Any thread.
IconPtr ColoredIcon(std::string_view key, std::string_view svgTemplate, const QColor& color);
// The same with the built-in template of `key` ("sensor" for an unknown key).
IconPtr ColoredIcon(std::string_view key, const QColor& color);

// Icon keys for a device: by its server's type image when that names one,
// else by kind and state.
std::string_view DeviceIconKey(std::string_view type, std::string_view status);
std::string_view DeviceIconResolvedKey(std::string_view type, std::string_view status, std::string_view typeImage);
IconPtr DeviceIcon(std::string_view type, std::string_view status, const QColor& color);
IconPtr DeviceIconResolved(std::string_view type, std::string_view status, const QColor& color,
                           std::string_view typeImage);

// The accent colour of a device (strip, value text, active icon).
QColor DeviceAccent(const models::Device& device);

// Sensor colours that follow the light or dark theme.
QColor colorTemp();
QColor colorHumidity();

// Card colours from the current theme.
QColor cardBgColor();      // fill: the theme's button colour
QColor cardTextColor();    // name lines: foreground
QColor cardSubColor();     // time line, inactive icons, neutral accent: placeholder
QColor cardStrokeColor();  // border: shadow

// Raises the theme generation and empties the icon cache (and the rendered
// pixmaps). Called right after a theme is installed.
void NotifyThemeChanged();
std::uint64_t ThemeGeneration();

// The icon rendered at `logicalSize` for a device pixel ratio, cached per
// resource, size and ratio. UI thread.
QPixmap IconPixmap(const IconPtr& icon, int logicalSize, qreal devicePixelRatio);
// Has the icon drawn in the background for a coming IconPixmap call with the
// same arguments (a card just made, before its first paint). Requests made
// meanwhile are drawn by the same task, one after another, so a burst of
// them keeps one background thread. A paint that comes first draws the icon
// itself. UI thread.
void PrepareIconPixmap(const IconPtr& icon, int logicalSize, qreal devicePixelRatio);

// An icon of the window's own controls ("home", "send", "check", "cancel",
// "refresh", "menu", ...) in `color`, for buttons and menus.
QIcon UiIcon(std::string_view key, const QColor& color, int logicalSize = 18);
// A button icon from any single-colour SVG template, cached under
// `cacheKey` (give each set its own prefix).
QIcon TemplateIcon(std::string_view cacheKey, std::string_view svgTemplate, const QColor& color, int logicalSize);

// The colour text used in icon names and SVG bytes: "#rrggbb" from the
// premultiplied channels.
std::string ColorText(const QColor& color);

namespace palette {
inline constexpr QRgb ColorLightOn = 0xFFFFC107;
inline constexpr QRgb ColorDimmerOn = 0xFFFF9800;
inline constexpr QRgb ColorRGBOn = 0xFFE91E63;
inline constexpr QRgb ColorSwitchOn = 0xFF388E3C;
inline constexpr QRgb ColorOutletOn = 0xFF0288D1;
inline constexpr QRgb ColorShutterOn = 0xFF795548;
inline constexpr QRgb ColorDoorOpen = 0xFFE65100;
inline constexpr QRgb ColorLockOn = 0xFF00897B;
inline constexpr QRgb ColorFanOn = 0xFF0097A7;
inline constexpr QRgb ColorThermoOn = 0xFFF4511E;
inline constexpr QRgb ColorACOn = 0xFF039BE5;
inline constexpr QRgb ColorMediaOn = 0xFF5E35B1;
inline constexpr QRgb ColorSceneOn = 0xFF00796B;
inline constexpr QRgb ColorSelectorOn = 0xFF3949AB;
inline constexpr QRgb ColorButtonOn = 0xFF546E7A;
inline constexpr QRgb ColorPressure = 0xFF607D8B;
inline constexpr QRgb ColorAirOk = 0xFF4CAF50;
inline constexpr QRgb ColorLux = 0xFFFFD600;
inline constexpr QRgb ColorMotionOn = 0xFFFF5722;
inline constexpr QRgb ColorDoorSensor = 0xFFC62828;
inline constexpr QRgb ColorAlarm = 0xFFB71C1C;
inline constexpr QRgb ColorAlarmPanelDisarmed = 0xFF388E3C;
inline constexpr QRgb ColorAlarmPanelArmHome = 0xFFF57C00;
inline constexpr QRgb ColorAlarmPanelArmAway = 0xFFC62828;
inline constexpr QRgb ColorAlarmPanelAlert = 0xFFB71C1C;
inline constexpr QRgb ColorEnergy = 0xFFFB8C00;
inline constexpr QRgb ColorSolar = 0xFFFDD835;
inline constexpr QRgb ColorCamera = 0xFF37474F;
inline constexpr QRgb ColorRain = 0xFF2196F3;
inline constexpr QRgb ColorWind = 0xFF64B5F6;
inline constexpr QRgb ColorUV = 0xFF9C27B0;
inline constexpr QRgb ColorVisibility = 0xFF26A69A;
inline constexpr QRgb ColorTempDark = 0xFF64B5F6;
inline constexpr QRgb ColorTempLight = 0xFF1565C0;
inline constexpr QRgb ColorHumidityDark = 0xFF4FC3F7;
inline constexpr QRgb ColorHumidityLight = 0xFF1E88E5;
}  // namespace palette

}  // namespace nidora::widgets
