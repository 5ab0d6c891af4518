#pragma once

#include <string>

#include "backend/domoticz/config.h"
#include "base/error.h"
#include "models/device.h"

namespace nidora::backend::domoticz {

// Printing of a command value: integers in decimal, texts as they are,
// booleans as true/false, floats in the shortest form that reads back the
// same (no point when whole, exponent from a million up or below 0.0001).
std::string printValue(const models::Value& v);

// Lower-case hex MD5 of the PIN; empty for an empty PIN. Fails only when
// OpenSSL cannot be loaded.
base::Result<std::string> md5Pin(const std::string& pin);

// The request a device command becomes: the address's query, and what goes
// in the POSTed form (the PIN's digest, a protected device's code), which
// never appears in an address.
struct CommandRequest {
  Query query;
  Query form;
};

// `command` in the server's words. An action the server has no request for
// is an error, as is a set-point or a colour without its value.
base::Result<CommandRequest> RequestFor(const models::DeviceCommand& command);

// The server's colour JSON for a set-colour command: an RGB colour
// ("#rrggbb" in kParamColor) or a white of some warmth (kParamWarmth).
base::Result<std::string> ColorJSON(const models::DeviceCommand& command);

}  // namespace nidora::backend::domoticz
