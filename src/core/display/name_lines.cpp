#include "display/name_lines.h"

#include <vector>

namespace nidora::display {

namespace {

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

NameLines SplitName(std::string_view name, const std::function<bool(std::string_view)>& fits) {
  name = trimBlanks(name);
  if (name.empty() || fits(name)) return {std::string(name), {}};
  // Where a line may end (a byte offset) and where the next one starts.
  struct Break {
    std::size_t end, next;
  };
  std::vector<Break> breaks;
  for (std::size_t i = 1; i + 1 < name.size(); ++i) {
    if (name[i] == ' ' && name[i - 1] != ' ') {
      std::size_t next = i;
      while (next < name.size() && name[next] == ' ') ++next;
      breaks.push_back({i, next});
    } else if ((name[i] == '-' || name[i] == '_') && name[i + 1] != ' ') {
      breaks.push_back({i + 1, i + 1});
    }
  }
  const auto split = [&](std::size_t end, std::size_t next) {
    return NameLines{std::string(trimBlanks(name.substr(0, end))), std::string(trimBlanks(name.substr(next)))};
  };
  // A single word is never broken: it is shrunk, or elided, on its line.
  if (breaks.empty()) return {std::string(name), {}};
  const Break* chosen = &breaks.front();
  for (const Break& b : breaks)
    if (fits(trimBlanks(name.substr(0, b.end)))) chosen = &b;
  return split(chosen->end, chosen->next);
}

}  // namespace nidora::display
