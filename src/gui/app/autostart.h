#pragma once

#include <string>

#include "base/error.h"

namespace nidora::app {

// Starting with the desktop session: an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/com.nidora.app.desktop) that runs this
// program, hidden in the tray when `hidden`.
std::string AutostartPath();
// The entry's text for the program at `program` (an absolute path).
base::Result<std::string> AutostartEntry(const std::string& program, bool hidden);
// The entry is there (written by this program or by hand).
bool AutostartEnabled();
// Writes (atomically) or removes the entry for the running program.
base::Result<void> SetAutostart(bool enabled, bool hidden);

}  // namespace nidora::app
