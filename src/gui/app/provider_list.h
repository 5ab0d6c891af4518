#pragma once

#include <string>
#include <vector>

#include "backend/config/app_config.h"
#include "backend/domoticz/provider.h"

namespace nidora::app {

// One row of the header's provider selector.
struct HeaderProviderEntry {
  std::string ID;
  std::string Name;
  bool IsActive = false;

  friend bool operator==(const HeaderProviderEntry&, const HeaderProviderEntry&) = default;
};

struct HeaderProviders {
  std::string label;
  std::vector<HeaderProviderEntry> entries;
};

inline constexpr char kMockID[] = "mock";

// The selector's rows and the header label for the configuration and the
// active provider id: every enabled server in order, the demo row in front
// while the demo provider is active.
HeaderProviders BuildHeaderProviders(const backend::config::AppConfig& config, const std::string& activeID);


}  // namespace nidora::app
