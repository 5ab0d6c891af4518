#pragma once

#include <string>
#include <string_view>

namespace nidora::display {

// The two name lines of a device card: names of up to 13 code points stay on
// one line; longer ones are split at a blank, hyphen or underscore between
// the 5th and 13th code point (else after the 13th), and a second line longer
// than 13 code points is cut to 12 with "…".
std::string nameLine1(std::string_view name);
std::string nameLine2(std::string_view name);

}  // namespace nidora::display
