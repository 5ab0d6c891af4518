#include "backend/domoticz/convert.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>

#include "backend/domoticz/type_map.h"
#include "base/utf8.h"
#include "base/base64.h"
#include "models/energy.h"

namespace nidora::backend::domoticz {

using base::Error;
using base::Fail;
using base::Result;
using models::Device;
using models::Value;
namespace m = models;
namespace json = base::json;

// ---------------------------------------------------------------- times

namespace {

// Reads exactly `count` decimal digits. The caller must make sure that the range lies inside `s`,
// as no bounds are checked here; `out` is left alone on failure.
bool digitsAt(std::string_view s, std::size_t at, std::size_t count, int& out) {
  int v = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const char c = s[at + k];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// Date and clock fields without a time zone. The caller decides whether they mean UTC or local
// time.
struct Civil {
  int y, mo, d, h, mi, s;
};

// "YYYY-MM-DD?hh:mm:ss" with `sep` between date and time; ranges checked.
std::optional<Civil> parseCivil(std::string_view t, char sep) {
  // The length is tested first, since the fixed positions read here and by digitsAt exist only in
  // a text of 19 characters.
  if (t.size() != 19 || t[4] != '-' || t[7] != '-' || t[10] != sep || t[13] != ':' || t[16] != ':') return std::nullopt;
  Civil c{};
  if (!digitsAt(t, 0, 4, c.y) || !digitsAt(t, 5, 2, c.mo) || !digitsAt(t, 8, 2, c.d) || !digitsAt(t, 11, 2, c.h) ||
      !digitsAt(t, 14, 2, c.mi) || !digitsAt(t, 17, 2, c.s))
    return std::nullopt;
  // The day has only its lower bound checked here, because its upper one depends on the month. A
  // second of 60 is refused.
  if (c.mo < 1 || c.mo > 12 || c.h > 23 || c.mi > 59 || c.s > 59 || c.d < 1) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(c.y), std::chrono::month(static_cast<unsigned>(c.mo)),
                                        std::chrono::day(static_cast<unsigned>(c.d))};
  // Catches days the month does not have: 2023-02-29 is refused and 2024-02-29 passes.
  if (!ymd.ok()) return std::nullopt;
  return c;
}

// Expects fields that parseCivil has accepted, and does no checking of its own.
m::Time utcFromCivil(const Civil& c) {
  using namespace std::chrono;
  const sys_days day = year_month_day{year(c.y), month(static_cast<unsigned>(c.mo)), std::chrono::day(static_cast<unsigned>(c.d))};
  const auto tp = day + hours(c.h) + minutes(c.mi) + seconds(c.s);
  return m::Time(time_point_cast<m::Time::Clock::duration>(tp), m::Time::Zone::UTC);
}

}  // namespace

// Accepts "2024-05-01 10:20:30" and "2024-05-01T10:20:30Z". Both are read as UTC, even though the
// first names no zone; parseLocalTime is the one that reads the first form as local time.
std::optional<m::Time> parseServerTime(std::string_view text) {
  if (auto c = parseCivil(text, ' ')) return utcFromCivil(*c);
  if (text.size() == 20 && text.back() == 'Z') {
    if (auto c = parseCivil(text.substr(0, 19), 'T')) return utcFromCivil(*c);
  }
  return std::nullopt;
}

// Text that cannot be read gives the current time, so a caller cannot tell it from a real stamp.
// Use parseServerTime where that difference matters.
m::Time parseTime(std::string_view text) {
  if (auto t = parseServerTime(text)) return *t;
  return m::Time::Now();
}

std::optional<m::Time> parseLocalTime(std::string_view text) {
  auto c = parseCivil(text, ' ');
  if (!c) return std::nullopt;
  std::tm tm{};
  tm.tm_year = c->y - 1900;
  tm.tm_mon = c->mo - 1;
  tm.tm_mday = c->d;
  tm.tm_hour = c->h;
  tm.tm_min = c->mi;
  tm.tm_sec = c->s;
  // A negative flag leaves it to mktime to work out whether summer time applies on that date.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  // mktime reports failure as -1, which is also the second before the epoch, so that one instant
  // is refused as well.
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return m::Time(m::Time::Clock::from_time_t(t), m::Time::Zone::Local);
}

bool isSceneID(std::string_view id) { return id.starts_with(kScenePrefix); }
// An ID without the prefix comes back unchanged. The result is a view into `id` and must not
// outlive it.
std::string_view sceneIdx(std::string_view id) { return isSceneID(id) ? id.substr(kScenePrefix.size()) : id; }

namespace {
bool isSceneRecord(std::string_view serverType) { return isOneOf(serverType, "Scene", "Group"); }

// The prefix keeps scene 5 and device 5 apart in one list, and lets RequestFor recognise a scene
// later from its ID alone.
std::string deviceID(std::string_view idx, std::string_view serverType) {
  if (!isSceneRecord(serverType)) return std::string(idx);
  std::string id(kScenePrefix);
  id.append(idx);
  return id;
}
}  // namespace

m::AlarmState AlarmStateOf(std::string_view word) {
  if (word.empty()) return m::AlarmState::None;
  if (is(word, "Normal")) return m::AlarmState::Disarmed;
  if (isOneOf(word, "Arm Home", "Armed Home")) return m::AlarmState::ArmedHome;
  if (isOneOf(word, "Arm Away", "Armed Away")) return m::AlarmState::ArmedAway;
  if (is(word, "Alert")) return m::AlarmState::Alert;
  return m::AlarmState::Other;
}

Device errorDevice(dom::element v, const Error& error) {
  std::string_view idx, name, type;
  if (v.type() == dom::element_type::OBJECT) {
    const dom::object obj = v.get_object().value_unsafe();
    for (const auto field : obj) {
      if (field.value.type() != dom::element_type::STRING) continue;
      if (json::KeyIs(field.key, "idx")) idx = field.value.get_string().value_unsafe();
      else if (json::KeyIs(field.key, "name")) name = field.value.get_string().value_unsafe();
      else if (json::KeyIs(field.key, "type")) type = field.value.get_string().value_unsafe();
    }
  }
  Device d;
  d.ID = deviceID(idx, type);
  if (!name.empty()) d.Name = name;
  else if (!idx.empty()) d.Name = "Device #" + std::string(idx);
  else d.Name = "Device sconosciuto";
  d.Type = m::kTypeSensor;
  d.Status = m::kStatusError;
  d.Value = Value::Text("ERR: " + error.Message());
  return d;
}

// ---------------------------------------------------------------- conversion helpers

bool isIDString(std::string_view t) {
  // Hardware identifiers, which dataReading and the electric branch of applyReading must not take
  // for a measurement.
  return t.starts_with("0x") || t.find("_zigbee") != std::string_view::npos ||
         t.find("_zwave") != std::string_view::npos || t.find("zwavejs") != std::string_view::npos ||
         t.find("zigbee2mqtt") != std::string_view::npos;
}

namespace {

std::string_view unitForWord(std::string_view w) {
  if (is(w, "C")) return "°C";
  if (is(w, "F")) return "°F";
  if (is(w, "Watt")) return "W";
  if (isOneOf(w, "Lux", "lux")) return "lx";
  if (is(w, "m3")) return "m³";
  if (is(w, "Watt/m2")) return "W/m²";
  return w;  // "kWh", "hPa", "mm", "m/s", "km/h", "%", "A", "V" and unknown words stay as they are
}

// Returns the text's length when only blanks are left, which callers use as the sign that nothing
// follows. Tabs are not skipped.
std::size_t skipSpaces(std::string_view s, std::size_t i) {
  while (i < s.size() && s[i] == ' ') ++i;
  return i;
}

}  // namespace

// Splits "21.5 C" into 21.5 and "°C". Text that does not begin with a number is returned whole as
// text with no unit, so callers test IsFloat to learn whether a number was found.
std::pair<Value, std::string> parseDataField(std::string_view text) {
  const std::size_t start = skipSpaces(text, 0);
  auto num = scanDecimal(text.substr(start));
  if (!num) return {Value::Text(std::string(text)), {}};
  std::size_t i = start + num->second;
  // A bare number, with or without trailing blanks, has no unit. Past this line at least one more
  // character is known to exist, so text[i] can be read.
  if (skipSpaces(text, i) == text.size()) return {Value::Float(num->first), {}};
  if (text[i] != ' ') return {Value::Text(std::string(text)), {}};  // "55%": unit glued to the number
  // Only the first word after the number becomes the unit; anything behind it is dropped.
  i = skipSpaces(text, i);
  std::size_t end = i;
  // "1.1 A, 2.2 A, 3.3 A": the first reading's unit ends at the comma.
  while (end < text.size() && text[end] != ' ' && text[end] != ',') ++end;
  return {Value::Float(num->first), std::string(unitForWord(text.substr(i, end - i)))};
}

// Tries the standard Base64 alphabet first and then the URL one. Text that fits neither gives an
// empty list, which selectorReading treats as having no names.
m::TextList decodeLevelNames(std::string_view text) {
  auto decoded = base::Base64DecodeStd(text);
  if (!decoded) decoded = base::Base64DecodeURL(text);
  if (!decoded) return {};
  m::TextList names;
  std::string_view rest = *decoded;
  while (true) {
    const auto bar = rest.find('|');
    // With no bar left, `bar` is npos and substr takes the whole remainder, so the last name is
    // kept before the loop ends.
    const std::string_view piece = rest.substr(0, bar);
    if (!piece.empty()) names.emplace_back(piece);
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  return names;
}

// ---------------------------------------------------------------- conversion

namespace {

bool controllableType(std::string_view t) {
  static constexpr std::string_view kControllable[] = {
      m::kTypeLight,  m::kTypeDimmer,     m::kTypeRGBLight,   m::kTypeSwitch, m::kTypeOutlet, m::kTypeSelector,
      m::kTypeShutter, m::kTypeDoor,      m::kTypeLock,       m::kTypeFan,    m::kTypeThermostat, m::kTypeACUnit,
      m::kTypeHumidifier, m::kTypeAlarmPanel, m::kTypeScene, m::kTypeGroup, m::kTypeAutomation, m::kTypeMediaPlayer,
  };
  for (auto c : kControllable)
    if (is(t, c)) return true;
  return false;
}

// The level of a "Set Level: 40 %" status.
std::optional<double> setLevelOf(std::string_view s) {
  // "Set Level: 40 %" gives 40. Text without the prefix, or with no number after it, gives
  // nothing, which is different from a level of 0.
  constexpr std::string_view kPrefix = "Set Level:";
  if (!s.starts_with(kPrefix)) return std::nullopt;
  s.remove_prefix(kPrefix.size());
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  auto num = scanDecimal(s);
  if (!num) return std::nullopt;
  return num->first;
}

std::string_view statusOf(std::string_view s) {
  // A dimmer, selector or blind set to a level is on unless the level is 0.
  if (auto level = setLevelOf(s)) return *level > 0 ? m::kStatusOn : m::kStatusOff;
  if (isOneOf(s, "On", "Open", "Alert", "Arm Home", "Arm Away", "Armed Home", "Armed Away", "Locked"))
    return m::kStatusOn;
  if (isOneOf(s, "Off", "Closed", "Normal", "Unlocked")) return m::kStatusOff;
  // A media player that plays something is on.
  if (isOneOf(s, "Playing", "Paused", "Video", "Audio", "Photo")) return m::kStatusOn;
  return m::kStatusUnknown;
}

Value text(std::string_view s) { return Value::Text(s); }

// A device's metadata while its record is converted: each entry noted as
// its key and what its value is made of (a number, a yes or no, a text of
// the answer or a constant, or a value made already), then all made into the
// device's map at once, in storage of exactly their number, each value made
// in its place. Noting copies no text and moves no value; the notes keep
// their room from one record to the next.
class MetadataNotes {
 public:
  MetadataNotes() { notes_.reserve(24); }  // more entries than any kind of record gets

  void Int(m::MetaKey key, std::int64_t v) { note(key, Kind::Int, v, 0, {}); }
  void Float(m::MetaKey key, double v) { note(key, Kind::Float, 0, v, {}); }
  void Bool(m::MetaKey key, bool v) { note(key, Kind::Bool, v, 0, {}); }
  // `v` is read when the map is made: a text of the answer or a constant.
  void Text(m::MetaKey key, std::string_view v) { note(key, Kind::Text, 0, 0, v); }
  // A value made already: a list, a text put together.
  void Made(m::MetaKey key, Value v) {
    note(key, Kind::Made, static_cast<std::int64_t>(made_.size()), 0, {});
    made_.push_back(std::move(v));
  }

  // The map of the entries noted, in their order; the notes are left empty.
  m::Metadata Make() {
    m::Metadata meta;
    meta.Reserve(notes_.size());
    for (const Note& n : notes_) {
      switch (n.kind) {
        case Kind::Int: meta.AppendInPlace(n.key, std::in_place_type<std::int64_t>, n.number); break;
        case Kind::Float: meta.AppendInPlace(n.key, std::in_place_type<double>, n.real); break;
        case Kind::Bool: meta.AppendInPlace(n.key, std::in_place_type<bool>, n.number != 0); break;
        case Kind::Text: meta.AppendInPlace(n.key, std::in_place_type<std::string>, n.text); break;
        case Kind::Made: meta.Append(n.key, std::move(made_[static_cast<std::size_t>(n.number)])); break;
      }
    }
    notes_.clear();
    made_.clear();
    return meta;
  }

 private:
  enum class Kind : std::uint8_t { Int, Float, Bool, Text, Made };
  struct Note {
    m::MetaKey key;
    Kind kind;
    std::int64_t number;  // Int, Bool; Made: the value's place in made_
    double real;
    std::string_view text;
  };
  // Made in its place: a note made aside and copied in is read back in
  // wider pieces than it was written in, which stalls the copy.
  void note(m::MetaKey key, Kind kind, std::int64_t number, double real, std::string_view text) {
    notes_.emplace_back(key, kind, number, real, text);
  }
  std::vector<Note> notes_;
  std::vector<Value> made_;
};

}  // namespace

Device convertToDevice(const DomoticzDevice& r, const ServerUnits& units) {
  Device d;
  convertInto(r, d, units);
  return d;
}

namespace {

// The icon key of the record: the last replacement that applies wins.
std::string_view iconKeyOf(const DomoticzDevice& r) {
  std::string_view typeImg = r.TypeImg;
  if (r.CustomImage > 0 && !r.Image.empty()) {
    if (auto key = imageNameToTypeImg(r.Image); !key.empty()) typeImg = key;
  }
  if (is(r.Image, "Generic") && is(r.SwitchType, "On/Off")) typeImg = "power_toggle";
  if ((is(r.Type, "Usage") && is(r.SubType, "Electric")) || is(r.Type, "kWh")) typeImg = "power";
  // The server draws a hygrometer with the thermometer's image.
  if (is(r.Type, "Humidity") && (r.CustomImage == 0 || is(r.Image, "Generic"))) typeImg = "humidity";
  return typeImg;
}

// The metadata every record carries. Every key is set once, so entries are
// noted in turn.
void fillCommonMetadata(const DomoticzDevice& r, const Device& d, MetadataNotes& meta) {
  const std::string_view t = d.Type;
  meta.Int(m::kMetaHardwareID, r.HardwareID.Int());
  meta.Text(m::kMetaHardwareName, r.HardwareName);
  meta.Text(m::kMetaSwitchType, r.SwitchType);
  meta.Int(m::kMetaSwitchTypeVal, r.SwitchTypeVal);
  meta.Text(m::kMetaSubType, r.SubType);
  meta.Text(m::kMetaDomoticzType, r.Type);
  meta.Text(m::kMetaTypeImg, iconKeyOf(r));
  meta.Text(m::kMetaImage, r.Image);
  meta.Int(m::kMetaCustomImage, r.CustomImage);
  meta.Int(m::kMetaFavorite, r.Favorite);
  meta.Bool(m::kMetaProtected, r.Protected);
  // What the controls need, in the model's words rather than the server's.
  const std::string_view sw = r.SwitchType;
  if (is(t, m::kTypeButton))
    meta.Text(m::kMetaPushAction, is(sw, "Push Off Button") ? m::kActionOff : m::kActionOn);
  if (is(t, m::kTypeShutter)) {
    meta.Bool(m::kMetaBlindsPosition, sw.find("Percentage") != std::string_view::npos || is(sw, "Blinds + Stop"));
    meta.Bool(m::kMetaBlindsStop, sw.find("Stop") != std::string_view::npos || sw.starts_with("Venetian"));
  }
  if (is(r.Type, "Color Switch")) meta.Bool(m::kMetaColorLight, true);
}

// On, off or unknown: contacts wired the other way round are inverted, and
// what cannot be switched is never "unknown".
void applyStatus(const DomoticzDevice& r, Device& d, MetadataNotes& meta) {
  std::string_view status = statusOf(r.Status);
  meta.Text(m::kMetaRawStatus, r.Status);
  if (is(d.Type, m::kTypeAlarmPanel)) d.Alarm = AlarmStateOf(r.Status);
  if (is(d.Type, m::kTypeShutter)) {
    const std::string_view blinds = is(r.Status, "Stopped") ? "stopped"
                                    : is(status, m::kStatusOn) ? "open"
                                    : is(status, m::kStatusOff) ? "closed"
                                                              : "";
    if (!blinds.empty()) meta.Text(m::kMetaBlindsState, blinds);
  }
  if (is(r.SwitchType, "Contact") && is(r.SubType, "AC")) {
    if (is(status, m::kStatusOn)) status = m::kStatusOff;
    else if (is(status, m::kStatusOff)) status = m::kStatusOn;
  }
  if (!d.Controllable && is(status, m::kStatusUnknown)) status = m::kStatusOff;
  d.Status = status;
}

// The server's ratings in the program's words; a word it has no name for
// stays as the server wrote it.
std::string_view comfortWord(std::string_view s) {
  if (is(s, "Normal")) return "normal";
  if (is(s, "Comfortable")) return "comfortable";
  if (is(s, "Dry")) return "dry";
  if (is(s, "Wet")) return "wet";
  return s;
}

std::string_view outlookWord(std::string_view s) {
  if (is(s, "Sunny")) return "sunny";
  if (is(s, "Partly Cloudy")) return "partly_cloudy";
  if (is(s, "Cloudy")) return "cloudy";
  if (is(s, "Rain")) return "rain";
  if (is(s, "Stable")) return "stable";
  if (is(s, "Unstable")) return "unstable";
  if (is(s, "Thunderstorm")) return "thunderstorm";
  if (is(s, "Cloudy/Rain")) return "cloudy_rain";
  if (is(s, "No Info")) return "no_info";
  if (is(s, "Unknown")) return "unknown";
  return s;
}

std::string_view airWord(std::string_view s) {
  if (is(s, "Excellent")) return "excellent";
  if (is(s, "Good")) return "good";
  if (is(s, "Fair")) return "fair";
  if (is(s, "Mediocre")) return "mediocre";
  if (is(s, "Bad")) return "bad";
  return s;
}

void humidityRating(const DomoticzDevice& r, MetadataNotes& meta) {
  if (r.HumidityStatus.empty()) return;
  meta.Text(m::kMetaComfort, comfortWord(r.HumidityStatus));
}

void forecast(const DomoticzDevice& r, MetadataNotes& meta) {
  if (r.ForecastStr.empty()) return;
  meta.Text(m::kMetaForecast, r.ForecastStr);
  meta.Text(m::kMetaOutlook, outlookWord(r.ForecastStr));
}

void climateReading(const DomoticzDevice& r, Device& d, MetadataNotes& meta, const ServerUnits& units) {
  d.Value = Value::Float(r.Temp.Float64());
  d.Unit = units.Temperature;
  if (r.Humidity.Float64() > 0) {
    meta.Float(m::kMetaHumidity, r.Humidity.Float64());
    meta.Text(m::kMetaHumidityStatus, r.HumidityStatus);
    humidityRating(r, meta);
  }
  if (r.Barometer.Float64() > 0) meta.Float(m::kMetaBarometer, r.Barometer.Float64());
  if (r.DewPoint.Float64() != 0) meta.Float(m::kMetaDewPoint, r.DewPoint.Float64());
  forecast(r, meta);
  if (r.Trend != 0) meta.Int(m::kMetaTrend, r.Trend);
}

void selectorReading(const DomoticzDevice& r, Device& d, MetadataNotes& meta) {
  d.Value = Value::Int(r.LevelInt);
  if (!r.LevelNames.empty()) {
    m::TextList names = decodeLevelNames(r.LevelNames);
    if (!names.empty()) {
      const std::int64_t i = r.LevelInt / 10;
      if (i >= 0 && i < static_cast<std::int64_t>(names.size()))
        meta.Made(m::kMetaSelectorCurrent, Value::Text(names[static_cast<std::size_t>(i)]));
      // Domoticz's levels go in steps of ten.
      m::TextList values;
      for (std::size_t k = 0; k < names.size(); ++k) values.push_back(std::to_string(k * 10));
      meta.Made(m::kMetaSelectorLevels, Value::List(std::move(names)));
      meta.Made(m::kMetaSelectorValues, Value::List(std::move(values)));
    }
  }
  meta.Bool(m::kMetaLevelOffHidden, r.LevelOffHidden);
  meta.Int(m::kMetaSelectorStyle, r.SelectorStyle);
}

// The reading of "Data" when no field of its own carries it.
void dataReading(const DomoticzDevice& r, Device& d) {
  if (r.Data.empty() || isOneOf(r.Data, "On", "Off", "Open", "Closed") ||
      isIDString(r.Data))
    return;
  auto [value, unit] = parseDataField(r.Data);
  if (isOneOf(r.TypeImg, "text", "info") && value.IsText()) {
    const std::string& s = *value.AsText();
    if (base::CodePointCount(s) > 20) value = Value::Text(std::string(base::FirstCodePoints(s, 19)) + "…");
  }
  d.Value = std::move(value);
  d.Unit = std::move(unit);
}

// A number as the server wrote it and its unit ("1234.644 m3" → "1234.644",
// "m³"); nothing when the text does not start with a number.
std::optional<std::pair<std::string, std::string>> numberAndUnit(std::string_view text) {
  const std::size_t start = skipSpaces(text, 0);
  const auto num = scanDecimal(text.substr(start));
  if (!num) return std::nullopt;
  // The number is copied as text, not printed from the parsed value, so trailing zeros and long
  // totals keep their digits.
  return std::pair{std::string(text.substr(start, num->second)), parseDataField(text).second};
}

// An amount as the server writes it ("3.037 kWh", "1.632 m3", "900 Liter")
// in kWh or m³.
std::optional<double> amountOf(std::string_view text) {
  const std::size_t start = skipSpaces(text, 0);
  const auto num = scanDecimal(text.substr(start));
  if (!num) return std::nullopt;
  const std::string_view word = text.substr(skipSpaces(text, start + num->second));
  if (word == "Wh" || word == "Liter" || word == "L" || word == "l") return num->first / 1000;
  return num->first;
}

// What a counter counts, by the server's meter type ("SwitchTypeVal" of
// counters: 0 energy, 1 gas, 2 water, 3 a plain count, 4 energy produced,
// 5 time); empty for what is not energy, gas or water.
std::string_view counterKind(const DomoticzDevice& r) {
  if (is(r.Type, "P1 Smart Meter")) return is(r.SubType, "Gas") ? m::kMeterGas : m::kMeterElectricity;
  if (is(r.SubType, "Gas")) return m::kMeterGas;
  if (is(r.SubType, "Water")) return m::kMeterWater;
  switch (r.SwitchTypeVal) {
    case 0: return m::kMeterElectricity;
    case 1: return m::kMeterGas;
    case 2: return m::kMeterWater;
    case 4: return m::kMeterGenerated;
    default: return {};
  }
}

// What a meter counted today, and what it counts, for the energy view.
void meterMetadata(const DomoticzDevice& r, std::string_view kind, MetadataNotes& meta) {
  if (kind.empty()) return;
  meta.Text(m::kMetaMeter, kind);
  if (auto today = amountOf(r.CounterToday)) meta.Float(m::kMetaToday, *today);
}

// A smart meter's return, and its totals per tariff: "Data" is drawn T1;
// drawn T2; returned T1; returned T2; W drawn; W returned, in Wh.
void smartMeterMetadata(const DomoticzDevice& r, MetadataNotes& meta) {
  meterMetadata(r, m::kMeterElectricity, meta);
  if (auto back = amountOf(r.CounterDelivToday)) meta.Float(m::kMetaTodayReturn, *back);
  if (auto [v, unit] = parseDataField(r.UsageDeliv); v.IsFloat()) meta.Made(m::kMetaPowerReturn, std::move(v));
  std::array<double, 4> totals{};
  std::string_view rest = r.Data;
  for (std::size_t k = 0; k < totals.size(); ++k) {
    const auto semi = rest.find(';');
    const std::string_view part = rest.substr(0, semi);
    const auto num = scanDecimal(part);
    if (!num || num->second != part.size() || (semi == std::string_view::npos && k + 1 < totals.size())) return;
    totals[k] = num->first / 1000;
    rest.remove_prefix(semi == std::string_view::npos ? rest.size() : semi + 1);
  }
  meta.Float(m::kMetaTotalImportT1, totals[0]);
  meta.Float(m::kMetaTotalImportT2, totals[1]);
  meta.Float(m::kMetaTotalExportT1, totals[2]);
  meta.Float(m::kMetaTotalExportT2, totals[3]);
}

// The readings of a three-phase sensor ("1.1 A, 2.2 A, 3.3 A") as one text
// ("1.1 / 2.2 / 3.3") and their unit; nothing for fewer than two phases or
// phases in different units.
std::optional<std::pair<std::string, std::string>> phaseReadings(std::string_view data) {
  // A text without a comma can hold only one reading, so the ordinary rules take it.
  if (data.find(',') == std::string_view::npos) return std::nullopt;
  std::string joined, unit;
  int phases = 0;
  while (true) {
    const auto comma = data.find(',');
    const auto part = numberAndUnit(data.substr(0, comma));
    // Comparing units also turns away a number with a comma in it: "1,234 kWh" splits into "1"
    // with no unit and "234 kWh", which do not match.
    if (!part || (phases > 0 && part->second != unit)) return std::nullopt;
    if (phases++ > 0) joined += " / ";
    joined += part->first;
    unit = part->second;
    if (comma == std::string_view::npos) break;
    data.remove_prefix(comma + 1);
  }
  if (phases < 2) return std::nullopt;
  return std::pair{std::move(joined), std::move(unit)};
}

// A meter that counts (energy, gas, water, custom, time): today's use as the
// reading, as the server's own screens show it, and the total beside it with
// every digit. Without today's figure the total is the reading.
bool meterReading(const DomoticzDevice& r, Device& d, MetadataNotes& meta) {
  auto total = numberAndUnit(r.Data);
  if (!total) total = numberAndUnit(r.Counter);
  const auto today = numberAndUnit(r.CounterToday);
  // A counter the server cannot value today says "?", as the server's card
  // does; its total, where it has one, stays beside it.
  if (is(r.CounterToday, "?") || (!total && !today && is(r.Data, "?"))) {
    d.Value = Value::Text("?");
    if (total) meta.Made(m::kMetaCounterTotal,
                         Value::Text(total->second.empty() ? total->first : total->first + " " + total->second));
    return true;
  }
  if (!total) {
    // Only today's figure (a time counter whose total the server leaves "?").
    if (!today) return false;
    d.Value = Value::Text(today->first);
    d.Unit = today->second;
    return true;
  }
  if (total->second.empty()) total->second = today ? today->second : std::string();
  if (!today) {
    d.Value = Value::Text(total->first);
    d.Unit = total->second;
    return true;
  }
  d.Value = Value::Text(today->first);
  d.Unit = today->second.empty() ? total->second : today->second;
  meta.Made(m::kMetaCounterTotal,
            Value::Text(total->second.empty() ? total->first : total->first + " " + total->second));
  return true;
}

// A figure of the server with its unit ("0.262 kWh", "3636.187" read as
// kWh), as a text; nothing when it does not start with a number.
std::optional<std::string> figure(std::string_view text, std::string_view unit) {
  const auto n = numberAndUnit(text);
  if (!n) return std::nullopt;
  return n->first + " " + (n->second.empty() ? std::string(unit) : n->second);
}

// What a meter that reads the power now counted today (and, for a smart
// meter, gave back), as the server's card says beside the power.
void energyFigures(const DomoticzDevice& r, MetadataNotes& meta) {
  if (auto today = figure(r.CounterToday, "kWh")) meta.Made(m::kMetaCounterToday, Value::Text(std::move(*today)));
  if (auto back = figure(r.CounterDelivToday, "kWh")) meta.Made(m::kMetaReturnToday, Value::Text(std::move(*back)));
  if (auto back = figure(r.CounterDeliv, "kWh")) meta.Made(m::kMetaReturnTotal, Value::Text(std::move(*back)));
}

// Value and unit: the first rule that applies. Readings come from the
// record's own fields, in the units the server gives.
void applyReading(const DomoticzDevice& r, Device& d, MetadataNotes& meta, const ServerUnits& units) {
  const std::string_view t = d.Type;
  const auto reading = [&](Value v, std::string_view unit) {
    d.Value = std::move(v);
    d.Unit = unit;
  };
  if (is(t, m::kTypeAlarmPanel)) return;
  if (is(r.Type, "Humidity")) {
    reading(Value::Float(r.Humidity.Float64()), "%");
    if (!r.HumidityStatus.empty()) meta.Text(m::kMetaHumidityStatus, r.HumidityStatus);
    humidityRating(r, meta);
    return;
  }
  if (is(r.Type, "Wind")) {
    reading(Value::Float(r.Speed.Float64()), units.Wind);
    if (!r.DirectionStr.empty()) meta.Text(m::kMetaWindDirection, r.DirectionStr);
    meta.Float(m::kMetaWindGust, r.Gust.Float64());
    // A wind sensor with a thermometer: its temperature and the chill.
    if (r.HasTemp) {
      meta.Float(m::kMetaTemperature, r.Temp.Float64());
      meta.Float(m::kMetaChill, r.Chill.Float64());
      meta.Text(m::kMetaTemperatureUnit, units.Temperature);
    }
    return;
  }
  if (is(r.Type, "Setpoint") || (is(r.Type, "Thermostat") && is(r.SubType, "SetPoint"))) {
    reading(Value::Float(r.SetPoint.Float64()), r.VUnit.empty() ? std::string_view(units.Temperature) : r.VUnit);
    meta.Float(m::kMetaSetpointStep, r.Step.Float64() > 0 ? r.Step.Float64() : 0.5);
    if (r.Min.Float64() < r.Max.Float64()) {
      meta.Float(m::kMetaSetpointMin, r.Min.Float64());
      meta.Float(m::kMetaSetpointMax, r.Max.Float64());
    }
    return;
  }
  if (is(r.Type, "P1 Smart Meter") && is(r.SubType, "Energy")) {
    // The power that flows now, not the meter's raw counter fields: drawn
    // from the grid, or given back to it (below zero, as the server's card
    // shows it); today's energy each way and the totals beside it.
    auto [use, useUnit] = parseDataField(r.Usage);
    auto [back, backUnit] = parseDataField(r.UsageDeliv);
    if (use.IsFloat() || back.IsFloat()) {
      const double net = (use.IsFloat() ? *use.AsFloat() : 0) - (back.IsFloat() ? *back.AsFloat() : 0);
      reading(Value::Float(net), !useUnit.empty() ? useUnit : !backUnit.empty() ? backUnit : std::string("W"));
    }
    energyFigures(r, meta);
    smartMeterMetadata(r, meta);
    if (auto total = figure(r.Counter, "kWh")) meta.Made(m::kMetaCounterTotal, Value::Text(std::move(*total)));
    return;
  }
  if ((is(r.Type, "P1 Smart Meter") && is(r.SubType, "Gas")) || is(r.Type, "RFXMeter") ||
      isOneOf(r.SubType, "Counter Incremental", "Managed Counter", "Gas", "Water")) {
    if (!meterReading(r, d, meta)) dataReading(r, d);
    meterMetadata(r, counterKind(r), meta);
    return;
  }
  if ((is(r.Type, "General") && is(r.SubType, "kWh")) || is(r.SubType, "Electric (Instant+Counter)")) {
    // The power drawn now, as for a P1 meter; the total with every digit.
    const auto total = numberAndUnit(r.Data);
    const std::string totalUnit = total && !total->second.empty() ? total->second : "kWh";
    if (total) meta.Made(m::kMetaCounterTotal, Value::Text(total->first + " " + totalUnit));
    meterMetadata(r, r.SwitchTypeVal == 4 ? m::kMeterGenerated : m::kMeterElectricity, meta);
    energyFigures(r, meta);
    if (auto [v, unit] = parseDataField(r.Usage); v.IsFloat()) return reading(std::move(v), unit.empty() ? "W" : unit);
    if (total) return reading(Value::Text(total->first), totalUnit);
    dataReading(r, d);
    return;
  }
  if (is(r.Type, "Rain")) {
    // Today's rain and the rate; the server's "rate;total" data is never a reading.
    double today = r.Rain.Float64(), rate = r.RainRate.Float64();
    if (const auto semi = r.Data.find(';'); semi != std::string_view::npos && today == 0 && rate == 0) {
      if (auto a = scanDecimal(r.Data.substr(0, semi))) rate = a->first;
      if (auto b = scanDecimal(r.Data.substr(semi + 1))) today = b->first;
    } else if (today == 0 && r.Data.find(';') == std::string_view::npos) {
      if (auto v = scanDecimal(r.Data.substr(skipSpaces(r.Data, 0)))) today = v->first;
    }
    reading(Value::Float(today), "mm");
    meta.Float(m::kMetaRainRate, rate);
    return;
  }
  // Door locks and media players say their state in words; their data holds
  // the server's own word or a raw number.
  if (is(t, m::kTypeLock) || is(t, m::kTypeMediaPlayer)) return;
  if (is(t, m::kTypeSensorTemp)) return climateReading(r, d, meta, units);
  if (is(t, m::kTypeSensorHumidity)) {
    reading(Value::Float(r.Humidity.Float64()), "%");
    if (!r.HumidityStatus.empty()) meta.Text(m::kMetaHumidityStatus, r.HumidityStatus);
    humidityRating(r, meta);
    return;
  }
  if (is(t, m::kTypeSensorPressure)) {
    forecast(r, meta);
    return reading(Value::Float(r.Barometer.Float64()), "hPa");
  }
  if (is(t, m::kTypeDimmer) || is(t, m::kTypeRGBLight) || is(t, m::kTypeShutter)) {
    // Dimmers and blinds with a position: the level while on ("40 %"),
    // the state's word otherwise; never the server's "Set Level: …".
    const auto level = setLevelOf(r.Status);
    meta.Int(m::kMetaLevel, level ? static_cast<std::int64_t>(*level) : r.LevelInt);
    if (!is(t, m::kTypeShutter)) meta.Int(m::kMetaMaxDimLevel, r.MaxDimLevel);
    if (is(d.Status, m::kStatusOn) && (level || (!is(t, m::kTypeShutter) && r.LevelInt > 0)))
      reading(Value::Int(level ? static_cast<std::int64_t>(*level) : r.LevelInt), "%");
    return;
  }
  if (is(t, m::kTypeSelector) || is(r.SwitchType, "Selector")) return selectorReading(r, d, meta);
  if (is(r.Type, "General") && is(r.SubType, "Alert")) meta.Int(m::kMetaAlertLevel, r.Level.Int());
  // A barometer of the general kind says its forecast too.
  if (is(r.SubType, "Barometer")) forecast(r, meta);
  if (is(r.Type, "Air Quality") && !r.Quality.empty()) meta.Text(m::kMetaAirQuality, airWord(r.Quality));
  if (auto phases = phaseReadings(r.Data)) return reading(Value::Text(phases->first), phases->second);
  if (r.Voltage.Float64() != 0) return reading(Value::Float(r.Voltage.Float64()), "V");
  if (r.Current.Float64() != 0) return reading(Value::Float(r.Current.Float64()), "A");
  if (is(r.SubType, "Electric") || is(r.Type, "Usage")) {
    if (is(r.Type, "Usage") && is(r.SubType, "Electric")) meta.Text(m::kMetaMeter, m::kMeterPower);
    if (r.Data.empty() || isIDString(r.Data)) return;
    if (const auto num = scanDecimal(r.Data.substr(skipSpaces(r.Data, 0)))) return reading(Value::Float(num->first), "W");
    d.Value = text(r.Data);
    return;
  }
  if (is(r.SubType, "Voltage")) return reading(Value::Float(r.Voltage.Float64()), "V");
  if (is(r.SubType, "Current")) return reading(Value::Float(r.Current.Float64()), "A");
  dataReading(r, d);
  // Domoticz keeps rain in millimetres and writes the number alone.
  if (is(r.Type, "Rain") && d.Unit.empty() && !d.Value.IsText() && !d.Value.IsNone()) d.Unit = "mm";
}

}  // namespace

namespace {

// Where the server's own screens list a record: its weather and utility tabs.
std::string_view sectionOf(const DomoticzDevice& r) {
  const std::string_view type = r.Type, sub = r.SubType;
  // Thermometers with a barometer are listed on the weather tab too (by their pressure).
  if (isOneOf(type, "Wind", "Rain", "UV", "Barometer", "Solar Radiation", "Temp + Humidity + Baro", "Temp + Baro") ||
      (is(type, "General") && isOneOf(sub, "Barometer", "Visibility", "Solar Radiation")))
    return "weather";
  // General switches are switches.
  if (is(type, "General") && isOneOf(sub, "On/Off", "Switch", "Selector")) return {};
  if (isOneOf(type, "General", "P1 Smart Meter", "RFXMeter", "Usage", "Current", "Current/Energy", "kWh",
              "YouLess Meter", "Air Quality", "Lux", "Weight"))
    return "utility";
  return {};
}

// How the server's own screens chart the device's history ("graph"
// metadata), for the kinds whose answers the program reads.
std::string_view graphOf(const DomoticzDevice& r) {
  const std::string_view type = r.Type, sub = r.SubType;
  if (type.starts_with("Temp") || isOneOf(type, "Humidity", "Setpoint") ||
      (is(type, "Thermostat") && is(sub, "SetPoint")))
    return "temp";
  if (is(type, "General") && is(sub, "kWh")) return "energy";
  if (is(type, "P1 Smart Meter")) return is(sub, "Gas") ? "counter" : "p1";
  if (is(type, "RFXMeter") || (is(type, "General") && isOneOf(sub, "Counter Incremental", "Managed Counter")))
    return "counter";
  if (is(type, "Usage")) return "usage";
  if (is(type, "General") && is(sub, "Percentage")) return "percentage";
  return {};
}

// The rooms of "PlanIDs" as ids ("2"), without the 0 of a device in none.
m::TextList roomsOf(dom::array planIDs) {
  m::TextList rooms;
  for (const dom::element id : planIDs) {
    std::string text;
    if (id.type() == dom::element_type::INT64) text = std::to_string(id.get_int64().value_unsafe());
    else if (id.type() == dom::element_type::UINT64) text = std::to_string(id.get_uint64().value_unsafe());
    else if (id.type() == dom::element_type::STRING) text = std::string(id.get_string().value_unsafe());
    if (!text.empty() && !is(text, "0")) rooms.push_back(std::move(text));
  }
  return rooms;
}

// The conversion proper, noting the metadata in `meta` (empty, and left so).
void convertWith(const DomoticzDevice& r, Device& d, const ServerUnits& units, MetadataNotes& meta) {
  d.Type = mapDeviceType(r.Type, r.SwitchType, r.SubType, r.TypeImg, r.SwitchTypeVal);
  d.ID = deviceID(r.Idx, r.Type);
  d.Name = r.Name;
  d.LastUpdate = parseTime(r.LastUpdate);
  d.Room = r.PlanID;
  d.Favorite = r.Favorite == 1;
  fillCommonMetadata(r, d, meta);
  d.Controllable = controllableType(d.Type);
  applyStatus(r, d, meta);
  applyReading(r, d, meta, units);
  if (const std::string_view section = sectionOf(r); !section.empty()) meta.Text(m::kMetaSection, section);
  if (r.PlanIDs) meta.Made(m::kMetaRooms, Value::List(roomsOf(*r.PlanIDs)));
  if (const std::string_view graph = graphOf(r); !graph.empty()) meta.Text(m::kMetaGraph, graph);
  d.Metadata = meta.Make();
}

}  // namespace

void convertInto(const DomoticzDevice& r, Device& d, const ServerUnits& units) {
  MetadataNotes meta;
  convertWith(r, d, units, meta);
}

Result<std::optional<dom::array>> resultArray(dom::element root, std::string_view what, std::int64_t* actTime) {
  if (actTime) *actTime = 0;
  if (root.type() != dom::element_type::OBJECT)
    return Fail(Error(std::string("json: cannot unmarshal ") + json::KindName(root.type()) + " into " +
                      std::string(what)));
  std::optional<dom::array> result;
  const dom::object obj = root.get_object().value_unsafe();
  for (const auto field : obj) {
    if (json::KeyIs(field.key, "result")) {
      const auto type = field.value.type();
      if (type == dom::element_type::ARRAY) result = field.value.get_array().value_unsafe();
      else if (type == dom::element_type::NULL_VALUE) result.reset();
      else return Fail(json::KindError(field.value, "result", "array"));
    } else if (json::KeyIs(field.key, "status")) {
      std::string ignored;
      if (auto r = json::ReadString(field.value, "status", ignored); !r) return Fail(r.error());
    } else if (actTime && is(field.key, "ActTime")) {
      // Only a usable clock reading counts; anything else means "no mark".
      std::int64_t t = 0;
      if (field.value.get_int64().get(t) == simdjson::SUCCESS && t > 0) *actTime = t;
    }
  }
  return result;
}

Result<DeviceListAnswer> decodeDeviceAnswer(const std::string& body, const ServerUnits& units) {
  json::ParserLease parser;
  std::string repaired;
  auto root = json::ParseLenient(*parser, body, repaired);
  if (!root) return Fail(Error::Wrap("errore parsing risposta Domoticz: %w", root.error()));
  DeviceListAnswer out;
  auto result = resultArray(*root, "the device list", &out.ActTime);
  if (!result) return Fail(Error::Wrap("errore parsing risposta Domoticz: %w", result.error()));
  if (!*result) return out;
  out.HasResult = true;
  out.Devices.reserve((*result)->size());
  MetadataNotes meta;
  for (const dom::element item : **result) {
    DomoticzDevice rec;  // at its zero value, made in place (a fresh one assigned is zeroed aside and copied)
    if (auto r = decodeDeviceInto(item, rec)) convertWith(rec, out.Devices.emplace_back(), units, meta);
    else out.Devices.push_back(errorDevice(item, r.error()));
  }
  return out;
}

// Drops ActTime and HasResult, so an absent list and an empty one look the same to callers. Those
// who need the difference use decodeDeviceAnswer.
Result<std::vector<Device>> decodeDeviceList(const std::string& body, const ServerUnits& units) {
  auto answer = decodeDeviceAnswer(body, units);
  if (!answer) return Fail(answer.error());
  return std::move(answer->Devices);
}

}  // namespace nidora::backend::domoticz
