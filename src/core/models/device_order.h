#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "models/device.h"

namespace nidora::models {

// How a page lists its devices.
enum class SortOrder : std::uint8_t {
  Server,      // as the server orders them
  Name,        // by name, letter case and accents aside
  LastUpdate,  // the most recently updated first
  Kind,        // by kind, then by name
};

// The word a choice is saved under ("server", "name", "last_update",
// "kind"), and back; an unknown word is no choice.
std::string_view SortOrderKey(SortOrder order);
std::optional<SortOrder> SortOrderFromKey(std::string_view key);

// `text` as searches and name sorting compare it: lower case, with the
// accents of Latin letters taken off ("Città" → "citta", "Ærø" → "aero").
// Other characters are kept as they are.
std::string SearchFold(std::string_view text);

// Whether a device named `foldedName` (SearchFold) is found by `foldedQuery`:
// it contains every word of the query, in any order. An empty query finds
// every device.
bool SearchMatches(std::string_view foldedName, std::string_view foldedQuery);

// Whether `a` goes before `b` in `order`, given each one's folded name;
// false for devices the order cannot tell apart (the server's order then
// decides). Server order never puts one before the other.
bool SortsBefore(const Device& a, std::string_view aFolded, const Device& b, std::string_view bFolded,
                 SortOrder order);

}  // namespace nidora::models
