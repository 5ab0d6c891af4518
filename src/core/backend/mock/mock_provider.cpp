/*
 * Simulates a home server in memory, with made-up devices, timers, user variables, energy figures
 * and a log. The constructor fills the state; Connect then opens it to callers after a short
 * pause, and a group of the reading calls, together with SendCommand, wait for that pause to end.
 * Devices and the connection flags are guarded by mu_, timers and the log by scheduleMu_, and user
 * variables, shared by the whole process, by their own mutex; these locks are taken one after
 * another and not nested. Energy histories are computed on request from the calendar day, so the
 * same past day gives the same figures each time.
 */
#include "backend/mock/mock_provider.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>
#include <tuple>
#include <array>
#include <cmath>
#include <ctime>

#include "models/energy.h"

#include <fmt/format.h>

#include "base/printf.h"

namespace nidora::backend::mock {

using namespace std::chrono_literals;
using base::Fail;
using base::Sprintf;
using models::Value;
namespace m = models;

namespace {

// The one error text for calls refused because the provider is not connected.
constexpr char kNotConnected[] = "provider non connesso";
// Both the default and the ceiling of the number of events GetDeviceHistory returns.
constexpr int kHistoryMax = 20;

// One line of the device table in generateMockDevices. The texts are pointers and views of
// literals and constants, and `age` says how long before the table was built the device last
// changed.
struct Row {
  const char* id;
  const char* name;
  std::string_view type;
  std::string_view status;
  Value value;
  const char* unit;
  const char* room;
  bool controllable;
  bool favorite;
  int order;
  std::chrono::seconds age;
};

// Short forms for the table: a whole number and a fractional one become different kinds of Value,
// so I(21) and F(21) are not interchangeable.
Value I(std::int64_t v) { return Value::Int(v); }
Value F(double v) { return Value::Float(v); }

}  // namespace

namespace {

// ---- the demo's energy: a home with solar panels, a battery, gas and water

using namespace std::chrono;

// The smart meter's totals now (kWh): drawn T1, drawn T2, returned T1, returned T2.
constexpr double kDemoTotals[4] = {3412.118, 4210.550, 1502.334, 988.410};

// A day's figures: kWh drawn and returned by tariff, produced; m³ of gas and water.
struct DemoDay {
  double importT1, importT2, exportT1, exportT2, solar, gas, water;
};

// Today, as the cards say it (so far).
struct DemoToday : DemoDay {};

// A number in [0, 1) that stays the same for the same day.
double jitter(sys_days day, int salt) {
  // The day number and the salt are mixed in unsigned arithmetic, where overflow simply wraps. The
  // final remainder gives steps of 0.0001, from 0 to 0.9999. Each figure of a day passes its own
  // salt (1 sun, 2 use, 3 gas, 4 water), so a sunny day is not also a day of high use by
  // construction.
  std::uint64_t x = static_cast<std::uint64_t>(day.time_since_epoch().count()) * 2654435761u + static_cast<std::uint64_t>(salt) * 40503u;
  x ^= x >> 13;
  x *= 0x5bd1e995;
  x ^= x >> 15;
  return static_cast<double>(x % 10000) / 10000.0;
}

// A whole day of the demo home: more sun and less gas in summer, a little
// different every day.
DemoDay demoDay(sys_days day) {
  // Everything below derives from the date alone, with no stored state, so GetGraph can ask for
  // the same day again and again and get equal figures.
  const year_month_day ymd{day};
  const auto yearStart = sys_days(ymd.year() / January / 1);
  // Day index 172, counted from 0 on 1 January, gives angle 0 and so the peak of the cosine; that
  // is 22 June, or 21 June in a leap year.
  const double angle = 2 * 3.14159265358979 * (static_cast<double>((day - yearStart).count()) - 172) / 365.0;
  const double summer = (std::cos(angle) + 1) / 2;  // 1 at midsummer, 0 at midwinter
  DemoDay d{};
  // At midwinter this is about 3 kWh whatever the jitter; at midsummer it runs from 13.45 (3 + 19
  // * 0.55) up to nearly 22.
  d.solar = 3 + 19 * summer * (0.55 + 0.45 * jitter(day, 1));
  const double use = 9 + 3 * (1 - summer) + 2 * jitter(day, 2);
  // The home uses at most 55% of the sun and covers at most 70% of its use with it, so both
  // `drawn` and `back` stay positive. For a midsummer day with zero jitter: solar 13.45 and use 9
  // give min(7.40, 6.3) = 6.3, leaving 2.7 drawn and 7.15 returned.
  const double selfUsed = std::min(d.solar * 0.55, use * 0.7);
  const double drawn = use - selfUsed;
  d.importT1 = drawn * 0.42;
  // The second tariff is the remainder rather than a share of its own, so the two parts add up to
  // `drawn` even if the 0.42 is changed. The returned energy is split the same way.
  d.importT2 = drawn - d.importT1;
  const double back = d.solar - selfUsed;
  d.exportT1 = back * 0.85;
  d.exportT2 = back - d.exportT1;
  // Moves against the sun: 0.4 m³ at midsummer, between 4.04 and 5.6 at midwinter.
  d.gas = 0.4 + 5.2 * (1 - summer) * (0.7 + 0.3 * jitter(day, 3));
  d.water = 0.22 + 0.2 * jitter(day, 4);
  return d;
}

// The local calendar date held as a sys_days, which is a plain day count. Adding or subtracting
// days therefore steps over whole dates, with no hour lost or gained when the clocks change.
sys_days localToday() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return sys_days(year(local.tm_year + 1900) / (local.tm_mon + 1) / local.tm_mday);
}

// The part of today gone by, as a share of the day.
double dayGoneBy() {
  // Read from the clock's digits and not from elapsed time: noon is 0.5 on every day, including
  // those when the clocks change.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) / 86400.0;
}

// Worked out on the first call and kept for the life of the process, so the cards filled by
// generateMockDevices and the histories from GetGraph quote the same amounts. The language makes
// the initialisation of a local static run once even when several threads call at the same moment.
const DemoToday& demoToday() {
  static const DemoToday today = [] {
    const DemoDay whole = demoDay(localToday());
    // Some of every figure by now, the sun's from the morning on.
    const double part = std::max(0.05, dayGoneBy());
    // Production and returned energy follow this share instead of the clock's. It rises from 07:12
    // (0.3 of the day) to its full value at 18:00 (0.75); at noon it is (0.5 - 0.3) / 0.45 = 0.44.
    // The lower limit keeps a small figure on the cards at night.
    const double sun = std::clamp((part - 0.3) / 0.45, 0.05, 1.0);
    DemoToday t;
    t.importT1 = whole.importT1 * part;
    t.importT2 = whole.importT2 * part;
    t.exportT1 = whole.exportT1 * sun;
    t.exportT2 = whole.exportT2 * sun;
    t.solar = whole.solar * sun;
    t.gas = whole.gas * part;
    t.water = whole.water * part;
    return t;
  }();
  return today;
}

// The clock digits of midnight of `day` as seconds (the way a server's
// history gives its times).
std::int64_t secondsOf(sys_days day) { return duration_cast<seconds>(day.time_since_epoch()).count(); }

}  // namespace

// Builds the devices in two passes: the table gives the fields they all have, then metadata is
// added by id. The ids are also written out in the constructor's timers, in GetEnergyMeters and in
// GetGraph, so renaming one here means changing it there too.
std::vector<Device> generateMockDevices() {
  // Taken once, so all the ages in the table count back from the same instant.
  const auto now = m::Time::Clock::now();
  const Value none;
  // clang-format off
  const Row rows[] = {
    {"l1", "Soggiorno", m::kTypeLight, m::kStatusOn, I(80), "%", "Soggiorno", true, true, 1, 3min},
    {"l2", "Camera Letto", m::kTypeDimmer, m::kStatusOff, I(0), "%", "Camera", true, true, 2, 40min},
    {"l3", "LED Strip", m::kTypeRGBLight, m::kStatusOn, I(60), "%", "Cucina", true, false, 3, 8min},
    {"l4", "Luce Bagno", m::kTypeLight, m::kStatusOff, I(0), "%", "Bagno", true, false, 4, 2h},
    {"a1", "Presa TV", m::kTypeOutlet, m::kStatusOn, I(85), "W", "Soggiorno", true, true, 5, 1min},
    {"a2", "Tapparella Soggiorno", m::kTypeShutter, m::kStatusOn, I(70), "%", "Soggiorno", true, true, 6, 20min},
    {"a3", "Cancello", m::kTypeDoor, m::kStatusOff, none, "", "Esterno", true, true, 7, 5h},
    {"a4", "Serratura Porta", m::kTypeLock, m::kStatusOn, none, "", "Ingresso", true, true, 8, 30min},
    {"a5", "Ventilatore", m::kTypeFan, m::kStatusOff, none, "", "Camera", true, false, 9, 1h},
    {"a6", "Switch Cucina", m::kTypeSwitch, m::kStatusOn, none, "", "Cucina", true, false, 10, 10min},
    {"c1", "Termostato", m::kTypeThermostat, m::kStatusOn, F(21.0), "°C", "Soggiorno", true, false, 0, 5min},
    {"c2", "Climatizzatore", m::kTypeACUnit, m::kStatusOff, F(24.0), "°C", "Camera", true, false, 0, 3h},
    {"c3", "Umidificatore", m::kTypeHumidifier, m::kStatusOn, none, "", "Camera", true, false, 0, 15min},
    {"s1", "Temp. Soggiorno", m::kTypeSensorTemp, m::kStatusUnknown, F(21.5), "°C", "Soggiorno", false, false, 0, 2min},
    {"s2", "Umidità Bagno", m::kTypeSensorHumidity, m::kStatusUnknown, I(68), "%", "Bagno", false, false, 0, 4min},
    {"s3", "Temp. Esterna", m::kTypeSensorTemp, m::kStatusUnknown, F(8.3), "°C", "Esterno", false, false, 0, 1min},
    {"s4", "Qualità Aria", m::kTypeSensorAir, m::kStatusUnknown, I(420), "ppm", "Soggiorno", false, false, 0, 3min},
    {"s5", "Pressione", m::kTypeSensorPressure, m::kStatusUnknown, I(1013), "hPa", "Esterno", false, false, 0, 10min},
    {"panel1", "Pannello Allarme", m::kTypeAlarmPanel, m::kStatusOff, none, "", "Ingresso", true, false, 0, 3h},
    {"sec1", "Movimento Ingresso", m::kTypeSensorMotion, m::kStatusOff, none, "", "Ingresso", false, false, 0, 45min},
    {"sec2", "Porta Garage", m::kTypeSensorDoor, m::kStatusOn, none, "", "Garage", false, false, 0, 2min},
    {"sec3", "Rilevatore Fumo", m::kTypeSensorSmoke, m::kStatusOff, none, "", "Cucina", false, false, 0, 1h},
    {"sec4", "Allerta Acqua", m::kTypeSensorFlood, m::kStatusOff, none, "", "Bagno", false, false, 0, 2h},
    {"e1", "Consumo Casa", m::kTypePowerMeter, m::kStatusUnknown, I(1250), "W", "", false, false, 0, 30s},
    {"e2", "Pannello Solare", m::kTypeSolar, m::kStatusOn, I(2400), "W", "Esterno", false, false, 0, 1min},
    {"e3", "kWh Mensili", m::kTypeEnergyMeter, m::kStatusUnknown, F(312.4), "kWh", "", false, false, 0, 5min},
    {"e4", "Contatore Rete", m::kTypeEnergyMeter, m::kStatusUnknown, F(0), "W", "", false, false, 0, 20s},
    {"e5", "Batteria Casa", m::kTypePowerMeter, m::kStatusUnknown, F(600), "W", "Garage", false, false, 0, 20s},
    {"e6", "Carica Batteria", m::kTypeSensor, m::kStatusUnknown, I(64), "%", "Garage", false, false, 0, 1min},
    {"e7", "Contatore Gas", m::kTypeEnergyMeter, m::kStatusUnknown, F(1.42), "m³", "", false, false, 0, 10min},
    {"e8", "Contatore Acqua", m::kTypeEnergyMeter, m::kStatusUnknown, F(0.31), "m³", "", false, false, 0, 15min},
    {"m1", "TV Soggiorno", m::kTypeMediaPlayer, m::kStatusOn, none, "", "Soggiorno", true, false, 0, 10min},
    {"m2", "Camera Ingresso", m::kTypeCamera, m::kStatusOn, none, "", "Ingresso", false, false, 0, 5s},
    {"sc1", "Sera Relax", m::kTypeScene, m::kStatusOff, none, "", "", true, false, 0, 3h},
    {"g1", "Luci Soggiorno", m::kTypeGroup, m::kStatusUnknown, none, "", "Soggiorno", true, false, 0, 20min},
    {"sc2", "Sveglia", m::kTypeAutomation, m::kStatusOn, none, "", "", true, false, 0, 1h},
    {"w1", "Pioggia", m::kTypeSensorRain, m::kStatusOff, F(3.2), "mm", "Esterno", false, false, 0, 30min},
    {"w2", "Vento", m::kTypeSensorWind, m::kStatusOff, F(12.5), "km/h", "Esterno", false, false, 0, 10min},
    {"w3", "Radiazione UV", m::kTypeSensorUV, m::kStatusOff, F(4.0), "UV", "Esterno", false, false, 0, 5min},
    {"w4", "Visibilità", m::kTypeSensorVisibility, m::kStatusOff, F(15.0), "km", "Esterno", false, false, 0, 20min},
    {"w5", "Pressione Baro", m::kTypeSensorPressure, m::kStatusOff, F(1013.25), "hPa", "Esterno", false, false, 0, 15min},
    {"w6", "Luminosità Est.", m::kTypeSensorLux, m::kStatusOff, F(42500.0), "lux", "Esterno", false, false, 0, 8min},
  };
  // clang-format on

  std::vector<Device> out;
  out.reserve(std::size(rows));
  for (const Row& r : rows) {
    Device d;
    d.ID = r.id;
    d.Name = r.name;
    d.Type = r.type;
    d.Status = r.status;
    d.Value = r.value;
    d.Unit = r.unit;
    d.LastUpdate = m::Time(now - r.age, m::Time::Zone::Local);
    d.Room = r.room;
    d.Controllable = r.controllable;
    d.Favorite = r.favorite;
    d.Order = r.order;
    out.push_back(std::move(d));
  }
  // The id must be one of the table's, because the search result is dereferenced without a test
  // for the end. The references it returns stay valid through the rest of the function, as `out`
  // no longer grows.
  auto find = [&](std::string_view id) -> Device& {
    return *std::find_if(out.begin(), out.end(), [&](const Device& d) { return d.ID == id; });
  };
  find("l3").SetMeta(m::kMetaColor, Value::Text("#FF6B35"));
  find("c1").SetMeta(m::kMetaTarget, F(21.0));
  find("c1").SetMeta(m::kMetaCurrent, F(20.5));
  // The raw text and the Alarm state say the same thing in two forms; SendCommand also changes
  // them as a pair.
  find("panel1").SetMeta(m::kMetaRawStatus, Value::Text("Normal"));
  find("panel1").Alarm = m::AlarmState::Disarmed;
  find("g1").SetMeta(m::kMetaRawStatus, Value::Text("Mixed"));  // one light on, one off
  find("sec1").SetMeta(m::kMetaBattery, I(95));
  find("e1").SetMeta(m::kMetaTotalKWh, F(245.5));
  // The energy set-up (kDemoMeters): a smart meter sending the panels'
  // surplus back, the battery charging, gas and water.
  const DemoToday& today = demoToday();
  Device& grid = find("e4");
  grid.SetMeta(m::kMetaMeter, Value::Text(m::kMeterElectricity));
  grid.SetMeta(m::kMetaPowerReturn, F(1100));
  // Today's drawn energy is a single figure for both tariffs, while the running totals below stay
  // apart for each.
  grid.SetMeta(m::kMetaToday, F(today.importT1 + today.importT2));
  grid.SetMeta(m::kMetaTodayReturn, F(today.exportT1 + today.exportT2));
  // GetGraph counts back from these same totals, so the card and the end of the history agree.
  grid.SetMeta(m::kMetaTotalImportT1, F(kDemoTotals[0]));
  grid.SetMeta(m::kMetaTotalImportT2, F(kDemoTotals[1]));
  grid.SetMeta(m::kMetaTotalExportT1, F(kDemoTotals[2]));
  grid.SetMeta(m::kMetaTotalExportT2, F(kDemoTotals[3]));
  grid.SetMeta(m::kMetaGraph, Value::Text("p1"));
  Device& solar = find("e2");
  solar.SetMeta(m::kMetaMeter, Value::Text(m::kMeterGenerated));
  solar.SetMeta(m::kMetaToday, F(today.solar));
  solar.SetMeta(m::kMetaGraph, Value::Text("energy"));
  find("e5").SetMeta(m::kMetaMeter, Value::Text(m::kMeterPower));
  // The first element names std::tuple so that the list's type can be deduced; the second can then
  // be plain braces.
  for (auto [id, kind, amount] : {std::tuple{"e7", m::kMeterGas, today.gas}, {"e8", m::kMeterWater, today.water}}) {
    Device& counter = find(id);
    counter.SetMeta(m::kMetaMeter, Value::Text(kind));
    counter.SetMeta(m::kMetaToday, F(amount));
    counter.SetMeta(m::kMetaGraph, Value::Text("counter"));
  }
  return out;
}

// ---- process-wide user variables ----

namespace {

// Used both for the first fill and for the reset. The ids 1 and 2 fit the numbering of
// AddUserVariable, which gives the next variable the id 3.
std::vector<UserVariable> initialUserVars() {
  return {
      UserVariable{"1", "VarTest", m::kUserVarString, "hello", {}},
      UserVariable{"2", "Counter", m::kUserVarInteger, "42", {}},
  };
}

// Guards the list below. mockUserVars() takes no lock itself and hands out a reference, so a
// caller holds this mutex for as long as it uses that reference.
std::shared_mutex mockUserVarsMu;
// The list is created on first use and belongs to the process, not to a provider: a variable added
// through one MockProvider is seen by the others, and survives Disconnect.
std::vector<UserVariable>& mockUserVars() {
  static std::vector<UserVariable> vars = initialUserVars();
  return vars;
}

}  // namespace

// Puts back the two starting variables for every provider of the process at once, so tests that
// add or delete variables do not affect the next one.
void resetMockUserVariablesForTest() {
  std::unique_lock lock(mockUserVarsMu);
  mockUserVars() = initialUserVars();
}

// ---- provider ----

namespace {

// Sets the fields common to all the seeded timers. The others, such as Level, Setpoint or Enabled,
// keep what a new Timer starts with until the constructor changes them.
m::Timer timerAt(m::TimerKind kind, int hour, int minute, m::Weekdays days, bool on) {
  m::Timer t;
  t.Kind = kind;
  t.Hour = hour;
  t.Minute = minute;
  t.Days = days;
  t.On = on;
  return t;
}

// What a home server writes in its log as the hours go by, in turn.
constexpr std::pair<m::LogLevel, const char*> kLogLines[] = {
    {m::LogLevel::Normal, "Temp. Soggiorno: 21.5 °C"},
    {m::LogLevel::Status, "EventSystem: Script event triggered: luci_sera.lua"},
    {m::LogLevel::Normal, "Consumo Casa: 1250 W"},
    {m::LogLevel::Normal, "Umidità Bagno: 68 %"},
    {m::LogLevel::Status, "dzVents: Info: Sveglia: schedule checked"},
    {m::LogLevel::Normal, "Temp. Esterna: 8.3 °C"},
    {m::LogLevel::Error, "Meteo: the forecast service did not answer, trying again in 10 minutes"},
    {m::LogLevel::Normal, "Pannello Solare: 2400 W"},
};

// "2027-01-03 10:16:28.767" in local time, as a server writes it.
std::string logTime(m::Time::Clock::time_point when) {
  // to_time_t gives whole seconds, so the milliseconds are taken from the time point itself
  // further down. tm_year counts from 1900 and tm_mon from 0, hence the additions in the format
  // call.
  const std::time_t t = m::Time::Clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}.{:03d}", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms));
}

}  // namespace

// Leaves the provider filled but not connected: Preview already works, while GetDevices and its
// like need Connect first.
MockProvider::MockProvider() : devices_(generateMockDevices()) {
  using K = m::TimerKind;
  // Lamps on at dusk and off at night, a lamp that wakes gently, the blinds
  // with the sun, the weekend's scene and the thermostat's day.
  m::Timer dusk = timerAt(K::AfterSunset, 0, 15, m::kEveryDay, true);
  m::Timer night = timerAt(K::AtTime, 23, 30, m::kEveryDay, false);
  night.Random = true;
  m::Timer wake = timerAt(K::AtTime, 6, 45, m::kWorkdays, true);
  wake.Level = 30;
  m::Timer strip = timerAt(K::BeforeSunset, 0, 30, m::kEveryDay, true);
  strip.Level = 60;
  strip.Color = "#ff7800";
  // Bound to a date instead of weekdays: the day mask is 0, and year, month and day say when it
  // runs.
  m::Timer holiday = timerAt(K::OnDate, 20, 0, 0, true);
  holiday.Year = 2030;
  holiday.Month = 12;
  holiday.Day = 24;
  holiday.Days = 0;
  m::Timer up = timerAt(K::AfterSunrise, 0, 10, m::kEveryDay, true);
  m::Timer down = timerAt(K::BeforeSunset, 0, 0, m::kEveryDay, false);
  m::Timer relax = timerAt(K::AtTime, 19, 0, m::kWeekend, true);
  m::Timer warm = timerAt(K::AtTime, 6, 30, m::kWorkdays, true);
  warm.Setpoint = 21.0;
  warm.Level.reset();
  m::Timer cool = timerAt(K::AtTime, 22, 30, m::kEveryDay, true);
  cool.Setpoint = 17.5;
  m::Timer off = timerAt(K::AtTime, 8, 0, m::kWeekend, true);
  off.Setpoint = 19.0;
  off.Enabled = false;
  const std::pair<const char*, std::vector<m::Timer>> seeded[] = {
      {"l1", {dusk, night}}, {"l2", {wake}},     {"l3", {strip, holiday}},
      {"a2", {up, down}},    {"sc1", {relax}},   {"c1", {warm, cool, off}},
  };
  // Ids come from one counter for all devices, so a timer id is unique in the whole provider: l1
  // takes the first two numbers, l2 the third. Each timer is copied because the seeded list is
  // const and the id still has to be written.
  for (const auto& [id, list] : seeded) {
    auto& kept = timers_[id];
    for (m::Timer t : list) {
      t.ID = std::to_string(nextTimer_++);
      kept.push_back(std::move(t));
    }
  }
  // The log since the demo "server" started, a few minutes ago.
  const auto now = m::Time::Clock::now();
  const auto start = now - 6min;
  const std::pair<m::LogLevel, const char*> startup[] = {
      {m::LogLevel::Status, "Domoticz V2025.1 (demo)"},
      {m::LogLevel::Status, "Startup Path: /opt/domoticz/"},
      {m::LogLevel::Error, "Default admin password has NOT been changed! Change it asap!"},
      {m::LogLevel::Normal, "Sunrise: 07:31:00 SunSet: 17:12:00"},
      {m::LogLevel::Status, "WebServer(HTTP) started on address: :: with port 8080"},
      {m::LogLevel::Status, "Virtual: Started"},
      {m::LogLevel::Status, "EventSystem: reset all events..."},
      {m::LogLevel::Status, "dzVents: Write file: /opt/domoticz/scripts/dzVents/generated_scripts/luci_sera.lua"},
  };
  // logLocked expects this lock. The timers above need none, since no other thread can reach the
  // object during construction.
  std::lock_guard lock(scheduleMu_);
  int i = 0;
  // The start-up lines are 150 ms apart, so the eight of them span 1.05 seconds, well before the
  // periodic lines begin.
  for (const auto& [level, text] : startup) logLocked(start + std::chrono::milliseconds(150 * i++), level, text);
  // logUpTo_ is the time of the last periodic line accounted for. It moves in whole steps of
  // kLogEvery and does not pass `now`, so the unused remainder carries over to the next catch-up
  // in GetServerLog.
  logUpTo_ = start + 1min;
  // Whatever a running server wrote up to now.
  while (logUpTo_ + kLogEvery <= now) {
    logUpTo_ += kLogEvery;
    // The remainder makes the sample lines repeat in a cycle. nextLogLine_ is a member, so
    // GetServerLog continues the cycle where the constructor stopped.
    const auto& [level, text] = kLogLines[nextLogLine_++ % std::size(kLogLines)];
    logLocked(logUpTo_, level, text);
  }
}

// Call with scheduleMu_ held. The whole second is stored beside the text because GetServerLog
// compares readings by second. Trimming goes in blocks: the 301st line drops the oldest 100 and
// leaves 201, so the erase does not run for every new line.
void MockProvider::logLocked(m::Time::Clock::time_point when, m::LogLevel level, const std::string& text) {
  const char* prefix = level == m::LogLevel::Status ? "Status: " : level == m::LogLevel::Error ? "Error: " : "";
  log_.push_back({std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count(),
                  {level, logTime(when) + "  " + prefix + text}});
  // A server keeps the newest lines only.
  if (log_.size() > 300) log_.erase(log_.begin(), log_.begin() + 100);
}

// Takes scheduleMu_ itself; code that already holds it calls logLocked instead.
void MockProvider::log(m::LogLevel level, const std::string& text) {
  std::lock_guard lock(scheduleMu_);
  logLocked(m::Time::Clock::now(), level, text);
}

std::string MockProvider::GetName() const { return "Mock Provider"; }

// Announces that a connection is on its way, so calls made from now on wait for it instead of
// failing. Connect calls it too, and on a connected provider it changes nothing.
void MockProvider::HandshakePending() {
  std::unique_lock lock(mu_);
  if (!connected_) handshaking_ = true;
}

Result<void> MockProvider::Connect(const Context&) {
  HandshakePending();
  // The simulated hand-shake must not hold the lock: readers keep working.
  std::this_thread::sleep_for(100ms);
  {
    // Both flags change under one lock, so a waiting reader cannot see the hand-shake over and the
    // connection not yet made.
    std::unique_lock lock(mu_);
    connected_ = true;
    handshaking_ = false;
  }
  // Wakes all the waiting calls, since any number of readers may be held up. It comes after the
  // lock is released, so they can take it straight away.
  handshakeDone_.notify_all();
  return {};
}

// Call with `lock` held on mu_; it is held again on return, but the wait releases it in between,
// so nothing read from the provider before the call may be relied on afterwards. It is a template
// because readers pass a shared lock and SendCommand an exclusive one.
template <typename Lock>
bool MockProvider::connectedAfterHandshake(Lock& lock, const Context& ctx) const {
  // There is something to wait for only while a hand-shake is running: a provider that was not
  // asked to connect answers false at once.
  if (connected_ || !handshaking_) return connected_;
  // Never longer than a hand-shake could take, nor past the caller's deadline.
  auto limit = std::chrono::steady_clock::now() + 2s;
  // A deadline earlier than two seconds from now shortens the wait; a later one does not lengthen
  // it.
  if (auto deadline = ctx.Deadline()) limit = std::min(limit, *deadline);
  // The condition is tested again after each wake-up, so a spurious one does not end the wait.
  // Disconnect also satisfies it, and the caller then gets false without sitting out the limit.
  handshakeDone_.wait_until(lock, limit, [this] { return connected_ || !handshaking_; });
  return connected_;
}

// For calls whose data is under another mutex. mu_ is released on return, so they can lock the
// user variables or the schedule without holding two locks; the answer describes the moment of the
// call only.
bool MockProvider::readable(const Context& ctx) const {
  std::shared_lock lock(mu_);
  return connectedAfterHandshake(lock, ctx);
}

// Asks for no connection and does not wait for one, so the devices can be shown while the
// hand-shake is still running.
std::vector<Device> MockProvider::Preview() const {
  std::shared_lock lock(mu_);
  return devices_;
}

// Closes the provider to callers but keeps devices, timers and log, so a later Connect finds them
// as they were. Clearing handshaking_ and notifying lets waiting calls give up at once.
Result<void> MockProvider::Disconnect() {
  {
    std::unique_lock lock(mu_);
    connected_ = false;
    handshaking_ = false;
  }
  handshakeDone_.notify_all();
  return {};
}

// Reports the state as it is, without waiting. Methods that test it fail during the hand-shake,
// where those using connectedAfterHandshake or readable would wait.
bool MockProvider::IsConnected() const {
  std::shared_lock lock(mu_);
  return connected_;
}

// The common body of the list calls. `keep` runs with mu_ held, so it must not call back into
// methods that lock it. Devices are copied out in table order, and no match gives an empty list,
// not an error.
template <typename Pred>
Result<std::vector<Device>> MockProvider::copyIf(const Context& ctx, Pred&& keep) const {
  std::shared_lock lock(mu_);
  if (!connectedAfterHandshake(lock, ctx)) return Fail(kNotConnected);
  std::vector<Device> out;
  for (const Device& d : devices_)
    if (keep(d)) out.push_back(d);
  return out;
}

Result<std::vector<Device>> MockProvider::GetDevices(const Context& ctx) {
  return copyIf(ctx, [](const Device&) { return true; });
}

Result<std::vector<Device>> MockProvider::GetFavoriteDevices(const Context& ctx) {
  return copyIf(ctx, [](const Device& d) { return d.Favorite; });
}

// Names are compared exactly. An empty room selects the devices that have none, such as e1.
Result<std::vector<Device>> MockProvider::GetDevicesByRoom(const Context& ctx, const std::string& room) {
  return copyIf(ctx, [&](const Device& d) { return d.Room == room; });
}

// A room's name is its id as well, so the id can be passed to GetDevicesByRoom as it is. The
// demo's table gives seven rooms, from Soggiorno to Garage.
Result<std::vector<models::Room>> MockProvider::GetRooms(const Context& ctx) {
  std::shared_lock lock(mu_);
  if (!connectedAfterHandshake(lock, ctx)) return Fail(kNotConnected);
  // The demo's rooms are its devices' room names, in the order they first appear.
  std::vector<models::Room> rooms;
  for (const Device& d : devices_)
    if (!d.Room.empty() && std::none_of(rooms.begin(), rooms.end(), [&](const auto& r) { return r.ID == d.Room; }))
      rooms.push_back({d.Room, d.Room});
  return rooms;
}

Result<std::vector<Device>> MockProvider::GetDevicesByType(const Context& ctx, const DeviceType& type) {
  return copyIf(ctx, [&](const Device& d) { return d.Type == type; });
}

// Hands out a copy: commands sent later do not show in it.
Result<Device> MockProvider::GetDevice(const Context& ctx, const std::string& id) {
  std::shared_lock lock(mu_);
  if (!connectedAfterHandshake(lock, ctx)) return Fail(kNotConnected);
  for (const Device& d : devices_)
    if (d.ID == id) return d;
  return Fail(Sprintf("dispositivo %s non trovato", id));
}

Result<void> MockProvider::SendCommand(const Context& ctx, const DeviceCommand& cmd) {
  std::unique_lock lock(mu_);
  // The demo's cards are shown before its hand-shake ends: a tap then waits.
  if (!connectedAfterHandshake(lock, ctx)) return Fail(kNotConnected);
  // Looked up after the wait and not before it, because the lock may have been released meanwhile.
  auto it = std::find_if(devices_.begin(), devices_.end(), [&](const Device& d) { return d.ID == cmd.DeviceID; });
  if (it == devices_.end()) return Fail(Sprintf("dispositivo %s non trovato", cmd.DeviceID));
  Device& d = *it;
  const std::string_view a = cmd.Action;
  if (a == m::kActionOn || a == m::kActionSceneOn) {
    d.Status = m::kStatusOn;
  } else if (a == m::kActionOff || a == m::kActionSceneOff) {
    d.Status = m::kStatusOff;
  } else if (a == m::kActionToggle) {
    // Whatever is not on becomes on, an unknown status included: toggling g1 for the first time
    // switches it on.
    d.Status = d.Status == m::kStatusOn ? m::kStatusOff : m::kStatusOn;
  } else if (a == m::kActionSetLevel || a == m::kActionSetValue || a == m::kActionSetSetpoint) {
    // Only the value moves. The status stays, so l2 set to 50 while off still reads off.
    d.Value = cmd.Value;
  } else if (a == m::kActionAlarmDisarm) {
    d.SetMeta(m::kMetaRawStatus, Value::Text("Normal"));
    d.Alarm = m::AlarmState::Disarmed;
  } else if (a == m::kActionAlarmArmAway) {
    d.SetMeta(m::kMetaRawStatus, Value::Text("Armed Away"));
    d.Alarm = m::AlarmState::ArmedAway;
  } else if (a == m::kActionAlarmArmHome) {
    d.SetMeta(m::kMetaRawStatus, Value::Text("Armed Home"));
    d.Alarm = m::AlarmState::ArmedHome;
  } else {
    return {};  // unknown action: nothing changes, not even the time
  }
  d.LastUpdate = m::Time::Now();
  // The text is put together while mu_ is held, because `d` refers into devices_. The lock is then
  // given up before log() takes scheduleMu_, which keeps the two from being held together.
  const std::string line = "User: demo initiated a switch command (" + d.ID + "/" + d.Name + "/" + cmd.Action + ")";
  lock.unlock();
  log(m::LogLevel::Status, line);
  return {};
}

// Works without a connection, and an id that matches no device still counts as success.
Result<void> MockProvider::SetFavorite(const Context&, const std::string& id, bool favorite) {
  std::unique_lock lock(mu_);
  for (Device& d : devices_) {
    if (d.ID == id) {
      d.Favorite = favorite;
      break;
    }
  }
  return {};
}

Result<std::vector<DeviceGroup>> MockProvider::GetGroups(const Context&) {
  if (!IsConnected()) return Fail(kNotConnected);
  return std::vector<DeviceGroup>{
      DeviceGroup{"1", "Tutte le Luci", "", {"1", "2", "5"}, "💡"},
      DeviceGroup{"2", "Sensori Temperatura", "", {"3", "7"}, "🌡️"},
  };
}

// The device id plays no part: the same alternating events come back for every device, newest
// first and 15 minutes apart. A count of 0 or less means 20, 5 gives 5 and 50 is cut to 20; the
// twentieth event lies 285 minutes back.
Result<std::vector<DeviceEvent>> MockProvider::GetDeviceHistory(const Context&, const std::string&, int count) {
  if (!IsConnected()) return Fail(kNotConnected);
  if (count <= 0) count = kHistoryMax;
  count = std::min(count, kHistoryMax);
  const auto now = m::Time::Clock::now();
  std::vector<DeviceEvent> events;
  events.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    events.push_back(DeviceEvent{m::Time(now - i * 15min, m::Time::Zone::Local), i % 2 == 0 ? "On" : "Off"});
  }
  return events;
}

// ---- energy ----

Result<m::EnergyMeters> MockProvider::GetEnergyMeters(const Context& ctx) {
  // Says which devices of the demo table play each part in the energy view; the ids must exist
  // there.
  std::shared_lock lock(mu_);
  if (!connectedAfterHandshake(lock, ctx)) return Fail(kNotConnected);
  m::EnergyMeters meters;
  meters.Grid = "e4";
  meters.Solar = "e2";
  meters.Battery = "e5";
  meters.BatteryCharge = "e6";
  meters.Gas = "e7";
  meters.Water = "e8";
  meters.Outside = "s3";
  return meters;
}

// The same prices whatever id is asked for, and the optional is filled whenever the call succeeds.
Result<std::optional<m::EnergyTariffs>> MockProvider::GetEnergyTariffs(const Context& ctx, const std::string&) {
  std::shared_lock lock(mu_);
  if (!connectedAfterHandshake(lock, ctx)) return Fail(kNotConnected);
  return std::optional<m::EnergyTariffs>(m::EnergyTariffs{0.25, 0.22, 0.08, 0.08, 1.20, 1.05, "€"});
}

namespace {

// Adds one point with `values` under `keys` to a history.
void addPoint(m::GraphData& g, std::int64_t at, std::initializer_list<std::pair<const char*, double>> values) {
  // Read before the time is added, so it is the index of the new time. Columns store such indices
  // next to their values, which lets a column lack some of the times: the first point has index 0
  // in every column it fills.
  const auto point = static_cast<std::uint32_t>(g.times.size());
  g.times.push_back(at);
  for (const auto& [key, value] : values) {
    m::GraphColumn* column = nullptr;
    for (auto& [name, c] : g.columns)
      if (name == key) column = &c;
    // A column is created the first time its key appears, so columns keep the order of the keys.
    // It is looked up afresh for each key, because adding one may move those already there.
    if (!column) column = &g.columns.emplace_back(key, m::GraphColumn{}).second;
    column->points.push_back(point);
    column->values.push_back(value);
  }
}

}  // namespace

Result<m::GraphData> MockProvider::GetGraph(const Context& ctx, const std::string& id, const m::GraphQuery& query) {
  {
    // The lock covers the connection test only. The rest is computed from the date and constants
    // and touches none of the provider's members.
    std::shared_lock lock(mu_);
    if (!connectedAfterHandshake(lock, ctx)) return Fail(kNotConnected);
  }
  const bool p1 = id == "e4", solar = id == "e2", gas = id == "e7", water = id == "e8";
  // A device without a history and a query of kind None get the same error. Past this test, a
  // device that is none of p1, solar and gas must be the water counter, which the branches below
  // rely on.
  if ((!p1 && !solar && !gas && !water) || query.kind == m::GraphKind::None) return Fail("grafico non disponibile");
  const sys_days today = localToday();
  m::GraphData g;
  if (query.range == m::GraphRange::Day) {
    // Today hour by hour, in Wh (m³ for the counters): the sun about noon.
    const DemoDay& t = demoToday();
    // Only full hours are drawn: 10:30 gives 10. At least one is kept, so the first hour of the
    // day has a point and the divisions by `hours` are defined.
    const int hours = std::max(1, static_cast<int>(dayGoneBy() * 24));
    for (int h = 0; h < hours; ++h) {
      // An arch between 06:00 and 19:00, sampled at the middle of each hour: for h = 12 it is
      // sin(pi / 2) = 1. Before and after, the sine is negative and is cut to 0.
      const double sun = std::max(0.0, std::sin((h + 0.5 - 6) / 13.0 * 3.14159265358979));
      // Each point carries the end of its hour: the one for h = 0 is stamped 01:00.
      const std::int64_t at = secondsOf(today) + (h + 1) * 3600;
      // Turns kWh into Wh and spreads them evenly: after 10 hours the factor is 100, so 4 kWh
      // drawn show as ten points of 400 Wh.
      const double share = 1000.0 / hours;
      // In the solar branch, 8.3 is about the sum of `sun` over all the hours of a day, so the
      // points of a full day add up to the day's production.
      if (p1) addPoint(g, at, {{"v1", t.importT1 * share}, {"v2", t.importT2 * share}, {"r1", t.exportT1 * share}, {"r2", t.exportT2 * share}});
      else if (solar) addPoint(g, at, {{"v", t.solar * 1000 * sun / 8.3}});
      else addPoint(g, at, {{"v", (gas ? t.gas : t.water) / hours}});
    }
    return g;
  }
  // The days asked for: the last week, month or year up to today, or a
  // calendar month or year.
  const year_month_day now{today};
  // Both ends are included, so a week back from the 10th starts on the 3rd and has eight points.
  sys_days from = today - days(query.range == m::GraphRange::Week ? 7 : query.range == m::GraphRange::Month ? 31 : 365);
  sys_days to = today;
  int y = query.year, mo = query.month;
  // A year given outright wins over `back`, and a week ignores `back`. With neither year nor
  // `back`, the range ending today set above stands.
  if (y == 0 && query.back > 0 && query.range != m::GraphRange::Week) {
    y = static_cast<int>(now.year());
    mo = static_cast<int>(static_cast<unsigned>(now.month()));
    if (query.range == m::GraphRange::Year) {
      y -= query.back;
    } else {
      // Counts months in one running number so that going back crosses years: January 2027 less
      // one is 2027 * 12 + 0 - 1 = 24323, which divides into year 2026 and remainder 11, that is
      // December.
      const int months = y * 12 + (mo - 1) - query.back;
      y = months / 12;
      mo = months % 12 + 1;
    }
  }
  if (y > 0 && query.range == m::GraphRange::Month) {
    // A month outside 1 to 12 is brought to the nearest end, so 0 reads as January.
    const year_month first = year(y) / month(static_cast<unsigned>(std::clamp(mo, 1, 12)));
    from = sys_days(first / 1);
    // The end is the last day of that month, or today when the month is still running, so no
    // future day is drawn.
    to = std::min(today, sys_days(first / last));
  } else if (y > 0 && query.range == m::GraphRange::Year) {
    from = sys_days(year(y) / January / 1);
    to = std::min(today, sys_days(year(y) / December / 31));
  }
  // A period that lies wholly in the future gives an empty history, not an error.
  if (from > to) return g;
  // Each day from `from` to `to`, oldest first, with a smart meter's totals
  // at its start: today's totals less what every day since counted.
  struct Row {
    sys_days day;
    DemoDay figures;
    // Same order as kDemoTotals: drawn T1, drawn T2, returned T1, returned T2.
    std::array<double, 4> start;
  };
  std::vector<Row> rows;
  std::array<double, 4> start = {kDemoTotals[0], kDemoTotals[1], kDemoTotals[2], kDemoTotals[3]};
  // Starts from today even when `to` lies further back: the meter's totals are known only for now,
  // so every day in between has to be taken off to reach the right ones.
  for (sys_days d = today; d >= from; d -= days(1)) {
    const DemoDay x = d == today ? static_cast<const DemoDay&>(demoToday()) : demoDay(d);
    // Taken off before the row is stored, so `start` holds the totals at the beginning of day d.
    // If today drew 1.134 kWh in T1, its row starts at 3412.118 - 1.134 = 3410.984.
    start[0] -= x.importT1, start[1] -= x.importT2, start[2] -= x.exportT1, start[3] -= x.exportT2;
    if (d <= to) rows.push_back({d, x, start});
  }
  // The rows were gathered from today backwards.
  std::reverse(rows.begin(), rows.end());
  for (const Row& r : rows) {
    const DemoDay& x = r.figures;
    const std::int64_t at = secondsOf(r.day);
    // The totals go along for every range but the week. c1 and c3 are the drawn ones, c2 and c4
    // the returned ones, so the indices into `start` run 0, 2, 1, 3.
    if (p1 && query.range != m::GraphRange::Week)
      addPoint(g, at, {{"v1", x.importT1}, {"v2", x.importT2}, {"r1", x.exportT1}, {"r2", x.exportT2},
                       {"c1", r.start[0]}, {"c2", r.start[2]}, {"c3", r.start[1]}, {"c4", r.start[3]}});
    else if (p1) addPoint(g, at, {{"v1", x.importT1}, {"v2", x.importT2}, {"r1", x.exportT1}, {"r2", x.exportT2}});
    else addPoint(g, at, {{"v", solar ? x.solar : gas ? x.gas : x.water}});
  }
  return g;
}

// ---- user variables: the provider's lock is never held here ----

Result<std::vector<UserVariable>> MockProvider::GetUserVariables(const Context& ctx) {
  // Listing waits for a running hand-shake; the four calls below, on a single variable, fail at
  // once if it is not over.
  if (!readable(ctx)) return Fail(kNotConnected);
  std::shared_lock lock(mockUserVarsMu);
  return mockUserVars();
}

Result<UserVariable> MockProvider::GetUserVariable(const Context&, const std::string& id) {
  if (!IsConnected()) return Fail(kNotConnected);
  std::shared_lock lock(mockUserVarsMu);
  for (const auto& v : mockUserVars())
    if (v.ID == id) return v;
  return Fail(Sprintf("variabile %s non trovata", id));
}

Result<void> MockProvider::SetUserVariable(const Context&, const UserVariable& variable) {
  if (!IsConnected()) return Fail(kNotConnected);
  std::unique_lock lock(mockUserVarsMu);
  for (auto& v : mockUserVars()) {
    if (v.ID == variable.ID) {
      // Only the value is taken over; the name, type and time in the argument are ignored.
      v.Value = variable.Value;
      return {};
    }
  }
  return Fail(Sprintf("variabile %s non trovata", variable.ID));
}

Result<void> MockProvider::AddUserVariable(const Context&, const UserVariable& variable) {
  if (!IsConnected()) return Fail(kNotConnected);
  std::unique_lock lock(mockUserVarsMu);
  // An id given in the argument is ignored, as the list assigns its own.
  auto& vars = mockUserVars();
  // The id is the list length plus one, not the largest id plus one: after a
  // delete it can repeat an id that still exists. Kept as the demo has always
  // numbered its variables.
  vars.push_back(UserVariable{std::to_string(vars.size() + 1), variable.Name, variable.Type, variable.Value,
                              variable.LastUpdate});
  return {};
}

Result<void> MockProvider::DeleteUserVariable(const Context&, const std::string& id) {
  if (!IsConnected()) return Fail(kNotConnected);
  std::unique_lock lock(mockUserVarsMu);
  auto& vars = mockUserVars();
  auto it = std::find_if(vars.begin(), vars.end(), [&](const UserVariable& v) { return v.ID == id; });
  if (it == vars.end()) return Fail(Sprintf("variabile %s non trovata", id));
  // The remaining variables keep their ids; nothing is renumbered.
  vars.erase(it);
  return {};
}

// ---- timers and the log: under scheduleMu_, never with mu_ ----

Result<std::vector<m::Timer>*> MockProvider::timersOf(const Device& device) {
  // Call with scheduleMu_ held, and use the pointer only while it is: it leads straight into
  // timers_. Devices whose kind takes no timers are refused here, for all the timer calls at once.
  if (m::TimerActionOf(device) == m::TimerAction::None)
    return Fail(Sprintf("il dispositivo %s non ha timer", device.ID));
  // A device seen for the first time gets an empty list here, so GetTimers returns no timers
  // instead of an error and AddTimer has somewhere to append.
  return &timers_[device.ID];
}

Result<std::vector<m::Timer>> MockProvider::GetTimers(const Context& ctx, const Device& device) {
  if (!readable(ctx)) return Fail(kNotConnected);
  std::lock_guard lock(scheduleMu_);
  auto list = timersOf(device);
  if (!list) return Fail(list.error());
  // The first star opens the Result and the second follows the pointer; the copy is made before
  // the lock is released.
  return **list;
}

Result<void> MockProvider::AddTimer(const Context&, const Device& device, const m::Timer& timer) {
  if (!IsConnected()) return Fail(kNotConnected);
  std::lock_guard lock(scheduleMu_);
  auto list = timersOf(device);
  if (!list) return Fail(list.error());
  m::Timer t = timer;
  // The caller's id is replaced by the next number, which keeps ids unique across devices.
  t.ID = std::to_string(nextTimer_++);
  (*list)->push_back(std::move(t));
  return {};
}

Result<void> MockProvider::UpdateTimer(const Context&, const Device& device, const m::Timer& timer) {
  if (!IsConnected()) return Fail(kNotConnected);
  std::lock_guard lock(scheduleMu_);
  auto list = timersOf(device);
  if (!list) return Fail(list.error());
  // Only this device's list is searched, so the id of another device's timer is reported as not
  // found.
  for (m::Timer& t : **list) {
    if (t.ID == timer.ID) {
      // Replaces the whole timer, so fields the caller left at their defaults overwrite the stored
      // ones. EnableTimer is the call that changes the switch alone.
      t = timer;
      return {};
    }
  }
  return Fail(Sprintf("timer %s non trovato", timer.ID));
}

Result<void> MockProvider::EnableTimer(const Context&, const Device& device, const std::string& id, bool enabled) {
  if (!IsConnected()) return Fail(kNotConnected);
  std::lock_guard lock(scheduleMu_);
  auto list = timersOf(device);
  if (!list) return Fail(list.error());
  for (m::Timer& t : **list) {
    if (t.ID == id) {
      t.Enabled = enabled;
      return {};
    }
  }
  return Fail(Sprintf("timer %s non trovato", id));
}

Result<void> MockProvider::DeleteTimer(const Context&, const Device& device, const std::string& id) {
  if (!IsConnected()) return Fail(kNotConnected);
  std::lock_guard lock(scheduleMu_);
  auto list = timersOf(device);
  if (!list) return Fail(list.error());
  // The number of erased timers tells whether the id was there.
  if (std::erase_if(**list, [&](const m::Timer& t) { return t.ID == id; }) == 0)
    return Fail(Sprintf("timer %s non trovato", id));
  return {};
}

// No thread writes the log in the background: each reading first adds the periodic lines due since
// the last one, then returns what the mark has not yet covered. A mark of second 0 with no lines
// returns all that is kept.
Result<m::LogRead> MockProvider::GetServerLog(const Context& ctx, const m::LogMark& after) {
  if (!readable(ctx)) return Fail(kNotConnected);
  std::lock_guard lock(scheduleMu_);
  // The lines written since the last reading.
  const auto now = m::Time::Clock::now();
  while (logUpTo_ + kLogEvery <= now) {
    logUpTo_ += kLogEvery;
    const auto& [level, text] = kLogLines[nextLogLine_++ % std::size(kLogLines)];
    logLocked(logUpTo_, level, text);
  }
  m::LogRead out;
  // Several lines can share a second, so the mark also lists those of its second already handed
  // out. If it holds second 100 with lines A and B, and C was written in that second too, A and B
  // are crossed off this copy and only C is returned.
  std::vector<m::LogLine> seen = after.AtSecond;
  for (const LogEntry& e : log_) {
    if (e.second < after.Second) continue;
    if (e.second == after.Second) {
      auto again = std::find(seen.begin(), seen.end(), e.line);
      if (again != seen.end()) {
        seen.erase(again);
        continue;
      }
    }
    out.Lines.push_back(e.line);
  }
  // With an empty log, or a last line older than the mark, the caller gets its own mark back
  // unchanged.
  out.Next = after;
  if (!log_.empty() && log_.back().second >= after.Second) {
    out.Next.Second = log_.back().second;
    // In a new second the old lines are of no use and the list starts again; in the same one it is
    // kept and extended, so lines handed out earlier stay covered.
    if (out.Next.Second != after.Second) out.Next.AtSecond.clear();
    for (const LogEntry& e : log_)
      if (e.second == out.Next.Second && std::find(out.Next.AtSecond.begin(), out.Next.AtSecond.end(), e.line) ==
                                              out.Next.AtSecond.end())
        out.Next.AtSecond.push_back(e.line);
  }
  return out;
}

}  // namespace nidora::backend::mock
