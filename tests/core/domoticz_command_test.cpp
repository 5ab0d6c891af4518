// A device command in the server's words: the address's query and the
// POSTed form, as a pure function of the command.
#include <gtest/gtest.h>

#include "backend/domoticz/command_query.h"

using namespace nidora;
using backend::domoticz::Query;
using backend::domoticz::RequestFor;
namespace m = models;

namespace {
m::DeviceCommand cmd(std::string id, std::string_view action, m::Value value = {},
                     std::vector<std::pair<m::MetaKey, m::Value>> params = {}) {
  m::DeviceCommand c{std::move(id), std::string(action), std::move(value), std::nullopt};
  // Params is an optional that stays disengaged when no pair is given, so a command without
  // parameters differs from one with an empty list. The emplace has to come first, since Append
  // works on the contained object.
  if (!params.empty()) {
    c.Params.emplace();
    for (auto& [k, v] : params) c.Params->Append(k, std::move(v));
  }
  return c;
}
}  // namespace

TEST(DomoticzCommand, EachCommandBecomesItsRequest) {
  struct Case {
    const char* what;
    m::DeviceCommand command;
    Query query, form;
  };
  // In the RGB row #ff2814 splits into ff, 28 and 14, that is 255, 40 and 20. A warmth of 255 puts
  // 255 on ww and 0 on cw, and a warmth of 0 does the reverse. With no value given, brightness is
  // left out. Passcode and PIN go into the form and stay out of the query, and the PIN is not sent
  // as typed.
  const Case cases[] = {
      {"on", cmd("7", m::kActionOn), {{"type", "command"}, {"idx", "7"}, {"param", "switchlight"}, {"switchcmd", "On"}}, {}},
      {"a selector's level", cmd("3", m::kActionSetLevel, m::Value::Int(20)),
       {{"type", "command"}, {"idx", "3"}, {"param", "switchlight"}, {"switchcmd", "Set Level"}, {"level", "20"}}, {}},
      {"an RGB colour", cmd("20", m::kActionSetColor, m::Value::Int(80), {{m::kParamColor, m::Value::Text("#ff2814")}}),
       {{"type", "command"}, {"idx", "20"}, {"param", "setcolbrightnessvalue"}, {"brightness", "80"},
        {"color", R"({"m":3,"t":0,"r":255,"g":40,"b":20,"cw":0,"ww":0})"}}, {}},
      {"a warm white", cmd("20", m::kActionSetColor, {}, {{m::kParamWarmth, m::Value::Int(255)}}),
       {{"type", "command"}, {"idx", "20"}, {"param", "setcolbrightnessvalue"},
        {"color", R"({"m":2,"t":255,"r":0,"g":0,"b":0,"cw":0,"ww":255})"}}, {}},
      {"a cold white", cmd("20", m::kActionSetColor, {}, {{m::kParamWarmth, m::Value::Int(0)}}),
       {{"type", "command"}, {"idx", "20"}, {"param", "setcolbrightnessvalue"},
        {"color", R"({"m":2,"t":0,"r":0,"g":0,"b":0,"cw":255,"ww":0})"}}, {}},
      {"a protected lamp", cmd("1", m::kActionOff, {}, {{m::kParamPasscode, m::Value::Text("5678")}}),
       {{"type", "command"}, {"idx", "1"}, {"param", "switchlight"}, {"switchcmd", "Off"}}, {{"passcode", "5678"}}},
      {"arming away", cmd("", m::kActionAlarmArmAway, {}, {{m::kParamPin, m::Value::Text("1234")}}),
       {{"type", "command"}, {"param", "setsecstatus"}, {"secstatus", "2"}},
       {{"seccode", "81dc9bdb52d04dc20036dbd8313ed055"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = RequestFor(c.command);
    // ASSERT stops the test before r is read through the arrow, which needs a request to be there;
    // a refused command shows its error text instead.
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->query, c.query);
    EXPECT_EQ(r->form, c.form);
  }
}

TEST(DomoticzCommand, AColourOrSetPointWithoutItsValueIsRefused) {
  // A missing value, a colour word and "#12345z", which has the right length but ends in a
  // character that is no hex digit, must each give an error rather than a request with a made-up
  // value.
  for (const auto& c : {cmd("20", m::kActionSetColor),
                        cmd("20", m::kActionSetColor, {}, {{m::kParamColor, m::Value::Text("red")}}),
                        cmd("20", m::kActionSetColor, {}, {{m::kParamColor, m::Value::Text("#12345z")}}),
                        cmd("5", m::kActionSetSetpoint)})
    EXPECT_FALSE(RequestFor(c)) << c.Action;
}
