#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "models/device.h"

namespace nidora::backend::domoticz {

// The server's answers that are not device lists, decoded. Each reads the
// answer's "result" (absent: nothing) and fails with the JSON error of the
// first member it cannot read.

// A light, text or scene log: at most `count` events, newest first as the
// server lists them.
base::Result<std::vector<models::DeviceEvent>> DecodeLog(const std::string& body, int count);
// getscenes: scenes and groups.
base::Result<std::vector<models::DeviceGroup>> DecodeScenes(const std::string& body);
// getuservariables / getuservariable.
base::Result<std::vector<models::UserVariable>> DecodeUserVariables(const std::string& body);

}  // namespace nidora::backend::domoticz
