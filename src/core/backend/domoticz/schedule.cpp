/*
 * Translates between the program's timers and the server's: it builds the queries that list, add,
 * change, enable and delete timers, and decodes the list the server returns. One table of kinds is
 * read in both directions, by number when decoding and by kind when writing. The device decides
 * the timer family, and the family gives the word that goes into the command name of every query.
 * Nothing is sent from here and no state is kept between calls: callers get a query to send, a
 * decoded list or an error.
 */
#include "backend/domoticz/schedule.h"

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>

#include "backend/domoticz/command_query.h"
#include "backend/domoticz/convert.h"
#include "base/json.h"
#include "base/printf.h"

namespace nidora::backend::domoticz {

using base::Error;
using base::Fail;
using base::Result;
namespace dom = simdjson::dom;
namespace json = base::json;
namespace m = models;
using m::TimerKind;

namespace {

// The server's "timertype" numbers: the index in this table.
constexpr std::array<TimerKind, 28> kKindByNumber = {
    TimerKind::BeforeSunrise,          TimerKind::AfterSunrise,          TimerKind::AtTime,
    TimerKind::BeforeSunset,           TimerKind::AfterSunset,           TimerKind::OnDate,
    TimerKind::OddDays,                TimerKind::EvenDays,              TimerKind::OddWeeks,
    TimerKind::EvenWeeks,              TimerKind::MonthDay,              TimerKind::MonthWeekday,
    TimerKind::YearDay,                TimerKind::YearWeekday,           TimerKind::BeforeSunAtSouth,
    TimerKind::AfterSunAtSouth,        TimerKind::BeforeCivilDawn,       TimerKind::AfterCivilDawn,
    TimerKind::BeforeCivilDusk,        TimerKind::AfterCivilDusk,        TimerKind::BeforeNauticalDawn,
    TimerKind::AfterNauticalDawn,      TimerKind::BeforeNauticalDusk,    TimerKind::AfterNauticalDusk,
    TimerKind::BeforeAstronomicalDawn, TimerKind::AfterAstronomicalDawn, TimerKind::BeforeAstronomicalDusk,
    TimerKind::AfterAstronomicalDusk,
};

// The server's day bits: Monday to Sunday as the program's, and three of
// its own for every day, Monday to Friday and the weekend.
constexpr int kDaysEvery = 0x80;
constexpr int kDaysWorkdays = 0x100;
constexpr int kDaysWeekend = 0x200;

// The mask keeps the single-day bits, then each of the server's group bits is expanded into the
// days it stands for. Groups and single days add up: 0x300 gives the workdays and the weekend
// together.
m::Weekdays weekdaysOf(std::int64_t bits) {
  m::Weekdays d = static_cast<m::Weekdays>(bits & m::kEveryDay);
  if (bits & kDaysEvery) d |= m::kEveryDay;
  if (bits & kDaysWorkdays) d |= m::kWorkdays;
  if (bits & kDaysWeekend) d |= m::kWeekend;
  return d;
}

// The reverse of weekdaysOf. A group bit is sent only when the days match that group exactly; any
// other selection goes out as its single-day bits. Kinds that none of the tests below accept send
// 0.
int daysBits(const m::Timer& t) {
  if (m::TimerOnWeekdays(t.Kind)) {
    if (t.Days == m::kEveryDay) return kDaysEvery;
    if (t.Days == m::kWorkdays) return kDaysWorkdays;
    if (t.Days == m::kWeekend) return kDaysWeekend;
    return t.Days;
  }
  // Sent as it stands, without the group bits.
  if (m::TimerOnOneWeekday(t.Kind)) return t.Days;
  // Odd and even days of the month: on any weekday, as the server's own
  // screens send them.
  if (t.Kind == TimerKind::OddDays || t.Kind == TimerKind::EvenDays) return kDaysEvery;
  return 0;
}

// A number, or a text that is wholly one (the server writes some numbers as
// texts); nullopt for anything else.
std::optional<double> numberOf(dom::element v) {
  switch (v.type()) {
    case dom::element_type::INT64: return static_cast<double>(v.get_int64().value_unsafe());
    case dom::element_type::UINT64: return static_cast<double>(v.get_uint64().value_unsafe());
    case dom::element_type::DOUBLE: return v.get_double().value_unsafe();
    case dom::element_type::STRING: {
      const std::string_view s = v.get_string().value_unsafe();
      double d = 0;
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
      // from_chars stops at the first character that does not fit, so "12 %" yields 12 and is
      // refused only because the end was not reached.
      if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
      return d;
    }
    default: return std::nullopt;
  }
}

// "true"/"false" as texts (how the server writes them here), or booleans.
std::optional<bool> flagOf(dom::element v) {
  if (v.type() == dom::element_type::BOOL) return v.get_bool().value_unsafe();
  if (v.type() == dom::element_type::STRING) {
    const std::string_view s = v.get_string().value_unsafe();
    if (s == "true") return true;
    if (s == "false") return false;
  }
  // Neither true nor false, "True" included: the caller picks the default, which differs from
  // member to member.
  return std::nullopt;
}

// "07:30" (the server keeps what it was given: "25:00", "44:75").
bool readClock(std::string_view s, int& hour, int& minute) {
  const auto colon = s.find(':');
  if (colon == std::string_view::npos) return false;
  auto [p1, e1] = std::from_chars(s.data(), s.data() + colon, hour);
  auto [p2, e2] = std::from_chars(s.data() + colon + 1, s.data() + s.size(), minute);
  // Both parts must be read to their end, but there is no range check. What was parsed stays in
  // the outputs even when the result is false: "07:30:00" sets 7 and 30 and still returns false.
  return e1 == std::errc() && p1 == s.data() + colon && e2 == std::errc() && p2 == s.data() + s.size();
}

// Accepts only the form "2024-05-31", with each part numeric over its whole width. The calendar is
// not checked, and on failure some outputs may already be written.
bool readDate(std::string_view s, int& y, int& mo, int& d) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  auto num = [&](std::size_t at, std::size_t n, int& out) {
    auto [p, ec] = std::from_chars(s.data() + at, s.data() + at + n, out);
    return ec == std::errc() && p == s.data() + at + n;
  };
  return num(0, 4, y) && num(5, 2, mo) && num(8, 2, d);
}

// The server's colour JSON ({"m":3,"r":255,"g":120,"b":0,…}) as "#rrggbb"
// when it is an RGB colour; empty for none, or for a white.
std::string colorOf(std::string_view text) {
  if (text.empty()) return {};
  json::ParserLease parser;
  auto root = json::Parse(*parser, text);
  if (!root || root->type() != dom::element_type::OBJECT) return {};
  int mode = 0, rgb[3] = {0, 0, 0};
  const dom::object obj = root->get_object().value_unsafe();
  for (const auto field : obj) {
    const auto n = numberOf(field.value);
    // Members that are not numbers are passed over, so a missing or odd channel counts as 0.
    if (!n) continue;
    const int v = static_cast<int>(*n);
    if (field.key == "m") mode = v;
    else if (field.key == "r") rgb[0] = v;
    else if (field.key == "g") rgb[1] = v;
    else if (field.key == "b") rgb[2] = v;
  }
  // Mode 3 is a colour, 4 a colour with its white channels.
  if (mode != 3 && mode != 4) return {};
  // Keeps each channel at two hex digits: 300 becomes 255, and 255, 120, 0 gives "#ff7800".
  for (int& c : rgb) c = std::clamp(c, 0, 255);
  return fmt::format("#{:02x}{:02x}{:02x}", rgb[0], rgb[1], rgb[2]);
}

// Members may come in any order, so the type, date and clock are only collected in the loop and
// interpreted together after it. Null and unknown members leave the timer's defaults in place.
Result<m::Timer> decodeTimer(dom::object obj) {
  m::Timer t;
  // Index 2 of the table, a timer at a fixed time, applies when the record has no type.
  std::int64_t number = 2;
  std::string date, clock;
  for (const auto field : obj) {
    const std::string_view k = field.key;
    const dom::element v = field.value;
    if (v.is_null()) continue;
    const auto n = numberOf(v);
    if (json::KeyIs(k, "idx")) {
      // The ID is kept as text: a JSON number is converted, while a string is taken through
      // ReadString even if it looks numeric.
      if (n && v.type() != dom::element_type::STRING) t.ID = std::to_string(static_cast<std::int64_t>(*n));
      else if (auto r = json::ReadString(v, "idx", t.ID); !r) return Fail(r.error());
    } else if (json::KeyIs(k, "active")) {
      // A timer whose flag is unreadable counts as enabled.
      t.Enabled = flagOf(v).value_or(true);
    } else if (json::KeyIs(k, "type")) {
      // Unlike the other numeric members, an unreadable type is an error, and it makes
      // DecodeTimers fail the whole list.
      if (!n) return Fail(json::KindError(v, "Type", "int"));
      number = static_cast<std::int64_t>(*n);
    } else if (json::KeyIs(k, "date")) {
      if (auto r = json::ReadString(v, "Date", date); !r) return Fail(r.error());
    } else if (json::KeyIs(k, "time")) {
      if (auto r = json::ReadString(v, "Time", clock); !r) return Fail(r.error());
    } else if (json::KeyIs(k, "days")) {
      if (n) t.Days = weekdaysOf(static_cast<std::int64_t>(*n));
    } else if (json::KeyIs(k, "cmd")) {
      // The server's 0 means on; TimerWriteQuery uses the same inverted values.
      if (n) t.On = static_cast<std::int64_t>(*n) == 0;
    } else if (json::KeyIs(k, "level")) {
      if (n) t.Level = static_cast<int>(*n);
    } else if (json::KeyIs(k, "color")) {
      std::string c;
      if (v.type() == dom::element_type::STRING) c = v.get_string().value_unsafe();
      t.Color = colorOf(c);
    } else if (json::KeyIs(k, "randomness")) {
      t.Random = flagOf(v).value_or(false);
    } else if (json::KeyIs(k, "mday")) {
      if (n) t.Day = static_cast<int>(*n);
    } else if (json::KeyIs(k, "month")) {
      if (n) t.Month = static_cast<int>(*n);
    } else if (json::KeyIs(k, "occurence")) {
      // The member name has a single "r" in the protocol, and TimerWriteQuery sends it spelled the
      // same way.
      if (n) t.Occurrence = static_cast<int>(*n);
    } else if (json::KeyIs(k, "persistent")) {
      t.EveryPlan = flagOf(v).value_or(false);
    } else if (json::KeyIs(k, "temperature")) {
      if (n) t.Setpoint = *n;
    }
  }
  t.Kind = TimerKindOfNumber(number);
  if (!clock.empty()) readClock(clock, t.Hour, t.Minute);
  if (t.Kind == TimerKind::OnDate) {
    // Read into locals because readDate can fail halfway. A good date replaces any day and month
    // taken from "mday" and "month"; a bad one leaves them alone.
    int y = 0, mo = 0, d = 0;
    if (readDate(date, y, mo, d)) {
      t.Year = y;
      t.Month = mo;
      t.Day = d;
    }
  }
  // A set-point timer switches nothing; the level of a switch's timer is
  // the server's default, which the screens show only where it means
  // something (dimmers, selectors).
  if (t.Setpoint) {
    // The test is for the presence of a temperature, not its value, so a set-point of 0 also gets
    // here.
    t.Level.reset();
    t.Random = false;
  }
  return t;
}

// The stem of every timer command: with "get" before it and "s" after it, a scene's becomes
// "getscenetimers".
std::string familyWord(TimerFamily f) {
  switch (f) {
    case TimerFamily::Scene: return "scenetimer";
    case TimerFamily::Setpoint: return "setpointtimer";
    case TimerFamily::Device: break;
  }
  return "timer";
}

std::string deviceIdx(const m::Device& d) { return std::string(sceneIdx(d.ID)); }

}  // namespace

// A linear search of the table. A kind that is not in it, such as Unknown, gives -1, which
// TimerWriteQuery turns into an error.
int TimerTypeNumber(TimerKind kind) {
  for (std::size_t i = 0; i < kKindByNumber.size(); ++i)
    if (kKindByNumber[i] == kind) return static_cast<int>(i);
  return -1;
}

// Valid numbers are 0 to 27. A larger or negative one becomes Unknown, so the timer is still
// listed but cannot be written back.
TimerKind TimerKindOfNumber(std::int64_t number) {
  if (number < 0 || number >= static_cast<std::int64_t>(kKindByNumber.size())) return TimerKind::Unknown;
  return kKindByNumber[static_cast<std::size_t>(number)];
}

// The scene test comes first, so a scene is never classed by its timer action.
TimerFamily TimerFamilyOf(const m::Device& d) {
  if (isSceneID(d.ID)) return TimerFamily::Scene;
  if (m::TimerActionOf(d) == m::TimerAction::Setpoint) return TimerFamily::Setpoint;
  return TimerFamily::Device;
}

// The idx here is the device's, whereas the enable and delete queries carry the timer's own.
Query TimerListQuery(const m::Device& d) {
  return {{"type", "command"}, {"param", "get" + familyWord(TimerFamilyOf(d)) + "s"}, {"idx", deviceIdx(d)}};
}

Result<std::vector<m::Timer>> DecodeTimers(const std::string& body) {
  // The parser and the repaired text are declared before the root and must outlive it, since
  // parsed elements point into the parser's memory.
  json::ParserLease parser;
  std::string repaired;
  auto root = json::ParseLenient(*parser, body, repaired);
  if (!root) return Fail(root.error());
  auto result = resultArray(*root, "the answer");
  if (!result) return Fail(result.error());
  std::vector<m::Timer> out;
  // An answer without a result list means no timers, not an error.
  if (!*result) return out;
  for (const dom::element item : **result) {
    if (item.type() != dom::element_type::OBJECT) return Fail(json::KindError(item, "result", "object"));
    auto t = decodeTimer(item.get_object().value_unsafe());
    // One bad record discards the timers decoded so far.
    if (!t) return Fail(t.error());
    out.push_back(std::move(*t));
  }
  return out;
}

// Builds the add and the update query alike, except that "idx" names the timer when updating and
// the device when adding. It fails for a kind without a number, a set-point timer without a
// temperature, or a colour that ColorJSON refuses.
Result<Query> TimerWriteQuery(const m::Device& d, const m::Timer& t, bool update) {
  const TimerFamily family = TimerFamilyOf(d);
  const int number = TimerTypeNumber(t.Kind);
  if (number < 0) return Fail(Error("tipo di timer non previsto"));
  Query q{{"type", "command"},
          {"param", (update ? "update" : "add") + familyWord(family)},
          {"idx", update ? t.ID : deviceIdx(d)},
          {"active", t.Enabled ? "true" : "false"},
          {"timertype", std::to_string(number)},
          {"hour", std::to_string(t.Hour)},
          {"min", std::to_string(t.Minute)},
          {"days", std::to_string(daysBits(t))}};
  if (family == TimerFamily::Setpoint) {
    if (!t.Setpoint) return Fail(Error("temperatura del timer mancante"));
    q["tvalue"] = printValue(m::Value::Float(*t.Setpoint));
  } else {
    q["command"] = t.On ? "0" : "1";
    q["randomness"] = t.Random ? "true" : "false";
    // Left out when unset, so that no made-up level reaches the server.
    if (t.Level) q["level"] = std::to_string(*t.Level);
    if (!t.Color.empty() && family == TimerFamily::Device) {
      // ColorJSON takes a whole command, so the colour is wrapped in one that carries nothing
      // else.
      m::DeviceCommand c;
      c.Params.emplace().Append(m::kParamColor, m::Value::Text(t.Color));
      auto color = ColorJSON(c);
      if (!color) return Fail(color.error());
      q["color"] = *color;
    }
  }
  // Only the kinds bound to a date, a day of the month or an occurrence need more members; the
  // weekday of the occurrence kinds has already gone out in "days".
  switch (t.Kind) {
    case TimerKind::OnDate: q["date"] = fmt::format("{:04d}-{:02d}-{:02d}", t.Year, t.Month, t.Day); break;
    case TimerKind::MonthDay: q["mday"] = std::to_string(t.Day); break;
    case TimerKind::MonthWeekday: q["occurence"] = std::to_string(t.Occurrence); break;
    case TimerKind::YearDay:
      q["mday"] = std::to_string(t.Day);
      q["month"] = std::to_string(t.Month);
      break;
    case TimerKind::YearWeekday:
      q["month"] = std::to_string(t.Month);
      q["occurence"] = std::to_string(t.Occurrence);
      break;
    default: break;
  }
  // Sent only when set; otherwise the query does not mention it.
  if (t.EveryPlan) q["persistent"] = "true";
  return q;
}

// The device only selects the command name, such as "disablesetpointtimer"; the timer itself is
// found by its id.
Query TimerEnableQuery(const m::Device& d, const std::string& id, bool enabled) {
  return {{"type", "command"},
          {"param", (enabled ? "enable" : "disable") + familyWord(TimerFamilyOf(d))},
          {"idx", id}};
}

Query TimerDeleteQuery(const m::Device& d, const std::string& id) {
  return {{"type", "command"}, {"param", "delete" + familyWord(TimerFamilyOf(d))}, {"idx", id}};
}

}  // namespace nidora::backend::domoticz
