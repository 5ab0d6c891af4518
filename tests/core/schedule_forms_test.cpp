// The checks of a timer's form and of a variable's value before anything is
// sent, the words a timer is listed with, and the demo's timers and log.
#include <gtest/gtest.h>

#include <thread>

#include "backend/mock/mock_provider.h"
#include "display/timer_form.h"
#include "display/timer_text.h"
#include "display/variable_check.h"
#include "i18n/i18n.h"

using namespace nidora;
using display::TimerField;
using display::TimerForm;
using display::TimerLimits;
using models::TimerKind;

namespace {

// The language is a setting of the whole process. The destructor puts English back even when a
// failed ASSERT leaves the test early or the test has switched language, so the next test does not
// inherit it.
struct English {
  English() { i18n::SetLanguage("en"); }
  ~English() { i18n::SetLanguage("en"); }
};

// All other fields keep their defaults, and the cases rely on these: "07:30" alone is accepted, so
// a new form already has days chosen.
TimerForm form(TimerKind kind, std::string time) {
  TimerForm f;
  f.kind = kind;
  f.time = std::move(time);
  return f;
}

}  // namespace

// What the server takes without a word and then never fires (an hour of 25
// is kept as "25:00"), or refuses, is stopped in the form, naming the field.
TEST(TimerFormCheck, WhatTheServerWouldKeepButNeverFireIsStoppedAtTheField) {
  English en;
  // Today is fixed as 3 January 2027, so the cases about past and future dates don't depend on the
  // real clock.
  TimerLimits limits;
  limits.todayYear = 2027;
  limits.todayMonth = 1;
  limits.todayDay = 3;
  struct Case {
    const char* what;
    TimerForm form;
    TimerLimits limits;
    std::optional<TimerField> field;  // none: accepted
    // Left empty where the wording doesn't matter; then only the field is checked.
    std::string message = {};
  };
  // Takes the form by value, changes it and returns it, so a case can set further fields within
  // the table's initialiser.
  auto with = [](TimerForm f, auto change) {
    change(f);
    return f;
  };
  // The limits describe the device: this one has a level, so the form's level is checked against 0
  // to 100. The thermostat below takes a temperature from 5 to 30 instead of a switch.
  TimerLimits dimmer = limits;
  dimmer.level = true;
  TimerLimits thermostat = limits;
  thermostat.action = models::TimerAction::Setpoint;
  thermostat.setpointMin = 5;
  thermostat.setpointMax = 30;
  // Each rejected case must yield exactly one problem, even with two things wrong: "300:75" is one
  // problem with the time, and month 13 with day 45 is one with the date. Weekdays are required
  // only for kinds that repeat by them, so odd days pass with none. The Days field is named both
  // when no weekday is chosen and when two are given where one is needed.
  const Case cases[] = {
      {"07:30", form(TimerKind::AtTime, "07:30"), limits, std::nullopt},
      {"7:05", form(TimerKind::AtTime, "7:05"), limits, std::nullopt},
      {"an hour of 25", form(TimerKind::AtTime, "25:00"), limits, TimerField::Time,
       "There is no hour 25: hours go from 00 to 23."},
      {"hour 300, minute 75", form(TimerKind::AtTime, "300:75"), limits, TimerField::Time},
      {"minute 60", form(TimerKind::AtTime, "07:60"), limits, TimerField::Time,
       "There is no minute 60: minutes go from 00 to 59."},
      {"seven", form(TimerKind::AtTime, "seven"), limits, TimerField::Time,
       "“seven” is not a time: type hours and minutes as HH:MM, e.g. 07:30."},
      {"no minutes", form(TimerKind::AtTime, "7"), limits, TimerField::Time},
      {"one digit of minutes", form(TimerKind::AtTime, "7:5"), limits, TimerField::Time},
      {"empty", form(TimerKind::AtTime, " "), limits, TimerField::Time},
      {"an offset of 1:15 after sunset", form(TimerKind::AfterSunset, "01:15"), limits, std::nullopt},
      {"no day of the week", with(form(TimerKind::AtTime, "07:30"), [](TimerForm& f) { f.days = 0; }), limits,
       TimerField::Days},
      {"no day in odd weeks", with(form(TimerKind::OddWeeks, "07:30"), [](TimerForm& f) { f.days = 0; }), limits,
       TimerField::Days},
      {"odd days need no weekday", with(form(TimerKind::OddDays, "06:00"), [](TimerForm& f) { f.days = 0; }),
       limits, std::nullopt},
      {"a date", with(form(TimerKind::OnDate, "20:00"), [](TimerForm& f) { f.date = "2027-02-14"; }), limits,
       std::nullopt},
      {"month 13, day 45", with(form(TimerKind::OnDate, "07:00"), [](TimerForm& f) { f.date = "2027-13-45"; }),
       limits, TimerField::Date},
      {"30 February", with(form(TimerKind::OnDate, "07:00"), [](TimerForm& f) { f.date = "2027-02-30"; }), limits,
       TimerField::Date},
      {"29 February of a leap year",
       with(form(TimerKind::OnDate, "07:00"), [](TimerForm& f) { f.date = "2028-02-29"; }), limits, std::nullopt},
      {"29 February of another year",
       with(form(TimerKind::OnDate, "07:00"), [](TimerForm& f) { f.date = "2027-02-29"; }), limits, TimerField::Date},
      {"a day gone by", with(form(TimerKind::OnDate, "07:00"), [](TimerForm& f) { f.date = "2027-01-02"; }), limits,
       TimerField::Date, "That date has passed: the timer would never fire. Choose a date from today on."},
      {"today", with(form(TimerKind::OnDate, "07:00"), [](TimerForm& f) { f.date = "2027-01-03"; }), limits,
       std::nullopt},
      {"a date written the Italian way",
       with(form(TimerKind::OnDate, "07:00"), [](TimerForm& f) { f.date = "14/02/2027"; }), limits, TimerField::Date},
      {"no date", form(TimerKind::OnDate, "07:00"), limits, TimerField::Date},
      {"day 31 of each month", with(form(TimerKind::MonthDay, "08:00"), [](TimerForm& f) { f.day = 31; }), limits,
       std::nullopt},
      {"day 32 of each month", with(form(TimerKind::MonthDay, "08:00"), [](TimerForm& f) { f.day = 32; }), limits,
       TimerField::Day},
      {"30 February each year",
       with(form(TimerKind::YearDay, "08:00"),
            [](TimerForm& f) {
              // Day 31 passes for a timer of each month, so 30 is refused here because of the
              // month. The problem is put on the day, not on the month.
              f.day = 30;
              f.month = 2;
            }),
       limits, TimerField::Day, "February has no day 30: choose a day it has."},
      {"24 December each year",
       with(form(TimerKind::YearDay, "17:00"),
            [](TimerForm& f) {
              f.day = 24;
              f.month = 12;
            }),
       limits, std::nullopt},
      {"the last Friday of May",
       with(form(TimerKind::YearWeekday, "17:05"),
            [](TimerForm& f) {
              // A form keeps this single weekday in a field apart from days, the set of days used
              // by weekly timers.
              f.month = 5;
              f.occurrence = models::kLastOccurrence;
              f.weekday = models::kFriday;
            }),
       limits, std::nullopt},
      {"the sixth Monday", with(form(TimerKind::MonthWeekday, "08:05"), [](TimerForm& f) { f.occurrence = 6; }),
       limits, TimerField::Occurrence},
      {"two weekdays for one", with(form(TimerKind::MonthWeekday, "08:05"),
                                    [](TimerForm& f) { f.weekday = models::kMonday | models::kTuesday; }),
       limits, TimerField::Days},
      {"a level of 150", with(form(TimerKind::AtTime, "07:05"), [](TimerForm& f) { f.level = 150; }), dimmer,
       TimerField::Level, "The level goes from 0 to 100."},
      {"a level of 40", with(form(TimerKind::AtTime, "18:45"), [](TimerForm& f) { f.level = 40; }), dimmer,
       std::nullopt},
      {"20,5 degrees", with(form(TimerKind::AtTime, "06:30"), [](TimerForm& f) { f.setpoint = "20,5"; }), thermostat,
       std::nullopt},
      {"warm", with(form(TimerKind::AtTime, "06:30"), [](TimerForm& f) { f.setpoint = "warm"; }), thermostat,
       TimerField::Setpoint},
      {"45 degrees", with(form(TimerKind::AtTime, "06:30"), [](TimerForm& f) { f.setpoint = "45"; }), thermostat,
       TimerField::Setpoint, "This thermostat takes 5 to 30: type a temperature between them."},
      {"no temperature", form(TimerKind::AtTime, "06:30"), thermostat, TimerField::Setpoint},
      {"a colour that is no colour", with(form(TimerKind::AtTime, "19:30"), [](TimerForm& f) { f.color = "orange"; }),
       limits, TimerField::Color},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto check = display::CheckTimerForm(c.form, c.limits);
    if (!c.field) {
      // The message after << is evaluated only when the check fails, and then there is at least
      // one problem, so front() has something to return.
      EXPECT_TRUE(check.problems.empty()) << check.problems.front().message;
      EXPECT_TRUE(check.timer);
      continue;
    }
    // A problem and a timer exclude each other: a caller that finds a timer can send it without
    // looking at the problems.
    EXPECT_FALSE(check.timer) << "nothing to send";
    // Fatal, because the next lines index the first problem.
    ASSERT_EQ(check.problems.size(), 1u);
    EXPECT_EQ(check.problems[0].field, *c.field);
    if (!c.message.empty()) {
      EXPECT_EQ(check.problems[0].message, c.message);
    }
  }
}

TEST(TimerFormCheck, TheTimerSentIsTheOneTheFormDescribesAndAnEditedTimerComesBackWhole) {
  // No date of today is needed, as this timer recurs each year and names no single date.
  TimerLimits rgb;
  rgb.level = true;
  models::Timer t;
  t.ID = "32";
  t.Kind = TimerKind::YearWeekday;
  t.Hour = 17;
  t.Minute = 5;
  // In the timer the one weekday is stored in Days. The form has a separate field for it, so the
  // round trip also checks that it is moved there and back.
  t.Days = models::kFriday;
  t.Month = 5;
  t.Occurrence = models::kLastOccurrence;
  t.Level = 70;
  t.Color = "#ff7800";
  t.Random = true;
  t.EveryPlan = true;
  // Timer to form and back to timer. A property that either step forgets makes the comparison
  // below fail, which is why the timer sets so many of them to something unusual.
  auto check = display::CheckTimerForm(display::FormOf(t), rgb);
  ASSERT_TRUE(check.timer);
  check.timer->ID = t.ID;  // the form leaves the id to the caller
  EXPECT_EQ(*check.timer, t);

  // A timer that switches off sets no level and no colour.
  TimerForm off = display::FormOf(t);
  // The form still carries level 70 and the colour of t. They have to be dropped by the check, not
  // by whoever fills in the form.
  off.on = false;
  check = display::CheckTimerForm(off, rgb);
  ASSERT_TRUE(check.timer);
  EXPECT_FALSE(check.timer->Level);
  EXPECT_TRUE(check.timer->Color.empty());

  // A thermostat's: the temperature, and no switch.
  TimerLimits thermostat;
  thermostat.action = models::TimerAction::Setpoint;
  models::Timer warm;
  warm.Kind = TimerKind::AtTime;
  warm.Hour = 6;
  warm.Minute = 30;
  warm.Days = models::kWorkdays;
  warm.Setpoint = 20.5;
  // The form holds the temperature as text, so 20.5 is written out and parsed again and must come
  // back as the same number. This timer has no id, so it compares equal without one being filled
  // in.
  check = display::CheckTimerForm(display::FormOf(warm), thermostat);
  ASSERT_TRUE(check.timer);
  EXPECT_EQ(*check.timer, warm);
}

// The same values the recorded server refused (i06…) are stopped before
// they are sent, and those it took (i03…) pass.
TEST(VariableCheck, EachTypeTakesWhatTheServerTakes) {
  English en;
  using models::UserVariableType;
  struct Case {
    UserVariableType type;
    std::string value;
    bool takes;
  };
  // Integers must fit 32 bits with sign: 2147483647 is the largest and passes, 99999999999 does
  // not. A string takes anything, even nothing, while the other types refuse an empty value. Dates
  // go day, month, four-digit year with slashes or points and must exist: 29 February passes in
  // 2028, a leap year, and fails in 2027. Times need two digits for the hour, so "7:30" is refused
  // although a timer's form accepts "7:05". A type code outside the known ones, such as 5, takes
  // no value.
  const Case cases[] = {
      {models::kUserVarInteger, "42", true},           {models::kUserVarInteger, "-7", true},
      {models::kUserVarInteger, "2147483647", true},    {models::kUserVarInteger, "abc", false},
      {models::kUserVarInteger, "3.5", false},          {models::kUserVarInteger, "99999999999", false},
      {models::kUserVarInteger, "", false},             {models::kUserVarInteger, "4 2", false},
      {models::kUserVarFloat, "3.14", true},            {models::kUserVarFloat, "-0.5", true},
      {models::kUserVarFloat, "21", true},              {models::kUserVarFloat, "1,5", false},
      {models::kUserVarFloat, "pi", false},             {models::kUserVarFloat, "", false},
      {models::kUserVarFloat, "1.2.3", false},          {models::kUserVarString, "Hello Nidora", true},
      {models::kUserVarString, "", true},               {models::kUserVarString, "<b>bold</b> & \"quoted\"", true},
      {models::kUserVarString, "a+b 50%2B50", true},    {models::kUserVarDate, "24/12/2027", true},
      {models::kUserVarDate, "01.02.2028", true},       {models::kUserVarDate, "29/02/2028", true},
      {models::kUserVarDate, "2027-12-24", false},      {models::kUserVarDate, "31/02/2027", false},
      {models::kUserVarDate, "29/02/2027", false},      {models::kUserVarDate, "24/12/27", false},
      {models::kUserVarDate, "", false},                {models::kUserVarTime, "07:30", true},
      {models::kUserVarTime, "23:59", true},            {models::kUserVarTime, "25:00", false},
      {models::kUserVarTime, "24:00", false},           {models::kUserVarTime, "07:30:00", false},
      {models::kUserVarTime, "ab:cd", false},           {models::kUserVarTime, "7:30", false},
      {5, "1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.value);
    // Returns the reason for a refusal, and an empty text when the value is accepted.
    const std::string why = display::CheckVariableValue(c.type, c.value);
    EXPECT_EQ(why.empty(), c.takes) << why;
  }
  EXPECT_EQ(display::CheckVariableValue(models::kUserVarFloat, "1,5"),
            "“1,5”: the server wants a point as the decimal sign, e.g. 21.5.");

  // The names in use are passed in by the caller. A name already taken or made of blanks is
  // refused.
  const std::vector<models::UserVariable> existing = {{"1", "AwayCount", 0, "3", {}}};
  EXPECT_FALSE(display::CheckVariableName("AwayCount", existing).empty());
  EXPECT_FALSE(display::CheckVariableName("  ", existing).empty());
  EXPECT_TRUE(display::CheckVariableName("awaycount2", existing).empty());
}

TEST(TimerText, ATimerIsListedInWords) {
  English en;
  // The unit belongs to the device, not to the timer: it is what puts "%" after the level and "°C"
  // after the temperature.
  models::Device lamp;
  lamp.Type = models::kTypeDimmer;
  lamp.Unit = "%";
  models::Device thermostat;
  thermostat.Type = models::kTypeThermostat;
  thermostat.Unit = "°C";
  // One timer is changed step by step through the whole test, so each expectation depends on what
  // earlier steps left in it.
  models::Timer t;
  t.Kind = TimerKind::AfterSunset;
  t.Hour = 1;
  t.Minute = 15;
  t.Days = models::kWorkdays;
  // For the kinds tied to sunrise and sunset, hour and minute are a distance and not a time of
  // day, so 1 and 15 read as "1 h 15 min".
  EXPECT_EQ(display::TimerWhenText(t), "1 h 15 min after sunset");
  EXPECT_EQ(display::TimerDaysText(t), "Mon–Fri");
  // Days in a row are joined as a range above; with gaps between them they are listed one by one.
  t.Days = models::kMonday | models::kWednesday | models::kSunday;
  EXPECT_EQ(display::TimerDaysText(t), "Mon, Wed, Sun");
  t.Kind = TimerKind::YearWeekday;
  t.Hour = 17;
  t.Minute = 5;
  t.Days = models::kFriday;
  t.Month = 5;
  t.Occurrence = models::kLastOccurrence;
  EXPECT_EQ(display::TimerWhenText(t), "Last Friday of May each year at 17:05");
  EXPECT_EQ(display::TimerDaysText(t), "") << "the weekday is in the when";
  t.Level = 40;
  EXPECT_EQ(display::TimerActionText(t, lamp), "On at 40 %");
  // The level of 40 is still set but is not mentioned, since switching off uses none.
  t.On = false;
  EXPECT_EQ(display::TimerActionText(t, lamp), "Off");
  models::Timer warm;
  warm.Setpoint = 20.5;
  EXPECT_EQ(display::TimerActionText(warm, thermostat), "20.5 °C");

  // The texts are looked up when they are asked for, so the same timer now reads in Italian.
  i18n::SetLanguage("it");
  t.Kind = TimerKind::BeforeSunrise;
  // With no whole hours the hour part is left out instead of reading "0 h".
  t.Hour = 0;
  t.Minute = 20;
  EXPECT_EQ(display::TimerWhenText(t), "20 min prima dell'alba");
  t.Kind = TimerKind::MonthWeekday;
  t.Hour = 8;
  t.Minute = 5;
  t.Occurrence = models::kLastOccurrence;
  // Sunday is the one feminine weekday in Italian and needs "L'ultima"; Monday, set next, needs
  // "L'ultimo". The two together show that the article phrase follows the weekday.
  t.Days = models::kSunday;
  EXPECT_EQ(display::TimerWhenText(t), "L'ultima domenica di ogni mese alle 08:05");
  t.Days = models::kMonday;
  EXPECT_EQ(display::TimerWhenText(t), "L'ultimo lunedì di ogni mese alle 08:05");
  // What a timer does is said as the command it gives, as in its form.
  t.On = true;
  EXPECT_EQ(display::TimerActionText(t, lamp), "Accendi al 40 %");
  // Without the level, which was still 40 from the English part, only the verb remains.
  t.Level.reset();
  models::Device plain;
  plain.Type = models::kTypeLight;
  EXPECT_EQ(display::TimerActionText(t, plain), "Accendi");
  t.On = false;
  EXPECT_EQ(display::TimerActionText(t, plain), "Spegni");
}

// The demo keeps timers and a log of its own, so both screens show
// something plausible without a server.
TEST(DemoSchedule, TimersAndALogThatGrows) {
  backend::mock::MockProvider p;
  base::Context ctx;
  ASSERT_TRUE(p.Connect(ctx));
  const auto devices = p.GetDevices(ctx).value();
  // Returns a copy of a device from the list read above, because the timer calls take a whole
  // device and not an id. The id must be in the list.
  auto find = [&](std::string_view id) {
    return *std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.ID == id; });
  };
  auto lamp = p.GetTimers(ctx, find("l1"));
  ASSERT_TRUE(lamp);
  ASSERT_FALSE(lamp->empty());
  auto thermostat = p.GetTimers(ctx, find("c1")).value();
  ASSERT_FALSE(thermostat.empty());
  // A timer of a thermostat carries a temperature where one of a lamp switches.
  EXPECT_TRUE(thermostat[0].Setpoint);
  EXPECT_FALSE(p.GetTimers(ctx, find("s1"))) << "a sensor keeps no timers";

  models::Timer added;
  added.Kind = TimerKind::AtTime;
  added.Hour = 8;
  ASSERT_TRUE(p.AddTimer(ctx, find("l4"), added));
  auto l4 = p.GetTimers(ctx, find("l4")).value();
  // Exactly one, so l4 had no timers before and the one found is the one just added.
  ASSERT_EQ(l4.size(), 1u);
  // The provider gives a new timer its id. The caller has to read the list again to learn it, as
  // the calls below name the timer by it.
  EXPECT_FALSE(l4[0].ID.empty());
  ASSERT_TRUE(p.EnableTimer(ctx, find("l4"), l4[0].ID, false));
  // This copy was read before the timer was disabled, so the update also carries its state from
  // then; only the hour is checked afterwards.
  l4[0].Hour = 9;
  ASSERT_TRUE(p.UpdateTimer(ctx, find("l4"), l4[0]));
  EXPECT_EQ(p.GetTimers(ctx, find("l4")).value().at(0).Hour, 9);
  ASSERT_TRUE(p.DeleteTimer(ctx, find("l4"), l4[0].ID));
  EXPECT_TRUE(p.GetTimers(ctx, find("l4")).value().empty());

  // An empty position asks for the log from its beginning. Each answer brings a Next, and passing
  // it to the following call continues where that answer ended.
  auto first = p.GetServerLog(ctx, {});
  ASSERT_TRUE(first);
  EXPECT_GE(first->Lines.size(), 8u);
  EXPECT_TRUE(std::any_of(first->Lines.begin(), first->Lines.end(),
                          [](const auto& l) { return l.Level == models::LogLevel::Error; }));
  // (A line of its own may come every twenty seconds.)
  auto again = p.GetServerLog(ctx, first->Next).value();
  // No line of the second answer may have been in the first. The second may well be empty, and
  // then there is nothing to compare.
  for (const auto& l : again.Lines)
    EXPECT_EQ(std::find(first->Lines.begin(), first->Lines.end(), l), first->Lines.end()) << "twice: " << l.Text;
  // A command is recorded in the log with device, room and action.
  ASSERT_TRUE(p.SendCommand(ctx, {"l1", "off", {}, std::nullopt}));
  auto next = p.GetServerLog(ctx, again.Next).value();
  // Fatal, because back() on an empty list is undefined behaviour.
  ASSERT_FALSE(next.Lines.empty());
  EXPECT_NE(next.Lines.back().Text.find("Status: User: demo initiated a switch command (l1/Soggiorno/off)"),
            std::string::npos);
  // Reading on from the newest position must not bring the command's line again. Other lines may
  // have come meanwhile, so the answer need not be empty.
  const auto last = p.GetServerLog(ctx, next.Next).value();
  for (const auto& l : last.Lines)
    EXPECT_EQ(l.Text.find("demo initiated"), std::string::npos) << "twice: " << l.Text;
}
