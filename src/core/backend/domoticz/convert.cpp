#include "backend/domoticz/convert.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>

#include "backend/domoticz/type_map.h"
#include "base/utf8.h"
#include "base/base64.h"

namespace nidora::backend::domoticz {

using base::Error;
using base::Fail;
using base::Result;
using models::Device;
using models::Value;
namespace m = models;
namespace json = base::json;

// ---------------------------------------------------------------- numbers

std::int64_t FlexFloat::Int() const {
  if (!std::isfinite(value)) return 0;
  if (value >= 9.2e18 || value <= -9.2e18) return 0;
  return static_cast<std::int64_t>(value);  // truncates toward zero
}

std::optional<std::pair<double, std::size_t>> scanDecimal(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const std::size_t mantissa = i;
  std::size_t digits = 0;
  while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  // An exponent counts only when digits follow it.
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < n && (s[j] == '+' || s[j] == '-')) ++j;
    const std::size_t expDigits = j;
    while (j < n && s[j] >= '0' && s[j] <= '9') ++j;
    if (j > expDigits) i = j;
  }
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data() + mantissa, s.data() + i, v, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Too large for a double: not a usable reading.
    return std::nullopt;
  }
  if (ec != std::errc() || ptr != s.data() + i) return std::nullopt;
  return std::pair{negative ? -v : v, i};
}

FlexFloat decodeFlexFloat(dom::element v) {
  switch (v.type()) {
    case dom::element_type::DOUBLE: {
      const double d = v.get_double().value_unsafe();
      return {std::isfinite(d) ? d : 0.0};
    }
    case dom::element_type::INT64: return {static_cast<double>(v.get_int64().value_unsafe())};
    case dom::element_type::UINT64: return {static_cast<double>(v.get_uint64().value_unsafe())};
    case dom::element_type::STRING: {
      const std::string_view s = v.get_string().value_unsafe();
      if (s.empty() || s == "-" || s == "N/A" || s == "null") return {};
      auto num = scanDecimal(s);
      if (!num || num->second != s.size()) return {};
      return {num->first};
    }
    default: return {};
  }
}

// ---------------------------------------------------------------- times

namespace {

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

struct Civil {
  int y, mo, d, h, mi, s;
};

// "YYYY-MM-DD?hh:mm:ss" with `sep` between date and time; ranges checked.
std::optional<Civil> parseCivil(std::string_view t, char sep) {
  if (t.size() != 19 || t[4] != '-' || t[7] != '-' || t[10] != sep || t[13] != ':' || t[16] != ':') return std::nullopt;
  Civil c{};
  if (!digitsAt(t, 0, 4, c.y) || !digitsAt(t, 5, 2, c.mo) || !digitsAt(t, 8, 2, c.d) || !digitsAt(t, 11, 2, c.h) ||
      !digitsAt(t, 14, 2, c.mi) || !digitsAt(t, 17, 2, c.s))
    return std::nullopt;
  if (c.mo < 1 || c.mo > 12 || c.h > 23 || c.mi > 59 || c.s > 59 || c.d < 1) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(c.y), std::chrono::month(static_cast<unsigned>(c.mo)),
                                        std::chrono::day(static_cast<unsigned>(c.d))};
  if (!ymd.ok()) return std::nullopt;
  return c;
}

m::Time utcFromCivil(const Civil& c) {
  using namespace std::chrono;
  const sys_days day = year_month_day{year(c.y), month(static_cast<unsigned>(c.mo)), std::chrono::day(static_cast<unsigned>(c.d))};
  const auto tp = day + hours(c.h) + minutes(c.mi) + seconds(c.s);
  return m::Time(time_point_cast<m::Time::Clock::duration>(tp), m::Time::Zone::UTC);
}

}  // namespace

std::optional<m::Time> parseServerTime(std::string_view text) {
  if (auto c = parseCivil(text, ' ')) return utcFromCivil(*c);
  if (text.size() == 20 && text.back() == 'Z') {
    if (auto c = parseCivil(text.substr(0, 19), 'T')) return utcFromCivil(*c);
  }
  return std::nullopt;
}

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
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return m::Time(m::Time::Clock::from_time_t(t), m::Time::Zone::Local);
}

// ---------------------------------------------------------------- record decoding

namespace {

enum class Kind { Text, Int, Bool, Flex };

struct FieldSpec {
  std::string_view name;  // lower case
  Kind kind;
  std::string_view DomoticzDevice::* text = nullptr;
  std::int64_t DomoticzDevice::* integer = nullptr;
  bool DomoticzDevice::* boolean = nullptr;
  FlexFloat DomoticzDevice::* flex = nullptr;
  std::string_view label;  // as the server spells it, for error texts
};

constexpr FieldSpec T(std::string_view n, std::string_view DomoticzDevice::* p, std::string_view label) {
  return {n, Kind::Text, p, nullptr, nullptr, nullptr, label};
}
constexpr FieldSpec I(std::string_view n, std::int64_t DomoticzDevice::* p, std::string_view label) {
  return {n, Kind::Int, nullptr, p, nullptr, nullptr, label};
}
constexpr FieldSpec B(std::string_view n, bool DomoticzDevice::* p, std::string_view label) {
  return {n, Kind::Bool, nullptr, nullptr, p, nullptr, label};
}
constexpr FieldSpec F(std::string_view n, FlexFloat DomoticzDevice::* p, std::string_view label) {
  return {n, Kind::Flex, nullptr, nullptr, nullptr, p, label};
}

using D = DomoticzDevice;
constexpr FieldSpec kFields[] = {
    T("idx", &D::Idx, "idx"),
    T("name", &D::Name, "Name"),
    T("description", &D::Description, "Description"),
    F("hardwareid", &D::HardwareID, "HardwareID"),
    T("hardwarename", &D::HardwareName, "HardwareName"),
    T("hardwaretype", &D::HardwareType, "HardwareType"),
    T("planid", &D::PlanID, "PlanID"),
    T("type", &D::Type, "Type"),
    T("subtype", &D::SubType, "SubType"),
    T("typeimg", &D::TypeImg, "TypeImg"),
    T("image", &D::Image, "Image"),
    I("customimage", &D::CustomImage, "CustomImage"),
    T("switchtype", &D::SwitchType, "SwitchType"),
    I("switchtypeval", &D::SwitchTypeVal, "SwitchTypeVal"),
    T("status", &D::Status, "Status"),
    T("data", &D::Data, "Data"),
    F("level", &D::Level, "Level"),
    I("levelint", &D::LevelInt, "LevelInt"),
    I("maxdimlevel", &D::MaxDimLevel, "MaxDimLevel"),
    B("havedimmer", &D::HaveDimmer, "HaveDimmer"),
    T("dimmertype", &D::DimmerType, "DimmerType"),
    T("levelnames", &D::LevelNames, "LevelNames"),
    T("levelactions", &D::LevelActions, "LevelActions"),
    B("leveloffhidden", &D::LevelOffHidden, "LevelOffHidden"),
    I("selectorstyle", &D::SelectorStyle, "SelectorStyle"),
    F("temp", &D::Temp, "Temp"),
    F("humidity", &D::Humidity, "Humidity"),
    T("humiditystatus", &D::HumidityStatus, "HumidityStatus"),
    F("barometer", &D::Barometer, "Barometer"),
    F("dewpoint", &D::DewPoint, "DewPoint"),
    I("forecast", &D::Forecast, "Forecast"),
    T("forecaststr", &D::ForecastStr, "ForecastStr"),
    F("voltage", &D::Voltage, "Voltage"),
    F("current", &D::Current, "Current"),
    I("sensortype", &D::SensorType, "SensorType"),
    T("svalue1", &D::SensorUnit, "svalue1"),
    T("lastupdate", &D::LastUpdate, "LastUpdate"),
    F("batterylevel", &D::BatteryLevel, "BatteryLevel"),
    F("signallevel", &D::SignalLevel, "SignalLevel"),
    B("hardwaredisabled", &D::HardwareDisabled, "HardwareDisabled"),
    I("favorite", &D::Favorite, "Favorite"),
    B("protected", &D::Protected, "Protected"),
    I("used", &D::Used, "Used"),
    B("issubdevice", &D::IsSubDevice, "IsSubDevice"),
    B("havegroupcmd", &D::HaveGroupCmd, "HaveGroupCmd"),
    B("havetimeout", &D::HaveTimeout, "HaveTimeout"),
    T("notifications", &D::Notifications, "Notifications"),
    T("timers", &D::Timers, "Timers"),
    I("trend", &D::Trend, "trend"),
    F("addjvalue", &D::AddjValue, "AddjValue"),
    F("addjmulti", &D::AddjMulti, "AddjMulti"),
};

// A member name as two machine words, ASCII letters folded to lower case:
// for a name of n bytes the first and the last min(n, 8) bytes
// (overlapping), so equal length and equal words mean names equal without
// regard to case. Every member of every record is matched this way.
struct NameWords {
  std::uint64_t w0 = 0, w1 = 0;
};

// Lower-cases the ASCII capitals of eight bytes at once.
inline std::uint64_t foldWord(std::uint64_t x) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  const std::uint64_t low7 = x & (0x7F * kOnes);
  const std::uint64_t aboveZ = low7 + (0x80 - 'Z' - 1) * kOnes;  // high bit set for bytes > 'Z'
  const std::uint64_t atLeastA = low7 + (0x80 - 'A') * kOnes;    // high bit set for bytes >= 'A'
  const std::uint64_t upper = (atLeastA ^ aboveZ) & ~x & (0x80 * kOnes);
  return x | (upper >> 2);
}

inline NameWords foldedWords(std::string_view s) {
  NameWords w;
  const char* p = s.data();
  const std::size_t n = s.size();
  if (n >= 8) {
    std::memcpy(&w.w0, p, 8);
    std::memcpy(&w.w1, p + n - 8, 8);
  } else if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    w.w0 = a;
    w.w1 = b;
  } else {
    for (std::size_t i = 0; i < n; ++i) w.w0 |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  }
  w.w0 = foldWord(w.w0);
  w.w1 = foldWord(w.w1);
  return w;
}

// Fields in a small hash table keyed on the case-folded name: a member is
// matched with one hash and, as a rule, one comparison of two words.
struct FieldIndex {
  static constexpr std::size_t kSlots = 256;
  struct Entry {
    NameWords words;
    std::size_t size = 0;
    const FieldSpec* field = nullptr;
  };
  std::array<std::vector<Entry>, kSlots> slots;

  // Length and three letters, case folded: cheap, and it spreads the names
  // of a device record over distinct slots.
  static std::size_t hash(std::string_view key) {
    if (key.empty()) return 0;
    const auto fold = [](char c) { return static_cast<std::size_t>(static_cast<unsigned char>(c) | 0x20); };
    return (key.size() * 31 + fold(key.front()) * 7 + fold(key.back()) * 13 + fold(key[key.size() / 2])) &
           (kSlots - 1);
  }
  FieldIndex() {
    for (const auto& f : kFields) slots[hash(f.name)].push_back(Entry{foldedWords(f.name), f.name.size(), &f});
  }
  const FieldSpec* find(std::string_view key) const {
    if (key.size() > 16) return nullptr;  // longer than every field name
    const auto& slot = slots[hash(key)];
    if (slot.empty()) return nullptr;
    const NameWords w = foldedWords(key);
    for (const Entry& e : slot)
      if (e.size == key.size() && e.words.w0 == w.w0 && e.words.w1 == w.w1) return e.field;
    return nullptr;
  }
};

const FieldIndex& fieldIndex() {
  static const FieldIndex index;
  return index;
}

Error kindError(dom::element v, std::string_view field, const char* want) {
  return Error("json: cannot unmarshal " + std::string(json::KindName(v.type())) +
               (v.type() == dom::element_type::DOUBLE && std::string_view(want) == "int" ? " with a fraction" : "") +
               " into DomoticzDevice." + std::string(field) + " of type " + want);
}

}  // namespace

Result<DomoticzDevice> decodeDevice(dom::element v) {
  DomoticzDevice d;
  if (auto r = decodeDeviceInto(v, d); !r) return Fail(r.error());
  return d;
}

Result<void> decodeDeviceInto(dom::element v, DomoticzDevice& d) {
  if (v.is_null()) return {};
  if (v.type() != dom::element_type::OBJECT) return Fail(Error(std::string("json: cannot unmarshal ") +
                                                              json::KindName(v.type()) + " into DomoticzDevice"));
  const dom::object obj = v.get_object().value_unsafe();
  const FieldIndex& index = fieldIndex();
  for (const auto field : obj) {
    const FieldSpec* f = index.find(field.key);
    if (f == nullptr) continue;
    const dom::element val = field.value;
    const auto type = val.type();
    switch (f->kind) {
      case Kind::Text:
        if (type == dom::element_type::STRING) d.*(f->text) = val.get_string().value_unsafe();
        else if (type == dom::element_type::NULL_VALUE) d.*(f->text) = {};
        else return Fail(kindError(val, f->label, "string"));
        break;
      case Kind::Int:
        if (type == dom::element_type::INT64) d.*(f->integer) = val.get_int64().value_unsafe();
        else if (type == dom::element_type::NULL_VALUE) d.*(f->integer) = 0;
        else return Fail(kindError(val, f->label, "int"));
        break;
      case Kind::Bool:
        if (type == dom::element_type::BOOL) d.*(f->boolean) = val.get_bool().value_unsafe();
        else if (type == dom::element_type::NULL_VALUE) d.*(f->boolean) = false;
        else return Fail(kindError(val, f->label, "bool"));
        break;
      case Kind::Flex:
        d.*(f->flex) = decodeFlexFloat(val);
        break;
    }
  }
  return {};
}

bool isSceneID(std::string_view id) { return id.starts_with(kScenePrefix); }
std::string_view sceneIdx(std::string_view id) { return isSceneID(id) ? id.substr(kScenePrefix.size()) : id; }

namespace {
bool isSceneRecord(std::string_view serverType) { return serverType == "Scene" || serverType == "Group"; }

std::string deviceID(std::string_view idx, std::string_view serverType) {
  if (!isSceneRecord(serverType)) return std::string(idx);
  std::string id(kScenePrefix);
  id.append(idx);
  return id;
}
}  // namespace

m::AlarmState AlarmStateOf(std::string_view word) {
  if (word.empty()) return m::AlarmState::None;
  if (word == "Normal") return m::AlarmState::Disarmed;
  if (word == "Arm Home" || word == "Armed Home") return m::AlarmState::ArmedHome;
  if (word == "Arm Away" || word == "Armed Away") return m::AlarmState::ArmedAway;
  if (word == "Alert") return m::AlarmState::Alert;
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
  return t.starts_with("0x") || t.find("_zigbee") != std::string_view::npos ||
         t.find("_zwave") != std::string_view::npos || t.find("zwavejs") != std::string_view::npos ||
         t.find("zigbee2mqtt") != std::string_view::npos;
}

namespace {

std::string_view unitForWord(std::string_view w) {
  if (w == "C") return "°C";
  if (w == "F") return "°F";
  if (w == "Watt") return "W";
  if (w == "Lux" || w == "lux") return "lx";
  return w;  // "kWh", "hPa", "mm", "m/s", "km/h", "%", "A", "V" and unknown words stay as they are
}

std::size_t skipSpaces(std::string_view s, std::size_t i) {
  while (i < s.size() && s[i] == ' ') ++i;
  return i;
}

}  // namespace

std::pair<Value, std::string> parseDataField(std::string_view text) {
  const std::size_t start = skipSpaces(text, 0);
  auto num = scanDecimal(text.substr(start));
  if (!num) return {Value::Text(std::string(text)), {}};
  std::size_t i = start + num->second;
  if (skipSpaces(text, i) == text.size()) return {Value::Float(num->first), {}};
  if (text[i] != ' ') return {Value::Text(std::string(text)), {}};  // "55%": unit glued to the number
  i = skipSpaces(text, i);
  std::size_t end = i;
  while (end < text.size() && text[end] != ' ') ++end;
  return {Value::Float(num->first), std::string(unitForWord(text.substr(i, end - i)))};
}

m::TextList decodeLevelNames(std::string_view text) {
  auto decoded = base::Base64DecodeStd(text);
  if (!decoded) decoded = base::Base64DecodeURL(text);
  if (!decoded) return {};
  m::TextList names;
  std::string_view rest = *decoded;
  while (true) {
    const auto bar = rest.find('|');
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
      m::kTypeHumidifier, m::kTypeAlarmPanel, m::kTypeScene, m::kTypeAutomation, m::kTypeMediaPlayer,
  };
  for (auto c : kControllable)
    if (t == c) return true;
  return false;
}

std::string_view statusOf(std::string_view s) {
  if (s == "On" || s == "Open" || s == "Alert" || s == "Arm Home" || s == "Arm Away" || s == "Armed Home" ||
      s == "Armed Away")
    return m::kStatusOn;
  if (s == "Off" || s == "Closed" || s == "Normal") return m::kStatusOff;
  return m::kStatusUnknown;
}

Value text(std::string_view s) { return Value::Text(s); }

}  // namespace

Device convertToDevice(const DomoticzDevice& r) {
  Device d;
  convertInto(r, d);
  return d;
}

void convertInto(const DomoticzDevice& r, Device& d) {
  // 1-2. Kind and identity.
  d.Type = mapDeviceType(r.Type, r.SwitchType, r.SubType, r.TypeImg, r.SwitchTypeVal);
  const std::string_view t = d.Type;
  d.ID = deviceID(r.Idx, r.Type);
  d.Name = r.Name;
  d.LastUpdate = parseTime(r.LastUpdate);
  d.Room = r.PlanID;
  d.Favorite = r.Favorite == 1;

  // 3. Metadata.
  // Every key below is set once, so entries are appended; the map gets room
  // for the entries its kind adds later.
  m::Metadata& meta = d.Metadata.emplace();
  const std::size_t extra = t == m::kTypeSensorTemp ? 6 : t == m::kTypeSelector ? 4 : 1;
  meta.Reserve(12 + extra);
  meta.Append(m::kMetaHardwareID, Value::Int(r.HardwareID.Int()));
  meta.Append(m::kMetaHardwareName, text(r.HardwareName));
  meta.Append(m::kMetaSwitchType, text(r.SwitchType));
  meta.Append(m::kMetaSwitchTypeVal, Value::Int(r.SwitchTypeVal));
  meta.Append(m::kMetaSubType, text(r.SubType));
  meta.Append(m::kMetaDomoticzType, text(r.Type));

  // 4. Icon key, the last replacement that applies winning.
  std::string_view typeImg = r.TypeImg;
  if (r.CustomImage > 0 && !r.Image.empty()) {
    if (auto key = imageNameToTypeImg(r.Image); !key.empty()) typeImg = key;
  }
  if (r.Image == "Generic" && r.SwitchType == "On/Off") typeImg = "power_toggle";
  if ((r.Type == "Usage" && r.SubType == "Electric") || r.Type == "kWh") typeImg = "power";
  meta.Append(m::kMetaTypeImg, text(typeImg));
  meta.Append(m::kMetaImage, text(r.Image));
  meta.Append(m::kMetaCustomImage, Value::Int(r.CustomImage));
  meta.Append(m::kMetaFavorite, Value::Int(r.Favorite));
  meta.Append(m::kMetaProtected, Value::Bool(r.Protected));

  // 5. Controllable.
  d.Controllable = controllableType(t);

  // 6-8. Status.
  std::string_view status = statusOf(r.Status);
  meta.Append(m::kMetaRawStatus, text(r.Status));
  if (t == m::kTypeAlarmPanel) d.Alarm = AlarmStateOf(r.Status);
  if (r.SwitchType == "Contact" && r.SubType == "AC") {
    if (status == m::kStatusOn) status = m::kStatusOff;
    else if (status == m::kStatusOff) status = m::kStatusOn;
  }
  if (!d.Controllable && status == m::kStatusUnknown) status = m::kStatusOff;
  d.Status = status;

  // 9. Value and unit: the first rule that applies.
  if (t == m::kTypeAlarmPanel) return;
  if (t == m::kTypeSensorTemp) {
    d.Value = Value::Float(r.Temp.Float64());
    d.Unit = "°C";
    if (r.Humidity.Float64() > 0) {
      meta.Append(m::kMetaHumidity, Value::Float(r.Humidity.Float64()));
      meta.Append(m::kMetaHumidityStatus, text(r.HumidityStatus));
    }
    if (r.Barometer.Float64() > 0) meta.Append(m::kMetaBarometer, Value::Float(r.Barometer.Float64()));
    if (r.DewPoint.Float64() != 0) meta.Append(m::kMetaDewPoint, Value::Float(r.DewPoint.Float64()));
    if (!r.ForecastStr.empty()) meta.Append(m::kMetaForecast, text(r.ForecastStr));
    if (r.Trend != 0) meta.Append(m::kMetaTrend, Value::Int(r.Trend));
    return;
  }
  if (t == m::kTypeSensorHumidity) {
    d.Value = Value::Float(r.Humidity.Float64());
    d.Unit = "%";
    if (!r.HumidityStatus.empty()) meta.Append(m::kMetaHumidityStatus, text(r.HumidityStatus));
    return;
  }
  if (t == m::kTypeSensorPressure) {
    d.Value = Value::Float(r.Barometer.Float64());
    d.Unit = "hPa";
    return;
  }
  if (t == m::kTypeDimmer && r.LevelInt > 0) {
    d.Value = Value::Int(r.LevelInt);
    d.Unit = "%";
    meta.Append(m::kMetaMaxDimLevel, Value::Int(r.MaxDimLevel));
    return;
  }
  if (t == m::kTypeSelector) {
    d.Value = Value::Int(r.LevelInt);
    if (!r.LevelNames.empty()) {
      m::TextList names = decodeLevelNames(r.LevelNames);
      if (!names.empty()) {
        const std::int64_t i = r.LevelInt / 10;
        if (i >= 0 && i < static_cast<std::int64_t>(names.size()))
          meta.Append(m::kMetaSelectorCurrent, Value::Text(names[static_cast<std::size_t>(i)]));
        meta.Append(m::kMetaSelectorLevels, Value::List(std::move(names)));
      }
    }
    meta.Append(m::kMetaLevelOffHidden, Value::Bool(r.LevelOffHidden));
    meta.Append(m::kMetaSelectorStyle, Value::Int(r.SelectorStyle));
    return;
  }
  if (r.Voltage.Float64() != 0) {
    d.Value = Value::Float(r.Voltage.Float64());
    d.Unit = "V";
    return;
  }
  if (r.Current.Float64() != 0) {
    d.Value = Value::Float(r.Current.Float64());
    d.Unit = "A";
    return;
  }
  if (r.SubType == "Electric" || r.Type == "Usage") {
    if (!r.Data.empty() && !isIDString(r.Data)) {
      const auto num = scanDecimal(r.Data.substr(skipSpaces(r.Data, 0)));
      if (num) {
        d.Value = Value::Float(num->first);
        d.Unit = "W";
      } else {
        d.Value = text(r.Data);
      }
    }
    return;
  }
  if (r.SubType == "Voltage") {
    d.Value = Value::Float(r.Voltage.Float64());
    d.Unit = "V";
    return;
  }
  if (r.SubType == "Current") {
    d.Value = Value::Float(r.Current.Float64());
    d.Unit = "A";
    return;
  }
  if (!r.Data.empty() && r.Data != "On" && r.Data != "Off" && r.Data != "Open" && r.Data != "Closed" &&
      !isIDString(r.Data)) {
    auto [value, unit] = parseDataField(r.Data);
    if ((r.TypeImg == "text" || r.TypeImg == "info") && value.IsText()) {
      const std::string& s = *value.AsText();
      if (base::CodePointCount(s) > 20) value = Value::Text(std::string(base::FirstCodePoints(s, 19)) + "…");
    }
    d.Value = std::move(value);
    d.Unit = std::move(unit);
  }
  return;
}

Result<std::optional<dom::array>> resultArray(dom::element root, std::string_view what) {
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
    }
  }
  return result;
}

Result<std::vector<Device>> decodeDeviceList(const std::string& body) {
  json::ParserLease parser;
  std::string repaired;
  auto root = json::ParseLenient(*parser, body, repaired);
  if (!root) return Fail(Error::Wrap("errore parsing risposta Domoticz: %w", root.error()));
  auto result = resultArray(*root, "the device list");
  if (!result) return Fail(Error::Wrap("errore parsing risposta Domoticz: %w", result.error()));
  std::vector<Device> out;
  if (!*result) return out;
  out.reserve((*result)->size());
  DomoticzDevice rec;
  for (const dom::element item : **result) {
    rec = DomoticzDevice();
    if (auto r = decodeDeviceInto(item, rec)) convertInto(rec, out.emplace_back());
    else out.push_back(errorDevice(item, r.error()));
  }
  return out;
}

}  // namespace nidora::backend::domoticz
