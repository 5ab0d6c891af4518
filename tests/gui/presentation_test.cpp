/*
 * Checks how a device is presented: its icon, its accent colour, its state line and the text a
 * screen reader gets for it. Most tests are tables of devices built in memory, run through one
 * function and compared with the expected key, colour or wording; others grab real widgets and
 * look at pixels, or walk the accessibility tree. Theme, interface language and the choice of
 * state words are shared by the whole process, so a test that changes one puts a fixed default
 * back at its end. The theme and widget tests need a running QApplication, reached here through
 * qApp.
 */
#include <gtest/gtest.h>

#include "backend/domoticz/convert.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <functional>
#include <QRadioButton>
#include <cmath>
#include <map>
#include <QPalette>
#include <ctime>

#include "i18n/i18n.h"
#include "pages/about_page.h"
#include "fake_domoticz.h"
#include "tasks/tasks.h"
#include "widgets/alarm_dialog.h"
#include "widgets/control_panel.h"
#include "widgets/device_card.h"
#include "widgets/widgets.h"
#include "widgets/device_icons.h"
#include "widgets/icon_templates.h"
#include "display/state_text.h"
#include "i18n/i18n.h"
#include "style/theme.h"

using namespace nidora;
using namespace nidora::widgets;
using namespace nidora::display;
using models::Device;
using models::Time;
using models::Value;

namespace {

// An empty typeImg leaves the metadata entry out altogether, so such a device stands for one whose
// server named no image. Value, Unit and Alarm keep their defaults until a test sets them.
Device device(std::string type, std::string status, std::string typeImg = "") {
  Device d;
  d.ID = "x";
  d.Type = std::move(type);
  d.Status = std::move(status);
  if (!typeImg.empty()) d.SetMeta(models::kMetaTypeImg, Value::Text(std::move(typeImg)));
  return d;
}

// Goes back to the light theme when the test's scope ends, also when an ASSERT returns early. It
// sets "light" outright and does not remember which theme was active before. Declared first in a
// test, it is destroyed after the other locals.
struct ThemeGuard {
  ~ThemeGuard() { style::ApplyTheme(qApp, "light"); }
};

}  // namespace

// The image is looked at first and the kind is the fallback, so the same type and status can give
// different keys. A light with status "unknown" is lit without an image and dark with "lightbulb".
// Images such as "none", "custom" and "media" leave the choice to the kind.
TEST(DeviceIcons, KeysByImageAndByKind) {
  struct Case {
    std::string type, status, img, want;
  };
  // Kinds differ in how they read "unknown": a dimmer comes out on, a door closed and a media
  // player off. A type nobody knows, here "hologram", ends at the plain "sensor" drawing.
  const Case cases[] = {
      {"light", "unknown", "", "light_on"},          // lit through the kind
      {"light", "unknown", "lightbulb", "light_off"},  // images need exactly "on"
      {"light", "on", "lightbulb_off", "light_on"},  // lighting images never decide the state
      {"light", "off", "Light", "light_off"},
      {"light", "on", "light", "light_on"},          // lower-case "light" is no image: by kind
      {"sensor_temp", "off", "none", "temp"},
      {"sensor_temp", "off", "custom", "temp"},
      {"sensor_temp", "off", "media", "temp"},
      {"switch", "on", "dimmer", "dimmer"},
      {"switch", "off", "dimmer", "dimmer"},
      {"lock", "on", "", "lock_closed"},
      {"lock", "off", "", "lock_open"},
      {"dimmer", "unknown", "", "dimmer_on"},
      {"shutter", "off", "", "shutter_closed"},
      {"door", "unknown", "", "door_closed"},
      {"sensor_door", "on", "door", "door_sensor_open"},
      {"sensor_door", "on", "contact", "contact_open"},
      {"sensor_motion", "off", "motion", "motion_off"},
      {"alarm_panel", "off", "", "keypad"},
      {"sensor", "off", "alarm", "keypad"},
      {"power_meter", "off", "power", "watt"},
      {"sensor", "off", "current", "ampere"},
      {"sensor", "off", "text", "info"},
      {"switch", "on", "power_toggle", "power_toggle_on"},
      {"media_player", "unknown", "", "media_off"},
      {"hologram", "on", "", "sensor"},
      {"sensor_pressure", "off", "", "pressure"},
      {"sensor", "off", "freezemeter", "freeze"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DeviceIconResolvedKey(c.type, c.status, c.img), c.want) << c.type << "/" << c.status << "/" << c.img;

  // Every key the resolution can produce has a drawing, and all 85 exist
  // (the card's corner icons and the bell among them).
  EXPECT_EQ(IconTemplates().size(), 85u);
  // The colour is put in by replacing the placeholder text, so a drawing without it could not be
  // tinted, and a fill written as a fixed hex value would keep its own colour whatever accent is
  // asked for.
  for (const auto& [key, svg] : IconTemplates()) {
    EXPECT_NE(svg.find("viewBox=\"0 0 24 24\""), std::string::npos) << key;
    EXPECT_NE(svg.find(kColorPlaceholder), std::string::npos) << key;
    EXPECT_EQ(svg.find("fill=\"#"), std::string::npos) << key << " has a fixed colour";
  }
}

// The server names the thermometer's image for every humidity sensor
// ("TypeImg":"temperature"): the card draws a hygrometer with the drop and
// a thermometer, with or without humidity, with the thermometer.
TEST(DeviceIcons, AHygrometerHasTheDropAThermometerTheThermometer) {
  auto list = backend::domoticz::decodeDeviceList(nidora::testing::fixture("getdevices_all.json"));
  // The list is dereferenced below, so a fixture that fails to decode has to end the test here.
  ASSERT_TRUE(list);
  std::map<std::string, std::string> icons;
  for (const Device& d : *list) {
    // Meta gives a pointer that is null when the device has no such entry. A missing image and one
    // that is not text are both passed on as an empty string, which leaves the choice to the kind.
    const Value* img = d.Meta(models::kMetaTypeImg);
    icons[d.Name] = std::string(
        DeviceIconResolvedKey(d.Type, d.Status, img && img->IsText() ? std::string_view(*img->AsText()) : ""));
  }
  // The map's operator[] adds an empty string for a name it does not hold, so a device absent from
  // the fixture fails these comparisons and cannot slip through.
  EXPECT_EQ(icons["Cellar Humidity"], "humidity");
  EXPECT_EQ(icons["Bathroom TH"], "temp");
  EXPECT_EQ(icons["Weather THB"], "temp");
}

// The cache is checked by pointer identity: the same key and colour must give the same resource,
// another colour or a new theme a different one. The name carries both key and colour, as in
// "light_on#ffc107.svg".
TEST(DeviceIcons, ColouredResourcesAreCachedPerThemeGeneration) {
  ThemeGuard guard;
  style::ApplyTheme(qApp, "light");
  const QColor amber(0xFF, 0xC1, 0x07);
  IconPtr a = ColoredIcon("light_on", amber);
  EXPECT_EQ(a->Name, "light_on#ffc107.svg");
  EXPECT_EQ(a->Content.find("{{COLOR}}"), std::string::npos);
  EXPECT_NE(a->Content.find("#ffc107"), std::string::npos);
  // A copy of the template, since the loop below edits it in place to build the expected drawing
  // independently of ColoredIcon.
  std::string expected = IconTemplates().find("light_on")->second;
  // The placeholder is 9 characters long, which is the count given to replace. The colour text put
  // in its place holds no placeholder, so searching again from the start comes to an end.
  for (auto pos = expected.find("{{COLOR}}"); pos != std::string::npos; pos = expected.find("{{COLOR}}"))
    expected.replace(pos, 9, "#ffc107");
  EXPECT_EQ(a->Content, expected);
  EXPECT_EQ(ColoredIcon("light_on", amber).get(), a.get()) << "same key and colour: same resource";
  EXPECT_NE(ColoredIcon("light_on", QColor(0, 0, 0)).get(), a.get());

  // Only the difference is checked, because the counter also moves with theme changes made by
  // tests that ran before this one.
  const auto gen = ThemeGeneration();
  style::ApplyTheme(qApp, "dark");
  EXPECT_EQ(ThemeGeneration(), gen + 1);
  // The variable a still holds the old resource, so its address cannot have been reused and a
  // different pointer really means a newly made icon.
  EXPECT_NE(ColoredIcon("light_on", amber).get(), a.get()) << "a theme change empties the cache";

  // Premultiplied channels: a half-transparent white is written as grey.
  EXPECT_EQ(ColorText(QColor(255, 255, 255, 128)), "#808080");
}

// Follows one 18-pixel icon through several requested sizes and screen ratios, then through the
// disabled look, judging the result by its pixels.
TEST(DeviceIcons, ControlIconsAreDrawnAtThePixelsAskedFor) {
  ThemeGuard guard;
  style::ApplyTheme(qApp, "light");
  const QColor red(0xE0, 0x10, 0x10);
  const QIcon icon = UiIcon("home", red, 18);
  ASSERT_FALSE(icon.isNull());
  // Stops at the first pixel the given test accepts. The test is a generic parameter so the same
  // scan can look for an exact colour or for anything drawn at all.
  auto hasColour = [&](const QImage& img, auto same) {
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (same(img.pixelColor(x, y))) return true;
    return false;
  };
  // The expected pixels are the asked size times the ratio, up to 36, which is twice the icon's
  // own 18. So 18 at ratio 2 gives 36, while 64 at ratio 1 and 24 at ratio 2, which would be 48,
  // both stay at 36.
  struct Case {
    int asked;
    qreal ratio;
    int pixels;  // drawn at, never scaled up from a smaller one
  } cases[] = {{18, 1.0, 18}, {18, 2.0, 36}, {12, 1.0, 12}, {24, 1.0, 24}, {64, 1.0, 36}, {24, 2.0, 36}};
  for (const Case& c : cases) {
    const QPixmap pm = icon.pixmap(QSize(c.asked, c.asked), c.ratio);
    EXPECT_EQ(pm.size(), QSize(c.pixels, c.pixels)) << c.asked << " at " << c.ratio;
    // QColor's rgb() reports an opaque value whatever the real alpha is, so alpha is tested
    // separately. That leaves out the half-transparent pixels along smoothed edges and demands at
    // least one solid pixel of the exact colour.
    EXPECT_TRUE(hasColour(pm.toImage(), [&](const QColor& p) { return p.alpha() == 255 && p.rgb() == red.rgb(); }))
        << c.asked << " at " << c.ratio << ": drawn in the colour asked";
  }
  // A disabled button's icon is greyed by the style, not drawn as is.
  const QImage disabled = icon.pixmap(QSize(18, 18), 1.0, QIcon::Disabled).toImage();
  EXPECT_FALSE(hasColour(disabled, [&](const QColor& p) { return p.alpha() == 255 && p.rgb() == red.rgb(); }));
  // Without this check an empty pixmap would pass the one before it, since it holds no red either.
  EXPECT_TRUE(hasColour(disabled, [](const QColor& p) { return p.alpha() > 0; })) << "but still drawn";
}

// An icon drawn in the background ahead of a paint is the drawing the paint
// would have made itself: same pixels, size and ratio.
TEST(DeviceIcons, AnIconDrawnAheadIsTheOneThePaintWouldDraw) {
  ThemeGuard guard;
  style::ApplyTheme(qApp, "light");
  const QColor amber(0xFF, 0xC1, 0x07);
  // The ratios cover a plain, a doubled and a fractional screen. The last case is the one that
  // rounds: 13 times 1.5 is 19.5, which becomes 20 pixels.
  struct Case {
    const char* key;
    int size;
    qreal ratio;
  } cases[] = {{"light_on", 40, 1.0}, {"temp", 18, 2.0}, {"star_on", 13, 1.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const IconPtr ahead = ColoredIcon(c.key, amber);
    PrepareIconPixmap(ahead, c.size, c.ratio);
    // The background drawing has to be finished before IconPixmap is called, otherwise the call
    // might draw the icon itself and the comparison would set two ordinary paints side by side.
    ASSERT_TRUE(tasks::WaitForBackgroundTasks(5000));
    const QPixmap drawnAhead = IconPixmap(ahead, c.size, c.ratio);
    // The same icon after a theme change (nothing drawn ahead any more):
    // drawn by the paint itself.
    NotifyThemeChanged();
    // The icon is asked for again because the theme notice has emptied the cache. The pixmap taken
    // before it is a value of its own and stays usable for the comparison.
    const QPixmap drawnThen = IconPixmap(ColoredIcon(c.key, amber), c.size, c.ratio);
    const int pixels = qRound(c.size * c.ratio);
    EXPECT_EQ(drawnAhead.size(), QSize(pixels, pixels));
    EXPECT_EQ(drawnAhead.devicePixelRatio(), c.ratio);
    EXPECT_EQ(drawnThen.devicePixelRatio(), c.ratio);
    // QImage counts a different pixel format as a difference, so both images are brought to one
    // format and only the drawing itself is compared.
    EXPECT_EQ(drawnAhead.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
              drawnThen.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied));
  }
}

// Under the light theme the table covers kinds that take a colour from their status, kinds with
// one colour of their own, alarm panels led by their raw status and alert sensors led by their
// level. The dark theme is then checked for temperature and humidity, which have a separate shade
// there.
TEST(DeviceIcons, AccentColours) {
  ThemeGuard guard;
  style::ApplyTheme(qApp, "light");
  const QColor neutral = cardSubColor();
  // The alarm state has to be worked out before raw is moved into the metadata, as the move may
  // leave the string empty. An empty raw leaves the metadata entry out, and the on/off status then
  // decides the colour.
  auto panel = [](std::string status, std::string raw) {
    Device d = device("alarm_panel", std::move(status));
    d.Alarm = backend::domoticz::AlarmStateOf(raw);
    if (!raw.empty()) d.SetMeta(models::kMetaRawStatus, Value::Text(std::move(raw)));
    return d;
  };
  // The level lives in the metadata only, so these devices share type "sensor" and status "off"
  // and differ in nothing but the number that picks the colour.
  auto alert = [](std::int64_t level) {
    Device d = device("sensor", "off");
    d.SetMeta(models::kMetaAlertLevel, Value::Int(level));
    return d;
  };
  struct Case {
    Device d;
    QColor want;
  };
  using namespace palette;
  // For panels the raw status wins over on/off when it names a mode: "Arm Home" with status "off"
  // still gives the armed-home colour. "Normal" names none, so "on" gives armed away and "off"
  // gives disarmed.
  const Case cases[] = {
      {device("light", "on"), QColor::fromRgba(ColorLightOn)},
      {device("light", "unknown"), neutral},
      {device("lock", "on"), QColor::fromRgba(ColorLockOn)},
      {device("sensor_smoke", "off"), QColor::fromRgba(ColorAirOk)},
      {device("sensor_smoke", "on"), QColor::fromRgba(ColorAlarm)},
      {device("sensor_flood", "off"), QColor::fromRgba(ColorAirOk)},
      {device("button", "off"), QColor::fromRgba(ColorButtonOn)},
      {device("energy_meter", "unknown"), QColor::fromRgba(ColorEnergy)},
      {device("ac_unit", "on"), QColor::fromRgba(ColorACOn)},
      {device("group", "on"), QColor::fromRgba(ColorSceneOn)},
      {device("sensor_temp", "off"), QColor::fromRgba(ColorTempLight)},
      {device("sensor_humidity", "off"), QColor::fromRgba(ColorHumidityLight)},
      {device("hologram", "on"), neutral},
      {panel("on", "Normal"), QColor::fromRgba(ColorAlarmPanelArmAway)},
      {panel("off", "Normal"), QColor::fromRgba(ColorAlarmPanelDisarmed)},
      {panel("off", "Arm Home"), QColor::fromRgba(ColorAlarmPanelArmHome)},
      {panel("on", "Armed Home"), QColor::fromRgba(ColorAlarmPanelArmHome)},
      {panel("off", "Armed Away"), QColor::fromRgba(ColorAlarmPanelArmAway)},
      {panel("off", "Alert"), QColor::fromRgba(ColorAlarmPanelAlert)},
      {panel("on", ""), QColor::fromRgba(ColorAlarmPanelArmAway)},
      // Domoticz alert sensors take the colour of their level.
      {alert(0), neutral},
      {alert(1), QColor(0x2E, 0x7D, 0x32)},
      {alert(2), QColor(0xF9, 0xA8, 0x25)},
      {alert(3), QColor(0xEF, 0x6C, 0x00)},
      {alert(4), QColor(0xD3, 0x2F, 0x2F)},
  };
  // Comparing rgba() values reduces both colours to 8 bits a channel, so two QColor objects built
  // in different ways count as equal when they look the same.
  for (const auto& c : cases)
    EXPECT_EQ(DeviceAccent(c.d).rgba(), c.want.rgba()) << c.d.Type << "/" << c.d.Status;

  style::ApplyTheme(qApp, "dark");
  EXPECT_EQ(DeviceAccent(device("sensor_temp", "off")).rgba(), QColor::fromRgba(palette::ColorTempDark).rgba());
  EXPECT_EQ(colorHumidity().rgba(), QColor::fromRgba(palette::ColorHumidityDark).rgba());
}

TEST(Theme, LightOrDarkAndVariants) {
  // These two greys sit on either side of the limit: 0x80 is the darkest grey that counts as
  // light, and 0x7F falls just below it.
  EXPECT_TRUE(style::Theme::IsLightBackground(QColor(0x80, 0x80, 0x80)));
  EXPECT_FALSE(style::Theme::IsLightBackground(QColor(0x7F, 0x7F, 0x7F)));
  EXPECT_TRUE(style::Theme(style::ThemeVariant::Light).IsLight());
  EXPECT_FALSE(style::Theme(style::ThemeVariant::Dark).IsLight());
  EXPECT_EQ(style::VariantForName("dark"), style::ThemeVariant::Dark);
  EXPECT_EQ(style::VariantForName("light"), style::ThemeVariant::Light);
  // A name that is neither "dark" nor "light", the empty one included, follows the system's
  // variant.
  EXPECT_EQ(style::VariantForName("purple"), style::SystemVariant());
  EXPECT_EQ(style::VariantForName(""), style::SystemVariant());

  ThemeGuard guard;
  style::ApplyTheme(qApp, "dark");
  // The application's palette has to carry the theme's own colour, since widgets drawn by the
  // style take their background from there and not from the Theme object.
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), style::Theme(style::ThemeVariant::Dark).Color("background"));
  EXPECT_TRUE(qApp->styleSheet().contains("importance=\"high\""));
}

TEST(Theme, CheckBoxesAndRadioButtonsStandOutInBothVariants) {
  ThemeGuard guard;
  // The contrast ratio of the WCAG guidelines, from 1 for two equal colours to 21 for black on
  // white. The lighter colour goes on top, so the order of the arguments does not matter.
  auto contrast = [](const QColor& a, const QColor& b) {
    auto lum = [](const QColor& c) {
      // Undoes the sRGB gamma curve of one channel, because luminance is a weighted sum of linear
      // light and not of the stored values.
      auto ch = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
      return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
    };
    const double la = lum(a), lb = lum(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
  };
  for (const char* variant : {"light", "dark"}) {
    style::ApplyTheme(qApp, variant);
    const QColor background = QApplication::palette().color(QPalette::Window);
    QRadioButton radio("Radio");
    QCheckBox box("Box");
    // An initializer list needs one element type, so both widgets are cast to their common base.
    for (QAbstractButton* b : {static_cast<QAbstractButton*>(&radio), static_cast<QAbstractButton*>(&box)}) {
      SCOPED_TRACE(std::string(variant) + " " + b->text().toStdString());
      // The button is never shown, so no layout gives it a size; without this the grabbed picture
      // would not have the button's natural dimensions.
      b->resize(b->sizeHint());
      const QImage img = b->grab().toImage();
      // The unchecked indicator's outline is drawn in a colour that reads
      // against the window (it sits in the first 20 pixels).
      double best = 1;
      // Keeps the strongest contrast found, starting from 1, the value of the bare background.
      // Columns further right are left out because the label's text stands there and would
      // contrast even if the indicator could not be seen.
      for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < std::min(20, img.width()); ++x) best = std::max(best, contrast(img.pixelColor(x, y), background));
      EXPECT_GT(best, 2.5);
    }
  }
}

// Most expected words are the fixed Italian ones, while the panel and the scene speak English. The
// test sets neither choice, so the Italian state words and the "en" language must be in force when
// it starts.
TEST(StateText, ValueLines) {
  auto withValue = [](std::string type, Value v, std::string unit, std::string status = "off") {
    Device d = device(std::move(type), std::move(status));
    d.Value = std::move(v);
    d.Unit = std::move(unit);
    return d;
  };
  // Three copies of one thermometer differ only in their humidity: 55.0 is shown as 55%, 55.5
  // keeps its decimal, and a humidity stored as text is not shown.
  Device humid = withValue("sensor_temp", Value::Float(21.5), "°C");
  humid.SetMeta(models::kMetaHumidity, Value::Float(55.0));
  Device humid2 = humid;
  humid2.SetMeta(models::kMetaHumidity, Value::Float(55.5));
  Device humidText = humid;
  humidText.SetMeta(models::kMetaHumidity, Value::Text("55"));
  // The value is kept on purpose: status "error" must win over a reading that is still there.
  Device erroring = withValue("sensor_temp", Value::Float(21.5), "°C", "error");
  // Unlike the helper in the accent test, this one stores the raw status even when it is empty,
  // and the panel then reads "Unknown".
  auto panel = [](std::string status, std::string raw) {
    Device d = device("alarm_panel", std::move(status));
    d.Alarm = backend::domoticz::AlarmStateOf(raw);
    d.SetMeta(models::kMetaRawStatus, Value::Text(std::move(raw)));
    return d;
  };
  struct Case {
    Device d;
    std::string want;
  };
  // Numbers show at most one decimal and drop it when they are whole: 21.0 gives "21". 21.25 is
  // exact in binary and lies halfway, so it goes to the even digit, "21.2". 1e19 is whole too, but
  // larger than a 64-bit integer can hold, so it keeps its ".0".
  const Case cases[] = {
      {withValue("sensor_temp", Value::Int(21), "°C"), "21 °C"},
      {withValue("sensor_temp", Value::Float(21.0), "°C"), "21 °C"},
      {withValue("sensor_temp", Value::Float(21.5), "°C"), "21.5 °C"},
      {withValue("sensor_temp", Value::Float(21.25), "°C"), "21.2 °C"},
      {withValue("sensor", Value::Float(17.2), ""), "17.2"},
      {withValue("sensor", Value::Float(1e19), ""), "10000000000000000000.0"},  // beyond 64-bit integers
      {withValue("sensor", Value::Text("abc"), ""), "abc"},
      {withValue("dimmer", Value::Int(40), "%", "unknown"), "40 %"},
      {humid, "21.5 °C  \U0001F4A755%"},
      {humid2, "21.5 °C  \U0001F4A755.5%"},
      {humidText, "21.5 °C"},
      {erroring, "ERRORE"},
      {device("switch", "on"), "On"},
      {device("light", "on"), "Accesa"},
      {device("lock", "on"), "Chiusa"},
      {device("lock", "off"), "Aperta"},
      {device("button", "off"), "\u2013"},
      {device("button", "on"), "Premuto"},
      {device("sensor_smoke", "on"), "FUMO!"},
      {device("sensor_motion", "off"), "Assenza"},
      {device("scene", "unknown"), "Activate"},  // what a tap does
      {device("group", "unknown"), "\u2013"},
      // The panel's words are the catalogue's, as in its dialog; a word
      // of the server's own is shown as it is.
      {panel("on", "Armed Home"), "Armed — Home"},
      {panel("off", "Arm Away"), "Armed — Away"},
      {panel("off", "Alert"), "\u26A0 ALERT"},
      {panel("on", "Disarmed"), "Disarmed"},
      {panel("on", "Normal"), "Disarmed"},
      {panel("on", ""), "Unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(DeviceStateText(c.d), c.want) << c.d.Type << "/" << c.d.Status;
}

TEST(StateText, StateWordsInTheInterfaceLanguageOrTheFixedItalianOnes) {
  // Language and word choice outlive the test, and the ASSERT in the loop can return early, so a
  // destructor puts them back.
  struct Restore {
    ~Restore() {
      SetStateWords(StateWords::Italian);
      i18n::SetLanguage("en");
    }
  } restore;
  // Kinds with words of their own, and two that take the general "On"/"Off".
  const char* kinds[] = {"light",        "dimmer",       "rgb_light",     "door",   "shutter",
                         "sensor_door",  "lock",         "automation",    "selector", "button",
                         "sensor_flood", "sensor_smoke", "sensor_motion", "media_player", "switch", "outlet"};
  for (const auto& lang : i18n::Available()) {
    ASSERT_TRUE(i18n::SetLanguage(lang.Code));
    for (const char* kind : kinds) {
      SCOPED_TRACE(lang.Code + " " + kind);
      // DeviceStateText reads the choice at the moment of the call, so it has to be set before
      // each pair of checks. The fixed words must come out whichever language the loop is in.
      SetStateWords(StateWords::Italian);
      EXPECT_EQ(DeviceStateText(device(kind, "on")), DeviceOnLabel(kind));
      EXPECT_EQ(DeviceStateText(device(kind, "off")), DeviceOffLabel(kind));
      SetStateWords(StateWords::InterfaceLanguage);
      EXPECT_EQ(DeviceStateText(device(kind, "on")), DeviceOnWord(kind));
      EXPECT_EQ(DeviceStateText(device(kind, "off")), DeviceOffWord(kind));
      // Searching backwards from position 0 can only match at the very start, so this asks whether
      // the word begins with "state.", as a key without a translation would.
      EXPECT_NE(DeviceOnWord(kind).rfind("state.", 0), 0u) << "a word of the catalogue, not its key";
      // Italian says the fixed words in both settings, and they stay what
      // DeviceOnLabel and DeviceOffLabel give.
      if (lang.Code == "it") {
        EXPECT_EQ(DeviceOnWord(kind), DeviceOnLabel(kind));
        EXPECT_EQ(DeviceOffWord(kind), DeviceOffLabel(kind));
      }
      // Given explicitly, the fixed words whatever the choice.
      EXPECT_EQ(DeviceStateText(device(kind, "on"), StateWords::Italian), DeviceOnLabel(kind));
    }
  }
  EXPECT_EQ(DeviceOnLabel("light"), "Accesa");
  EXPECT_EQ(DeviceOffLabel("sensor_motion"), "Assenza");

  Device erroring = device("sensor_temp", "error");
  erroring.Value = Value::Float(21.5);
  // The unit is there to be ignored: a text value of "?" is shown alone, not as "? kWh".
  Device unvalued = device("energy_meter", "unknown");
  unvalued.Value = Value::Text("?");
  unvalued.Unit = "kWh";
  // The running total follows the current value after two spaces. Its number and unit come from
  // the metadata as they are, and only the word before it changes, "total" or "tot.".
  Device meter = device("energy_meter", "unknown");
  meter.Value = Value::Int(300);
  meter.Unit = "W";
  meter.SetMeta(models::kMetaCounterTotal, Value::Text("1234 kWh"));
  // The status is "unknown", so the word for a stopped shutter can only come from the blinds state
  // in the metadata.
  Device stopped = device("shutter", "unknown");
  stopped.SetMeta(models::kMetaBlindsState, Value::Text("stopped"));
  struct Case {
    const char* lang;
    StateWords words;
    Device d;
    const char* want;
  };
  const auto I = StateWords::InterfaceLanguage;
  const auto F = StateWords::Italian;
  const Case cases[] = {
      {"en", I, device("light", "on"), "On"},
      {"en", I, device("door", "off"), "Closed"},
      {"en", I, device("lock", "on"), "Locked"},
      {"en", I, device("lock", "off"), "Unlocked"},
      {"en", I, device("sensor_motion", "on"), "Motion"},
      {"en", I, device("sensor_motion", "off"), "No motion"},
      {"nl", I, device("light", "on"), "Aan"},
      {"nl", I, device("light", "off"), "Uit"},
      {"de", I, device("light", "on"), "Ein"},
      {"de", I, device("light", "off"), "Aus"},
      {"de", I, device("door", "off"), "Geschlossen"},
      {"fr", I, device("sensor_motion", "on"), "Mouvement"},
      {"en", I, erroring, "ERROR"},
      {"en", F, erroring, "ERRORE"},
      {"de", I, unvalued, "?"},
      {"de", F, unvalued, "?"},
      {"en", I, meter, "300 W  total 1234 kWh"},
      {"en", F, meter, "300 W  tot. 1234 kWh"},
      {"nl", I, stopped, "Gestopt"},
      {"nl", F, stopped, "Ferma"},
      {"de", F, device("light", "on"), "Accesa"},
  };
  for (const Case& c : cases) {
    // Rows mix languages and choices freely, so both are set again for each one. The Italian rows
    // under "de" and "nl" show that the fixed words do not follow the language.
    i18n::SetLanguage(c.lang);
    SetStateWords(c.words);
    EXPECT_EQ(DeviceStateText(c.d), c.want) << c.lang << " " << c.d.Type << "/" << c.d.Status;
  }
}

// The fixed words of every kind, and the Italian catalogue's words for the
// interface-language choice, are the same: an Italian window says the same
// whichever the choice.
TEST(StateText, TheItalianCatalogueHoldsTheFixedWordsOfEveryKind) {
  // The language is set back by the last line and not by a guard. That line is reached even after
  // a mismatch because the checks are EXPECTs; an ASSERT here would return first and leave later
  // tests in Italian.
  i18n::SetLanguage("it");
  for (const char* type : {"light", "dimmer", "rgb_light", "door", "lock", "shutter", "sensor_door", "scene",
                           "automation", "selector", "button", "alarm_panel", "sensor_flood", "sensor_smoke",
                           "sensor_motion", "media_player", "switch", "outlet"}) {
    EXPECT_EQ(DeviceOnWord(type), DeviceOnLabel(type)) << type;
    EXPECT_EQ(DeviceOffWord(type), DeviceOffLabel(type)) << type;
  }
  // Pins a few words literally, because the loop above would also pass if both sides changed
  // together. A button has no "off" word and shows a dash.
  EXPECT_EQ(DeviceOnLabel("button"), "Premuto");
  EXPECT_EQ(DeviceOffLabel("button"), "\u2013");
  EXPECT_EQ(DeviceOnLabel("media_player"), "On");
  i18n::SetLanguage("en");
}

TEST(StateText, TimeLine) {
  // A time that was never set gives an empty line, not a date from the clock's origin.
  EXPECT_EQ(FormatTimeAgo(Time()), "");
  // Today at 08:05:09 local time.
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // Starts from today's local date and then overwrites only the time of day. Run before 08:05:09,
  // the moment still lies ahead, and the time is expected all the same because the day is today.
  localtime_r(&now, &tm);
  tm.tm_hour = 8;
  tm.tm_min = 5;
  tm.tm_sec = 9;
  // A negative value makes mktime work out by itself whether daylight saving applies at that hour;
  // the flag copied from now could be wrong for it and shift the result by an hour.
  tm.tm_isdst = -1;
  const Time today(Time::Clock::from_time_t(std::mktime(&tm)), Time::Zone::Local);
  EXPECT_EQ(FormatTimeAgo(today), "08:05:09");
  // Yesterday's date.
  const Time yesterday(today.Instant() - std::chrono::hours(24), Time::Zone::Local);
  // The expected text is made from the real instant. Across a clock change, 24 hours earlier is
  // 07:05:09 or 09:05:09, which is still the day before, so the date holds.
  const std::time_t y = Time::Clock::to_time_t(yesterday.Instant());
  std::tm ytm{};
  localtime_r(&y, &ytm);
  char want[16];
  std::strftime(want, sizeof want, "%d/%m/%Y", &ytm);
  EXPECT_EQ(FormatTimeAgo(yesterday), want);
  // A server time (digits kept in UTC) is read in its own zone.
  EXPECT_EQ(FormatTimeAgo(Time::FromUnixSeconds(1709622489, Time::Zone::UTC)), "05/03/2024");  // 2024-03-05 07:08:09
}

namespace {

// Whether `text` holds an emoji or a pictograph used as one.
bool hasPictograph(const QString& text) {
  // Goes through whole code points: a QString keeps a sign such as U+1F4A7 as two 16-bit halves,
  // and neither of them would fall into these ranges. U+FE0F, which asks for the emoji form of the
  // sign before it, counts as well.
  for (char32_t c : text.toStdU32String())
    if ((c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2B00 && c <= 0x2BFF) ||
        c == 0xFE0F)
      return true;
  return false;
}

// Every name and description a screen reader finds under `root`, each with
// the class of its widget.
std::vector<std::pair<QString, QString>> accessibleTexts(QWidget* root) {
  std::vector<std::pair<QString, QString>> out;
  // Held in a std::function because a lambda cannot call itself by name otherwise. It captures by
  // reference, so it must not outlive this call.
  std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* a, int depth) {
    // A child may come back null, and the depth limit ends the walk should the tree loop back on
    // itself.
    if (!a || depth > 40) return;
    // An accessible element need not have an object behind it; its texts are still collected, with
    // an empty class name.
    const QString cls = a->object() ? QString::fromLatin1(a->object()->metaObject()->className()) : QString();
    for (QAccessible::Text t : {QAccessible::Name, QAccessible::Description})
      if (const QString text = a->text(t); !text.isEmpty()) out.push_back({cls, text});
    for (int i = 0; i < a->childCount(); ++i) walk(a->child(i), depth + 1);
  };
  walk(QAccessible::queryAccessibleInterface(root), 0);
  return out;
}

}  // namespace

// Emoji stay on screen; what screen readers are given carries words: a mark
// that stands for a reading is said as its word, a mark that adorns a text
// is left out with its spaces, and other texts come back as they are.
TEST(SpokenTexts, EmojiAreDrawnAndWordsAreSaid) {
  // The drop is said with a word of the catalogue, so the language has to be fixed before the
  // table is read, and the same text is tried again in Italian below.
  i18n::SetLanguage("en");
  // Only the drop turns into a word, followed by a space: the drop and "48%" become "humidity
  // 48%". The other marks go together with the spaces after them, and the warning sign also with
  // its variation selector. Line breaks, degree signs and dashes are left alone.
  const std::pair<const char*, const char*> cases[] = {
      {"\U0001F4A748%", "humidity 48%"},
      {"21.5 °C  \U0001F4A755%", "21.5 °C  humidity 55%"},
      {"\U0001F4D6  User Manual", "User Manual"},
      {"\u26A0\uFE0F  Nidora is an independent app", "Nidora is an independent app"},
      {"\u274C The server refused: WRONG CODE", "The server refused: WRONG CODE"},
      {"\u2705 Connection successful!", "Connection successful!"},
      {"\u2713 Saved", "Saved"},
      {"\u26A0 ALERT", "ALERT"},
      {"\u274C Not trusted:\nAB:CD:EF", "Not trusted:\nAB:CD:EF"},
      {"22.3 °C, 1013 hPa, 5 m³ — 3 km/h", "22.3 °C, 1013 hPa, 5 m³ — 3 km/h"},
      {"", ""},
  };
  for (const auto& [shown, said] : cases)
    EXPECT_EQ(SpokenText(QString::fromUtf8(shown)).toStdString(), said) << shown;
  i18n::SetLanguage("it");
  EXPECT_EQ(SpokenText(QString::fromUtf8("\U0001F4A748%")).toStdString(), "umidità 48%");
  i18n::SetLanguage("en");

  // A status label is read by what it shows now, in words.
  QLabel status;
  ShowStatus(&status, QString::fromUtf8("\u2705 Connection successful!"));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(&status)->text(QAccessible::Name), "Connection successful!");
  EXPECT_EQ(status.text(), QString::fromUtf8("\u2705 Connection successful!")) << "the mark stays on screen";
  // A second text without a mark must replace the spoken name too, or the reader would go on
  // saying the earlier message.
  ShowStatus(&status, QStringLiteral("Testing…"));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(&status)->text(QAccessible::Name), "Testing…");
}

// Where the program puts an emoji into a text that is also said (the about
// page's links and features, a card's humidity, the control panel's state,
// the security panel's alert and failure), the screen reader gets words; the
// security panel's PIN field has a name of its own.
TEST(SpokenTexts, NoScreenReaderTextOfThePagesAndPanelsHoldsAnEmoji) {
  // Each part checks both sides: the spoken texts hold no emoji, and the drawn text still does.
  // Without the second half, simply removing the emoji from the screen would pass.
  i18n::SetLanguage("en");
  QWidget window;
  window.resize(700, 600);
  // The page is given an opener that does nothing, so no link can start a browser during the test.
  auto about = pages::NewAboutPage(false, [](const QUrl&) {});
  about->Content()->setParent(&window);
  about->Content()->resize(700, 600);
  window.show();
  // Proves that the walk reached the page's links; an empty list of texts would pass the emoji
  // check without having looked at anything.
  bool manualNamed = false;
  for (const auto& [cls, text] : accessibleTexts(about->Content())) {
    EXPECT_FALSE(hasPictograph(text)) << cls.toStdString() << ": " << text.toStdString();
    manualNamed = manualNamed || text == "User Manual";
  }
  EXPECT_TRUE(manualNamed) << "the manual's link is said by its words";
  auto* manual = about->Content()->findChild<QPushButton*>("aboutManual");
  ASSERT_NE(manual, nullptr);
  EXPECT_TRUE(hasPictograph(manual->text())) << "the emoji stays on screen";

  Device th = device("sensor_temp", "off");
  th.Name = "Bathroom";
  th.Value = Value::Float(22.3);
  th.Unit = "°C";
  th.SetMeta(models::kMetaHumidity, Value::Float(48));
  DeviceCard card(th, nullptr);
  const QString description = QAccessible::queryAccessibleInterface(&card)->text(QAccessible::Description);
  // Only the beginning is compared, so the card may add more after the readings.
  EXPECT_TRUE(description.startsWith("22.3 °C, humidity 48%")) << description.toStdString();
  EXPECT_TRUE(hasPictograph(card.DrawnValue2().shown)) << "the card still draws the drop";

  // A dimmer's panel whose command the server refuses.
  Device dimmer = device("dimmer", "on");
  dimmer.Name = "Lamp";
  dimmer.Controllable = true;
  dimmer.Value = Value::Int(40);
  dimmer.Unit = "%";
  // The command is answered with an error inside the click itself, so the failure text is already
  // in place when the next lines look for it.
  auto* panel = ShowControlPanel(&window, dimmer, [](models::DeviceCommand, auto, ControlPanel::Done done) {
    done(std::unexpected(base::Error("WRONG CODE")));
  });
  ASSERT_NE(panel, nullptr);
  auto* off = panel->findChild<QPushButton*>("controlOff");
  ASSERT_NE(off, nullptr);
  off->click();
  // Asks whether the label would show once its panel does, so the answer does not depend on the
  // window really being on screen. A hidden label would mean that the refusal was not reported.
  ASSERT_TRUE(panel->findChild<QLabel*>("controlError")->isVisibleTo(panel));
  EXPECT_TRUE(hasPictograph(panel->findChild<QLabel*>("controlError")->text()));
  for (const auto& [cls, text] : accessibleTexts(panel))
    EXPECT_FALSE(hasPictograph(text)) << "control panel, " << cls.toStdString() << ": " << text.toStdString();
  panel->close();

  Device alarm = device("alarm_panel", "on");
  alarm.Name = "Panel";
  // The alert state makes the dialog show its warning text, which has a mark in front of it on
  // screen.
  alarm.Alarm = models::AlarmState::Alert;
  auto* dialog = ShowAlarmDialog(
      &window, [](models::DeviceCommand, AlarmDialog::Done done) { done(std::unexpected(base::Error("WRONG CODE"))); }, nullptr, alarm);
  auto* pin = dialog->findChild<QLineEdit*>("alarmPin");
  ASSERT_NE(pin, nullptr);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(pin)->text(QAccessible::Name), "PIN code");
  // Clicked so that the failure text is present too; the walk below then covers the alert and the
  // error in one pass.
  dialog->findChild<QPushButton*>("alarmDisarm")->click();
  ASSERT_TRUE(dialog->findChild<QLabel*>("alarmError")->isVisibleTo(dialog));
  bool alertSaid = false;
  for (const auto& [cls, text] : accessibleTexts(dialog)) {
    EXPECT_FALSE(hasPictograph(text)) << "security panel, " << cls.toStdString() << ": " << text.toStdString();
    // Leaving out the mark must not take the word with it: the alert still has to be said.
    alertSaid = alertSaid || text.contains("ALERT");
  }
  EXPECT_TRUE(alertSaid);
  dialog->close();
}
