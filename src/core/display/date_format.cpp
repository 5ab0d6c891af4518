/*
 * Fills a date pattern taken from the translations with the fields of a std::tm, so the order and
 * separators of day, month and year follow the interface language, while the time of day is
 * appended in a fixed 24-hour form.
 */
#include "display/date_format.h"

#include <fmt/format.h>

#include "i18n/i18n.h"

namespace nidora::display {

std::string DatePattern(bool withYear) { return i18n::T(withYear ? "format.date" : "format.date.day_month"); }

std::string FormatDate(const std::tm& when, bool withYear) {
  const std::string pattern = DatePattern(withYear);
  std::string out;
  for (std::size_t i = 0; i < pattern.size();) {
    const std::string_view rest = std::string_view(pattern).substr(i);
    if (rest.starts_with("yyyy")) {
      out += fmt::format("{:04}", when.tm_year + 1900);
      i += 4;
    } else if (rest.starts_with("dd")) {
      out += fmt::format("{:02}", when.tm_mday);
      i += 2;
    } else if (rest.starts_with("MM")) {
      out += fmt::format("{:02}", when.tm_mon + 1);
      i += 2;
    } else {
      // Other text is copied byte by byte, so separators, even multi-byte ones, come through
      // unchanged.
      out += pattern[i++];
    }
  }
  return out;
}

std::string FormatDateTime(const std::tm& when, bool withYear) {
  return FormatDate(when, withYear) + fmt::format(" {:02}:{:02}", when.tm_hour, when.tm_min);
}

}  // namespace nidora::display
