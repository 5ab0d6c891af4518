/*
 * Builds the header selector's rows and label from the configured servers, leaving out disabled
 * ones.
 */
#include "app/provider_list.h"

namespace nidora::app {

HeaderProviders BuildHeaderProviders(const backend::config::AppConfig& config, const std::string& activeID) {
  HeaderProviders h;
  for (const auto& e : config.Backends) {
    if (!e.Enabled) continue;
    const bool active = e.ID == activeID;
    h.entries.push_back(HeaderProviderEntry{e.ID, e.Name, active});
    if (active && h.label.empty()) h.label = e.Name;
  }
  if (activeID == kMockID) {
    h.entries.insert(h.entries.begin(), HeaderProviderEntry{kMockID, "Mock (demo)", true});
    h.label = "Mock";
  }
  // With no active id among the enabled servers, the first row lends its name; without rows the
  // label stays empty.
  if (h.label.empty() && !h.entries.empty()) h.label = h.entries.front().Name;
  return h;
}


}  // namespace nidora::app
