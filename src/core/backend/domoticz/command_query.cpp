/*
 * Turns a device command into the query and form pairs that the server's HTTP interface expects.
 * RequestFor picks the request from the action and from the form of the device's ID, with alarm
 * commands first, scenes next and plain devices last. It prints values through printValue and
 * builds colours through ColorJSON. Secrets are put in the form and everything else in the query.
 * Nothing is sent from here and no state is kept, so a command that cannot be expressed comes back
 * as an error before any traffic.
 */
#include "backend/domoticz/command_query.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "backend/domoticz/convert.h"
#include "base/printf.h"
#include "crypto/crypto.h"

namespace nidora::backend::domoticz {

namespace m = models;
using base::Error;
using base::Result;

namespace {

// The shortest digits of `v` that read back as `v`, in the printf %g layout
// with the exponent form used below 1e-4 and from 1e6 upward.
std::string formatFloat(double v) {
  // NaN and infinities leave first, because the code below relies on finding an 'e' in the printed
  // text.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back the same. A double in
  // that form fits well within 64 characters, so ec is not looked at.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));  // "-d.ddde+XX"
  const bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  const auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exp = 0;
  // from_chars takes a minus sign but no plus, so a '+' has to be skipped by hand.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  std::string out = negative ? "-" : "";
  // 1500000 prints as 1.5e+06, so digits is "15" and exp is 6, which keeps the exponent form. The
  // exponent is padded to at least two digits.
  if (exp < -4 || exp >= 6) {
    out.push_back(digits[0]);
    if (digits.size() > 1) out.append(".").append(digits.substr(1));
    out.push_back('e');
    out.push_back(exp < 0 ? '-' : '+');
    const int a = exp < 0 ? -exp : exp;
    if (a < 10) out.push_back('0');
    out += std::to_string(a);
    return out;
  }
  // 0.05 arrives as digits "5" with exp -2: one zero goes after "0." and the result is "0.05".
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
    return out;
  }
  // exp + 1 digits stand before the point. 21.5 has digits "215" and exp 1, so it splits into "21"
  // and "5"; 200 has the single digit "2" and exp 2, so two zeros are appended and no point is
  // written.
  const auto intDigits = static_cast<std::size_t>(exp + 1);
  if (digits.size() <= intDigits) {
    out += digits;
    out.append(intDigits - digits.size(), '0');
  } else {
    out += digits.substr(0, intDigits);
    out.push_back('.');
    out += digits.substr(intDigits);
  }
  return out;
}

}  // namespace

// A value that holds nothing prints as empty text, which is why RequestFor tests IsNone before it
// adds a level or brightness.
std::string printValue(const m::Value& v) {
  if (const auto* i = v.AsInt()) return std::to_string(*i);
  if (const auto* d = v.AsFloat()) return formatFloat(*d);
  if (const auto* s = v.AsText()) return *s;
  if (const auto* b = v.AsBool()) return *b ? "true" : "false";
  if (const auto* l = v.AsList()) return models::ListText(*l);
  return "";
}

Result<std::string> md5Pin(const std::string& pin) {
  if (pin.empty()) return std::string();
  return crypto::Md5Hex(pin);
}

namespace {

// A protected device's code goes as it was typed (the server compares the
// plain text), in the POSTed form.
void addPasscode(const m::DeviceCommand& cmd, Query& form) {
  if (!cmd.Params) return;
  if (const m::Value* code = cmd.Params->Find(m::kParamPasscode); code && code->IsText() && !code->AsText()->empty())
    form["passcode"] = *code->AsText();
}

}  // namespace

// A colour given as text takes precedence over a warmth. If that text is malformed the command
// fails, and the warmth is not tried instead.
Result<std::string> ColorJSON(const m::DeviceCommand& cmd) {
  const m::Value* rgb = cmd.Params ? cmd.Params->Find(m::kParamColor) : nullptr;
  const m::Value* warmth = cmd.Params ? cmd.Params->Find(m::kParamWarmth) : nullptr;
  if (rgb && rgb->IsText()) {
    const std::string& hex = *rgb->AsText();
    unsigned value = 0;
    // Comparing the end pointer makes sure that all six characters were hex digits, since
    // from_chars stops quietly at the first one that is not. "#ff8000" gives 255, 128 and 0.
    const bool ok = hex.size() == 7 && hex[0] == '#' &&
                    std::from_chars(hex.data() + 1, hex.data() + 7, value, 16).ptr == hex.data() + 7;
    if (!ok) return std::unexpected(Error("colore non valido: " + hex));
    const unsigned r = (value >> 16) & 0xFF, g = (value >> 8) & 0xFF, b = value & 0xFF;
    // Mode 3: an RGB colour.
    return base::Sprintf(R"({"m":3,"t":0,"r":%d,"g":%d,"b":%d,"cw":0,"ww":0})", r, g, b);
  }
  if (warmth && warmth->AsInt()) {
    // The two white channels always add up to 255: a warmth of 200 gives cw 55 and ww 200, and one
    // of 300 is first cut to 255.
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

  // Alarm actions are handled before the device ID is looked at, so whatever ID the command
  // carries is ignored.
  if (a == m::kActionAlarmArmHome || a == m::kActionAlarmArmAway || a == m::kActionAlarmDisarm) {
    // The security status belongs to the server, not to a device: no idx.
    std::string pin;
    if (cmd.Params)
      if (const m::Value* p = cmd.Params->Find(m::kParamPin)) pin = printValue(*p);
    q["param"] = "setsecstatus";
    q["secstatus"] = a == m::kActionAlarmDisarm ? "0" : a == m::kActionAlarmArmHome ? "1" : "2";
    auto code = md5Pin(pin);
    if (!code) return std::unexpected(code.error());
    // The digest travels in the form, which keeps it out of the address.
    out.form["seccode"] = std::move(*code);
    return out;
  }

  // The prefix that convert.cpp puts on scene IDs is what selects this branch, and it is stripped
  // again to get the server's own number. Values are not used here, and an action other than on,
  // off or toggle is an error.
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
  // A scene action aimed at an ID without the scene prefix still becomes a scene request, with the
  // ID used as it stands.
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
    // Any remaining action that carries a value is sent as a level, whatever its word: "on" with
    // 40 becomes Set Level 40.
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
