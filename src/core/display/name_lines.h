#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace nidora::display {

// The two name lines of a device card.
struct NameLines {
  std::string first, second;
};

// Splits a name over a card's two name lines, at word boundaries: a name
// that fits (`fits`: whether a text fits on one line) stays on one line;
// otherwise the first line takes as many whole words as fit (a word ends at
// a blank, which is dropped, or after a hyphen or underscore, which stays)
// and the second line the rest, whole: the drawing shrinks and, only when
// that is not enough, elides it. A word is never broken: one that does not
// fit alone still takes its line whole.
NameLines SplitName(std::string_view name, const std::function<bool(std::string_view)>& fits);

}  // namespace nidora::display
