/*
 * Splits a device name over two short lines, counting code points so that an accented letter is
 * never cut in half. Both public functions work from the name alone and repeat the same length
 * test and the same splitAt search, which is what makes their results fit together; a change to
 * either step must be made in both.
 */
#include "display/name_lines.h"

#include <vector>

namespace nidora::display {

namespace {

// Code points of a UTF-8 text, as byte offsets of each start.
std::vector<std::size_t> codePointStarts(std::string_view s) {
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped: "è" takes two bytes but adds
  // one start.
  std::vector<std::size_t> starts;
  starts.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
  return starts;
}

// Comparing one byte is enough, since the separators are ASCII and ASCII bytes do not occur inside
// a multi-byte sequence.
bool isSeparator(std::string_view s, std::size_t at) {
  const char c = s[at];
  return c == ' ' || c == '-' || c == '_';
}

// Position (in code points) of the separator the name is split at, or -1.
int splitAt(std::string_view name, const std::vector<std::size_t>& starts) {
  for (int i = 12; i >= 4; --i)
    if (static_cast<std::size_t>(i) < starts.size() && isSeparator(name, starts[static_cast<std::size_t>(i)])) return i;
  return -1;
}

// The range is half-open, and an index past the last code point means the end of the text.
std::string_view cpRange(std::string_view s, const std::vector<std::size_t>& starts, std::size_t from, std::size_t to) {
  const std::size_t b = from < starts.size() ? starts[from] : s.size();
  const std::size_t e = to < starts.size() ? starts[to] : s.size();
  return s.substr(b, e - b);
}

}  // namespace

std::string nameLine1(std::string_view name) {
  const auto starts = codePointStarts(name);
  if (starts.size() <= 13) return std::string(name);
  const int sep = splitAt(name, starts);
  return std::string(cpRange(name, starts, 0, sep >= 0 ? static_cast<std::size_t>(sep) : 13));
}

std::string nameLine2(std::string_view name) {
  const auto starts = codePointStarts(name);
  if (starts.size() <= 13) return {};
  const int sep = splitAt(name, starts);
  const std::size_t from = sep >= 0 ? static_cast<std::size_t>(sep) + 1 : 13;
  // Cannot wrap below zero: at least 14 code points are present here and from is at most 13.
  const std::size_t remaining = starts.size() - from;
  if (remaining <= 13) return std::string(cpRange(name, starts, from, starts.size()));
  // 12 code points plus the ellipsis fill the 13 places.
  return std::string(cpRange(name, starts, from, from + 12)) + "…";
}

}  // namespace nidora::display
