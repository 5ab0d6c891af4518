#pragma once

#include <string>

namespace nidora::testing {

// The content of write `n` of writer `tag`: sizes differ from one write to
// the next, and the text names its writer and write at both ends, so that a
// reader can tell a whole content from a cut or mixed one.
inline std::string WriteContent(const std::string& tag, int n) {
  const std::string head = tag + " " + std::to_string(n) + "\n";
  std::string out = head;
  out.append(static_cast<std::size_t>(4096 * (1 + n % 5)), static_cast<char>('a' + n % 26));
  out += "\nend " + head;
  return out;
}

// Whether `text` is a whole content made by WriteContent.
inline bool IsWholeWriteContent(const std::string& text) {
  const std::size_t space = text.find(' ');
  const std::size_t eol = text.find('\n');
  if (space == std::string::npos || eol == std::string::npos || space > eol) return false;
  try {
    return text == WriteContent(text.substr(0, space), std::stoi(text.substr(space + 1, eol - space - 1)));
  } catch (...) {
    return false;
  }
}

}  // namespace nidora::testing
