#pragma once

#include <ctime>
#include <string>

// Dates outside a card's time line, in the one way the interface language
// writes them: the axes and tooltips of charts, the history of a device.
namespace nidora::display {

// The date pattern of the interface language, in the toolkit's letters
// ("dd/MM/yyyy"; without the year "dd/MM").
std::string DatePattern(bool withYear);

// `when` by that pattern; with the time of day after it ("15/12/2026 07:54").
std::string FormatDate(const std::tm& when, bool withYear);
std::string FormatDateTime(const std::tm& when, bool withYear);

}  // namespace nidora::display
