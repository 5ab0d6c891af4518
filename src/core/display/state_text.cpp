/*
 * Turns a device's status, value and metadata into the text shown for it, and decides which kind
 * of control it gets. DeviceReadings picks the main reading by a fixed priority; only a device
 * with a value goes on to addReadings, which fills the second reading and the details.
 * DeviceStateText joins the two readings into one line. Words come either from the fixed Italian
 * labels or from the catalogue, by a choice held in one atomic that the overloads without a
 * StateWords argument read. The rest judges an alarm panel's arming from its metadata and formats
 * times.
 */
#include "display/state_text.h"

#include <atomic>
#include <cmath>
#include <ctime>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "i18n/i18n.h"

namespace nidora::display {

namespace m = models;

namespace {

// "%d" for whole floats within the 64-bit range, "%.1f" for the rest.
std::string formatFloat(double d, const char* suffix) {
  // The cast to long long is defined only inside its range, so infinities, NaN and anything from
  // 2^63 up go to the other branch. 21.0 gives "21".
  if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
    return fmt::format("{}{}", static_cast<long long>(d), suffix);
  // Rounding happens here: 20.46 gives "20.5", while 19.96 gives "20.0", since the test for whole
  // numbers looks at the value before rounding.
  return fmt::format("{:.1f}{}", d, suffix);
}

// Atomic because one thread may set it while others format text.
std::atomic<StateWords> gStateWords{StateWords::Italian};

// The catalogue's group of state words for a device kind ("state.light"),
// in step with DeviceOnLabel and DeviceOffLabel.
std::string_view stateWordGroup(std::string_view t) {
  // The first match wins and a kind not named here ends in "state.other". A new group needs both
  // an ".on" and an ".off" entry in the catalogue, because stateWord appends one or the other.
  if (t == m::kTypeLight || t == m::kTypeDimmer || t == m::kTypeRGBLight) return "state.light";
  if (t == m::kTypeDoor || t == m::kTypeShutter || t == m::kTypeSensorDoor) return "state.door";
  if (t == m::kTypeLock) return "state.lock";
  if (t == m::kTypeScene || t == m::kTypeAutomation) return "state.scene";
  if (t == m::kTypeSelector) return "state.selector";
  if (t == m::kTypeButton) return "state.button";
  if (t == m::kTypeAlarmPanel) return "state.alarm_panel";
  if (t == m::kTypeSensorFlood) return "state.flood";
  if (t == m::kTypeSensorSmoke) return "state.smoke";
  if (t == m::kTypeSensorMotion) return "state.motion";
  if (t == m::kTypeMediaPlayer) return "state.media";
  return "state.other";
}

std::string stateWord(std::string_view type, bool on) {
  return i18n::T(std::string(stateWordGroup(type)) + (on ? ".on" : ".off"));
}

// The suffix goes on numbers only; text, booleans and lists are returned without it. A value of
// none of these types gives an empty string.
std::string formatValue(const m::Value& v, const char* suffix) {
  if (const auto* i = v.AsInt()) return std::to_string(*i) + suffix;
  if (const auto* d = v.AsFloat()) return formatFloat(*d, suffix);
  if (const auto* s = v.AsText()) return *s;
  if (const auto* b = v.AsBool()) return *b ? "true" : "false";
  if (const auto* l = v.AsList()) return models::ListText(*l);
  return {};
}

}  // namespace

// The time is cut to whole seconds, then broken down by the zone it carries, so the same instant
// can give different fields for UTC and local times.
std::tm CalendarTime(const m::Time& t) {
  const std::time_t tt = m::Time::Clock::to_time_t(t.Instant());
  std::tm tm{};
  // The _r variants write into the caller's tm instead of a shared static buffer, which matters
  // when several threads format times.
  if (t.GetZone() == m::Time::Zone::UTC) gmtime_r(&tt, &tm);
  else localtime_r(&tt, &tm);
  return tm;
}

// Year, month and day all have to match; the time of day plays no part.
bool IsToday(const std::tm& when) {
  const std::time_t now = std::time(nullptr);
  std::tm today{};
  localtime_r(&now, &today);
  return when.tm_year == today.tm_year && when.tm_mon == today.tm_mon && when.tm_mday == today.tm_mday;
}

std::string formatNumber(const m::Value& v) { return formatValue(v, ""); }

// The labels are literals, so the returned views stay valid for the whole run. Kinds not listed
// get "On".
std::string_view DeviceOnLabel(std::string_view t) {
  if (t == m::kTypeLight || t == m::kTypeDimmer || t == m::kTypeRGBLight) return "Accesa";
  if (t == m::kTypeDoor || t == m::kTypeShutter || t == m::kTypeSensorDoor) return "Aperta";
  if (t == m::kTypeLock) return "Chiusa";  // a lock that is on is locked
  if (t == m::kTypeScene || t == m::kTypeAutomation) return "Attiva";
  if (t == m::kTypeSelector) return "Attivo";
  if (t == m::kTypeButton) return "Premuto";
  if (t == m::kTypeAlarmPanel) return "Armato";
  if (t == m::kTypeSensorFlood) return "ALLAGAM.";
  if (t == m::kTypeSensorSmoke) return "FUMO!";
  if (t == m::kTypeSensorMotion) return "Rilevato";
  return "On";
}

// Locks run opposite to doors: off means open for a lock and closed for a door, so the two cannot
// share a line.
std::string_view DeviceOffLabel(std::string_view t) {
  if (t == m::kTypeLight || t == m::kTypeDimmer || t == m::kTypeRGBLight) return "Spenta";
  if (t == m::kTypeDoor || t == m::kTypeShutter || t == m::kTypeSensorDoor) return "Chiusa";
  if (t == m::kTypeLock) return "Aperta";
  if (t == m::kTypeScene || t == m::kTypeAutomation) return "Inattiva";
  if (t == m::kTypeSelector) return "Off";
  if (t == m::kTypeButton) return "\u2013";
  if (t == m::kTypeAlarmPanel) return "Disarmato";
  if (t == m::kTypeSensorFlood || t == m::kTypeSensorSmoke) return "OK";
  if (t == m::kTypeSensorMotion) return "Assenza";
  return "Off";
}

namespace {

// A number of the metadata with one decimal at most, or nothing.
std::optional<std::string> metaNumber(const m::Device& d, m::MetaKey key, std::string_view unit = {}) {
  // A missing entry and one that is not a number both give nothing, so the caller leaves that
  // reading out. 1013 with the unit "hPa" gives "1013 hPa".
  const m::Value* v = d.Meta(key);
  if (!v || !(v->IsInt() || v->IsFloat())) return std::nullopt;
  std::string s = formatValue(*v, "");
  if (!unit.empty()) s.append(" ").append(unit);
  return s;
}

// A rating of the server in the interface language ("comfortable",
// "sunny"), or the server's own word where the catalogue has none.
std::string ratingText(std::string_view group, std::string_view word) {
  // A lookup that yields the key itself counts as a miss; without this test the card would show
  // something like "reading.outlook.sunny".
  const std::string key = "reading." + std::string(group) + "." + std::string(word);
  std::string text = i18n::T(key);
  return text == key ? std::string(word) : text;
}

// A figure written "<number> <unit>", split at its first blank.
std::pair<std::string, std::string> numberAndUnit(std::string_view figure) {
  // "3.2 kWh" gives "3.2" and "kWh". Without a blank the whole text is the number and the unit is
  // empty; further blanks stay in the unit.
  const auto blank = figure.find(' ');
  if (blank == std::string_view::npos) return {std::string(figure), {}};
  return {std::string(figure.substr(0, blank)), std::string(figure.substr(blank + 1))};
}

// Works on the text, so "0", "0.000" and "0,0" are all zero without parsing. An empty text is not
// zero, and "10" is not either because of its 1.
bool isZero(std::string_view number) {
  return !number.empty() && number.find_first_not_of("0.,-+") == std::string_view::npos;
}

// The readings besides the main one, and the one the card shows beside it.
void addReadings(const m::Device& d, Readings& r, bool fixed) {
  // Needs r.main filled in beforehand, as the totals are compared with it. The order of the blocks
  // matters: most later ones overwrite r.second, so the last that applies decides what the card
  // shows, while r.details keeps collecting.
  const auto text = [&](m::MetaKey key) { return std::string(d.MetaText(key)); };
  const std::string comfort = text(m::kMetaComfort);
  if (auto humidity = metaNumber(d, m::kMetaHumidity)) {
    // A thermometer with a hygrometer.
    *humidity += "%";
    // With humidity 64 and a comfort rating, the second reading becomes the droplet, "64%" and the
    // rating, while the detail puts the rating in brackets.
    r.second = "\U0001F4A7" + *humidity;
    std::string said = i18n::Tf("reading.humidity", *humidity);
    if (!comfort.empty()) said += " (" + ratingText("comfort", comfort) + ")";
    r.details.push_back(std::move(said));
    // With a barometer present the rating stays in the details only, leaving the room beside the
    // humidity to the pressure.
    if (!comfort.empty() && !d.Meta(m::kMetaBarometer)) r.second += " · " + ratingText("comfort", comfort);
  } else if (!comfort.empty()) {
    // A hygrometer: its reading is the humidity.
    r.second = ratingText("comfort", comfort);
    r.details.push_back(r.second);
  }
  if (auto pressure = metaNumber(d, m::kMetaBarometer, "hPa")) {
    // Pressure joins the humidity or comfort word already there instead of replacing it.
    r.second = r.second.empty() ? *pressure : r.second + " · " + *pressure;
    r.details.push_back(i18n::Tf("reading.pressure", *pressure));
  }
  if (const std::string outlook = text(m::kMetaOutlook); !outlook.empty()) {
    const std::string said = ratingText("outlook", outlook);
    // The forecast only fills a gap: a humidity, comfort or pressure reading set above keeps its
    // place.
    if (r.second.empty()) r.second = said;
    r.details.push_back(i18n::Tf("reading.forecast", said));
  }
  if (auto dew = metaNumber(d, m::kMetaDewPoint, d.Unit)) r.details.push_back(i18n::Tf("reading.dew_point", *dew));

  // Wind: the gust, and a thermometer's temperature and the chill.
  if (auto gust = metaNumber(d, m::kMetaWindGust, d.Unit)) {
    // Replaces whatever was set above; the earlier readings remain in the details.
    r.second = i18n::Tf("reading.gust", *gust);
    r.details.push_back(r.second);
  }
  // The temperature has a unit of its own in the metadata, since d.Unit belongs to the main
  // reading. It takes the gust's place in r.second, and the chill is shown only along with it.
  if (auto temp = metaNumber(d, m::kMetaTemperature, d.MetaText(m::kMetaTemperatureUnit))) {
    const auto chill = metaNumber(d, m::kMetaChill, d.MetaText(m::kMetaTemperatureUnit));
    r.second = chill ? *temp + " · " + i18n::Tf("reading.chill", *chill) : *temp;
    r.details.push_back(i18n::Tf("reading.temperature", *temp));
    if (chill) r.details.push_back(i18n::Tf("reading.chill", *chill));
  }
  if (auto rate = metaNumber(d, m::kMetaRainRate, "mm/h")) {
    r.second = *rate;
    r.details.push_back(i18n::Tf("reading.rain_rate", *rate));
  }

  // Meters: which way the power flows, the energy of today, the totals.
  const std::string today = text(m::kMetaCounterToday), backToday = text(m::kMetaReturnToday);
  const std::string total = text(m::kMetaCounterTotal), backTotal = text(m::kMetaReturnTotal);
  // A returned total of "0.000 kWh" does not count as returning, so a meter that has never fed
  // anything back shows no return figures from this flag.
  const bool returns = !backTotal.empty() && !isZero(numberAndUnit(backTotal).first);
  if (returns || !backToday.empty() || d.Meta(m::kMetaReturnTotal)) {
    // A smart meter: the power now is drawn from the grid or given back.
    if (const auto power = d.Value.AsNumber()) {
      // The sign picks the phrase and is then dropped: -350 with the unit "W" is said as returning
      // "350 W", not "-350 W".
      m::Value magnitude = m::Value::Float(*power < 0 ? -*power : *power);
      const std::string watts = formatValue(magnitude, "") + (d.Unit.empty() ? "" : " " + d.Unit);
      r.details.push_back(i18n::Tf(*power < 0 ? "reading.power.returning" : "reading.power.drawing", watts));
    }
  }
  if (!today.empty()) {
    // With "5.2 kWh" used and "1.3 kWh" returned, the phrase gets "5.2" and "1.3 kWh", so the unit
    // is said once. A zero return today falls back to the plain phrase.
    if (returns && !backToday.empty() && !isZero(numberAndUnit(backToday).first)) {
      const auto [back, backUnit] = numberAndUnit(backToday);
      r.second = i18n::Tf("reading.today.both", numberAndUnit(today).first, back + (backUnit.empty() ? "" : " " + backUnit));
    } else {
      r.second = i18n::Tf("reading.today", today);
    }
    r.details.push_back(i18n::Tf("reading.today", today));
  } else if (!total.empty() && r.main != total) {
    // Reached only without a figure for today, and skipped when the main reading already is the
    // total, which would otherwise appear twice.
    r.second = fixed ? "tot. " + total : i18n::Tf("state.total", total);
  }
  if (returns && !backToday.empty()) r.details.push_back(i18n::Tf("reading.return_today", backToday));
  if (!total.empty() && r.main != total) r.details.push_back(i18n::Tf("reading.total", total));
  if (returns) r.details.push_back(i18n::Tf("reading.return_total", backTotal));

  // Comes last of the blocks that set r.second, so an air quality rating wins over all the others.
  if (const std::string air = text(m::kMetaAirQuality); !air.empty()) {
    r.second = ratingText("air", air);
    r.details.push_back(i18n::Tf("reading.air_quality", r.second));
  }
  // The alert level goes to the details alone, and only when it is stored as an integer.
  if (const m::Value* level = d.Meta(m::kMetaAlertLevel); level && level->IsInt())
    r.details.push_back(i18n::Tf("reading.alert_level", static_cast<int>(*level->AsInt())));
}

}  // namespace

// Relaxed order is enough: the value stands alone and no other data is published along with it.
void SetStateWords(StateWords words) { gStateWords.store(words, std::memory_order_relaxed); }
StateWords CurrentStateWords() { return gStateWords.load(std::memory_order_relaxed); }

std::string DeviceOnWord(std::string_view type) { return stateWord(type, true); }
std::string DeviceOffWord(std::string_view type) { return stateWord(type, false); }

// The setting is read once and passed on, so a change from another thread cannot mix two choices
// within one result.
Readings DeviceReadings(const m::Device& d) { return DeviceReadings(d, CurrentStateWords()); }

// The checks run from most to least specific and the first that applies returns. An error hides
// everything else, and a value takes precedence over the on and off status.
Readings DeviceReadings(const m::Device& d, StateWords words) {
  const bool fixed = words == StateWords::Italian;
  if (d.Status == m::kStatusError) return {fixed ? "ERRORE" : i18n::T("state.error"), {}, {}};
  if (d.Type == m::kTypeAlarmPanel) return {AlarmStatusText(d), {}, {}};
  // A scene has no state of its own to show: its card says what a tap does.
  if (d.Type == m::kTypeScene) return {i18n::T("control.activate"), {}, {}};
  // A group whose members disagree (until a command sets them all).
  if (d.Type == m::kTypeGroup && d.Status == m::kStatusUnknown && d.MetaText(m::kMetaRawStatus) == "Mixed")
    return {i18n::T("card.mixed"), {}, {}};
  // A selector says its level's name ("Comfort").
  if (const auto* level = d.Meta(m::kMetaSelectorCurrent); level && level->IsText() && !level->AsText()->empty())
    return {*level->AsText(), {}, {}};
  if (!d.Value.IsNone()) {
    // The main reading is completed here, unit and wind direction included, before addReadings
    // compares it with the total.
    Readings r;
    r.main = formatValue(d.Value, "");
    // A meter the server cannot value reads "?", as on its own card.
    if (!d.Unit.empty() && r.main != "?") r.main.append(" ").append(d.Unit);
    if (const auto* dir = d.Meta(m::kMetaWindDirection); dir && dir->IsText() && !dir->AsText()->empty())
      r.main.append(" ").append(*dir->AsText());
    addReadings(d, r, fixed);
    return r;
  }
  // Has to come before the on and off tests, or blinds stopped midway would be called open or
  // closed.
  if (d.Type == m::kTypeShutter && d.MetaText(m::kMetaBlindsState) == "stopped")
    return {fixed ? "Ferma" : i18n::T("state.stopped"), {}, {}};
  if (d.Status == m::kStatusOn) return {fixed ? std::string(DeviceOnLabel(d.Type)) : DeviceOnWord(d.Type), {}, {}};
  if (d.Status == m::kStatusOff) return {fixed ? std::string(DeviceOffLabel(d.Type)) : DeviceOffWord(d.Type), {}, {}};
  return {"\u2013", {}, {}};
}

std::string DeviceStateText(const m::Device& d) { return DeviceStateText(d, CurrentStateWords()); }

// The two readings are parted by two blanks; with no second reading the main one is returned
// alone, without trailing blanks.
std::string DeviceStateText(const m::Device& d, StateWords words) {
  Readings r = DeviceReadings(d, words);
  if (r.second.empty()) return std::move(r.main);
  return r.main + "  " + r.second;
}

// Order decides here too: read-only beats everything, then the type or the metadata picks the
// panel, and the plain on/off switch is the last resort.
ControlKind ControlKindOf(const m::Device& d) {
  if (d.ReadOnly) return ControlKind::None;
  const std::string_view t = d.Type;
  // A missing entry, one that is not a boolean and a false one all count as not set.
  const auto flag = [&d](m::MetaKey key) {
    const m::Value* v = d.Meta(key);
    return v && v->AsBool() && *v->AsBool();
  };
  if (t == m::kTypeAlarmPanel) return ControlKind::None;
  if (t == m::kTypeScene) return ControlKind::Scene;
  if (t == m::kTypeGroup) return ControlKind::Group;
  {
    // Every level a name and the value it sets.
    const m::Value* levels = d.Meta(m::kMetaSelectorLevels);
    const m::Value* values = d.Meta(m::kMetaSelectorValues);
    // Name and value are paired by position, so lists of different lengths, say 4 names and 3
    // values, cannot be used and the device falls through to the kinds below.
    if (levels && levels->AsList() && values && values->AsList() && values->AsList()->size() == levels->AsList()->size())
      return ControlKind::Selector;
  }
  // Decided by the metadata and not by the type: having a step is what makes a device adjustable.
  if (d.Meta(m::kMetaSetpointStep)) return ControlKind::Setpoint;
  if (t == m::kTypeShutter) return flag(m::kMetaBlindsPosition) ? ControlKind::BlindsPosition : ControlKind::Blinds;
  // Stands before the dimmer test so that a dimmer flagged as a colour light gets the colour
  // panel.
  if (t == m::kTypeRGBLight || flag(m::kMetaColorLight)) return ControlKind::Color;
  if (t == m::kTypeDimmer) return ControlKind::Dimmer;
  if (t == m::kTypeButton) return ControlKind::Button;
  // Controllable matters only for devices that matched none of the kinds above.
  if (d.Controllable) return ControlKind::OnOff;
  return ControlKind::None;
}

bool BlindsCanStop(const m::Device& d) {
  const m::Value* v = d.Meta(m::kMetaBlindsStop);
  return v && v->AsBool() && *v->AsBool();
}

// Needs a target of "home" or "away" and an end time in Unix seconds that is still ahead. Once the
// clock reaches that second the panel no longer counts as arming, even if the metadata stays.
bool AlarmArming(const m::Device& panel) {
  const std::string_view to = panel.MetaText(m::kMetaAlarmPending);
  if (to != "home" && to != "away") return false;
  const m::Value* until = panel.Meta(m::kMetaAlarmPendingUntil);
  return until && until->AsInt() && *until->AsInt() > static_cast<std::int64_t>(std::time(nullptr));
}

// A panel that already reports itself engaged shows that state even while the delay has time left.
std::string AlarmStatusText(const m::Device& panel) {
  // Armed with an exit delay: the server reports the new state once the
  // delay is over; until then the panel is arming.
  if (AlarmArming(panel) && !m::AlarmEngaged(panel.Alarm))
    return i18n::T(panel.MetaText(m::kMetaAlarmPending) == "home" ? "alarm.status.arming_home"
                                                                    : "alarm.status.arming_away");
  // Without a default, the compiler can warn when a new AlarmState has no case. Other leaves the
  // switch and shows the server's own status text.
  switch (panel.Alarm) {
    case m::AlarmState::None: return i18n::T("alarm.status.unknown");
    case m::AlarmState::Alert: return i18n::T("alarm.status.alert");
    case m::AlarmState::Disarmed: return i18n::T("alarm.status.disarmed");
    case m::AlarmState::ArmedHome: return i18n::T("alarm.status.armed_home");
    case m::AlarmState::ArmedAway: return i18n::T("alarm.status.armed_away");
    case m::AlarmState::Other: break;
  }
  return std::string(panel.MetaText(m::kMetaRawStatus));
}

std::string FormatTimeAgo(const m::Time& t) {
  if (t.IsZero()) return {};
  const std::tm when = CalendarTime(t);
  if (IsToday(when)) return fmt::format("{:02}:{:02}:{:02}", when.tm_hour, when.tm_min, when.tm_sec);
  // tm counts months from 0 and years from 1900: tm_mon 2 and tm_year 124 print as 03 and 2024.
  return fmt::format("{:02}/{:02}/{:04}", when.tm_mday, when.tm_mon + 1, when.tm_year + 1900);
}

}  // namespace nidora::display
