/*
 * Turns SVG templates into coloured icons and pixmaps, and chooses the icon key and accent colour
 * of a device. Type, status and image name give a key, the key a template, and the colour replaces
 * the template's placeholder; the result is a shared resource whose address then identifies its
 * pixmaps. One background task may draw images ahead, which the UI thread turns into pixmaps when
 * they are asked for. The icon cache and the prepared drawings each have their own mutex, while
 * the pixmap cache and the theme generation have none and belong to the UI thread. A theme change
 * empties these caches, and the raised generation discards a drawing still in progress.
 */
#include "widgets/device_icons.h"

#include <QApplication>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>
#include <algorithm>
#include <condition_variable>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "widgets/icon_templates.h"
#include "style/theme.h"
#include "tasks/tasks.h"

namespace nidora::widgets {

namespace m = models;
using namespace palette;

namespace {

// Guards iconCache(): shared for lookups, exclusive for inserting and clearing. Being a local
// static, it is built on first use, whatever the order in which the program's globals are
// initialised.
std::shared_mutex& cacheMutex() {
  static std::shared_mutex mu;
  return mu;
}
// Keyed by the icon key followed by its colour text, such as "light_on#ffcc00". Entries stay until
// the theme changes.
std::unordered_map<std::string, IconPtr>& iconCache() {
  static std::unordered_map<std::string, IconPtr> cache;
  return cache;
}

// Only the UI thread raises and reads it.
std::uint64_t gThemeGeneration = 0;

// The resource's address stands for template and colour together. Size 24 at ratio 2 and size 48
// at ratio 1 are both 48 pixels wide but remain separate entries, because each pixmap carries its
// own ratio.
struct PixmapKey {
  const IconResource* icon;
  int size;
  qreal dpr;
  bool operator==(const PixmapKey& o) const { return icon == o.icon && size == o.size && dpr == o.dpr; }
};
// Hashes the same three fields that operator== compares, so equal keys always hash alike; change
// the two together.
struct PixmapKeyHash {
  std::size_t operator()(const PixmapKey& k) const {
    return std::hash<const void*>()(k.icon) ^ (std::hash<int>()(k.size) << 1) ^ (std::hash<qreal>()(k.dpr) << 2);
  }
};
// Rendered pixmaps hold their resource alive, so the key's pointer stays valid.
struct PixmapEntry {
  IconPtr icon;
  QPixmap pixmap;
};
// Has no lock: call it from the UI thread only.
std::unordered_map<PixmapKey, PixmapEntry, PixmapKeyHash>& pixmapCache() {
  static std::unordered_map<PixmapKey, PixmapEntry, PixmapKeyHash> cache;
  return cache;
}

// Icons drawn in the background for pixmaps about to be asked for, and the
// requests still waiting for the one task that draws them.
struct Prepared {
  // Guards every other field here. It is released while an icon is being drawn, so the UI thread
  // does not wait for a rendering to queue or collect something.
  std::mutex mu;
  // Images, not pixmaps: those are made on the UI thread only.
  struct Drawn {
    // Keeps the resource alive, so that its address in the key cannot be reused by another icon
    // while the drawing waits.
    IconPtr icon;
    QImage image;
  };
  // An image leaves this map when IconPixmap() turns it into a pixmap.
  std::unordered_map<PixmapKey, Drawn, PixmapKeyHash> ready;
  // Drawn in order of arrival. The pointer in each pair keeps the icon alive until its turn.
  std::vector<std::pair<PixmapKey, IconPtr>> waiting;
  bool drawing = false;    // the task is queued or running
  bool rendering = false;  // and is drawing an icon right now
  std::condition_variable rendered;  // `rendering` went false
  // The toolkit application is going: nothing more is drawn (its painting
  // needs it), and an icon being drawn is waited for. A task still queued
  // draws nothing when it starts.
  bool stopped = false;
  // Keeps stopPreparing() registered just once, however many icons are prepared.
  bool stopHooked = false;
  std::uint64_t generation = 0;  // raised with the theme: older drawings are dropped
};
Prepared& prepared() {
  static Prepared p;
  return p;
}

// Limits finished and waiting drawings taken together; beyond it, requests are dropped and the
// icon is drawn when it is asked for.
constexpr std::size_t kMostPrepared = 256;

// At least one pixel, as an image of size 0 would be null. Size 24 at ratio 1.25 gives 30; 18 at
// 1.25 is 22.5 and rounds to 23.
int devicePixels(int logicalSize, qreal dpr) { return std::max(1, qRound(logicalSize * dpr)); }

// Any thread.
QImage renderIcon(const IconResource& icon, int device) {
  QImage image(device, device, QImage::Format_ARGB32_Premultiplied);
  // A new QImage has uninitialised memory, and the parts the SVG leaves free must be transparent.
  image.fill(Qt::transparent);
  // fromRawData does not copy the bytes, so the caller has to keep `icon` alive until this
  // returns.
  QSvgRenderer renderer(QByteArray::fromRawData(icon.Content.data(), static_cast<int>(icon.Content.size())));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  renderer.render(&p, QRectF(0, 0, device, device));
  return image;
}

// The body of the background task: draws requests until none is left or stopping is asked for. The
// lock is held except during the rendering itself.
void drawWaiting() {
  Prepared& s = prepared();
  std::unique_lock lock(s.mu);
  while (!s.waiting.empty() && !s.stopped) {
    const auto [key, icon] = std::move(s.waiting.front());
    s.waiting.erase(s.waiting.begin());
    // Remembered before unlocking: if the theme changes during the rendering, the numbers differ
    // below and the image in the old colours is thrown away.
    const std::uint64_t generation = s.generation;
    // Set before the lock is released, so stopPreparing() cannot miss a drawing that is under way.
    s.rendering = true;
    lock.unlock();
    QImage image = renderIcon(*icon, devicePixels(key.size, key.dpr));
    lock.lock();
    s.rendering = false;
    // The waiter needs the lock to go on, and gets it only after the image below is stored and the
    // loop has seen `stopped`; its final clear therefore removes that image too.
    s.rendered.notify_all();
    if (generation == s.generation) s.ready[key] = Prepared::Drawn{icon, std::move(image)};
  }
  // Cleared under the same lock that found the queue empty. A request added later sees false and
  // starts a new task, so none is left behind.
  s.drawing = false;
}

// The order matters: first no further icon may be started, then the current one is waited for, and
// only then are the results dropped, including the one just finished.
void stopPreparing() {
  Prepared& s = prepared();
  std::unique_lock lock(s.mu);
  s.stopped = true;
  s.waiting.clear();
  s.rendered.wait(lock, [&] { return !s.rendering; });
  s.ready.clear();
}

// An unknown status counts as off here but as on in lit(); which of the two a type uses decides
// how its icon looks before a status is known.
bool on(std::string_view status) { return status == m::kStatusOn; }
bool lit(std::string_view status) { return status == m::kStatusOn || status == m::kStatusUnknown; }

}  // namespace

// The text has no alpha, so transparency is multiplied into the channels: white at alpha 128
// becomes "#808080", the same text as an opaque mid grey. A fully transparent colour gives
// "#000000".
std::string ColorText(const QColor& color) {
  const QRgba64 c = color.rgba64().premultiplied();
  return fmt::format("#{:02x}{:02x}{:02x}", c.red() >> 8, c.green() >> 8, c.blue() >> 8);
}

// The template is not part of the cache key, so two different templates must never be passed under
// one `key`. Any thread may call this; the icon is built without holding the lock.
IconPtr ColoredIcon(std::string_view key, std::string_view svgTemplate, const QColor& color) {
  const std::string colorText = ColorText(color);
  std::string cacheKey;
  cacheKey.reserve(key.size() + colorText.size());
  cacheKey.append(key).append(colorText);
  {
    std::shared_lock lock(cacheMutex());
    if (auto it = iconCache().find(cacheKey); it != iconCache().end()) return it->second;
  }
  auto resource = std::make_shared<IconResource>();
  resource->Name = cacheKey + ".svg";
  resource->Content.reserve(svgTemplate.size());
  const std::string_view placeholder = kColorPlaceholder;
  std::size_t pos = 0;
  // Copies the text up to the next placeholder, writes the colour, and goes on behind it. The last
  // round finds none, appends the rest and stops; a template without a placeholder is copied
  // whole.
  while (true) {
    const auto hit = svgTemplate.find(placeholder, pos);
    resource->Content.append(svgTemplate.substr(pos, hit == std::string_view::npos ? std::string_view::npos : hit - pos));
    if (hit == std::string_view::npos) break;
    resource->Content.append(colorText);
    pos = hit + placeholder.size();
  }
  std::unique_lock lock(cacheMutex());
  iconCache()[cacheKey] = resource;  // a concurrent builder's equal resource is replaced
  return resource;
}

// An unknown key falls back to "sensor", which the templates must contain. Passing on the key that
// was found lets all unknown keys share the cache entry of "sensor".
IconPtr ColoredIcon(std::string_view key, const QColor& color) {
  const auto& templates = IconTemplates();
  auto it = templates.find(key);
  if (it == templates.end()) it = templates.find(std::string_view("sensor"));
  return ColoredIcon(it->first, it->second, color);
}

// Unlike the device icons, an unknown key has no fallback here and gives a null icon.
QIcon UiIcon(std::string_view key, const QColor& color, int logicalSize) {
  const auto& templates = UiIconTemplates();
  auto it = templates.find(key);
  if (it == templates.end()) return {};
  // Prefixed so that a control icon never shares a cache entry with a device
  // icon of the same key.
  return TemplateIcon("ui_" + std::string(key), it->second, color, logicalSize);
}

namespace {
// The pixels a template icon made for `logicalSize` is drawn at when `asked`
// are asked for: never more than twice its size.
int templatePixels(int asked, int logicalSize) { return std::min(asked, 2 * logicalSize); }

// A coloured icon drawn when a size of it is first asked for, at the pixels
// asked (the screen's ratio included): the icons of controls not shown yet,
// a hidden sidebar or a closed search, cost nothing, and none is drawn for a
// ratio no screen has. Sizes as an icon holding the pixmaps of 1× and 2×
// would give: never larger than asked, nor than the 2× one.
class TemplateIconEngine final : public QIconEngine {
 public:
  TemplateIconEngine(IconPtr icon, int logicalSize) : icon_(std::move(icon)), size_(logicalSize) {}

  // The copy shares the resource, and with it the cached pixmaps.
  QIconEngine* clone() const override { return new TemplateIconEngine(icon_, size_); }
  QString key() const override { return QStringLiteral("nidora.template"); }
  bool isNull() override { return !icon_ || size_ <= 0; }
  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {QSize(size_, size_), QSize(2 * size_, 2 * size_)}; }

  // The icon is square, so the shorter side counts. For a logical size of 24, a request of 100×30
  // gives 30 and one of 64×64 is held at 48. A side of zero or less gives an invalid size, which
  // pixmap() answers with a null pixmap.
  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
    const int side = templatePixels(std::min(size.width(), size.height()), size_);
    return side > 0 ? QSize(side, side) : QSize();
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    const QSize actual = actualSize(size, mode, state);
    if (actual.isEmpty()) return {};
    // The width is already in device pixels, hence ratio 1.0. TemplateIcon() prepares with the
    // same ratio, which makes the keys match.
    QPixmap pm = IconPixmap(icon_, actual.width(), 1.0);
    if (mode != QIcon::Disabled && mode != QIcon::Selected) return pm;
    // Greyed or highlighted by the style, as for any other icon.
    const QString key = QStringLiteral("nidora.icon/%1/%2/%3")
                            .arg(quintptr(icon_.get()))
                            .arg(actual.width())
                            .arg(int(mode));
    QPixmap styled;
    if (QPixmapCache::find(key, &styled)) return styled;
    QStyleOption option(0);
    option.palette = QGuiApplication::palette();
    // Without a style the plain pixmap is used.
    styled = QApplication::style() ? QApplication::style()->generatedIconPixmap(mode, pm, &option) : pm;
    QPixmapCache::insert(key, styled);
    return styled;
  }

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    // Asks in device pixels. With a logical size of 20, a 30×30 rectangle at ratio 2 asks for 60,
    // gets 40, and is scaled up when drawn.
    QPixmap pm = pixmap(rect.size() * dpr, mode, state);
    // Detaches this copy, so the cached pixmap keeps its own ratio.
    pm.setDevicePixelRatio(dpr);
    painter->drawPixmap(rect, pm);
  }

 private:
  IconPtr icon_;
  int size_;
};
}  // namespace

QIcon TemplateIcon(std::string_view cacheKey, std::string_view svgTemplate, const QColor& color, int logicalSize) {
  IconPtr icon = ColoredIcon(cacheKey, svgTemplate, color);
  // The size a button of this icon size asks for on the main screen.
  if (logicalSize > 0) {
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    // The engine will ask for device pixels at ratio 1.0, so the same is prepared: size 20 at
    // ratio 1.5 gives 30, and at ratio 3 the 60 is cut to 40.
    PrepareIconPixmap(icon, templatePixels(qRound(logicalSize * dpr), logicalSize), 1.0);
  }
  return QIcon(new TemplateIconEngine(std::move(icon), logicalSize));
}

// Lights, dimmers, switches and shutters use lit(), the other pairs on(): with an unknown status a
// light shows "light_on" but a door "door_closed". For a lock, on means locked.
std::string_view DeviceIconKey(std::string_view t, std::string_view s) {
  if (t == m::kTypeLight) return lit(s) ? "light_on" : "light_off";
  if (t == m::kTypeDimmer) return lit(s) ? "dimmer_on" : "dimmer_off";
  if (t == m::kTypeSwitch) return lit(s) ? "switch_on" : "switch_off";
  if (t == m::kTypeShutter) return lit(s) ? "shutter_open" : "shutter_closed";
  if (t == m::kTypeDoor) return on(s) ? "door_open" : "door_closed";
  if (t == m::kTypeLock) return on(s) ? "lock_closed" : "lock_open";
  if (t == m::kTypeSensorDoor) return on(s) ? "door_sensor_open" : "door_sensor_closed";
  if (t == m::kTypeMediaPlayer) return on(s) ? "media_on" : "media_off";
  if (t == m::kTypeSensorMotion) return on(s) ? "motion_on" : "motion_off";
  struct Row {
    std::string_view type, key;
  };
  // Types with one picture for every status.
  static constexpr Row rows[] = {
      {m::kTypeRGBLight, "rgb"},         {m::kTypeOutlet, "outlet"},          {m::kTypeButton, "button"},
      {m::kTypeSelector, "selector"},    {m::kTypeScene, "scene"},            {m::kTypeGroup, "group"},
      {m::kTypeAutomation, "automation"}, {m::kTypeCamera, "camera"},         {m::kTypeFan, "fan"},
      {m::kTypeACUnit, "ac"},            {m::kTypeHumidifier, "humidifier"},  {m::kTypeThermostat, "thermostat"},
      {m::kTypeAlarmPanel, "keypad"},    {m::kTypeSolar, "solar"},            {m::kTypePowerMeter, "power"},
      {m::kTypeEnergyMeter, "energy"},   {m::kTypeSensorTemp, "temp"},        {m::kTypeSensorHumidity, "humidity"},
      {m::kTypeSensorPressure, "pressure"}, {m::kTypeSensorAir, "air"},       {m::kTypeSensorLux, "lux"},
      {m::kTypeSensorUV, "uv"},          {m::kTypeSensorRain, "rain"},        {m::kTypeSensorWind, "wind"},
      {m::kTypeSensorVisibility, "visibility"}, {m::kTypeSensorFlood, "flood"}, {m::kTypeSensorSmoke, "smoke"},
  };
  for (const auto& r : rows)
    if (r.type == t) return r.key;
  return "sensor";
}

// The image name wins over the type, which matters only when no name matches. Names are compared
// with their case. The pairs here use on(), so an unknown status with the image "Light" gives
// "light_off", though the type alone would give "light_on".
std::string_view DeviceIconResolvedKey(std::string_view t, std::string_view s, std::string_view img) {
  // Lighting type images name the picture, never the state: the status does.
  if (img == "Light" || img == "lightbulb" || img == "lightbulb_on" || img == "lightbulb_off")
    return on(s) ? "light_on" : "light_off";
  if (img == "switch") return on(s) ? "switch_on" : "switch_off";
  if (img == "power_toggle") return on(s) ? "power_toggle_on" : "power_toggle_off";
  if (img == "blinds" || img == "blinds_inverted" || img == "blinds_percentage" || img == "blinds_stop")
    return on(s) ? "shutter_open" : "shutter_closed";
  if (img == "door") return on(s) ? "door_sensor_open" : "door_sensor_closed";
  if (img == "contact") return on(s) ? "contact_open" : "contact_closed";
  if (img == "motion") return on(s) ? "motion_on" : "motion_off";
  if (img == "push" || img == "pushoff") return "button";
  if (img == "alarm" || img == "panel" || img == "keypad" || img == "security" || img == "alarm_panel") return "keypad";
  if (img == "usage" || img == "power") return "watt";
  if (img == "info" || img == "text") return "info";
  struct Row {
    std::string_view img, key;
  };
  // Images with one picture for every status. Some keys differ from the image's name:
  // "temperature" becomes "temp" and "current" becomes "ampere".
  static constexpr Row rows[] = {
      {"dimmer", "dimmer"},     {"smoke", "smoke"},       {"siren", "siren"},       {"alert", "alert"},
      {"doorbell", "doorbell"}, {"fire", "fire"},         {"fireplace", "fireplace"}, {"gas", "gas"},
      {"heating", "heating"},   {"temperature", "temp"},  {"freezemeter", "freeze"}, {"cooling", "cooling"},
      {"fan", "fan"},           {"humidity", "humidity"}, {"water", "water"},       {"rain", "rain"},
      {"wind", "wind"},         {"uv", "uv"},             {"lux", "lux"},           {"visibility", "visibility"},
      {"barometer", "barometer"}, {"leaf", "leaf"},       {"irrigation", "irrigation"}, {"voltage", "voltage"},
      {"current", "ampere"},    {"counter", "counter"},   {"percentage", "percentage"}, {"hue", "hue"},
      {"selector", "selector"}, {"scene", "scene"},       {"group", "group"},       {"clock", "clock"},
      {"tv", "tv"},             {"speaker", "speaker"},   {"amplifier", "amplifier"}, {"computer", "computer"},
      {"laptop", "laptop"},     {"harddisk", "harddisk"}, {"printer", "printer"},   {"phone", "phone"},
  };
  for (const auto& r : rows)
    if (r.img == img) return r.key;
  return DeviceIconKey(t, s);  // empty, "none", "custom" and unknown images
}

IconPtr DeviceIcon(std::string_view type, std::string_view status, const QColor& color) {
  return ColoredIcon(DeviceIconKey(type, status), color);
}

IconPtr DeviceIconResolved(std::string_view type, std::string_view status, const QColor& color,
                           std::string_view typeImage) {
  return ColoredIcon(DeviceIconResolvedKey(type, status, typeImage), color);
}

// These read the theme at each call, so a colour that a caller has stored is out of date after a
// theme change.
QColor colorTemp() { return QColor::fromRgba(style::CurrentTheme().IsLight() ? ColorTempLight : ColorTempDark); }
QColor colorHumidity() {
  return QColor::fromRgba(style::CurrentTheme().IsLight() ? ColorHumidityLight : ColorHumidityDark);
}
QColor cardBgColor() { return style::CurrentTheme().Color("button"); }
QColor cardTextColor() { return style::CurrentTheme().Color("foreground"); }
QColor cardSubColor() { return style::CurrentTheme().Color("placeholder"); }
QColor cardStrokeColor() { return style::CurrentTheme().Color("shadow"); }

// The first match decides: alarm panel, then alert level, then type. A device with an integer
// alert level is thus coloured by it whatever its other type.
QColor DeviceAccent(const models::Device& d) {
  const std::string_view t = d.Type;
  const bool isOn = d.Status == m::kStatusOn;
  // The accent shows only while the device is on. Unknown counts as off, so a light of unknown
  // status has the lit icon with the subdued colour.
  const auto when = [&](QRgb c) { return isOn ? QColor::fromRgba(c) : cardSubColor(); };
  if (t == m::kTypeAlarmPanel) {
    // An alarm state not listed here leaves the choice to the on/off status below.
    switch (d.Alarm) {
      case m::AlarmState::Alert: return QColor::fromRgba(ColorAlarmPanelAlert);
      case m::AlarmState::ArmedAway: return QColor::fromRgba(ColorAlarmPanelArmAway);
      case m::AlarmState::ArmedHome: return QColor::fromRgba(ColorAlarmPanelArmHome);
      default: break;
    }
    return QColor::fromRgba(isOn ? ColorAlarmPanelArmAway : ColorAlarmPanelDisarmed);
  }
  // Domoticz alert sensors: the colour of their level, as the server's own
  // screens show it (0 grey, 1 green, 2 yellow, 3 orange, 4 red).
  if (const m::Value* level = d.Meta(m::kMetaAlertLevel); level && level->IsInt()) {
    // A level outside 1 to 4 is grey; one that is not an integer does not get here, and the type
    // decides.
    switch (*level->AsInt()) {
      case 1: return QColor(0x2E, 0x7D, 0x32);
      case 2: return QColor(0xF9, 0xA8, 0x25);
      case 3: return QColor(0xEF, 0x6C, 0x00);
      case 4: return QColor(0xD3, 0x2F, 0x2F);
      default: return cardSubColor();
    }
  }
  if (t == m::kTypeLight) return when(ColorLightOn);
  if (t == m::kTypeDimmer) return when(ColorDimmerOn);
  if (t == m::kTypeRGBLight) return when(ColorRGBOn);
  if (t == m::kTypeSwitch) return when(ColorSwitchOn);
  if (t == m::kTypeOutlet) return when(ColorOutletOn);
  if (t == m::kTypeShutter) return when(ColorShutterOn);
  if (t == m::kTypeDoor) return when(ColorDoorOpen);
  if (t == m::kTypeLock) return when(ColorLockOn);
  if (t == m::kTypeFan) return when(ColorFanOn);
  if (t == m::kTypeThermostat) return when(ColorThermoOn);
  if (t == m::kTypeACUnit || t == m::kTypeHumidifier) return when(ColorACOn);
  if (t == m::kTypeMediaPlayer) return when(ColorMediaOn);
  if (t == m::kTypeScene || t == m::kTypeGroup || t == m::kTypeAutomation) return when(ColorSceneOn);
  if (t == m::kTypeSelector) return when(ColorSelectorOn);
  if (t == m::kTypeSensorDoor) return when(ColorDoorSensor);
  if (t == m::kTypeSensorMotion) return when(ColorMotionOn);
  // Coloured in both states: anything but on, unknown included, shows the calm colour.
  if (t == m::kTypeSensorFlood || t == m::kTypeSensorSmoke) return QColor::fromRgba(isOn ? ColorAlarm : ColorAirOk);
  // From here on the status plays no part.
  if (t == m::kTypeButton) return QColor::fromRgba(ColorButtonOn);
  if (t == m::kTypeCamera) return QColor::fromRgba(ColorCamera);
  if (t == m::kTypeSolar) return QColor::fromRgba(ColorSolar);
  if (t == m::kTypePowerMeter || t == m::kTypeEnergyMeter) return QColor::fromRgba(ColorEnergy);
  if (t == m::kTypeSensorTemp) return colorTemp();
  if (t == m::kTypeSensorHumidity) return colorHumidity();
  if (t == m::kTypeSensorPressure) return QColor::fromRgba(ColorPressure);
  if (t == m::kTypeSensorAir) return QColor::fromRgba(ColorAirOk);
  if (t == m::kTypeSensorLux) return QColor::fromRgba(ColorLux);
  if (t == m::kTypeSensorUV) return QColor::fromRgba(ColorUV);
  if (t == m::kTypeSensorRain) return QColor::fromRgba(ColorRain);
  if (t == m::kTypeSensorWind) return QColor::fromRgba(ColorWind);
  if (t == m::kTypeSensorVisibility) return QColor::fromRgba(ColorVisibility);
  return cardSubColor();
}

// Must run on the UI thread, as it clears the pixmap cache. Icons still held elsewhere stay valid
// but keep their old colours until they are requested again.
void NotifyThemeChanged() {
  ++gThemeGeneration;
  {
    std::unique_lock lock(cacheMutex());
    iconCache().clear();
  }
  pixmapCache().clear();
  Prepared& s = prepared();
  std::lock_guard lock(s.mu);
  // Makes drawWaiting() discard an icon it is drawing at this moment. `drawing` is left alone: a
  // task that is queued or running finds the queue empty and resets it itself.
  ++s.generation;
  s.ready.clear();
  s.waiting.clear();
}

// Callers compare it with the number they stored to learn that their colours and icons are stale.
std::uint64_t ThemeGeneration() { return gThemeGeneration; }

namespace {
// The caches follow the theme without the theme knowing about icons.
[[maybe_unused]] const bool kFollowsTheme = (style::AddThemeListener(&NotifyThemeChanged), true);
}  // namespace

// Looks in the pixmap cache, then among the prepared images, and otherwise draws at once. No icon,
// or a size of zero or less, gives a null pixmap.
QPixmap IconPixmap(const IconPtr& icon, int logicalSize, qreal dpr) {
  if (!icon || logicalSize <= 0) return {};
  auto& cache = pixmapCache();
  const PixmapKey key{icon.get(), logicalSize, dpr};
  if (auto it = cache.find(key); it != cache.end()) return it->second.pixmap;
  QImage image;
  {
    Prepared& s = prepared();
    std::lock_guard lock(s.mu);
    if (auto it = s.ready.find(key); it != s.ready.end()) {
      // Moved out, since the pixmap cache answers for this key from now on.
      image = std::move(it->second.image);
      s.ready.erase(it);
    }
  }
  // Also taken when the request is still waiting in the queue: the UI thread draws the icon itself
  // instead of waiting for the task.
  if (image.isNull()) image = renderIcon(*icon, devicePixels(logicalSize, dpr));
  QPixmap pm = QPixmap::fromImage(std::move(image));
  pm.setDevicePixelRatio(dpr);
  cache.emplace(key, PixmapEntry{icon, pm});
  return pm;
}

// UI thread only, as it reads the pixmap cache. It helps only if IconPixmap() is later called with
// exactly the same icon, size and ratio.
void PrepareIconPixmap(const IconPtr& icon, int logicalSize, qreal dpr) {
  if (!icon || logicalSize <= 0) return;
  const PixmapKey key{icon.get(), logicalSize, dpr};
  if (pixmapCache().count(key)) return;
  Prepared& s = prepared();
  {
    std::lock_guard lock(s.mu);
    // Painting needs the application object, so nothing is queued before it exists or once it is
    // going.
    if (s.stopped || !qApp) return;
    if (!s.stopHooked) {
      // Run first thing when the toolkit application is destroyed.
      qAddPostRoutine(stopPreparing);
      s.stopHooked = true;
    }
    // Drawings nobody asked for yet stay until the theme changes: a bound.
    if (s.ready.count(key) || s.ready.size() + s.waiting.size() >= kMostPrepared) return;
    for (const auto& waiting : s.waiting)
      if (waiting.first == key) return;
    s.waiting.emplace_back(key, icon);
    // The task looks at the queue under this lock before it ends, so it will find the new request.
    if (s.drawing) return;
    s.drawing = true;
  }
  // Started after the lock is released, because drawWaiting() takes it first thing.
  tasks::RunInBackground(drawWaiting);
}

}  // namespace nidora::widgets
