#pragma once

#include <map>
#include <string>

namespace nidora::widgets {

// The 84 device icons as 24x24 single-colour SVG documents in which every
// colour is the placeholder "{{COLOR}}", by icon key.
const std::map<std::string, std::string, std::less<>>& IconTemplates();

// Icons of the window's own controls (home, send, check, cancel, refresh,
// menu, dashboard, switch, temp, settings, about, alert, back).
const std::map<std::string, std::string, std::less<>>& UiIconTemplates();

inline constexpr char kColorPlaceholder[] = "{{COLOR}}";

}  // namespace nidora::widgets
