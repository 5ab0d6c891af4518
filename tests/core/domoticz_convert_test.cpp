#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "base/json.h"

#include <ctime>

#include "backend/domoticz/convert.h"
#include "backend/domoticz/answers.h"
#include "models/graph.h"
#include "display/chart_plan.h"
#include <algorithm>
#include <cmath>
#include "display/state_text.h"
#include "i18n/i18n.h"
#include "backend/domoticz/type_map.h"
#include "base/base64.h"
#include "fake_domoticz.h"

using namespace nidora::backend::domoticz;
using namespace nidora::models;
using nidora::testing::fixture;

namespace {

// Converts one server record given as JSON object text.
Device convert(const std::string& record) {
  // The record is wrapped into a one-element result array, so a single record takes the same path
  // as a whole server answer.
  auto list = decodeDeviceList(R"({"status":"OK","result":[)" + record + "]}");
  // The ASSERT macros leave a function with a plain return, which a helper that returns a Device
  // cannot compile, hence EXPECT here.
  EXPECT_TRUE(list) << (list ? "" : list.error().Message());
  EXPECT_EQ(list->size(), 1u);
  return list->front();
}

// Returning an owned string matters: callers pass the temporary that convert returns, and a view
// into it would dangle once the full expression ends.
std::string metaText(const Device& d, std::string_view key) { return std::string(d.MetaText(key)); }

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "; ") + p;
  return out;
}

}  // namespace

TEST(DomoticzTypeMap, Stages) {
  // The fields stand in the order of mapDeviceType's parameters, with the expected type last.
  struct Case {
    std::string type, switchType, subType, typeImg;
    int switchTypeVal;
    std::string want;
  };
  // The image key is tried first, then the switch type number, then the type words, and a stage
  // that knows its input ends the search. With lightbulb and 18 the image decides and gives light;
  // 18 alone gives selector. The image text also ends it, so an On/Off switch that has it becomes
  // a sensor. The same word can count in one place and not in another: visibility is known as an
  // image key, while Visibility as a type falls back to sensor.
  const Case cases[] = {
      {"", "", "", "lightbulb", 18, "light"},            // stage 1 beats stage 2
      {"", "", "", "", 18, "selector"},                   // stage 2
      {"Light/Switch", "Dimmer", "", "", 7, "dimmer"},    // stage 3
      {"Light/Switch", "On/Off", "", "text", 0, "sensor"},  // final at stage 1
      {"", "", "", "Lightbulb", 0, "sensor"},             // capital L of "Lightbulb" unknown
      {"", "", "", "Light", 0, "light"},                  // capital L of "Light" known
      {"Rain", "", "", "drops", 0, "sensor_flood"},
      {"Rain", "", "", "rain", 0, "sensor_rain"},
      {"Visibility", "", "", "", 0, "sensor"},
      {"", "", "", "visibility", 0, "sensor_visibility"},
      {"P1 Smart Meter", "", "Energy", "", 0, "energy_meter"},
      {"P1 Smart Meter", "", "Gas", "", 0, "power_meter"},
      {"Lighting 4", "", "", "", 0, "sensor"},
      {"", "", "", "", 0, "sensor"},
      {"Lighting 2", "RGBW", "", "", 0, "rgb_light"},
      {"Lighting 1", "Door Lock Inverted", "", "", 0, "lock"},
      {"Lighting 5", "Anything", "", "", 0, "light"},
      {"Light/Switch", "Venetian Blinds US", "", "", 0, "shutter"},
      {"Light/Switch", "CO Detector", "", "", 0, "sensor_smoke"},
      {"Light/Switch", "Push Off Button", "", "", 0, "button"},
      {"Light/Switch", "Whatever", "", "", 0, "switch"},
      {"General", "", "Counter Incremental", "", 0, "energy_meter"},
      {"General", "", "Current/Energy", "", 0, "power_meter"},
      {"General", "", "Switch", "", 0, "switch"},
      {"General", "", "Soil Moisture", "", 0, "sensor"},
      {"Usage", "", "Electric", "", 0, "power_meter"},
      {"Usage", "", "Gas", "", 0, "energy_meter"},
      {"Temp + Humidity + Baro", "", "", "", 0, "sensor_temp"},
      {"Setpoint", "", "", "", 0, "thermostat"},
      {"Solar Radiation", "", "", "", 0, "solar"},
      {"YouLess Meter", "", "", "", 0, "energy_meter"},
      {"", "", "", "", 2, "sensor_door"},
      {"", "", "", "", 21, "shutter"},
      {"", "", "", "", 20, "lock"},
      {"", "", "", "", 22, "sensor"},
      {"", "", "", "", -1, "sensor"},
      {"", "", "", "freezemeter", 14, "sensor"},
      {"", "", "", "counter", 0, "energy_meter"},
      {"", "", "", "keypad", 0, "alarm_panel"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mapDeviceType(c.type, c.switchType, c.subType, c.typeImg, c.switchTypeVal), c.want)
        << c.type << "|" << c.switchType << "|" << c.subType << "|" << c.typeImg << "|" << c.switchTypeVal;

  // Image names are matched exactly, capitals included, so "light" is not found. An empty result
  // means that there is no key to put in place of the server's own, which the icon checks in
  // MetadataDetails rely on.
  EXPECT_EQ(imageNameToTypeImg("AC"), "heating");
  EXPECT_EQ(imageNameToTypeImg("Computer"), "laptop");
  EXPECT_EQ(imageNameToTypeImg("Generic"), "");
  EXPECT_EQ(imageNameToTypeImg("light"), "");
}

TEST(DomoticzConvert, RecordsFromTheTable) {
  // The decoder expects LevelNames in Base64, so the readable list is encoded here and spliced
  // into the selector's record.
  const std::string levels = nidora::base::Base64Encode("Off|Low|High");
  // An empty Value means that the device has no reading to show, which differs from a reading of
  // zero: the dimmer at level 0 expects Value(), the voltage subtype without a number expects
  // Float(0).
  struct Case {
    std::string name;
    std::string record;
    std::string type;
    std::string status;
    Value value;
    std::string unit;
    bool controllable;
  };
  // Some rows turn on one detail. A contact that reports On becomes off, while "Set Level: 40 %"
  // counts as on and a selector's level name as unknown. Text is limited to 20 characters: the 25
  // letters a to y become 19 and an ellipsis, and the 20 characters beginning with à stay whole
  // although à takes two bytes. Units are put into one spelling, so C becomes °C, Watt becomes W
  // and Lux becomes lx, but only when a blank parts them from the number.
  const Case cases[] = {
      {"plain switch",
       R"({"idx":"5","Name":"Lamp","Type":"Light/Switch","SwitchType":"On/Off","SwitchTypeVal":0,"TypeImg":"","Status":"On","Data":"On"})",
       "switch", "on", Value(), "", true},
      {"contact inverted",
       R"({"idx":"6","Type":"Light/Switch","SwitchType":"Contact","SubType":"AC","Status":"On"})", "sensor_door",
       "off", Value(), "", false},
      {"dimmer at a level", R"({"idx":"7","TypeImg":"dimmer","Status":"Set Level: 40 %","LevelInt":40,"MaxDimLevel":100})",
       "dimmer", "on", Value::Int(40), "%", true},
      {"dimmer at zero", R"({"idx":"8","TypeImg":"dimmer","Status":"Off","LevelInt":0})", "dimmer", "off", Value(), "",
       true},
      {"temp and humidity",
       R"({"idx":"9","Type":"Temp + Humidity","TypeImg":"temperature","Temp":21.3,"Humidity":55,"HumidityStatus":"Normal","DewPoint":"11.8","Status":""})",
       "sensor_temp", "off", Value::Float(21.3), "°C", false},
      {"selector", R"({"idx":"10","TypeImg":"selector","LevelInt":20,"LevelNames":")" + levels + R"(","Status":"High"})",
       "selector", "unknown", Value::Int(20), "", true},
      {"general sensor with unit", R"({"idx":"11","Type":"General","SubType":"Custom Sensor","Data":"12.5 C"})",
       "sensor", "off", Value::Float(12.5), "°C", false},
      {"pressure word", R"({"idx":"12","Type":"General","Data":"1013 hPa"})", "sensor", "off", Value::Float(1013), "hPa",
       false},
      {"bare number", R"({"idx":"13","Type":"General","Data":"17.2"})", "sensor", "off", Value::Float(17.2), "", false},
      {"glued unit", R"({"idx":"14","Type":"General","Data":"55%"})", "sensor", "off", Value::Text("55%"), "", false},
      {"text shortened",
       R"({"idx":"15","Type":"General","SubType":"Text","TypeImg":"text","Data":"abcdefghijklmnopqrstuvwxy"})",
       "sensor", "off", Value::Text("abcdefghijklmnopqrs…"), "", false},
      {"text of 20 kept", R"({"idx":"16","TypeImg":"text","Data":"àbcdefghijklmnopqrst"})", "sensor", "off",
       Value::Text("àbcdefghijklmnopqrst"), "", false},
      {"hardware id data", R"({"idx":"17","Type":"General","Data":"0x00158d0001"})", "sensor", "off", Value(), "", false},
      {"zigbee2mqtt data", R"({"idx":"18","Type":"General","Data":"bridge zigbee2mqtt x"})", "sensor", "off", Value(), "",
       false},
      {"usage electric", R"({"idx":"19","Type":"Usage","SubType":"Electric","Data":" 230.5 Watt"})", "power_meter",
       "off", Value::Float(230.5), "W", false},
      {"usage not a number", R"({"idx":"20","Type":"Usage","SubType":"Electric","Data":"n/a"})", "power_meter", "off",
       Value::Text("n/a"), "", false},
      {"voltage member", R"({"idx":"21","Type":"General","SubType":"Voltage","Voltage":"230.1","Data":"230.1 V"})",
       "sensor", "off", Value::Float(230.1), "V", false},
      {"voltage subtype at zero", R"({"idx":"22","Type":"General","SubType":"Voltage","Data":"x"})", "sensor", "off",
       Value::Float(0), "V", false},
      {"current member", R"({"idx":"23","Type":"General","Current":1.5})", "sensor", "off", Value::Float(1.5), "A",
       false},
      {"alarm panel", R"({"idx":"24","TypeImg":"security","Status":"Arm Away","Data":"Arm Away"})", "alarm_panel", "on",
       Value(), "", true},
      {"humidity sensor", R"({"idx":"25","Type":"Humidity","Humidity":61,"HumidityStatus":"Wet"})", "sensor_humidity",
       "off", Value::Float(61), "%", false},
      {"barometer", R"({"idx":"26","Type":"Barometer","Barometer":"1009.5"})", "sensor_pressure", "off",
       Value::Float(1009.5), "hPa", false},
      {"lux word", R"({"idx":"27","Type":"Lux","Data":"350 Lux"})", "sensor_lux", "off", Value::Float(350), "lx", false},
      {"member names in any case", R"({"IDX":"29","typeimg":"dimmer","LEVELINT":30,"status":"On"})", "dimmer", "on",
       Value::Int(30), "%", true},
      {"on/off data not shown", R"({"idx":"28","Type":"General","Data":"Open","Status":"Open"})", "sensor", "on",
       Value(), "", false},
  };
  // EXPECT rather than ASSERT lets one run report each wrong field of each row, and the row's name
  // tells the records apart.
  for (const auto& c : cases) {
    const Device d = convert(c.record);
    EXPECT_EQ(d.Type, c.type) << c.name;
    EXPECT_EQ(d.Status, c.status) << c.name;
    EXPECT_EQ(d.Value, c.value) << c.name;
    EXPECT_EQ(d.Unit, c.unit) << c.name;
    EXPECT_EQ(d.Controllable, c.controllable) << c.name;
  }
}

// A member is its field's when its name is the field's in any letter case,
// and only then: a member of the wrong kind for a field fails the record,
// one of another name is not read.
TEST(DomoticzConvert, MembersMatchTheirFieldInAnyLetterCaseOnly) {
  struct Case {
    std::string key;
    bool field;
  };
  const Case cases[] = {
      {"HardwareDisabled", true},   {"HARDWAREDISABLED", true}, {"hArDwArEdIsAbLeD", true},
      {"HardwareDisabledX", false}, {"HardwareDisable", false}, {"XardwareDisabled", false},
      {"Type", true},               {"TYPE", true},             {"Typ", false},
      {"Types", false},             {"Tipe", false},
      {"idX", true},                {"IDX", true},              {"id", false},
      {"svalue1", true},            {"SVALUE1", true},
      // '1' and U+0011 differ in the bit that sets a letter's case.
      {R"(svalue\u0011)", false},   {R"(Svalue\u0011)", false},
      {"trend", true},              {"TREND", true},            {"trends", false},
      // Longer than two words: the byte between them counts too.
      {"CounterDelivToday", true},  {"COUNTERDELIVTODAY", true}, {"CounterdXlivToday", false},
      {"CounterDelivTodayX", false},
  };
  for (const Case& c : cases) {
    // A member of none of the fields' kinds: an object.
    const std::string record = R"({"Name":"N",")" + c.key + R"(":{"x":1}})";
    auto list = decodeDeviceList(R"({"status":"OK","result":[)" + record + "]}");
    ASSERT_TRUE(list) << c.key;
    ASSERT_EQ(list->size(), 1u) << c.key;
    EXPECT_EQ(list->front().Status == kStatusError, c.field) << c.key;
    EXPECT_EQ(list->front().Name, "N") << c.key;
  }
}

TEST(DomoticzConvert, MetadataDetails) {
  // The members come in mixed forms on purpose: DewPoint is a number inside a string, HardwareID
  // has a fraction and Barometer is a plain 0. The checks below follow each to its stored form.
  const Device temp = convert(
      R"({"idx":"9","Name":"Salotto","Type":"Temp + Humidity","TypeImg":"temperature","Temp":21.3,"Humidity":55,)"
      R"("HumidityStatus":"Normal","DewPoint":"11.8","Barometer":0,"ForecastStr":"Sunny","trend":2,"HardwareID":3.9,)"
      R"("HardwareName":"Dummy","PlanID":"2","Favorite":1,"Protected":true,"LastUpdate":"2024-03-05 07:08:09"})");
  // Meta returns a pointer, which is null for a key that was not recorded, as the barometer check
  // shows. Comparing through the star also compares the kind of value, so Float(55) has to be
  // stored as a float.
  EXPECT_EQ(*temp.Meta(kMetaHumidity), Value::Float(55));
  EXPECT_EQ(metaText(temp, kMetaHumidityStatus), "Normal");
  EXPECT_EQ(*temp.Meta(kMetaDewPoint), Value::Float(11.8));
  EXPECT_EQ(temp.Meta(kMetaBarometer), nullptr) << "pressure 0 is not recorded";
  EXPECT_EQ(metaText(temp, kMetaForecast), "Sunny");
  EXPECT_EQ(*temp.Meta(kMetaTrend), Value::Int(2));
  // The fraction is cut off, so 3.9 is stored as 3 and not rounded up to 4.
  EXPECT_EQ(*temp.Meta(kMetaHardwareID), Value::Int(3));
  EXPECT_EQ(*temp.Meta(kMetaProtected), Value::Bool(true));
  EXPECT_EQ(*temp.Meta(kMetaFavorite), Value::Int(1));
  EXPECT_EQ(metaText(temp, kMetaRawStatus), "");
  EXPECT_TRUE(temp.Favorite);
  EXPECT_EQ(temp.Room, "2");
  EXPECT_EQ(temp.Order, 0);
  // Server digits shown as they are in the time's own (UTC) zone.
  EXPECT_EQ(temp.LastUpdate.GetZone(), Time::Zone::UTC);
  // Splitting the instant with gmtime_r leaves the host's time zone out, so the digits 07:08:09
  // have to come back the same on any machine.
  const std::time_t tt = Time::Clock::to_time_t(temp.LastUpdate.Instant());
  std::tm tm{};
  gmtime_r(&tt, &tm);
  // The tm structure counts years from 1900 and months from 0, hence the two additions; March is
  // stored as 2 and compared as 3.
  EXPECT_EQ((std::array<int, 6>{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec}),
            (std::array<int, 6>{2024, 3, 5, 7, 8, 9}));

  const std::string levels = nidora::base::Base64Encode("Off|Low|High");
  // Level names sit ten apart: Off is 0, Low is 10 and High is 20. A LevelInt of 20 therefore
  // selects High as the current name.
  const Device sel20 = convert(R"({"idx":"10","TypeImg":"selector","LevelInt":20,"LevelNames":")" + levels +
                               R"(","LevelOffHidden":true,"SelectorStyle":1})");
  EXPECT_EQ(*sel20.Meta(kMetaSelectorLevels), Value::List({"Off", "Low", "High"}));
  EXPECT_EQ(*sel20.Meta(kMetaSelectorValues), Value::List({"0", "10", "20"})) << "the level each name sets";
  EXPECT_EQ(metaText(sel20, kMetaSelectorCurrent), "High");
  EXPECT_EQ(*sel20.Meta(kMetaLevelOffHidden), Value::Bool(true));
  EXPECT_EQ(*sel20.Meta(kMetaSelectorStyle), Value::Int(1));
  const Device sel35 = convert(R"({"idx":"10","TypeImg":"selector","LevelInt":35,"LevelNames":")" + levels + R"("})");
  // Level 35 is the value of none of the three names, so no current name is recorded, instead of
  // the nearest one being chosen.
  EXPECT_EQ(sel35.Meta(kMetaSelectorCurrent), nullptr);

  const Device dimmer = convert(R"({"idx":"7","TypeImg":"dimmer","LevelInt":40,"MaxDimLevel":100})");
  EXPECT_EQ(*dimmer.Meta(kMetaMaxDimLevel), Value::Int(100));

  // Icon key replacements, the last that applies wins.
  EXPECT_EQ(metaText(convert(R"({"idx":"1","TypeImg":"lightbulb","CustomImage":3,"Image":"TV"})"), kMetaTypeImg), "tv");
  // A custom image by itself does not replace the key. Generic has no entry in imageNameToTypeImg,
  // so the server's lightbulb stays.
  EXPECT_EQ(metaText(convert(R"({"idx":"1","TypeImg":"lightbulb","CustomImage":3,"Image":"Generic"})"), kMetaTypeImg),
            "lightbulb");
  // Here Generic does lead to a new key, because the record is also an On/Off switch.
  EXPECT_EQ(metaText(convert(R"({"idx":"1","TypeImg":"x","Image":"Generic","SwitchType":"On/Off"})"), kMetaTypeImg),
            "power_toggle");
  // Both the custom TV image and the kWh type offer a replacement for counter; the type's comes
  // later and wins, giving power instead of tv.
  EXPECT_EQ(metaText(convert(R"({"idx":"1","TypeImg":"counter","Type":"kWh","CustomImage":1,"Image":"TV"})"),
                     kMetaTypeImg),
            "power");

  // An unparsable update time is "now", not unknown.
  const auto before = Time::Clock::now();
  const Device bad = convert(R"({"idx":"1","LastUpdate":"05/03/2024"})");
  // The date is written day first, a form parseServerTime refuses. The moment was noted before the
  // conversion, so a fallback to the current time cannot lie earlier than it.
  EXPECT_FALSE(bad.LastUpdate.IsZero());
  EXPECT_GE(bad.LastUpdate.Instant(), before);
}

TEST(DomoticzConvert, LenientListKeepsEveryElement) {
  // The second and fourth elements hold a text where Favorite is expected, the fifth does the same
  // with Protected, the sixth has numbers for idx and Name, and the last is no object at all. The
  // sound records between them show that a bad element does not affect its neighbours.
  auto list = decodeDeviceList(R"({"status":"OK","result":[
      {"idx":"1","Name":"Uno","Type":"Light/Switch","Status":"On"},
      {"idx":"2","Name":"Due","Favorite":"yes"},
      {"idx":"3","Name":"Tre","Type":"Light/Switch","Status":"Off"},
      {"Favorite":"x"},
      {"idx":"17","Protected":"no"},
      {"idx":4,"Name":5,"Type":"Scene","Used":1.5},
      "not an object"]})");
  ASSERT_TRUE(list);
  // Seven elements go in and seven devices must come out, since a dropped element would shift the
  // positions checked below and hide a device from the user.
  ASSERT_EQ(list->size(), 7u);
  EXPECT_EQ((*list)[0].Status, "on");
  EXPECT_EQ((*list)[2].Status, "off");
  // A record that fails to decode still becomes a device. It keeps the ID and name that could be
  // read, takes the type sensor and the status error, and carries no metadata, no update time and
  // no control.
  const Device& bad = (*list)[1];
  EXPECT_EQ(bad.ID, "2");
  EXPECT_EQ(bad.Name, "Due");
  EXPECT_EQ(bad.Type, "sensor");
  EXPECT_EQ(bad.Status, "error");
  ASSERT_TRUE(bad.Value.IsText());
  // Searching backwards from position 0 can match only at the start, so a result of 0 means that
  // the text begins with the prefix. The text also has to name the member at fault, here Favorite.
  EXPECT_EQ(bad.Value.AsText()->rfind("ERR: ", 0), 0u);
  EXPECT_NE(bad.Value.AsText()->find("Favorite"), std::string::npos);
  EXPECT_FALSE(bad.Controllable);
  EXPECT_TRUE(bad.LastUpdate.IsZero());
  EXPECT_FALSE(bad.Metadata.has_value());
  // The fallback name depends on what could be read: without name and ID it is the fixed text, and
  // with ID 17 it becomes "Device #17".
  EXPECT_EQ((*list)[3].Name, "Device sconosciuto");
  EXPECT_EQ((*list)[4].Name, "Device #17");
  EXPECT_EQ((*list)[5].Name, "Device sconosciuto") << "members of another kind stay empty";
  EXPECT_EQ((*list)[6].Status, "error");

  struct Bad {
    std::string body;
  };
  // These bodies are wrong as a whole, unlike the list above where single elements are: a web
  // page, nothing, a cut-off answer, an array at the root, an object as result and a number as
  // status. Each must fail with the same opening words and yield no list.
  for (const std::string body : {"<html>", "", R"({"status":"OK","result":[{"idx":"1")", R"([1,2])",
                                 R"({"status":"OK","result":{"idx":"1"}})", R"({"status":5})"}) {
    auto r = decodeDeviceList(body);
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error().Message().rfind("errore parsing risposta Domoticz: ", 0), 0u) << r.error().Message();
  }
  // An answer without a result member is a valid one that has no devices, so it gives an empty
  // list and no error.
  auto none = decodeDeviceList(R"({"status":"OK"})");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(DomoticzConvert, RealServerAnswer) {
  auto list = decodeDeviceList(fixture("getdevices_all.json"));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 60u);
  std::set<std::string> ids;
  int errors = 0;
  for (const auto& d : *list) {
    ids.insert(d.ID);
    // The comparison yields 0 or 1, so adding it up counts the error devices.
    errors += d.Status == "error";
  }
  EXPECT_EQ(errors, 0) << "every record of a real server decodes";
  // Scenes and devices are numbered separately by the server: the first record is scene 1 and the
  // third is device 1. The "scene:" prefix keeps the two IDs apart, without which the set would
  // hold fewer than 60.
  EXPECT_EQ(ids.size(), 60u) << "ids are unique within the list";
  EXPECT_EQ((*list)[0].ID, "scene:1");
  EXPECT_EQ((*list)[0].Type, "scene");
  EXPECT_EQ((*list)[1].ID, "scene:2");
  EXPECT_EQ((*list)[1].Type, "group");
  EXPECT_EQ((*list)[2].ID, "1");
  EXPECT_EQ((*list)[2].Name, "Living Lamp");
  EXPECT_EQ((*list)[2].Type, "light");
}

TEST(DomoticzConvert, DataFieldAndHelpers) {
  struct Case {
    std::string in;
    Value value;
    std::string unit;
  };
  // A number followed by a blank is split from the word after it, and anything behind that word is
  // dropped, so "7 furlongs per" gives 7 and furlongs. Unknown units pass through unchanged.
  // Without the blank, as in "12.5C" or "55%", the whole input stays text with no unit. Signs,
  // exponents and outer blanks are accepted: "1e3 kWh" gives 1000.
  const Case cases[] = {
      {"12.5 C", Value::Float(12.5), "°C"},   {"-3 F", Value::Float(-3), "°F"},
      {"100 Watt", Value::Float(100), "W"},   {"5 lux", Value::Float(5), "lx"},
      {"3.2 m/s", Value::Float(3.2), "m/s"},  {"7 furlongs per", Value::Float(7), "furlongs"},
      {"  42  ", Value::Float(42), ""},       {"1e3 kWh", Value::Float(1000), "kWh"},
      {"55%", Value::Text("55%"), ""},        {"abc", Value::Text("abc"), ""},
      {"12.5C", Value::Text("12.5C"), ""},    {"", Value::Text(""), ""},
  };
  for (const auto& c : cases) {
    auto [v, u] = parseDataField(c.in);
    EXPECT_EQ(v, c.value) << c.in;
    EXPECT_EQ(u, c.unit) << c.in;
  }

  // Empty names between or after the separators are left out, so the four pieces of "Off||Low|"
  // give a list of two.
  EXPECT_EQ(decodeLevelNames(nidora::base::Base64Encode("Off||Low|")), (TextList{"Off", "Low"}));
  EXPECT_EQ(decodeLevelNames("T2Zm*ExL"), TextList{}) << "neither alphabet";
  // The 11 characters are not a multiple of four, so the text is refused as a whole and not
  // decoded as far as it goes.
  EXPECT_EQ(decodeLevelNames("T2ZmfExvd3w"), TextList{}) << "padding is required";
  EXPECT_EQ(decodeLevelNames("T2ZmfExvd3w_Pz4="), (TextList{"Off", "Low", "?" "?>"})) << "URL-safe alphabet";
  // Names sent in plain text are not taken as they are: the bar belongs to neither alphabet, and
  // the result is an empty list.
  EXPECT_EQ(decodeLevelNames("Off|Low"), TextList{});

  // Such strings are hardware addresses and bridge names, which the table of records expects to
  // leave a sensor without a value. The 0x has to stand at the start, which is why "x0x" does not
  // match, and the bare word zigbee is not enough either.
  for (auto s : {"0x1234", "node_zigbee_1", "a_zwave", "zwavejs2mqtt", "zigbee2mqtt/bridge"}) EXPECT_TRUE(isIDString(s));
  for (auto s : {"12.5", "x0x", "zigbee"}) EXPECT_FALSE(isIDString(s));
}

TEST(DomoticzConvert, FlexFloatAndTimes) {
  // The lease has to live as long as root and its elements, because simdjson keeps a parsed
  // document in the parser's own memory.
  nidora::base::json::ParserLease parser;
  auto root = nidora::base::json::Parse(*parser, std::string_view(R"([12.5,"12.5","-","N/A","abc","",null,true,"1e400",-7,"+2.5e1",{}])"));
  ASSERT_TRUE(root);
  std::vector<double> got;
  // The root is known to be an array, so its error check can be left out. Keeping the array in a
  // variable holds it for the whole loop.
  const simdjson::dom::array items = root->get_array().value_unsafe();
  for (auto e : items) got.push_back(decodeFlexFloat(e).Float64());
  // Numbers and numeric texts give their value, with "+2.5e1" read as 25. The other inputs read as
  // 0 without an error, among them null, true, an object, "-" and the text "1e400", which is too
  // large for a double.
  EXPECT_EQ(got, (std::vector<double>{12.5, 12.5, 0, 0, 0, 0, 0, 0, 0, -7, 25, 0}));
  // The cut goes towards zero: -3.9 becomes -3, where rounding down would give -4.
  EXPECT_EQ(FlexFloat{-3.9}.Int(), -3);

  EXPECT_TRUE(parseServerTime("2024-03-05 07:08:09").has_value());
  // A T between date and time and a Z at the end change nothing, so both spellings must give the
  // same instant.
  EXPECT_EQ(parseServerTime("2024-03-05T07:08:09Z"), parseServerTime("2024-03-05 07:08:09"));
  // The form has to fit and the values have to exist: 30 February and hour 24 are refused, and so
  // are a time without seconds and digits without their leading zeros.
  for (auto bad : {"05/03/2024", "", "2024-02-30 10:00:00", "2024-03-05 24:00:00", "2024-03-05 07:08", "2024-3-5 7:8:9"})
    EXPECT_FALSE(parseServerTime(bad).has_value()) << bad;

  // Read as local time and split again with localtime_r, the digits have to return unchanged. One
  // minute before the end of January, a slip of the zone would show in the day and month as well
  // as in the hour.
  auto local = parseLocalTime("2024-01-31 23:59:00");
  ASSERT_TRUE(local);
  EXPECT_EQ(local->GetZone(), Time::Zone::Local);
  const std::time_t tt = Time::Clock::to_time_t(local->Instant());
  std::tm tm{};
  localtime_r(&tt, &tm);
  EXPECT_EQ((std::array<int, 5>{tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec}),
            (std::array<int, 5>{1, 31, 23, 59, 0}));
}

TEST(DomoticzConvert, OneOddRecordCannotBlankTheList) {
  // Invalid UTF-8 in a name and numbers that fit no double or integer:
  // repaired in place, every device still decodes.
  const std::string body = "{\"status\":\"OK\",\"result\":["
                           "{\"idx\":\"1\",\"Name\":\"Cucina \xff\xfe\",\"Type\":\"Light/Switch\",\"Status\":\"On\"},"
                           "{\"idx\":\"2\",\"Name\":\"Salotto\",\"Type\":\"Temp\",\"Temp\":1e400,"
                           "\"BatteryLevel\":123456789012345678901234567890},"
                           "{\"idx\":\"3\",\"Name\":\"Bagno\",\"Type\":\"Temp\",\"Temp\":-2.5e-3,"
                           "\"Data\":\"1e400 \\\" 99999999999999999999999\"}]}";
  // The three records each carry a different kind of trouble: two bytes that are not UTF-8, a
  // number beyond a double next to a 30-digit integer, and a text that only looks like such
  // numbers.
  auto list = decodeDeviceList(body);
  ASSERT_TRUE(list) << (list ? "" : list.error().Message());
  ASSERT_EQ(list->size(), 3u);
  // Each of the two bad bytes is replaced by its own U+FFFD, which is EF BF BD in UTF-8; the rest
  // of the name is kept.
  EXPECT_EQ((*list)[0].Name, "Cucina \xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ((*list)[0].Status, "on");
  EXPECT_EQ((*list)[1].Name, "Salotto");
  EXPECT_NE((*list)[1].Status, "error");
  // The value has to be a float that holds 0, not an empty value, so AsFloat is checked for null
  // before it is read through.
  ASSERT_TRUE((*list)[1].Value.AsFloat()) << "the unreadable temperature reads as 0";
  EXPECT_EQ(*(*list)[1].Value.AsFloat(), 0.0);
  // The Data text has an escaped quote in front of its long number. Whatever looks for oversized
  // numbers must not take that quote for the end of the string, or it would change text.
  EXPECT_NE((*list)[2].Status, "error");

  // Numbers inside strings are text and stay as they are.
  EXPECT_EQ(nidora::base::json::ZeroOutOfRangeNumbers(R"({"a":"1e400","b":1e400,"c":[-1e999,2,18446744073709551615]})"),
            R"({"a":"1e400","b":0,"c":[0,2,18446744073709551615]})");
}

// What a card reads of the meters, gauges and switches whose data is not a
// reading: today's use before the total, every digit; the rain of today and
// its rate; every phase; state words instead of the server's own.
TEST(DomoticzConvert, ReadingsTheServersOwnScreensShow) {
  struct Case {
    const char* what;
    std::string record;
    const char* main;
    const char* second;
  };
  const Case cases[] = {
      {"kWh meter: the power now, today's energy",
       R"({"idx":"16","Type":"General","SubType":"kWh","Data":"1234.594 kWh","Usage":"408.5 Watt","CounterToday":"0.024 kWh"})",
       "408.5 W", "today 0.024 kWh"},
      {"kWh meter without power", R"({"idx":"16","Type":"General","SubType":"kWh","Data":"1234.594 kWh"})",
       "1234.594 kWh", ""},
      {"gas: today, then the total",
       R"({"idx":"19","Type":"P1 Smart Meter","SubType":"Gas","Data":"1234.623","Counter":"1234.623","CounterToday":"0.049 m3"})",
       "0.049 m³", "tot. 1234.623 m³"},
      {"water in litres today",
       R"({"idx":"23","Type":"General","SubType":"Counter Incremental","Data":"12.345 m3","CounterToday":"16 Liter"})",
       "16 Liter", "tot. 12.345 m³"},
      {"a counter the server cannot value",
       R"({"idx":"23","Type":"RFXMeter","SubType":"RFXMeter counter","Data":"?","CounterToday":"?"})",
       "?", ""},
      {"a time counter: nothing today, no total",
       R"({"idx":"60","Type":"General","SubType":"Counter Incremental","SwitchTypeVal":5,"Data":"?","Counter":"?","CounterToday":"0"})",
       "0", ""},
      {"a counter that cannot value today, with its total",
       R"({"idx":"61","Type":"General","SubType":"Counter Incremental","Data":"12 min","Counter":"12 min","CounterToday":"?"})",
       "?", "tot. 12 min"},
      {"rain: fields", R"({"idx":"29","Type":"Rain","SubType":"TFA","Data":"0.4;5.2","Rain":"5.2","RainRate":"0.4"})",
       "5.2 mm", "0.4 mm/h"},
      {"rain: only the data, rate;total", R"({"idx":"29","Type":"Rain","SubType":"TFA","Data":"1.5;12.0"})", "12 mm",
       "1.5 mm/h"},
      {"three phases", R"({"idx":"42","Type":"Current","SubType":"CM113, Electrisave","Data":"1.1 A, 2.2 A, 3.3 A"})",
       "1.1 / 2.2 / 3.3 A", ""},
      {"door lock, locked",
       R"({"idx":"9","Type":"Light/Switch","SwitchType":"Door Lock","SwitchTypeVal":19,"TypeImg":"door","Status":"Locked","Data":"Locked"})",
       "Chiusa", ""},
      {"door lock, unlocked",
       R"({"idx":"9","Type":"Light/Switch","SwitchType":"Door Lock Inverted","SwitchTypeVal":20,"TypeImg":"door","Status":"Unlocked","Data":"Unlocked"})",
       "Aperta", ""},
      {"media player on",
       R"({"idx":"18","Type":"Light/Switch","SwitchType":"Media Player","SwitchTypeVal":17,"TypeImg":"Media","Status":"On","Data":"0"})",
       "On", ""},
      {"media player off",
       R"({"idx":"18","Type":"Light/Switch","SwitchType":"Media Player","SwitchTypeVal":17,"TypeImg":"Media","Status":"Off","Data":"0"})",
       "Off", ""},
  };
  for (const Case& c : cases) {
    const auto r = nidora::display::DeviceReadings(convert(c.record));
    EXPECT_EQ(r.main, c.main) << c.what;
    EXPECT_EQ(r.second, c.second) << c.what;
  }
}

// No card shows a server's ";"-separated data as it is, in any list of the
// fixtures.
TEST(DomoticzConvert, NoCardShowsRawSeparatedData) {
  for (const char* file : {"getdevices_all.json", "getdevices_filter_all_rid_1.json", "getdevices_lastupdate_changes.json",
                           "live/c01_getdevices_full.json", "live/c07i_getdevices_all_incl_unused.json"}) {
    auto list = decodeDeviceList(fixture(file));
    ASSERT_TRUE(list) << file;
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(list->empty()) << file;
    for (const Device& d : *list) {
      // Both parts of the reading are searched together, since a leftover separator could end up
      // in either of them.
      const auto r = nidora::display::DeviceReadings(d);
      EXPECT_EQ((r.main + r.second).find(';'), std::string::npos) << file << ": " << d.Name << " reads " << r.main;
    }
  }
}

// Which devices go on the utility and weather pages, over the answers of
// both servers: every record of the two lists, by name.
TEST(DomoticzConvert, UtilityAndWeatherSections) {
  using nidora::models::Section;
  const std::map<std::string, Section> want = {
      // 60-record server
      {"Barometer", Section::Weather}, {"UV Index", Section::Weather}, {"Rain Gauge", Section::Weather},
      {"Wind", Section::Weather}, {"Wind Temp Chill", Section::Weather}, {"Visibility", Section::Weather},
      {"Solar Radiation", Section::Weather}, {"Weather THB", Section::Weather}, {"Temp Baro", Section::Weather},
      {"Garden Lux", Section::Utility}, {"Power Usage", Section::Utility}, {"kWh Meter", Section::Utility},
      {"P1 Smart Meter", Section::Utility}, {"Gas Meter", Section::Utility}, {"Water Counter", Section::Utility},
      {"Energy Counter", Section::Utility}, {"Voltage", Section::Utility}, {"Current 1ph", Section::Utility},
      {"Current 3ph", Section::Utility}, {"Counter Incr", Section::Utility}, {"Managed Counter", Section::Utility},
      {"Waterflow", Section::Utility}, {"Info Text", Section::Utility}, {"Alert Sensor", Section::Utility},
      {"Humidity Percent", Section::Utility}, {"Custom Widgets", Section::Utility}, {"Air Quality", Section::Utility},
      {"Water Pressure", Section::Utility}, {"Sound Level", Section::Utility}, {"Distance", Section::Utility},
      {"Soil Moisture", Section::Utility}, {"Leaf Wetness", Section::Utility}, {"Scale", Section::Utility},
      // live 2025.1 server
      {"Power kWh", Section::Utility}, {"Usage Electric", Section::Utility}, {"Gas", Section::Utility},
      {"Status Text", Section::Utility}, {"Alert", Section::Utility}, {"Percentage", Section::Utility},
  };
  std::set<std::string> seen;
  for (const char* file : {"getdevices_all.json", "live/c01_getdevices_full.json"}) {
    auto list = decodeDeviceList(fixture(file));
    ASSERT_TRUE(list) << file;
    for (const Device& d : *list) {
      const auto it = want.find(d.Name);
      // Everything not listed (switches, thermometers, scenes, the panel) is on neither page.
      EXPECT_EQ(nidora::models::SectionOf(d), it == want.end() ? Section::None : it->second) << file << ": " << d.Name;
      seen.insert(d.Name);
    }
  }
  for (const auto& [name, section] : want) EXPECT_TRUE(seen.contains(name)) << name << " is in the fixtures";
}

// Room membership of a live server's devices: the whole list says each
// device's rooms, and the room's own list (getdevices&plan=) holds exactly
// the devices and scenes the whole list puts in it.
TEST(DomoticzConvert, RoomMembershipOfALiveServer) {
  auto all = decodeDeviceList(fixture("live/c01_getdevices_full.json"));
  ASSERT_TRUE(all);
  // Gathers the names of the devices that InRoom places in a room. Sets are compared below, so the
  // order in which the server lists its records does not matter.
  const auto namesIn = [](const std::vector<Device>& list, const std::string& room) {
    std::set<std::string> names;
    for (const Device& d : list)
      if (nidora::models::InRoom(d, room)) names.insert(d.Name);
    return names;
  };
  EXPECT_EQ(namesIn(*all, "2"), (std::set<std::string>{"Evening Scene", "Light", "Dimmer", "Heating Mode",
                                                       "Blinds Percentage", "Living Temp"}));
  EXPECT_EQ(namesIn(*all, "3"), (std::set<std::string>{"Hall Motion", "Bathroom Temp+Hum", "Thermostat"}));
  EXPECT_TRUE(namesIn(*all, "0").empty()) << "0 is the server's word for no room";
  // Each room's own answer is checked in two ways: its names must equal those that the whole list
  // puts in the room, and each of its records must itself say that it belongs there.
  for (const auto& [file, room] : {std::pair{"live/e02_getdevices_plan_living.json", "2"},
                                   std::pair{"live/e02b_getdevices_plan_bedroom.json", "3"}}) {
    auto plan = decodeDeviceList(fixture(file));
    ASSERT_TRUE(plan) << file;
    std::set<std::string> listed;
    for (const Device& d : *plan) listed.insert(d.Name);
    EXPECT_EQ(listed, namesIn(*all, room)) << file;
    EXPECT_EQ(namesIn(*plan, room), listed) << file;
  }
  // Asking for a room the server does not know gives a valid answer with no devices, not an error.
  auto unknown = decodeDeviceList(fixture("live/e02c_getdevices_plan_unknown.json"));
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->empty());

  // A device in two rooms is in both; a scene the server pushes (its
  // getscenes record says no room) keeps the rooms it was listed in.
  const Device both = convert(R"({"idx":"7","Name":"Hall","Type":"Light/Switch","PlanID":"2","PlanIDs":[2,3]})");
  // PlanID names room 2 only, so room 3 can come from nowhere but the PlanIDs list.
  EXPECT_TRUE(nidora::models::InRoom(both, "2"));
  EXPECT_TRUE(nidora::models::InRoom(both, "3"));
  auto pushed = decodeDeviceList(fixture("live/c07g_getscenes.json"));
  ASSERT_TRUE(pushed);
  // A copy is taken because KeepRooms changes the device it is given first.
  Device scene = pushed->front();
  ASSERT_EQ(scene.Name, "Evening Scene");
  EXPECT_FALSE(nidora::models::InRoom(scene, "2"));
  // This refers into the list held by all, which therefore has to stay unchanged while listed is
  // in use.
  const Device& listed = *std::find_if(all->begin(), all->end(), [](const Device& d) { return d.Name == "Evening Scene"; });
  // The pushed record has no rooms of its own, so those of the listed one are carried over;
  // without this step a scene would leave its room page at the first push.
  nidora::models::KeepRooms(scene, listed);
  EXPECT_TRUE(nidora::models::InRoom(scene, "2"));
  // Room 0 is stated here and not merely left out. KeepRooms has to tell the two apart, or a
  // device taken out of a room could not leave it.
  Device moved = convert(R"({"idx":"1","Name":"Light","Type":"Light/Switch","PlanID":"0","PlanIDs":[0]})");
  nidora::models::KeepRooms(moved, listed);
  EXPECT_FALSE(nidora::models::InRoom(moved, "2")) << "a record that says it is in no room is taken at its word";
}

// Scene and group cards: a scene offers to run, a group whose members
// disagree says so.
TEST(DomoticzConvert, SceneAndGroupCards) {
  auto all = decodeDeviceList(fixture("live/c01_getdevices_full.json"));
  ASSERT_TRUE(all);
  // Only scenes and groups are entered, so comparing the whole map also shows that the server's
  // list holds no others.
  std::map<std::string, std::string> texts;
  for (const Device& d : *all)
    if (d.Type == nidora::models::kTypeScene || d.Type == nidora::models::kTypeGroup)
      texts[d.Name] = nidora::display::DeviceStateText(d);
  EXPECT_EQ(texts, (std::map<std::string, std::string>{{"Evening Scene", "Activate"}, {"All Lights Group", "Mixed"}}));
  // A group whose members agree shows its state in the ordinary way; only disagreement gives the
  // word Mixed.
  const Device on = convert(R"({"idx":"2","Name":"G","Type":"Group","Status":"On"})");
  EXPECT_EQ(nidora::display::DeviceStateText(on), "On");
  Device switched = convert(R"({"idx":"2","Name":"G","Type":"Group","Status":"Mixed"})");
  switched.Status = "on";  // a tap turned them all on, before the server confirms
  // The record arrived as Mixed, but the text has to follow the changed Status and not hold on to
  // what the server last said.
  EXPECT_EQ(nidora::display::DeviceStateText(switched), "On");
}

// What every card of a real server reads (getdevices of a Domoticz 2025
// server with one device of each kind), in the server's units: the reading
// the server's own card leads with, the one the card adds beside it, and
// every other reading in words (what a screen reader says and the control
// panel shows).
TEST(DomoticzConvert, CardTextsOfARealServer) {
  struct Case {
    const char* name;
    const char* main;
    const char* second;
    const char* details;  // joined by "; "
  };
  const Case cases[] = {
      {"Evening Scene", "Activate", "", ""},
      {"All Lights", "On", "", ""},
      {"Living Lamp", "Accesa", "", ""},
      {"Dimmer Light", "100 %", "", ""},
      {"Mood Selector", "High", "", ""},
      {"Blinds", "Ferma", "", ""},
      {"Blinds Percentage", "40 %", "", ""},
      {"Front Door", "Aperta", "", ""},
      {"Hall Motion", "Rilevato", "", ""},
      {"Smoke Detector", "OK", "", ""},
      {"Door Lock", "Chiusa", "", ""},
      {"Push Button", "\u2013", "", ""},
      {"Push Off Button", "\u2013", "", ""},
      {"Window Contact", "Aperta", "", ""},
      {"Doorbell", "\u2013", "", ""},
      {"Dusk Sensor", "Spenta", "", ""},
      {"Siren", "Off", "", ""},
      {"Venetian EU", "Aperta", "", ""},
      {"Blinds Stop", "60 %", "", ""},
      {"Media Player", "On", "", ""},
      {"Door Lock Inverted", "Chiusa", "", ""},
      {"RGBW Lamp", "80 %", "", ""},
      {"Outside Temp", "-2.8 °C", "", ""},
      {"Bathroom TH", "22.3 °C", "💧64% · comfortable", "humidity 64% (comfortable); dew point 15.2 °C"},
      {"Weather THB", "18.6 °C", "💧55% · 1013 hPa", "humidity 55% (comfortable); pressure 1013 hPa; forecast: sunny; dew point 9.4 °C"},
      {"Cellar Humidity", "72 %", "wet", "wet"},
      {"Barometer", "1013.2 hPa", "sunny", "forecast: sunny"},
      {"Temp Baro", "21.5 °C", "1009.8 hPa", "pressure 1009.8 hPa; forecast: cloudy"},
      {"Garden Lux", "350 lx", "", ""},
      {"UV Index", "3.5 UVI", "", ""},
      {"Rain Gauge", "0 mm", "0 mm/h", "rain rate 0 mm/h"},
      {"Wind", "2.5 m/s NE", "gust 4 m/s", "gust 4 m/s"},
      {"Wind Temp Chill", "6 m/s SW", "4.5 °C · chill 1.2 °C", "gust 9.5 m/s; temperature 4.5 °C; chill 1.2 °C"},
      {"Visibility", "12.5 km", "", ""},
      {"Thermostat", "20.5 °C", "", ""},
      {"Power Usage", "1234.5 W", "", ""},
      {"kWh Meter", "1200 W", "today 0 kWh", "today 0 kWh; total 56.789 kWh"},
      {"P1 Smart Meter", "450 W", "today 0.000 kWh", "drawing 450 W from the grid; today 0.000 kWh; returned today 0.000 kWh; total 358.023 kWh; returned in all 3.000 kWh"},
      {"Gas Meter", "0.000 m³", "tot. 12.345 m³", "total 12.345 m³"},
      {"Water Counter", "0 m³", "tot. 43.210 m³", "total 43.210 m³"},
      {"Energy Counter", "0 kWh", "tot. 98.765 kWh", "total 98.765 kWh"},
      {"Voltage", "230.5 V", "", ""},
      {"Current 1ph", "4.2 A", "", ""},
      {"Current 3ph", "1.1 / 2.2 / 3.3 A", "", ""},
      {"Counter Incr", "0.000 kWh", "tot. 0.010 kWh", "total 0.010 kWh"},
      {"Managed Counter", "1.234 kWh", "", ""},
      {"Waterflow", "12.5 l/min", "", ""},
      {"Info Text", "Second text: washin…", "", ""},
      {"Alert Sensor", "Battery low", "", "alert level 3 of 4"},
      {"Humidity Percent", "42.5%", "", ""},
      {"Custom Widgets", "12.3 Widgets", "", ""},
      {"Air Quality", "650 ppm", "excellent", "air quality: excellent"},
      {"Water Pressure", "1.8 Bar", "", ""},
      {"Sound Level", "65 dB", "", ""},
      {"Distance", "123.4 cm", "", ""},
      {"Solar Radiation", "450 W/m²", "", ""},
      {"Soil Moisture", "25 cb", "", ""},
      {"Leaf Wetness", "5", "", ""},
      {"Scale", "72.5 kg", "", ""},
      {"Domoticz Security Panel", "Disarmed", "", ""},
  };
  auto list = decodeDeviceList(fixture("getdevices_all.json"));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), std::size(cases));
  for (std::size_t i = 0; i < list->size(); ++i) {
    const Device& d = (*list)[i];
    EXPECT_EQ(d.Name, cases[i].name);
    const auto r = nidora::display::DeviceReadings(d);
    EXPECT_EQ(r.main, cases[i].main) << cases[i].name;
    EXPECT_EQ(r.second, cases[i].second) << cases[i].name;
    EXPECT_EQ(joined(r.details), cases[i].details) << cases[i].name;
    EXPECT_EQ(nidora::display::DeviceStateText(d), r.second.empty() ? r.main : r.main + "  " + r.second) << cases[i].name;
  }

  for (const auto& d : *list) {
    if (d.Name != "Alert Sensor") continue;
    const Value* level = d.Meta(kMetaAlertLevel);
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(*level, Value::Int(3)) << "the card takes the colour of level 3";
  }

  // A server set to Fahrenheit and km/h: its numbers, its units.
  ServerUnits units;
  units.Temperature = "°F";
  units.Wind = "km/h";
  auto imperial = decodeDeviceList(fixture("getdevices_all.json"), units);
  ASSERT_TRUE(imperial);
  auto textOf = [&](const char* name) {
    for (const auto& d : *imperial)
      if (d.Name == name) return nidora::display::DeviceStateText(d);
    return std::string();
  };
  EXPECT_EQ(textOf("Outside Temp"), "-2.8 °F");
  EXPECT_EQ(textOf("Wind"), "2.5 km/h NE  gust 4 km/h");
  EXPECT_EQ(textOf("Wind Temp Chill"), "6 km/h SW  4.5 °F · chill 1.2 °F");
  EXPECT_EQ(textOf("Thermostat"), "20.5 °C") << "a set-point carries its own unit";
}

// A smart meter says which way the power flows now and what went each way
// today, a kWh meter its energy today, as the server's own cards do; in the
// interface language.
TEST(DomoticzConvert, MetersSayWhichWayThePowerFlowsAndTodaysEnergy) {
  struct Case {
    const char* file;
    const char* language;
    const char* main;
    const char* second;
    const char* details;
  };
  const Case cases[] = {
      {"live/g03_getdevices_rid_29_p1.json", "en", "-1673 W", "today 3.037 -0.262 kWh",
       "returning 1673 W to the grid; today 3.037 kWh; returned today 0.262 kWh; total 11859.190 kWh; "
       "returned in all 3636.187 kWh"},
      {"live/g03_getdevices_rid_29_p1.json", "it", "-1673 W", "oggi 3.037 -0.262 kWh",
       "immissione in rete: 1673 W; oggi 3.037 kWh; restituiti oggi 0.262 kWh; totale 11859.190 kWh; "
       "restituiti in tutto 3636.187 kWh"},
      {"live/g03h_getdevices_rid_27_power_kwh.json", "en", "227 W", "today 1.965 kWh",
       "today 1.965 kWh; total 4940.793 kWh"},
      {"live/g03d_getdevices_rid_57_solar.json", "it", "2370 W", "oggi 2.375 kWh", "oggi 2.375 kWh; totale 6899.351 kWh"},
      {"live/g03g_getdevices_rid_23_outside_thb.json", "it", "3.3 °C", "💧76% · 1013 hPa",
       "umidità 76% (normale); pressione 1013 hPa; previsione: parzialmente nuvoloso; punto di rugiada -0.5 °C"},
  };
  for (const Case& c : cases) {
    nidora::i18n::SetLanguage(c.language);
    auto list = decodeDeviceList(fixture(c.file));
    ASSERT_TRUE(list) << c.file;
    ASSERT_EQ(list->size(), 1u) << c.file;
    const auto r = nidora::display::DeviceReadings(list->front());
    EXPECT_EQ(r.main, c.main) << c.file << " " << c.language;
    EXPECT_EQ(r.second, c.second) << c.file << " " << c.language;
    EXPECT_EQ(joined(r.details), c.details) << c.file << " " << c.language;
  }
  nidora::i18n::SetLanguage("en");

  // Drawing from the grid while also giving back (two phases): the net flow.
  const Device both = convert(
      R"({"idx":"29","Type":"P1 Smart Meter","SubType":"Energy","Usage":"500 Watt","UsageDeliv":"200 Watt","CounterDeliv":"1.000"})");
  EXPECT_EQ(nidora::display::DeviceReadings(both).main, "300 W");
  // A meter that never gave anything back says nothing of returns.
  const Device never = convert(
      R"({"idx":"29","Type":"P1 Smart Meter","SubType":"Energy","Usage":"450 Watt","UsageDeliv":"0 Watt","CounterToday":"1.5 kWh","CounterDeliv":"0.000","CounterDelivToday":"0.000 kWh"})");
  EXPECT_EQ(nidora::display::DeviceReadings(never).second, "today 1.5 kWh");
  EXPECT_EQ(joined(nidora::display::DeviceReadings(never).details), "drawing 450 W from the grid; today 1.5 kWh");
}

// What the controls need comes in the model's words: which way a push
// button switches, what blinds can do and where they stand, colour lights.
TEST(DomoticzConvert, ControlsGetDomainFields) {
  // One row checks one metadata key, which is why some records appear twice with a different key.
  struct Case {
    std::string record;
    nidora::models::MetaKey key;
    Value want;
  };
  // A piece of JSON shared by the switch rows. It ends in a comma so that further members can
  // follow it directly.
  const std::string light = R"("Type":"Light/Switch","SubType":"Switch",)";
  // The kinds of blinds differ in what they offer: plain Blinds have no stop, the Venetian ones
  // do, and the percentage ones take a position. The state word comes from the status in lower
  // case. The last row has the switch type Dimmer, yet its Color Switch type makes it a colour
  // light.
  const Case cases[] = {
      {R"({"idx":"11",)" + light + R"("SwitchType":"Push Off Button","Status":"Off"})", kMetaPushAction, Value::Text("off")},
      {R"({"idx":"10",)" + light + R"("SwitchType":"Push On Button","Status":"On"})", kMetaPushAction, Value::Text("on")},
      {R"({"idx":"4",)" + light + R"("SwitchType":"Blinds","Status":"Open"})", kMetaBlindsStop, Value::Bool(false)},
      {R"({"idx":"4",)" + light + R"("SwitchType":"Blinds","Status":"Open"})", kMetaBlindsState, Value::Text("open")},
      {R"({"idx":"17",)" + light + R"("SwitchType":"Venetian Blinds EU","Status":"Stopped"})", kMetaBlindsStop,
       Value::Bool(true)},
      {R"({"idx":"17",)" + light + R"("SwitchType":"Venetian Blinds EU","Status":"Stopped"})", kMetaBlindsState,
       Value::Text("stopped")},
      {R"({"idx":"18","TypeImg":"blinds",)" + light + R"("SwitchType":"Blinds Percentage","Status":"Closed"})", kMetaBlindsPosition,
       Value::Bool(true)},
      {R"({"idx":"18","TypeImg":"blinds",)" + light + R"("SwitchType":"Blinds Percentage","Status":"Closed"})", kMetaBlindsState,
       Value::Text("closed")},
      {R"({"idx":"20","Type":"Color Switch","SubType":"RGBWW","SwitchType":"Dimmer","Status":"On"})", kMetaColorLight,
       Value::Bool(true)},
  };
  for (const Case& c : cases) {
    const Device d = convert(c.record);
    const Value* got = d.Meta(c.key);
    // A key that was not recorded gives null, so the pointer is checked before the value is read
    // through it.
    ASSERT_NE(got, nullptr) << c.record;
    EXPECT_EQ(*got, c.want) << c.record;
  }
}

// Every recorded graph answer of the live server, decoded: its points in
// time order, each value under its key whether the server wrote a number
// or a text, the power samples and hourly use of method=1 apart.
TEST(DomoticzGraph, RecordedAnswers) {
  struct Case {
    const char* file;
    std::size_t points;
    std::vector<std::string> keys;
    const char* key;  // a value of the last point
    double last;
  };
  const Case cases[] = {
      {"d02_graph_temp_day", 300, {"te"}, "te", 21.2},
      {"d02_graph_temp_month", 31, {"ta", "te", "tm"}, "tm", 17.4},
      {"d02_graph_temp_year", 31, {"ta", "te", "tm"}, "te", 22.1},
      {"d02b_graph_temphum_day", 300, {"hu", "te"}, "hu", 55},
      {"d02c_graph_setpoint_day", 300, {"te"}, "te", 20.0},
      {"d02d_graph_temphum_month", 31, {"hu", "ta", "te", "tm"}, "hu", 56.2592592592593},
      {"d02e_graph_setpoint_month", 31, {"ta", "te", "tm"}, "te", 21.0},
      {"d03_graph_counter_kwh_day", 24, {"v"}, "v", 315},
      {"d03_graph_counter_kwh_week", 8, {"p", "v"}, "v", 2.126},
      {"d03_graph_counter_kwh_month", 31, {"c", "p", "v"}, "c", 1232.444},
      {"d03_graph_counter_kwh_year", 31, {"c", "p", "v"}, "v", 2.126},
      {"d03b_graph_counter_kwh_day_method1", 325, {"eu", "v"}, "v", 271.4},
      {"d03c_graph_counter_gas_day", 25, {"mu", "v"}, "mu", 0.202},
      {"d03d_graph_counter_gas_month", 31, {"c", "p", "v"}, "v", 0.2},
      {"d03e_graph_counter_p1_day", 9, {"eu", "r1", "r2", "v1", "v2"}, "v2", 1200},
      {"d03f_graph_counter_usage_day", 11, {"u"}, "u", 271.4},
      {"d03g_graph_counter_water_day", 25, {"mu", "v"}, "v", 22},
      {"d03h_graph_percentage_day", 300, {"v"}, "v", 50},
      {"d03i_graph_counter_kwh_month_actmonth", 15, {"c", "p", "v"}, "c", 1232.444},
      {"d03j_graph_percentage_month", 31, {"v_avg", "v_max", "v_min"}, "v_min", 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto g = nidora::backend::domoticz::DecodeGraph(fixture(std::string("live/") + c.file + ".json"));
    ASSERT_TRUE(g) << g.error().Message();
    EXPECT_EQ(g->times.size(), c.points);
    std::vector<std::string> keys;
    for (const auto& [key, column] : g->columns) {
      keys.push_back(key);
      EXPECT_EQ(column.points.size(), column.values.size()) << key;
      EXPECT_TRUE(std::is_sorted(column.points.begin(), column.points.end())) << key;
      EXPECT_LT(column.points.back(), c.points) << key;
    }
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, c.keys);
    EXPECT_TRUE(std::is_sorted(g->times.begin(), g->times.end()));
    ASSERT_NE(g->Column(c.key), nullptr);
    EXPECT_EQ(g->Column(c.key)->points.back(), c.points - 1) << "the last point has it";
    EXPECT_DOUBLE_EQ(g->Column(c.key)->values.back(), c.last);
  }

  // method=1: 300 power samples and 25 hourly bars in one array, not in
  // time order; each point has one of the two.
  auto mixed = nidora::backend::domoticz::DecodeGraph(fixture("live/d03b_graph_counter_kwh_day_method1.json"));
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->times.size(), 325u);
  EXPECT_EQ(mixed->Column("v")->Size(), 300u);
  EXPECT_EQ(mixed->Column("eu")->Size(), 25u);
  // Put in time order, each value still at its own time.
  EXPECT_EQ(mixed->times[mixed->Column("eu")->points.front()] % 86400, 7 * 3600);
  EXPECT_DOUBLE_EQ(mixed->Column("eu")->values.front(), 184);
  EXPECT_EQ(mixed->times[mixed->Column("v")->points.front()] % 86400, 7 * 3600 + 35 * 60);
  EXPECT_DOUBLE_EQ(mixed->Column("v")->values.front(), 433.3);
  // "2026-12-14 07:00" is read as those digits: the server's clock.
  EXPECT_EQ(mixed->times.front() % 86400, 7 * 3600);

  // A day's points, a month's days.
  auto day = nidora::backend::domoticz::DecodeGraph(fixture("live/d02_graph_temp_day.json"));
  EXPECT_EQ(day->times[1] - day->times[0], 300) << "five minutes apart";
  auto month = nidora::backend::domoticz::DecodeGraph(fixture("live/d02_graph_temp_month.json"));
  EXPECT_EQ(month->times[1] - month->times[0], 86400);
  auto summary = nidora::models::Summarize(*month->Column("tm"));
  ASSERT_TRUE(summary);
  EXPECT_DOUBLE_EQ(summary->latest, 17.4);
  EXPECT_LE(summary->min, summary->latest);

  // A fresh server has no result yet; a broken point is an error.
  auto fresh = nidora::backend::domoticz::DecodeGraph(R"({"status":"OK","title":"Graph counter day"})");
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->Empty());
  EXPECT_FALSE(nidora::models::Summarize({}));
  EXPECT_FALSE(nidora::backend::domoticz::DecodeGraph(R"({"result":[{"d":5,"v":"1"}]})"));
  EXPECT_FALSE(nidora::backend::domoticz::DecodeGraph(R"({"result":[{"d":"yesterday","v":"1"}]})"));
  auto odd = nidora::backend::domoticz::DecodeGraph(R"({"result":[{"d":"2026-12-14","v":"n/a","w":true,"x":"1e3"}]})");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->Column("v"), nullptr) << "a text that is no number is no value";
  EXPECT_DOUBLE_EQ(odd->Column("x")->values.front(), 1000);
}

namespace {

// A graph answer of `count` points a minute apart, each point's members
// after its time given by `members(i)` (`"te":20.1` …).
template <typename Members>
std::string graphAnswer(int count, Members members) {
  std::string out = R"({"status":"OK","result":[)";
  for (int i = 0; i < count; ++i) {
    out += (i ? R"(,{"d":")" : R"({"d":")") + nidora::display::ChartTime(1'797'000'000 + i * 60) + "\"";
    const std::string more = members(i);
    out += more.empty() ? "}" : "," + more + "}";
  }
  return out + "]}";
}

std::size_t valuesKept(const GraphData& g) {
  std::size_t n = 0;
  for (const auto& [key, column] : g.columns) n += column.Size();
  return n;
}

}  // namespace

// Whatever keys an answer uses, what it decodes to holds no more than the
// answer does: a column only for the points that have its key, a bounded
// number of keys, each point's time once.
TEST(DomoticzGraph, AnAnswerDecodesToWhatItHoldsWhateverItsKeys) {
  struct Case {
    const char* what;
    std::string body;
    std::size_t points;
    std::size_t columns;
    std::size_t values;
  };
  const Case cases[] = {
      // 2.2 MB: each point's value under a key of its own.
      {"a key per point", graphAnswer(60'000, [](int i) { return "\"k" + std::to_string(i) + "\":1"; }), 60'000,
       kMaxGraphKeys, kMaxGraphKeys},
      {"a key per point, the time last",
       "{\"result\":[" + [] {
         std::string rows;
         for (int i = 0; i < 20'000; ++i)
           rows += (i ? "," : "") + std::string("{\"k") + std::to_string(i) + "\":\"" + std::to_string(i) +
                   ".5\",\"d\":\"2026-12-14 07:35\"}";
         return rows;
       }() + "]}",
       20'000, kMaxGraphKeys, kMaxGraphKeys},
      {"two keys taking turns", graphAnswer(40'000, [](int i) { return std::string(i % 2 ? "\"a\":1" : "\"b\":2"); }),
       40'000, 2, 40'000},
      {"a key only at the end", graphAnswer(50'000, [](int i) { return std::string(i == 49'999 ? "\"te\":21" : ""); }),
       50'000, 1, 1},
      {"a key given twice in a point", R"({"result":[{"d":"2026-12-14 07:35","te":1,"te":2}]})", 1, 1, 1},
      {"values without a time", R"({"result":[{"te":1,"hu":2},{"d":"2026-12-14 07:35","te":3},{"x":4}]})", 1, 1, 1},
      {"values that are no numbers", R"({"result":[{"d":"2026-12-14 07:35","te":"n/a","hu":[1],"x":{},"y":null,"z":"1e999"}]})",
       1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto g = DecodeGraph(c.body);
    ASSERT_TRUE(g) << g.error().Message();
    EXPECT_EQ(g->times.size(), c.points);
    EXPECT_EQ(g->columns.size(), c.columns);
    EXPECT_EQ(valuesKept(*g), c.values);
    for (const auto& [key, column] : g->columns) {
      ASSERT_EQ(column.points.size(), column.values.size()) << key;
      EXPECT_TRUE(std::adjacent_find(column.points.begin(), column.points.end(), std::greater_equal<>()) ==
                  column.points.end())
          << key << ": each point once, in order";
    }
  }
  auto twice = DecodeGraph(cases[4].body);
  EXPECT_DOUBLE_EQ(twice->Column("te")->values.front(), 2) << "the last one counts";
  auto turns = DecodeGraph(cases[2].body);
  EXPECT_EQ(turns->Column("a")->points[0], 1u);
  EXPECT_EQ(turns->Column("b")->points[1], 2u);
}

// A history of more points than a chart is made of is refused as such, not
// decoded into memory; one of exactly that many is read.
TEST(DomoticzGraph, AnAnswerOfTooManyPointsIsRefusedAsSuch) {
  const auto answer = [](int points) { return graphAnswer(points, [](int i) { return "\"te\":" + std::to_string(i); }); };
  auto most = DecodeGraph(answer(1000), 1000);
  ASSERT_TRUE(most) << most.error().Message();
  EXPECT_EQ(most->times.size(), 1000u);
  auto over = DecodeGraph(answer(1001), 1000);
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().Is(kGraphTooLarge));
  EXPECT_EQ(over.error().Message(), "grafico troppo grande: oltre 1000 punti");
  // Points without a time are no points.
  auto untimed = DecodeGraph(R"({"result":[{"d":"2026-12-14 07:35","te":1},{"te":2},{"te":3}]})", 1);
  ASSERT_TRUE(untimed);
  EXPECT_EQ(untimed->times.size(), 1u);
}

// Which chart each device of the live server gets.
TEST(DomoticzGraph, KindsOfTheLiveServersSensors) {
  using nidora::models::GraphKind;
  auto list = decodeDeviceList(fixture("live/c01_getdevices_full.json"));
  ASSERT_TRUE(list);
  // Only devices that have a chart are entered, so the comparison below also fails when a switch
  // or a text sensor is suddenly given one.
  std::map<std::string, GraphKind> kinds;
  for (const Device& d : *list)
    if (nidora::models::GraphKindOf(d) != GraphKind::None) kinds[d.Name] = nidora::models::GraphKindOf(d);
  // A thermostat shares the temperature chart with the thermometers, and gas and water share the
  // counter chart.
  EXPECT_EQ(kinds, (std::map<std::string, GraphKind>{{"Living Temp", GraphKind::Temperature},
                                                     {"Bathroom Temp+Hum", GraphKind::Temperature},
                                                     {"Thermostat", GraphKind::Temperature},
                                                     {"Power kWh", GraphKind::Energy},
                                                     {"Usage Electric", GraphKind::Usage},
                                                     {"P1 Smart Meter", GraphKind::P1},
                                                     {"Gas", GraphKind::Counter},
                                                     {"Percentage", GraphKind::Percentage},
                                                     {"Water Counter", GraphKind::Counter}}));
}

// What each recorded answer is drawn as: its series and their shapes, the
// one the cursor follows, the period's total for meters, the summary a
// screen reader hears (in the sensor's own unit), and the CSV of it.
TEST(DomoticzGraph, ChartsOfTheRecordedAnswers) {
  using nidora::display::PlotShape;
  using nidora::models::GraphKind;
  using nidora::models::GraphRange;
  struct Case {
    const char* file;
    GraphKind kind;
    GraphRange range;
    const char* unit;
    std::vector<std::pair<std::string, PlotShape>> plots;
    const char* summary;
  };
  const Case cases[] = {
      {"d02_graph_temp_day", GraphKind::Temperature, GraphRange::Day, "°F", {{"Temperature", PlotShape::Line}},
       "Temperature, day: minimum "},
      {"d02b_graph_temphum_day", GraphKind::Temperature, GraphRange::Day, "°C",
       {{"Temperature", PlotShape::Line}, {"Humidity", PlotShape::Line}}, nullptr},
      {"d02d_graph_temphum_month", GraphKind::Temperature, GraphRange::Month, "°C",
       {{"Minimum–maximum", PlotShape::Band}, {"Average", PlotShape::Line}, {"Humidity", PlotShape::Line}},
       "Average, month: minimum 18 °C, maximum 25 °C, latest 19.9 °C"},
      {"d03b_graph_counter_kwh_day_method1", GraphKind::Energy, GraphRange::Day, "kWh",
       {{"Energy per hour", PlotShape::Bars}, {"Power", PlotShape::Line}}, nullptr},
      {"d03_graph_counter_kwh_day", GraphKind::Energy, GraphRange::Day, "kWh", {{"Energy per hour", PlotShape::Bars}},
       nullptr},
      {"d03_graph_counter_kwh_month", GraphKind::Energy, GraphRange::Month, "kWh", {{"Energy per day", PlotShape::Bars}},
       nullptr},
      {"d03e_graph_counter_p1_day", GraphKind::P1, GraphRange::Day, "kWh", {{"Power used", PlotShape::Line}},
       nullptr},
      {"d03c_graph_counter_gas_day", GraphKind::Counter, GraphRange::Day, "m³", {{"Use per hour", PlotShape::Bars}},
       nullptr},
      {"d03f_graph_counter_usage_day", GraphKind::Usage, GraphRange::Day, "W", {{"Power", PlotShape::Line}},
       "Power, day: minimum "},
      {"d03j_graph_percentage_month", GraphKind::Percentage, GraphRange::Month, "%",
       {{"Minimum–maximum", PlotShape::Band}, {"Average", PlotShape::Line}}, "Average, month: minimum 20 %, maximum 60 %, latest 51.7 %"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto g = nidora::backend::domoticz::DecodeGraph(fixture(std::string("live/") + c.file + ".json"));
    ASSERT_TRUE(g);
    const auto plan = nidora::display::PlanChart(c.kind, c.range, *g, c.unit);
    std::vector<std::pair<std::string, PlotShape>> plots;
    for (const auto& p : plan.plots) plots.emplace_back(p.label, p.shape);
    EXPECT_EQ(plots, c.plots);
    const std::string summary = nidora::display::ChartSummary(plan, c.range);
    if (c.summary) {
      EXPECT_EQ(summary.rfind(c.summary, 0), 0u) << summary;
    }
  }

  // A thermometer in °F says every figure in °F.
  auto day = nidora::backend::domoticz::DecodeGraph(fixture("live/d02_graph_temp_day.json"));
  const auto f = nidora::display::PlanChart(GraphKind::Temperature, GraphRange::Day, *day, "°F");
  EXPECT_EQ(nidora::display::ChartSummary(f, GraphRange::Day),
            "Temperature, day: minimum 17.4 °F, maximum 23.5 °F, latest 21.2 °F");

  // A month of energy: bars of kWh per day and their total.
  auto month = nidora::backend::domoticz::DecodeGraph(fixture("live/d03_graph_counter_kwh_month.json"));
  const auto energy = nidora::display::PlanChart(GraphKind::Energy, GraphRange::Month, *month, "kWh");
  double sum = 0;
  for (double v : month->Column("v")->values) sum += v;
  EXPECT_EQ(energy.total, "Total: " + nidora::display::ChartValue(sum, "kWh"));

  // P1 over a month: the second tariff stacked on the first, returns below zero.
  auto p1 = nidora::backend::domoticz::DecodeGraph(fixture("live/g04c_graph_counter_p1_month.json"));
  const auto meter = nidora::display::PlanChart(GraphKind::P1, GraphRange::Month, *p1, "kWh");
  ASSERT_EQ(meter.plots.size(), 4u);
  EXPECT_DOUBLE_EQ(meter.plots[1].low.front(), 2.761);
  EXPECT_DOUBLE_EQ(meter.plots[1].y.front(), 2.761 + 5.601);
  EXPECT_DOUBLE_EQ(meter.plots[3].y.front(), -4.573);

  // CSV: a time column and each series with its unit; a band's two edges;
  // a stacked bar's own amount.
  const std::string csv = nidora::display::ChartCSV(meter.plots);
  EXPECT_EQ(csv.substr(0, csv.find('\n')), "time,Tariff 1 (kWh),Tariff 2 (kWh),Returned 1 (kWh),Returned 2 (kWh)");
  EXPECT_NE(csv.find("\n2026-12-03 00:00,2.761,5.601,0,-4.573\n"), std::string::npos) << csv;
  auto pct = nidora::backend::domoticz::DecodeGraph(fixture("live/d03j_graph_percentage_month.json"));
  const std::string bandCSV =
      nidora::display::ChartCSV(nidora::display::PlanChart(GraphKind::Percentage, GraphRange::Month, *pct, "%").plots);
  EXPECT_EQ(bandCSV.substr(0, bandCSV.find('\n')), "time,Minimum–maximum low (%),Minimum–maximum high (%),Average (%)");
  EXPECT_EQ(std::count(bandCSV.begin(), bandCSV.end(), '\n'), 32) << "a header and 31 days";

  // A gas day: each hour's use, and the day's up to it.
  auto gas = nidora::backend::domoticz::DecodeGraph(fixture("live/d03c_graph_counter_gas_day.json"));
  const auto gasPlan = nidora::display::PlanChart(GraphKind::Counter, GraphRange::Day, *gas, "m³");
  ASSERT_EQ(gasPlan.plots.size(), 1u);
  EXPECT_EQ(nidora::display::PointText(gasPlan.plots[0], 0), "14/12/2026 07:00: 0.015 m³");
  EXPECT_EQ(nidora::display::PointText(gasPlan.plots[0], gasPlan.plots[0].x.size() - 1),
            "15/12/2026 07:00: 0.094 m³ · since midnight 0.202 m³");

  // No points: no series, and the summary says there is no data yet.
  const auto none = nidora::display::PlanChart(GraphKind::Energy, GraphRange::Day, {}, "kWh");
  EXPECT_TRUE(none.Empty());
  EXPECT_EQ(nidora::display::ChartSummary(none, GraphRange::Day).rfind("No data yet", 0), 0u);
}

// Each kind's chart in the units of the server's own graph of the same
// device and range: the series, the unit of each, and what the cursor says
// at a point the server's screens show too (its value, the day's use up to
// it), and the summary's figures.
TEST(DomoticzGraph, EveryKindsChartIsInTheUnitsTheServerMeans) {
  using nidora::display::PlotShape;
  using nidora::models::GraphKind;
  using nidora::models::GraphRange;
  struct Series {
    std::string label, unit;
    PlotShape shape;
    bool secondAxis;
    bool operator==(const Series&) const = default;
  };
  struct Case {
    const char* file;
    GraphKind kind;
    GraphRange range;
    const char* deviceUnit;
    std::vector<Series> series;
    std::size_t probed;  // the series the cursor text is checked of
    const char* at;      // its point's time
    const char* text;    // what the cursor says there
    const char* summary;  // the start of what a screen reader hears; null: not checked
  };
  const Case cases[] = {
      {"d02b_graph_temphum_day", GraphKind::Temperature, GraphRange::Day, "°C",
       {{"Temperature", "°C", PlotShape::Line, false}, {"Humidity", "%", PlotShape::Line, true}}, 1,
       "2026-12-14 07:35", "14/12/2026 07:35: 59 %", nullptr},
      // A kWh meter's day: the Wh of each hour (the server draws them as W).
      {"g05_graph_counter_solar_day", GraphKind::Energy, GraphRange::Day, "kWh",
       {{"Energy per hour", "Wh", PlotShape::Bars, false}}, 0, "2027-01-03 09:00", "03/01/2027 09:00: 1426 Wh",
       nullptr},
      {"d03_graph_counter_kwh_month", GraphKind::Energy, GraphRange::Month, "kWh",
       {{"Energy per day", "kWh", PlotShape::Bars, false}}, 0, "2026-11-15 00:00", "15/11/2026 00:00: 8.21 kWh",
       nullptr},
      // An energy counter (Counter Incremental): Wh of each hour, while the
      // meter reads kWh (22 Wh = 0.022 kWh).
      {"d03g_graph_counter_water_day", GraphKind::Counter, GraphRange::Day, "kWh",
       {{"Use per hour", "Wh", PlotShape::Bars, false}}, 0, "2026-12-15 07:00",
       "15/12/2026 07:00: 22 Wh · since midnight 22 Wh", nullptr},
      // Water: m³ of each hour; the day's use up to 09:00 is the 0.9 m³ the
      // device says for today, not the answer's count of 90.
      {"g05j_graph_counter_water_day", GraphKind::Counter, GraphRange::Day, "m³",
       {{"Use per hour", "m³", PlotShape::Bars, false}}, 0, "2027-01-03 09:00",
       "03/01/2027 09:00: 0.04 m³ · since midnight 0.9 m³", nullptr},
      // Yesterday's hours begin after midnight: no day's use for them.
      {"g05j_graph_counter_water_day", GraphKind::Counter, GraphRange::Day, "m³",
       {{"Use per hour", "m³", PlotShape::Bars, false}}, 0, "2027-01-02 23:00", "02/01/2027 23:00: 0.02 m³",
       nullptr},
      {"g05k_graph_counter_water_month", GraphKind::Counter, GraphRange::Month, "m³",
       {{"Use per day", "m³", PlotShape::Bars, false}}, 0, "2027-01-03 00:00", "03/01/2027 00:00: 0.9 m³", nullptr},
      // Gas: the 1.632 m³ so far today is the day's use, not the meter (3708 m³).
      {"g05g_graph_counter_gas_day", GraphKind::Counter, GraphRange::Day, "m³",
       {{"Use per hour", "m³", PlotShape::Bars, false}}, 0, "2027-01-03 09:00",
       "03/01/2027 09:00: 0.264 m³ · since midnight 1.63 m³", nullptr},
      // A smart meter's day: power as lines, the returned one below zero,
      // and each hour's energy as bars of their own.
      {"g04_graph_counter_p1_day", GraphKind::P1, GraphRange::Day, "kWh",
       {{"Power used", "W", PlotShape::Line, false},
        {"Power returned", "W", PlotShape::Line, false},
        {"Energy used per hour", "Wh", PlotShape::Bars, true},
        {"Energy returned per hour", "Wh", PlotShape::Bars, true}},
       1, "2027-01-02 10:25", "02/01/2027 10:25: -540 W", "Power used, day: minimum 0 W, maximum 1020 W, latest 0 W"},
      {"g04_graph_counter_p1_day", GraphKind::P1, GraphRange::Day, "kWh", {}, 2, "2027-01-03 00:00",
       "03/01/2027 00:00: 292 Wh", nullptr},
      // The month's summary speaks of the first tariff's use alone, the
      // returns apart.
      {"g04c_graph_counter_p1_month", GraphKind::P1, GraphRange::Month, "kWh",
       {{"Tariff 1", "kWh", PlotShape::Bars, false},
        {"Tariff 2", "kWh", PlotShape::Bars, false},
        {"Returned 1", "kWh", PlotShape::Bars, false},
        {"Returned 2", "kWh", PlotShape::Bars, false}},
       3, "2026-12-03 00:00", "03/12/2026 00:00: -4.57 kWh",
       "Tariff 1, month: minimum 2.6 kWh, maximum 8.42 kWh, latest 3.04 kWh; Total: 260.7 kWh"},
      {"g05m_graph_counter_battery_day", GraphKind::Usage, GraphRange::Day, "W",
       {{"Power", "W", PlotShape::Line, false}}, 0, "2027-01-02 10:15", "02/01/2027 10:15: 312 W",
       "Power, day: minimum -900 W"},
      {"g05o_graph_percentage_soc_day", GraphKind::Percentage, GraphRange::Day, "%",
       {{"Percentage", "%", PlotShape::Line, false}}, 0, "2027-01-02 10:15", "02/01/2027 10:15: 22.3 %", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " at " + c.at);
    auto g = nidora::backend::domoticz::DecodeGraph(fixture(std::string("live/") + c.file + ".json"));
    ASSERT_TRUE(g);
    const auto plan = nidora::display::PlanChart(c.kind, c.range, *g, c.deviceUnit);
    if (!c.series.empty()) {
      std::vector<Series> series;
      for (const auto& p : plan.plots) series.push_back({p.label, p.unit, p.shape, p.secondAxis});
      EXPECT_EQ(series, c.series);
    }
    ASSERT_LT(c.probed, plan.plots.size());
    const auto& p = plan.plots[c.probed];
    std::size_t at = p.x.size();
    for (std::size_t i = 0; i < p.x.size(); ++i)
      if (nidora::display::ChartTime(p.x[i]) == c.at) at = i;
    ASSERT_LT(at, p.x.size()) << "no point at " << c.at;
    EXPECT_EQ(nidora::display::PointText(p, at), c.text);
    if (c.summary) {
      const std::string summary = nidora::display::ChartSummary(plan, c.range);
      EXPECT_EQ(summary.rfind(c.summary, 0), 0u) << summary;
    }
  }

  // The hours of a smart meter's day add up to what it used and returned
  // today (CounterToday 3.037 kWh, CounterDelivToday 0.262 kWh).
  auto day = nidora::backend::domoticz::DecodeGraph(fixture("live/g04_graph_counter_p1_day.json"));
  const auto p1 = nidora::display::PlanChart(GraphKind::P1, GraphRange::Day, *day, "kWh");
  ASSERT_EQ(p1.plots.size(), 4u);
  const auto today = [](const nidora::display::Plot& bars) {
    double sum = 0;
    for (std::size_t i = 0; i < bars.x.size(); ++i)
      if (nidora::display::ChartTime(bars.x[i]).starts_with("2027-01-03")) sum += bars.y[i] - bars.low[i];
    return sum;
  };
  EXPECT_DOUBLE_EQ(today(p1.plots[2]), 3037);
  EXPECT_DOUBLE_EQ(today(p1.plots[3]), -262);
  EXPECT_EQ(p1.plots[2].x.front(), p1.plots[2].x[1] - 3600) << "hours, from the first whole one";
  EXPECT_EQ(nidora::display::ChartTime(p1.plots[2].x.front()), "2027-01-02 11:00");
}
