#pragma once

#include "backend/config/app_config.h"
#include "backend/connection_check.h"
#include "backend/domoticz/provider.h"
#include "base/context.h"
#include "base/error.h"

namespace nidora::backend::domoticz {

using backend::ConnectionCheck;
using backend::ConnectionProblem;

// The connection settings of a configured server.
Config ConfigFor(const config::BackendEntry& entry);

// What `error`, returned by a provider made from `config`, means.
ConnectionProblem Classify(const Config& config, const base::Error& error);

// Connects once to the server of `config` with a 5 s limit and says how it
// went. The provider made for it is dropped afterwards.
ConnectionCheck TestConnection(Config config, const base::Context& ctx);

// The same for a configured server at its first address (a
// backend::ConnectionTester).
ConnectionCheck TestEntry(const config::BackendEntry& entry, const std::string& secondFactorCode,
                          const base::Context& ctx);

}  // namespace nidora::backend::domoticz
