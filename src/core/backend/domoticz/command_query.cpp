#include "backend/domoticz/command_query.h"

#include <algorithm>
#include <charconv>

#include "backend/domoticz/convert.h"
#include "base/printf.h"

namespace nidora::backend::domoticz {

namespace m = models;
using base::Error;
using base::Result;

namespace {

// A protected device's code goes as it was typed (the server compares the
// plain text), in the POSTed form.
void addPasscode(const m::DeviceCommand& cmd, Query& form) {
  if (!cmd.Params) return;
  if (const m::Value* code = cmd.Params->Find(m::kParamPasscode); code && code->IsText() && !code->AsText()->empty())
    form["passcode"] = *code->AsText();
}

}  // namespace

Result<std::string> ColorJSON(const m::DeviceCommand& cmd) {
  const m::Value* rgb = cmd.Params ? cmd.Params->Find(m::kParamColor) : nullptr;
  const m::Value* warmth = cmd.Params ? cmd.Params->Find(m::kParamWarmth) : nullptr;
  if (rgb && rgb->IsText()) {
    const std::string& hex = *rgb->AsText();
    unsigned value = 0;
    const bool ok = hex.size() == 7 && hex[0] == '#' &&
                    std::from_chars(hex.data() + 1, hex.data() + 7, value, 16).ptr == hex.data() + 7;
    if (!ok) return std::unexpected(Error("colore non valido: " + hex));
    const unsigned r = (value >> 16) & 0xFF, g = (value >> 8) & 0xFF, b = value & 0xFF;
    // Mode 3: an RGB colour.
    return base::Sprintf(R"({"m":3,"t":0,"r":%d,"g":%d,"b":%d,"cw":0,"ww":0})", r, g, b);
  }
  if (warmth && warmth->AsInt()) {
    const auto t = std::clamp<std::int64_t>(*warmth->AsInt(), 0, 255);
    // Mode 2: white, from the cold channel to the warm one.
    return base::Sprintf(R"({"m":2,"t":%d,"r":0,"g":0,"b":0,"cw":%d,"ww":%d})", t, 255 - t, t);
  }
  return std::unexpected(Error("colore mancante"));
}

Result<CommandRequest> RequestFor(const m::DeviceCommand& cmd) {
  CommandRequest out;
  Query& q = out.query;
  q["type"] = "command";
  const std::string_view a = cmd.Action;

  if (a == m::kActionAlarmArmHome || a == m::kActionAlarmArmAway || a == m::kActionAlarmDisarm) {
    // The security status belongs to the server, not to a device: no idx.
    std::string pin;
    if (cmd.Params)
      if (const m::Value* p = cmd.Params->Find(m::kParamPin)) pin = printValue(*p);
    q["param"] = "setsecstatus";
    q["secstatus"] = a == m::kActionAlarmDisarm ? "0" : a == m::kActionAlarmArmHome ? "1" : "2";
    out.form["seccode"] = md5Pin(pin);
    return out;
  }

  if (isSceneID(cmd.DeviceID)) {
    // Scenes and groups switch through their own request.
    q["idx"] = std::string(sceneIdx(cmd.DeviceID));
    q["param"] = "switchscene";
    if (a == m::kActionOn || a == m::kActionSceneOn) q["switchcmd"] = "On";
    else if (a == m::kActionOff || a == m::kActionSceneOff) q["switchcmd"] = "Off";
    else if (a == m::kActionToggle) q["switchcmd"] = "Toggle";
    else return std::unexpected(Error(base::Sprintf("azione %s non disponibile per scene e gruppi", cmd.Action)));
    addPasscode(cmd, out.form);
    return out;
  }

  q["idx"] = cmd.DeviceID;
  if (a == m::kActionSceneOn || a == m::kActionSceneOff) {
    q["param"] = "switchscene";
    q["switchcmd"] = a == m::kActionSceneOn ? "On" : "Off";
  } else if (a == m::kActionSetLevel) {
    q["param"] = "switchlight";
    q["switchcmd"] = "Set Level";
    if (!cmd.Value.IsNone()) q["level"] = printValue(cmd.Value);
  } else if (a == m::kActionSetSetpoint) {
    // udevice would only rewrite the stored value and never reach the
    // thermostat, while answering OK.
    if (cmd.Value.IsNone()) return std::unexpected(Error("set-point senza valore"));
    q["param"] = "setsetpoint";
    q["setpoint"] = printValue(cmd.Value);
  } else if (a == m::kActionSetColor) {
    auto color = ColorJSON(cmd);
    if (!color) return std::unexpected(color.error());
    q["param"] = "setcolbrightnessvalue";
    q["color"] = *color;
    if (!cmd.Value.IsNone()) q["brightness"] = printValue(cmd.Value);
  } else if (!cmd.Value.IsNone()) {
    q["param"] = "switchlight";
    q["switchcmd"] = "Set Level";
    q["level"] = printValue(cmd.Value);
  } else {
    q["param"] = "switchlight";
    // The server's words are case-sensitive ("open" is refused).
    if (a == m::kActionOn) q["switchcmd"] = "On";
    else if (a == m::kActionOff) q["switchcmd"] = "Off";
    else if (a == m::kActionToggle) q["switchcmd"] = "Toggle";
    else if (a == m::kActionOpen) q["switchcmd"] = "Open";
    else if (a == m::kActionClose) q["switchcmd"] = "Close";
    else if (a == m::kActionStop) q["switchcmd"] = "Stop";
    else q["switchcmd"] = cmd.Action;
  }
  addPasscode(cmd, out.form);
  return out;
}

}  // namespace nidora::backend::domoticz
