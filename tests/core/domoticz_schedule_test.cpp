// Timers, user variables and the server's log on the wire, against a
// stand-in that answers as a recorded Domoticz 2025.1 server did: what each
// operation sends (compared with what the real server was sent), how its
// answers are read, how its refusals come back, and what administrators,
// users and viewers may do.
#include <gtest/gtest.h>

#include <algorithm>

#include "backend/domoticz/provider.h"
#include "backend/domoticz/schedule.h"
#include "fake_domoticz.h"
#include "recorded_domoticz.h"

using namespace nidora;
using namespace nidora::backend::domoticz;
using backend::UserRights;
using base::Context;
using models::Timer;
using models::TimerKind;
using models::UserVariable;
using nidora::testing::FakeDomoticz;
using nidora::testing::fixture;
using nidora::testing::probeQuery;
using nidora::testing::RecordedDomoticz;
using nidora::testing::sentQuery;

namespace {

using Pairs = std::map<std::string, std::string>;

// Fills in four fields and leaves the rest at their defaults. ID and Type are what differ from
// case to case, and with them the family of requests the tests expect: plain, scene or set-point
// timers.
models::Device device(std::string id, std::string_view type, std::string name = "") {
  models::Device d;
  d.ID = std::move(id);
  d.Type = type;
  d.Name = std::move(name);
  d.Controllable = true;
  return d;
}

// The devices and scenes of the recorded home.
const models::Device kLight = device("1", models::kTypeLight, "Light");
const models::Device kDimmer = device("2", models::kTypeDimmer, "Dimmer");
const models::Device kRGBW = device("18", models::kTypeRGBLight, "RGBW Lamp");
// Scene 1 and light 1 both go over the wire as idx=1: the "scene:" prefix stays on this side, and
// the param of the request (getscenetimers against gettimers) tells the two apart. Groups share
// the scene requests.
const models::Device kScene = device("scene:1", models::kTypeScene, "Evening Scene");
const models::Device kGroup = device("scene:2", models::kTypeGroup, "All Lights Group");
const models::Device kThermostat = device("26", models::kTypeThermostat, "Bedroom Thermostat");

// The days a "days" value names: the server spells every day, Monday to
// Friday and the weekend both as bits of their own and as the seven day
// bits (its probes used both), so the two spellings compare as the same.
int daySet(const std::string& days) {
  // Gives the seven day bits alone. 256 (0x100) becomes 0x1F, the same set as a plain 31; 512
  // (0x200) becomes 0x60, as does 96; 128 becomes 127. Bits above 0x200 are dropped, and a text
  // that does not start with a number makes std::stoi throw.
  const int bits = std::stoi(days);
  int set = bits & 0x7F;
  if (bits & 0x80) set |= 0x7F;
  if (bits & 0x100) set |= 0x1F;
  if (bits & 0x200) set |= 0x60;
  return set;
}
// Both sides of a comparison have to go through here, once each: the "set " prefix makes a
// converted value unlike any plain number, and a second pass would make std::stoi throw on it. A
// query without "days" comes back as it was.
Pairs sameDays(Pairs q) {
  if (auto it = q.find("days"); it != q.end()) it->second = "set " + std::to_string(daySet(it->second));
  return q;
}

class Schedule : public ::testing::Test {
 protected:
  FakeDomoticz server;
  RecordedDomoticz dz{server};
  Context ctx;

  // Sets the rights before connecting, so that the new provider signs in with them: 2 is an
  // administrator, 1 a user, 0 a viewer. The requests made by Connect are cleared at the end, or
  // sent() would count them. A failed connection is an EXPECT because ASSERT cannot be used in a
  // function that returns a value.
  std::shared_ptr<DomoticzProvider> signedIn(int rights) {
    dz.SetRights(rights);
    auto p = NewProvider(dz.Config());
    EXPECT_TRUE(p->Connect(ctx));
    server.clear();
    return p;
  }
  // The query pairs of the only request sent since the last clear.
  Pairs sent() {
    // Looks at the requests without clearing them, so a test that sends more than one has to call
    // server.clear() in between. With none seen, the count fails and an empty map comes back, as
    // back() on an empty list would be undefined; with several, the count fails and the last one
    // is returned.
    auto seen = server.seen();
    EXPECT_EQ(seen.size(), 1u);
    return seen.empty() ? Pairs() : sentQuery(seen.back().query);
  }
};

}  // namespace

// Every kind of timer, each as the real server listed it after it was added
// (h03): read back from that list and sent again, it is the request that
// added it (h02…), pair for pair.
TEST_F(Schedule, EveryKindOfTimerReadFromTheServersListIsSentAsTheServerWasAskedToAddIt) {
  // The order matters: entry i is the request that added the timer at place i of the recorded
  // list, so a name inserted or moved here puts the later pairs out of step. Other tests count on
  // the same places, such as light[12] for the first Monday.
  const char* probes[] = {
      "h02_addtimer_ontime_weekdays", "h02b_addtimer_before_sunset", "h02c_addtimer_after_sunset_off",
      "h02d_addtimer_fixed_date", "h02f_addtimer_randomness_weekend_off", "h02g_addtimer_before_sunrise",
      "h02h_addtimer_after_sunrise", "h02i_addtimer_odd_days", "h02j_addtimer_even_days", "h02k_addtimer_odd_weeks",
      "h02l_addtimer_even_weeks", "h02m_addtimer_monthly_mday15", "h02n_addtimer_monthly_weekday_first_monday",
      "h02o_addtimer_yearly_dec24", "h02p_addtimer_yearly_weekday_last_friday_may",
      "h02q14_addtimer_type14_before_sun_at_south", "h02q15_addtimer_type15_after_sun_at_south",
      "h02q16_addtimer_type16_before_civil_twilight_start", "h02q17_addtimer_type17_after_civil_twilight_start",
      "h02q18_addtimer_type18_before_civil_twilight_end", "h02q19_addtimer_type19_after_civil_twilight_end",
      "h02q20_addtimer_type20_before_nautical_twilight_start", "h02q21_addtimer_type21_after_nautical_twilight_start",
      "h02q22_addtimer_type22_before_nautical_twilight_end", "h02q23_addtimer_type23_after_nautical_twilight_end",
      "h02q24_addtimer_type24_before_astronomical_twilight_start",
      "h02q25_addtimer_type25_after_astronomical_twilight_start",
      "h02q26_addtimer_type26_before_astronomical_twilight_end",
      "h02q27_addtimer_type27_after_astronomical_twilight_end", "h02r_addtimer_persistent",
  };
  auto p = signedIn(2);
  auto listed = p->GetTimers(ctx, kLight);
  ASSERT_TRUE(listed) << listed.error().Message();
  EXPECT_EQ(sent(), (Pairs{{"idx", "1"}, {"param", "gettimers"}, {"type", "command"}}));
  // Stops the test when the counts differ, because the loop below uses one index for both lists
  // and would read past the end of probes.
  ASSERT_EQ(listed->size(), std::size(probes));
  std::set<TimerKind> kinds;
  for (std::size_t i = 0; i < listed->size(); ++i) {
    SCOPED_TRACE(probes[i]);
    // A copy, so that dropping the level below leaves the list as it was read.
    Timer t = (*listed)[i];
    kinds.insert(t.Kind);
    // The server keeps a level of 100 for a switch's timer; a switch's
    // timers are written without one.
    t.Level.reset();
    server.clear();
    dz.answerNext("addtimer", fixture(std::string("live/") + probes[i] + ".json"));
    auto added = p->AddTimer(ctx, kLight, t);
    ASSERT_TRUE(added) << added.error().Message();
    EXPECT_EQ(sameDays(sent()), sameDays(probeQuery(probes[i])));
  }
  // The set counts a kind once however many timers have it, so the 30 timers may be more than the
  // kinds offered.
  EXPECT_EQ(kinds.size(), models::TimerKindsOffered().size()) << "every kind is in the list once";
}

TEST_F(Schedule, TheServersListsAreReadField_by_field) {
  auto p = signedIn(2);
  auto light = p->GetTimers(ctx, kLight).value();
  ASSERT_EQ(light.size(), 30u);
  // Compared below as a whole timer, so the fields not set here are expected at their defaults
  // too. Level is 100 although the device is a plain light, because reading keeps what the server
  // lists; the round trip in the test above drops it before sending.
  Timer workdays;
  workdays.ID = "1";
  workdays.Kind = TimerKind::AtTime;
  workdays.Hour = 7;
  workdays.Minute = 30;
  workdays.Days = models::kWorkdays;
  workdays.Level = 100;
  EXPECT_EQ(light[0], workdays);
  EXPECT_EQ(light[2].Kind, TimerKind::AfterSunset);
  EXPECT_FALSE(light[2].On);
  // For the kinds tied to the sun, Hour and Minute hold a distance from the event and not a time
  // of day: 1 * 60 + 15 = 75.
  EXPECT_EQ(light[2].Hour * 60 + light[2].Minute, 75) << "an offset of 1 h 15 min";
  // Compared as tuples, so that a failure shows the fields of the date together.
  EXPECT_EQ(std::tie(light[3].Kind, light[3].Year, light[3].Month, light[3].Day, light[3].Hour),
            std::tuple(TimerKind::OnDate, 2027, 2, 14, 20));
  EXPECT_TRUE(light[4].Random);
  EXPECT_EQ(light[4].Days, models::kWeekend);
  EXPECT_EQ(light[5].Days, models::kWorkdays) << "the seven day bits, Monday to Friday";
  // Here Days holds one weekday and Occurrence says which one of the month it is: 1 with kMonday
  // is the first Monday.
  EXPECT_EQ(std::tie(light[12].Kind, light[12].Occurrence, light[12].Days),
            std::tuple(TimerKind::MonthWeekday, 1, models::kMonday));
  EXPECT_EQ(std::tie(light[14].Kind, light[14].Occurrence, light[14].Month, light[14].Days),
            std::tuple(TimerKind::YearWeekday, models::kLastOccurrence, 5, models::kFriday));
  EXPECT_TRUE(light[29].EveryPlan);

  // Copied out of the result, which is gone at the end of the statement. Calling at(0) throws on
  // an empty list, where an index would read past its end.
  Timer dimmer = p->GetTimers(ctx, kDimmer).value().at(0);
  EXPECT_EQ(std::tie(dimmer.ID, dimmer.Level), std::tuple(std::string("5"), std::optional<int>(40)));
  Timer rgbw = p->GetTimers(ctx, kRGBW).value().at(0);
  EXPECT_EQ(rgbw.Color, "#ff7800") << "the server's colour JSON as the colour it names";
  EXPECT_EQ(rgbw.Level, 70);

  // The light, dimmer and lamp lists were asked for since the last clear, so without this one
  // sent() would count them as well.
  server.clear();
  auto scene = p->GetTimers(ctx, kScene).value();
  EXPECT_EQ(sent(), (Pairs{{"idx", "1"}, {"param", "getscenetimers"}, {"type", "command"}}));
  ASSERT_EQ(scene.size(), 2u);
  EXPECT_EQ(scene[0].Kind, TimerKind::AfterSunset);
  EXPECT_EQ(scene[1].Level, 60);
  EXPECT_TRUE(scene[1].Color.empty());

  server.clear();
  auto setpoints = p->GetTimers(ctx, kThermostat).value();
  EXPECT_EQ(sent(), (Pairs{{"idx", "26"}, {"param", "getsetpointtimers"}, {"type", "command"}}));
  ASSERT_EQ(setpoints.size(), 2u);
  EXPECT_EQ(setpoints[0].Setpoint, 20.5);
  EXPECT_EQ(setpoints[1].Setpoint, 16.0);
  // Level is optional: not set is different from a level of 0.
  EXPECT_FALSE(setpoints[0].Level) << "a set-point timer switches nothing";

  // Disabled ("Active" is a text), none at all (no "result"), and no idx.
  dz.answerNext("gettimers", fixture("live/h05b_gettimers_after_disable.json"));
  EXPECT_FALSE(p->GetTimers(ctx, kLight).value().at(0).Enabled);
  // Device 7 has no timers, and the empty list it gives also shows that the answer queued above
  // served a single request.
  EXPECT_TRUE(p->GetTimers(ctx, device("7", models::kTypeSwitch)).value().empty());
  dz.answerNext("gettimers", fixture("live/h01b_gettimers_noidx.json"));
  auto refused = p->GetTimers(ctx, kLight);
  ASSERT_FALSE(refused);
  // The message is the request's param and idx, then the status. Nothing follows "ERR" here,
  // whereas an answer that has a message gets it appended after a colon, as the test of refusals
  // below expects.
  EXPECT_EQ(refused.error().Message(), "gettimers 1: domoticz ha risposto con ERR");
}

// The other requests, each as the real server was sent it.
TEST_F(Schedule, ScenesGroupsAndThermostatsHaveRequestsOfTheirOwn) {
  auto p = signedIn(2);
  // Sets the fields that most cases share; the ID, date, level, colour and set-point stay at their
  // defaults until a case fills them in.
  auto at = [](TimerKind k, int h, int min, models::Weekdays days, bool on) {
    Timer t;
    t.Kind = k;
    t.Hour = h;
    t.Minute = min;
    t.Days = days;
    t.On = on;
    return t;
  };
  // The date picks the day, so Days is 0 and Year, Month and Day carry the rest.
  Timer sceneDate = at(TimerKind::OnDate, 19, 0, 0, true);
  sceneDate.Year = 2027;
  sceneDate.Month = 3;
  sceneDate.Day = 1;
  sceneDate.Level = 60;
  Timer groupNight = at(TimerKind::AtTime, 23, 30, models::kEveryDay, false);
  groupNight.Random = true;
  Timer morning = at(TimerKind::AtTime, 6, 30, models::kWorkdays, true);
  morning.Setpoint = 20.5;
  Timer night = at(TimerKind::AtTime, 22, 30, models::kEveryDay, true);
  night.Setpoint = 16.0;
  // An update names its timer by the timer's own ID, which is separate from the ID of the device
  // passed beside it: dimmer 2 below has timer 5.
  Timer lightUpdate = at(TimerKind::AtTime, 6, 50, models::kEveryDay, false);
  lightUpdate.ID = "1";
  lightUpdate.Random = true;
  Timer dimmerUpdate = at(TimerKind::AtTime, 18, 45, models::kEveryDay, true);
  dimmerUpdate.ID = "5";
  dimmerUpdate.Level = 75;
  // 45 minutes after sunset, not a quarter to one.
  Timer sceneUpdate = at(TimerKind::AfterSunset, 0, 45, models::kEveryDay, true);
  sceneUpdate.ID = "1";
  Timer setpointUpdate = at(TimerKind::AtTime, 6, 45, models::kWorkdays, true);
  setpointUpdate.ID = "1";
  setpointUpdate.Setpoint = 21;
  Timer rgbw = at(TimerKind::AtTime, 19, 30, models::kEveryDay, true);
  rgbw.Level = 70;
  rgbw.Color = "#ff7800";

  // The call is kept as a function and run later in the loop, after server.clear(). Were it made
  // while the table is built, the requests of all cases would be there together and sent() could
  // not tell them apart.
  struct Case {
    const char* probe;
    std::function<base::Result<void>()> call;
  };
  // The lambdas capture by reference, so the timers they use have to be declared ahead of the
  // table and stay unchanged until the loop has run.
  const Case cases[] = {
      {"h02s_addtimer_color_rgbw", [&] { return p->AddTimer(ctx, kRGBW, rgbw); }},
      {"h09b_addscenetimer_scene_on_sunset",
       [&] { return p->AddTimer(ctx, kScene, at(TimerKind::AfterSunset, 0, 15, models::kEveryDay, true)); }},
      {"h09c_addscenetimer_group_off_2330", [&] { return p->AddTimer(ctx, kGroup, groupNight); }},
      {"h09d_addscenetimer_scene_level_fixed_date", [&] { return p->AddTimer(ctx, kScene, sceneDate); }},
      {"h10b_addsetpointtimer_weekday_morning", [&] { return p->AddTimer(ctx, kThermostat, morning); }},
      {"h10c_addsetpointtimer_night", [&] { return p->AddTimer(ctx, kThermostat, night); }},
      {"h04_updatetimer_1", [&] { return p->UpdateTimer(ctx, kLight, lightUpdate); }},
      {"h04c_updatetimer_dimmer_level_75", [&] { return p->UpdateTimer(ctx, kDimmer, dimmerUpdate); }},
      {"h09g_updatescenetimer", [&] { return p->UpdateTimer(ctx, kScene, sceneUpdate); }},
      {"h10f_updatesetpointtimer", [&] { return p->UpdateTimer(ctx, kThermostat, setpointUpdate); }},
      {"h05_disabletimer_1", [&] { return p->EnableTimer(ctx, kLight, "1", false); }},
      {"h05c_enabletimer_1", [&] { return p->EnableTimer(ctx, kLight, "1", true); }},
      {"h09h_disablescenetimer", [&] { return p->EnableTimer(ctx, kScene, "1", false); }},
      {"h09j_enablescenetimer", [&] { return p->EnableTimer(ctx, kScene, "1", true); }},
      {"h10g_disablesetpointtimer", [&] { return p->EnableTimer(ctx, kThermostat, "1", false); }},
      {"h10i_enablesetpointtimer", [&] { return p->EnableTimer(ctx, kThermostat, "1", true); }},
      {"h06_deletetimer_2", [&] { return p->DeleteTimer(ctx, kLight, "2"); }},
      {"h09r_deletescenetimer", [&] { return p->DeleteTimer(ctx, kScene, "1"); }},
      {"h10j_deletesetpointtimer", [&] { return p->DeleteTimer(ctx, kThermostat, "1"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.probe);
    server.clear();
    auto r = c.call();
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(sameDays(sent()), sameDays(probeQuery(c.probe)));
  }

  // A timer the server could not take is not sent.
  server.clear();
  // Kind is the one thing wrong here: the time and days are those of an ordinary timer.
  Timer unknown = at(TimerKind::Unknown, 7, 0, models::kEveryDay, true);
  EXPECT_FALSE(p->AddTimer(ctx, kLight, unknown));
  // This one lacks a Setpoint, which a thermostat's timer needs. Both refusals come from the
  // provider itself, which the empty list of requests below confirms.
  Timer noTemperature = at(TimerKind::AtTime, 7, 0, models::kEveryDay, true);
  EXPECT_FALSE(p->AddTimer(ctx, kThermostat, noTemperature));
  EXPECT_TRUE(server.seen().empty());
}

// What the server says when it refuses a timer reaches the caller, and
// users who are not administrators read the timers but change none of them
// (HTTP 403): their refusal says it is about rights.
TEST_F(Schedule, RefusalsAndTheRightsOfAdministratorsUsersAndViewers) {
  auto admin = signedIn(2);
  EXPECT_EQ(admin->Link().Rights, UserRights::Admin);
  dz.answerNext("addtimer", R"({"status":"ERR","message":"Invalid timer"})");
  // A default Timer gets past the provider's own checks, so the failure comes from the queued
  // answer; the server's message is joined to the end of the error.
  auto refused = admin->AddTimer(ctx, kLight, Timer{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "addtimer 1: domoticz ha risposto con ERR: Invalid timer");
  dz.answerNext("addtimer", fixture("live/h07d_addtimer_missing_days.json"));
  EXPECT_TRUE(admin->AddTimer(ctx, kLight, Timer{}).error().Is(kRefusedAnswer));

  for (int rights : {1, 0}) {
    SCOPED_TRACE(rights);
    auto p = signedIn(rights);
    EXPECT_EQ(p->Link().Rights, rights == 1 ? UserRights::User : UserRights::Viewer);
    EXPECT_FALSE(backend::MayChangeSetup(p->Link().Rights));
    auto listed = p->GetTimers(ctx, kLight);
    ASSERT_TRUE(listed) << listed.error().Message();
    EXPECT_EQ(listed->size(), 30u);
    EXPECT_EQ(p->GetTimers(ctx, kScene).value().size(), 2u);
    Timer t;
    t.ID = "1";
    // The thermostat is tried with a delete and not with an add: t has no Setpoint, so an add
    // would be turned down before any request and would say nothing about rights.
    const std::function<base::Result<void>()> changes[] = {
        [&] { return p->AddTimer(ctx, kLight, t); },          [&] { return p->UpdateTimer(ctx, kLight, t); },
        [&] { return p->EnableTimer(ctx, kLight, "1", false); }, [&] { return p->DeleteTimer(ctx, kLight, "1"); },
        [&] { return p->AddTimer(ctx, kScene, t); },          [&] { return p->DeleteTimer(ctx, kThermostat, "1"); },
    };
    for (const auto& change : changes) {
      auto r = change();
      ASSERT_FALSE(r);
      // A different error from the kRefusedAnswer above: callers can tell a lack of rights from a
      // timer the server would not take.
      EXPECT_TRUE(r.error().Is(backend::kNotAllowed)) << r.error().Message();
    }
    EXPECT_TRUE(p->IsConnected()) << "a refusal of rights leaves the session alone";
  }
}

// ------------------------------------------------------------ user variables

TEST_F(Schedule, EachTypeOfVariableIsAddedAsTheServerTakesIt) {
  auto p = signedIn(2);
  // The fields of v are ID, name, type, value and time of last update. The ID and the time are
  // left empty for an add, as the server gives both.
  struct Case {
    const char* probe;
    UserVariable v;
  };
  const Case cases[] = {
      {"i03_adduservariable_integer", {"", "NidoraInt", models::kUserVarInteger, "42", {}}},
      {"i03b_adduservariable_float", {"", "NidoraFloat", models::kUserVarFloat, "3.14", {}}},
      {"i03c_adduservariable_string", {"", "NidoraString", models::kUserVarString, "Hello Nidora", {}}},
      {"i03d_adduservariable_date", {"", "NidoraDate", models::kUserVarDate, "24/12/2027", {}}},
      {"i03e_adduservariable_time", {"", "NidoraTime", models::kUserVarTime, "07:30", {}}},
      {"i03g_adduservariable_string_empty", {"", "NidoraEmpty", models::kUserVarString, "", {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.probe);
    server.clear();
    auto r = p->AddUserVariable(ctx, c.v);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(sent(), probeQuery(c.probe));
  }
  // What the server keeps is what was typed.
  auto listed = p->GetUserVariables(ctx).value();
  ASSERT_EQ(listed.size(), 3 + std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(listed[3 + i].Name, cases[i].v.Name);
    EXPECT_EQ(listed[3 + i].Type, cases[i].v.Type);
    EXPECT_EQ(listed[3 + i].Value, cases[i].v.Value);
    EXPECT_FALSE(listed[3 + i].LastUpdate.IsZero());
  }

  // Variable 4 is NidoraInt, the first one added above after the server's own three.
  UserVariable changed{"4", "NidoraInt", models::kUserVarInteger, "43", {}};
  server.clear();
  ASSERT_TRUE(p->SetUserVariable(ctx, changed));
  EXPECT_EQ(sent(), probeQuery("i05_updateuservariable_integer")) << "name and type go with the value";
  EXPECT_EQ(p->GetUserVariable(ctx, "4").value().Value, "43");
  // Drops both the update and the reading that checked it, leaving the delete as the one request
  // seen.
  server.clear();
  ASSERT_TRUE(p->DeleteUserVariable(ctx, "4"));
  EXPECT_EQ(sent(), probeQuery("i08_deleteuservariable"));
  // A variable that is not there is an error with a message of its own, not an empty value.
  EXPECT_EQ(p->GetUserVariable(ctx, "4").error().Message(), "variabile 4 non trovata");
}

// The server decodes a variable's value a second time: "%" and "+" reach it
// as typed only when every "%" goes over encoded once more.
TEST_F(Schedule, AValueWithPercentAndPlusSignsIsKeptAsTyped) {
  auto p = signedIn(2);
  // The stand-in decodes as the recorded server did: the probe's request
  // kept "a+b 50+50".
  server.clear();
  httplib::Client raw("127.0.0.1", server.port());
  ASSERT_TRUE(raw.Get("/json.htm?type=command&param=adduservariable&vname=NidoraPlus&vtype=2&vvalue=a%2Bb%2050%252B50"));
  EXPECT_EQ(p->GetUserVariables(ctx).value().back().Value, "a+b 50+50");

  // The first value is the one the raw request above lost: encoded once, its "%2B" would come back
  // as "+". In "100% sure" the "%" must become "%25" before the usual encoding and so travel as
  // "%2525", which two decodings bring back to "%".
  for (const std::string typed : {"a+b 50%2B50", "100% sure", "%%", "50 % 3 = 2"}) {
    SCOPED_TRACE(typed);
    ASSERT_TRUE(p->AddUserVariable(ctx, {"", "V", models::kUserVarString, typed, {}}));
    EXPECT_EQ(p->GetUserVariables(ctx).value().back().Value, typed);
    // Read back from the list because the update needs the ID that the server gave the variable.
    auto last = p->GetUserVariables(ctx).value().back();
    // The added "!" makes the new value differ from the old one, so an update that did nothing
    // would be noticed.
    last.Value = typed + "!";
    ASSERT_TRUE(p->SetUserVariable(ctx, last));
    EXPECT_EQ(p->GetUserVariable(ctx, last.ID).value().Value, typed + "!");
  }
}

TEST_F(Schedule, AVariableTheServerRefusesSaysWhy) {
  auto p = signedIn(2);
  // Type is written as a bare number in these cases; the reasons expected show which is which: 0
  // an integer, 1 a float, 3 a date, 4 a time.
  struct Case {
    const char* probe;
    UserVariable v;
    const char* why;
  };
  // The provider does not check a value before sending it: the bad ones go out as typed and the
  // server's answer decides.
  const Case cases[] = {
      {"i06_adduservariable_bad_integer_abc", {"", "BadInt1", 0, "abc", {}}, "Not a valid integer"},
      {"i06c_adduservariable_bad_integer_overflow", {"", "BadInt3", 0, "99999999999", {}}, "Not a valid integer"},
      {"i06e_adduservariable_bad_float_comma", {"", "BadFloat1", 1, "1,5", {}}, "Not a valid float"},
      {"i06g_adduservariable_bad_date_iso", {"", "BadDate1", 3, "2027-12-24", {}},
       "Not a valid date notation (DD/MM/YYYY)"},
      {"i06i_adduservariable_bad_time_25h", {"", "BadTime1", 4, "25:00", {}}, "Not a valid time notation (HH:MM)"},
      {"i06o_adduservariable_duplicate_name", {"", "NidoraInt", 0, "7", {}},
       "Variable with the same Name already exists!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.probe);
    dz.answerNext("adduservariable", fixture(std::string("live/") + c.probe + ".json"));
    server.clear();
    auto r = p->AddUserVariable(ctx, c.v);
    ASSERT_FALSE(r);
    EXPECT_EQ(sent(), probeQuery(c.probe));
    // Variables are named in the error by name where timers have the idx, for example
    // "adduservariable BadInt1: domoticz ha risposto con ERR: Not a valid integer".
    EXPECT_EQ(r.error().Message(), "adduservariable " + c.v.Name + ": domoticz ha risposto con ERR: " + c.why);
  }
  dz.answerNext("updateuservariable", fixture("live/i06q_updateuservariable_bad_time.json"));
  server.clear();
  auto r = p->SetUserVariable(ctx, {"8", "NidoraTimeRenamed", 4, "24:00", {}});
  ASSERT_FALSE(r);
  EXPECT_EQ(sent(), probeQuery("i06q_updateuservariable_bad_time"));
  EXPECT_NE(r.error().Message().find("Not a valid time notation (HH:MM)"), std::string::npos);
}

TEST_F(Schedule, UsersAndViewersReadVariablesAndChangeNone) {
  // (The administrator last: what it changes stays changed.)
  for (int rights : {1, 0, 2}) {
    SCOPED_TRACE(rights);
    auto p = signedIn(rights);
    auto listed = p->GetUserVariables(ctx);
    ASSERT_TRUE(listed) << listed.error().Message();
    // In the second and third rounds this also shows that the changes refused earlier left the
    // list as it was.
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ(std::tie((*listed)[2].Name, (*listed)[2].Type, (*listed)[2].Value),
              std::tuple(std::string("ComfortTemp"), models::kUserVarFloat, std::string("21.5")));
    // These are results, not functions: the three calls run here, in order, while the array is
    // built. That is fine because no request is compared in this test.
    const base::Result<void> changes[] = {
        p->AddUserVariable(ctx, {"", "UserVar", 0, "1", {}}),
        p->SetUserVariable(ctx, {"1", "AwayCount", 0, "4", {}}),
        p->DeleteUserVariable(ctx, "2"),
    };
    for (const auto& r : changes) {
      // One expectation for both outcomes: the changes must succeed for the administrator and fail
      // for the other two. The error is read only after a failure.
      EXPECT_EQ(static_cast<bool>(r), rights == 2);
      if (!r) {
        EXPECT_TRUE(r.error().Is(backend::kNotAllowed)) << r.error().Message();
      }
    }
  }
}

// ------------------------------------------------------------ the server's log

// The page asks for every level once, then only for what came after the
// newest second it has, from the second before it: a line written later in
// that same second still comes, and no line comes twice.
TEST_F(Schedule, TheLogIsReadOnceAndThenOnlyTheNewerLines) {
  auto p = signedIn(2);
  // An empty mark means that nothing has been read yet, and the request then carries no
  // lastlogtime at all.
  auto first = p->GetServerLog(ctx, {});
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(sent(), (Pairs{{"loglevel", "268435455"}, {"param", "getlog"}, {"type", "command"}}));
  ASSERT_EQ(first->Lines.size(), 34u) << "every level, in the server's order";
  EXPECT_EQ(first->Lines[0].Level, models::LogLevel::Status);
  EXPECT_EQ(first->Lines[0].Text, "2027-01-03 10:16:28.767  Status: Domoticz V2025.1 (build 16785) (c)2012-2025 GizMoCuz");
  EXPECT_EQ(first->Lines[3].Level, models::LogLevel::Error);
  EXPECT_EQ(first->Lines[4].Level, models::LogLevel::Normal);
  // Next is the mark to hand to the following call. Its Second counts from 1970: 1798971695 is
  // 10:21:35 UTC on 3 January 2027.
  EXPECT_EQ(first->Next.Second, 1798971695);

  std::vector<models::LogLine> shown = first->Lines;
  models::LogMark mark = first->Next;
  // Plays one round of the page: adds the recorded lines to the server's log, or none for nullptr,
  // reads with the current mark, then moves the mark on and collects what came. It returns a
  // value, so failures are EXPECTs and a failed reading gives an empty list.
  auto follow = [&](const char* recorded) {
    if (recorded) dz.AppendLog(fixture(std::string("live/") + recorded + ".json"));
    server.clear();
    auto next = p->GetServerLog(ctx, mark);
    EXPECT_TRUE(next) << next.error().Message();
    if (!next) return std::vector<models::LogLine>();
    // Checked before the mark moves on, since the request was made with the old one: after the
    // first reading, 1798971695 - 1 = 1798971694.
    EXPECT_EQ(sent(), (Pairs{{"lastlogtime", std::to_string(mark.Second - 1)},
                             {"loglevel", "268435455"},
                             {"param", "getlog"},
                             {"type", "command"}}));
    mark = next->Next;
    shown.insert(shown.end(), next->Lines.begin(), next->Lines.end());
    return next->Lines;
  };
  // Three new lines, one of each level.
  auto lines = follow("j03_getlog_lastlogtime_followup_all");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].Text, "2027-01-03 10:22:01.479  Error: Nidora probe: error line");
  // 1798971721 is 10:22:01 UTC, the second stamped on the error line checked above.
  EXPECT_EQ(mark.Second, 1798971721);
  // This request asks from 1798971720, so the lines of second 1798971721 fall within its range;
  // GetServerLog has to leave out those it has already given.
  EXPECT_TRUE(follow(nullptr).empty()) << "nothing new: the lines of the last second are not given again";
  EXPECT_EQ(mark.Second, 1798971721);
  // Line A, then line B written later in A's second: a reading from A's
  // second on would miss B (j04c); from the second before it gets it (j04d).
  lines = follow("j04_getlog_same_second_poll");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].Text.find("same-second line A"), std::string::npos);
  // A and B share a second, so the second alone cannot tell them apart. A count of one shows that
  // B came and that A was not repeated.
  lines = follow("j04d_getlog_followup_lastlogtime_minus_1");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].Text.find("same-second line B"), std::string::npos);
  EXPECT_TRUE(follow(nullptr).empty());

  std::set<std::string> unique;
  // insert() reports false for a text already in the set. The texts start with a time in
  // milliseconds, so the same message logged at another moment still counts as a line of its own.
  for (const auto& l : shown) EXPECT_TRUE(unique.insert(l.Text).second) << "twice: " << l.Text;
  // The first reading gave 34 lines, the first follow-up 3, and lines A and B make the last 2.
  EXPECT_EQ(shown.size(), 34u + 3 + 2);
}

TEST_F(Schedule, EveryUserReadsTheLog) {
  for (int rights : {1, 0}) {
    SCOPED_TRACE(rights);
    auto p = signedIn(rights);
    auto read = p->GetServerLog(ctx, {});
    ASSERT_TRUE(read) << read.error().Message();
    EXPECT_EQ(read->Lines.size(), 34u);
  }
  // An answer that is not a log.
  auto p = signedIn(2);
  // The status is OK, but the level is a text where a number is expected. The whole reading then
  // fails, instead of giving an empty log.
  dz.answerNext("getlog", R"({"status":"OK","result":[{"level":"two","message":"x"}]})");
  auto odd = p->GetServerLog(ctx, {});
  ASSERT_FALSE(odd);
  // rfind with position 0 tests for a prefix; what follows it is the parser's own wording, which
  // the test leaves open.
  EXPECT_EQ(odd.error().Message().rfind("getlog: parsing JSON: ", 0), 0u) << odd.error().Message();
}
