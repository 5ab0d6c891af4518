#include "backend/domoticz/record.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>

namespace nidora::backend::domoticz {

using base::Error;
using base::Fail;
using base::Result;
namespace json = base::json;

// ---------------------------------------------------------------- numbers

std::int64_t FlexFloat::Int() const {
  // Converting NaN, an infinity or a value outside the int64 range to an integer is undefined
  // behaviour in C++, so those give 0. The limit 9.2e18 sits just below 2^63, about 9.223e18.
  if (!std::isfinite(value)) return 0;
  if (value >= 9.2e18 || value <= -9.2e18) return 0;
  // 21.9 gives 21 and -21.9 gives -21.
  return static_cast<std::int64_t>(value);  // truncates toward zero
}

// Reads a decimal number at the start of s and returns it with the count of characters used, sign
// included. Trailing text is left to the caller: "21.5 C" gives 21.5 and 4.
std::optional<std::pair<double, std::size_t>> scanDecimal(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  bool negative = false;
  // std::from_chars accepts no leading plus, so the sign is consumed here, the parse starts after
  // it, and the sign is put back on return.
  if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const std::size_t mantissa = i;
  std::size_t digits = 0;
  while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  // Digits on either side of the point will do: "5." and ".5" pass, while "-" and "." stop here.
  if (digits == 0) return std::nullopt;
  // An exponent counts only when digits follow it.
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < n && (s[j] == '+' || s[j] == '-')) ++j;
    const std::size_t expDigits = j;
    while (j < n && s[j] >= '0' && s[j] <= '9') ++j;
    // For "12e+" i stays at 2, so the number is 12 and the "e+" counts as trailing text.
    if (j > expDigits) i = j;
  }
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data() + mantissa, s.data() + i, v, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Too large for a double: not a usable reading.
    return std::nullopt;
  }
  // The scan above and from_chars must agree on where the number ends, since i is what the caller
  // gets as the length.
  if (ec != std::errc() || ptr != s.data() + i) return std::nullopt;
  return std::pair{negative ? -v : v, i};
}

// Never fails: a value that can't be read as a number becomes a default FlexFloat, so one odd
// reading doesn't cost the whole record.
FlexFloat decodeFlexFloat(dom::element v) {
  switch (v.type()) {
    case dom::element_type::DOUBLE: {
      const double d = v.get_double().value_unsafe();
      return {std::isfinite(d) ? d : 0.0};
    }
    // Integers beyond 2^53 in magnitude may be rounded, as a double can't hold them all exactly.
    case dom::element_type::INT64: return {static_cast<double>(v.get_int64().value_unsafe())};
    case dom::element_type::UINT64: return {static_cast<double>(v.get_uint64().value_unsafe())};
    case dom::element_type::STRING: {
      const std::string_view s = v.get_string().value_unsafe();
      // Placeholders for no reading. The scan would refuse them too, so this only spares the work.
      if (s.empty() || s == "-" || s == "N/A" || s == "null") return {};
      auto num = scanDecimal(s);
      // The whole string must be the number: "21.5 C" uses 4 of 6 characters and gives the
      // default, not 21.5.
      if (!num || num->second != s.size()) return {};
      return {num->first};
    }
    default: return {};
  }
}

// ---------------------------------------------------------------- record decoding

namespace {

// Selects both the JSON types a field accepts and which member pointer of its FieldSpec is in use.
enum class Kind { Text, Int, Bool, Flex, Array };

struct FieldSpec {
  std::string_view name;  // lower case
  Kind kind;
  std::string_view DomoticzDevice::* text = nullptr;
  std::int64_t DomoticzDevice::* integer = nullptr;
  bool DomoticzDevice::* boolean = nullptr;
  FlexFloat DomoticzDevice::* flex = nullptr;
  std::optional<dom::array> DomoticzDevice::* array = nullptr;
  std::string_view label;  // as the server spells it, for error texts
  bool DomoticzDevice::* seen = nullptr;  // set when the record has the member
};

// These helpers fill FieldSpec by position, so a change to the order of its members must be
// repeated in all five.
constexpr FieldSpec T(std::string_view n, std::string_view DomoticzDevice::* p, std::string_view label) {
  return {n, Kind::Text, p, nullptr, nullptr, nullptr, nullptr, label};
}
constexpr FieldSpec I(std::string_view n, std::int64_t DomoticzDevice::* p, std::string_view label) {
  return {n, Kind::Int, nullptr, p, nullptr, nullptr, nullptr, label};
}
constexpr FieldSpec B(std::string_view n, bool DomoticzDevice::* p, std::string_view label) {
  return {n, Kind::Bool, nullptr, nullptr, p, nullptr, nullptr, label};
}
constexpr FieldSpec F(std::string_view n, FlexFloat DomoticzDevice::* p, std::string_view label) {
  return {n, Kind::Flex, nullptr, nullptr, nullptr, p, nullptr, label};
}
constexpr FieldSpec A(std::string_view n, std::optional<dom::array> DomoticzDevice::* p, std::string_view label) {
  return {n, Kind::Array, nullptr, nullptr, nullptr, nullptr, p, label};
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
    A("planids", &D::PlanIDs, "PlanIDs"),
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
    {"temp", Kind::Flex, nullptr, nullptr, nullptr, &D::Temp, nullptr, "Temp", &D::HasTemp},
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
    T("directionstr", &D::DirectionStr, "DirectionStr"),
    F("speed", &D::Speed, "Speed"),
    F("gust", &D::Gust, "Gust"),
    F("setpoint", &D::SetPoint, "SetPoint"),
    T("vunit", &D::VUnit, "vunit"),
    F("step", &D::Step, "step"),
    F("min", &D::Min, "min"),
    F("max", &D::Max, "max"),
    T("usage", &D::Usage, "Usage"),
    T("countertoday", &D::CounterToday, "CounterToday"),
    T("counter", &D::Counter, "Counter"),
    T("color", &D::Color, "Color"),
    T("usagedeliv", &D::UsageDeliv, "UsageDeliv"),
    T("counterdelivtoday", &D::CounterDelivToday, "CounterDelivToday"),
    F("rain", &D::Rain, "Rain"),
    F("rainrate", &D::RainRate, "RainRate"),
    T("counterdeliv", &D::CounterDeliv, "CounterDeliv"),
    T("quality", &D::Quality, "Quality"),
    F("chill", &D::Chill, "Chill"),
};

// A member name of up to 16 bytes as two machine words: for a name of n
// bytes the first and the last min(n, 8) bytes (overlapping, the upper half
// of each word zero below 8 bytes), so that names of equal length are equal
// exactly when their words are.
struct NameWords {
  std::uint64_t w0 = 0, w1 = 0;
};

inline NameWords nameWords(std::string_view s) {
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
  return w;
}

// Bit 5 of every byte: the bit by which an ASCII capital differs from its
// small letter.
constexpr std::uint64_t kCaseBits = 0x2020202020202020ULL;

// The bytes of `w` that hold a small ASCII letter, as their case bits.
inline std::uint64_t letterCaseBits(std::uint64_t w) {
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) {
    const auto c = static_cast<unsigned char>(w >> (8 * i));
    if (c >= 'a' && c <= 'z') bits |= std::uint64_t{0x20} << (8 * i);
  }
  return bits;
}

constexpr std::size_t kFieldCount = std::size(kFields);
// What a member that names no field is matched to.
constexpr std::size_t kNoField = kFieldCount;

// The fields by their names in a table without collisions (its multiplier
// is chosen so when it is built), hashed with every case bit set, so that a
// name in any letter case lands on the slot of its field. Every member of
// every record is matched here: with one hash, one look-up and one
// comparison that lets the bytes differ only in the case bit of a letter.
struct FieldIndex {
  static constexpr std::size_t kSlots = 512;  // a power of two
  static constexpr int kSlotBits = 9;
  std::array<std::uint8_t, kSlots> fieldAt;
  // Per field its (lower-case) name's words, their letters' case bits and
  // the name's length; the entry after the last is kNoField's, of length 0,
  // which no key reaching the comparison has.
  std::array<NameWords, kFieldCount + 1> words{};
  std::array<NameWords, kFieldCount + 1> letters{};
  std::array<std::uint8_t, kFieldCount + 1> size{};
  std::uint64_t multiplier = 0x9E3779B97F4A7C15ULL;

  std::size_t slotOf(const NameWords& w, std::size_t n) const {
    const std::uint64_t h = (w.w0 | kCaseBits) ^ std::rotl(w.w1 | kCaseBits, 29) ^ n;
    return (h * multiplier) >> (64 - kSlotBits);
  }
  bool place() {
    fieldAt.fill(kNoField);
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      std::uint8_t& at = fieldAt[slotOf(words[i], size[i])];
      if (at != kNoField) return false;
      at = static_cast<std::uint8_t>(i);
    }
    return true;
  }
  FieldIndex() {
    static_assert(kFieldCount < 255);
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      words[i] = nameWords(kFields[i].name);
      letters[i] = {letterCaseBits(words[i].w0), letterCaseBits(words[i].w1)};
      size[i] = static_cast<std::uint8_t>(kFields[i].name.size());
    }
    while (!place()) multiplier += 2;  // some tens of tries for these names
  }
  // The index in kFields of the field named `key` in any letter case, or kNoField.
  std::size_t find(std::string_view key) const {
    if (key.size() > kLongest) return kNoField;  // longer than every field name
    const NameWords w = nameWords(key);
    const std::size_t i = fieldAt[slotOf(w, key.size())];
    const std::uint64_t differ = ((w.w0 ^ words[i].w0) & ~letters[i].w0) | ((w.w1 ^ words[i].w1) & ~letters[i].w1);
    if ((size[i] != key.size()) | (differ != 0)) return kNoField;
    // Above 16 bytes the two words leave the middle out.
    if (key.size() > 16 && !json::KeyIs(key, kFields[i].name)) return kNoField;
    return i;
  }
  static constexpr std::size_t kLongest = [] {
    std::size_t n = 0;
    for (const auto& f : kFields) n = std::max(n, f.name.size());
    return n;
  }();
};

// Built on the first call, which C++ makes safe between threads, and only read after that.
const FieldIndex& fieldIndex() {
  static const FieldIndex index;
  return index;
}

// The fraction note appears for any DOUBLE offered to an int field, even one written 3.0, and
// depends on want being exactly "int".
Error kindError(dom::element v, std::string_view field, const char* want) {
  return Error("json: cannot unmarshal " + std::string(json::KindName(v.type())) +
               (v.type() == dom::element_type::DOUBLE && std::string_view(want) == "int" ? " with a fraction" : "") +
               " into DomoticzDevice." + std::string(field) + " of type " + want);
}

}  // namespace

// A JSON null yields a default record, not an error.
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
    const std::size_t i = index.find(field.key);
    if (i == kNoField) continue;
    const FieldSpec* f = &kFields[i];
    if (f->seen) d.*(f->seen) = true;
    const dom::element val = field.value;
    const auto type = val.type();
    if (f->kind == Kind::Text) {
      if (type == dom::element_type::STRING) d.*(f->text) = val.get_string().value_unsafe();
      else if (type == dom::element_type::NULL_VALUE) d.*(f->text) = {};
      else return Fail(kindError(val, f->label, "string"));
    } else if (f->kind == Kind::Flex) {
      d.*(f->flex) = decodeFlexFloat(val);
    } else if (f->kind == Kind::Int) {
      if (type == dom::element_type::INT64) d.*(f->integer) = val.get_int64().value_unsafe();
      else if (type == dom::element_type::NULL_VALUE) d.*(f->integer) = 0;
      else return Fail(kindError(val, f->label, "int"));
    } else if (f->kind == Kind::Bool) {
      if (type == dom::element_type::BOOL) d.*(f->boolean) = val.get_bool().value_unsafe();
      else if (type == dom::element_type::NULL_VALUE) d.*(f->boolean) = false;
      else return Fail(kindError(val, f->label, "bool"));
    } else {
      if (type == dom::element_type::ARRAY) d.*(f->array) = val.get_array().value_unsafe();
      else if (type == dom::element_type::NULL_VALUE) (d.*(f->array)).reset();
      else return Fail(kindError(val, f->label, "array"));
    }
  }
  return {};
}

}  // namespace nidora::backend::domoticz
