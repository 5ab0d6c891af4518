/*
 * Turns sort orders into their saved words and back, folds text for comparison, and filters and
 * orders devices by folded names. SearchFold walks the UTF-8 bytes and hands each two-byte
 * character to plainLetters, which looks it up in two tables. SearchMatches and SortsBefore
 * compare bytes as given and fold nothing themselves, so callers must pass names and queries
 * through SearchFold first.
 */
#include "models/device_order.h"

#include <array>

namespace nidora::models {

std::string_view SortOrderKey(SortOrder order) {
  switch (order) {
    case SortOrder::Server: return "server";
    case SortOrder::Name: return "name";
    case SortOrder::LastUpdate: return "last_update";
    case SortOrder::Kind: return "kind";
  }
  return "server";
}

// Tries each order through SortOrderKey, so the words are written in one place; a new order must
// also join this list, or its saved word reads back as no choice.
std::optional<SortOrder> SortOrderFromKey(std::string_view key) {
  for (SortOrder o : {SortOrder::Server, SortOrder::Name, SortOrder::LastUpdate, SortOrder::Kind})
    if (SortOrderKey(o) == key) return o;
  return std::nullopt;
}

namespace {

// The plain letters of U+00C0…U+00FF; '\0' keeps the character (× and ÷),
// the three letters written as two are handled apart.
constexpr char kLatin1[] = "aaaaaaaceeeeiiiidnooooo\0ouuuuy\0\0aaaaaaaceeeeiiiidnooooo\0ouuuuy\0y";

// The plain letters of Latin Extended-A (U+0100…U+017F), as ranges.
struct Range {
  char32_t from, to;
  const char* plain;
};
constexpr Range kExtendedA[] = {
    {0x100, 0x105, "a"}, {0x106, 0x10D, "c"}, {0x10E, 0x111, "d"},  {0x112, 0x11B, "e"}, {0x11C, 0x123, "g"},
    {0x124, 0x127, "h"}, {0x128, 0x131, "i"}, {0x132, 0x133, "ij"}, {0x134, 0x135, "j"}, {0x136, 0x138, "k"},
    {0x139, 0x142, "l"}, {0x143, 0x14B, "n"}, {0x14C, 0x151, "o"},  {0x152, 0x153, "oe"}, {0x154, 0x159, "r"},
    {0x15A, 0x161, "s"}, {0x162, 0x167, "t"}, {0x168, 0x173, "u"},  {0x174, 0x175, "w"}, {0x176, 0x178, "y"},
    {0x179, 0x17E, "z"}, {0x17F, 0x17F, "s"},
};

// The plain form of one code point, or nullptr to keep it.
const char* plainLetters(char32_t c) {
  if (c >= 0xC0 && c <= 0xFF) {
    if (c == 0xC6 || c == 0xE6) return "ae";
    if (c == 0xDE || c == 0xFE) return "th";
    if (c == 0xDF) return "ss";
    // Each row is a letter and its terminator, so it can be returned as a C string; being static,
    // it outlives the call. U+00E8 (è) is row 0x28, "e".
    static std::array<char[2], 64> one = [] {
      std::array<char[2], 64> t{};
      for (std::size_t i = 0; i < 64; ++i) t[i][0] = kLatin1[i];
      return t;
    }();
    const char* p = one[c - 0xC0];
    return *p ? p : nullptr;
  }
  if (c >= 0x100 && c <= 0x17F)
    for (const Range& r : kExtendedA)
      if (c >= r.from && c <= r.to) return r.plain;
  return nullptr;
}

}  // namespace

std::string SearchFold(std::string_view s) {
  std::string out;
  // Enough for the whole result: a two-byte character becomes at most two letters.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b | 0x20) : static_cast<char>(b));
      ++i;
      continue;
    }
    // Two-byte sequences hold every letter folded here; the rest is copied.
    if ((b & 0xE0) == 0xC0 && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
      // Five bits of the lead byte and six of the next: C3 A8 gives 0xE8, è.
      const char32_t c = (char32_t{b & 0x1Fu} << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
      if (const char* plain = plainLetters(c)) {
        out.append(plain);
      } else {
        // Greek and Cyrillic capitals to their small letters.
        char32_t lower = c;
        if ((c >= 0x391 && c <= 0x3A9 && c != 0x3A2) || (c >= 0x410 && c <= 0x42F)) lower = c + 0x20;
        else if (c >= 0x400 && c <= 0x40F) lower = c + 0x50;
        out.push_back(static_cast<char>(0xC0 | (lower >> 6)));
        out.push_back(static_cast<char>(0x80 | (lower & 0x3F)));
      }
      i += 2;
      continue;
    }
    // Longer sequences and malformed bytes pass through one byte at a time.
    out.push_back(s[i]);
    ++i;
  }
  return out;
}

bool SearchMatches(std::string_view name, std::string_view query) {
  std::size_t i = 0;
  while (i < query.size()) {
    while (i < query.size() && query[i] == ' ') ++i;
    std::size_t end = i;
    while (end < query.size() && query[end] != ' ') ++end;
    // Blanks at the end leave an empty word, which is skipped rather than searched for.
    if (end > i && name.find(query.substr(i, end - i)) == std::string_view::npos) return false;
    i = end;
  }
  return true;
}

// Ties answer false both ways, so only a stable sort keeps the server's order among them.
bool SortsBefore(const Device& a, std::string_view aName, const Device& b, std::string_view bName, SortOrder order) {
  switch (order) {
    case SortOrder::Server: return false;
    case SortOrder::Name: return aName < bName;
    // The sides are swapped to put the later instant first.
    case SortOrder::LastUpdate: return b.LastUpdate.Instant() < a.LastUpdate.Instant();
    case SortOrder::Kind:
      if (a.Type != b.Type) return a.Type < b.Type;
      return aName < bName;
  }
  return false;
}

}  // namespace nidora::models
