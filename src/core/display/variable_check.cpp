/*
 * Checks a variable's value or name as typed, and answers with a catalogue message on what is
 * wrong, or an empty string when nothing is. CheckVariableValue picks a text predicate by type;
 * the predicates look at the characters themselves, so a blank, a plus sign or an exponent makes a
 * number fail. An empty value gets its own message before the predicate runs, except for texts,
 * which pass as they are. Nothing is kept between calls.
 */
#include "display/variable_check.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

#include "i18n/i18n.h"

namespace nidora::display {

namespace m = models;
using i18n::T;
using i18n::Tf;

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool allDigits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), isDigit); }

// Drops the parse result, so the text must already be known to be digits: date and clock run
// allDigits first and pass at most four of them.
int number(std::string_view s) {
  int n = 0;
  std::from_chars(s.data(), s.data() + s.size(), n);
  return n;
}

// Parses into 64 bits and then compares with the 32-bit range: "2147483648" is read and refused,
// "-2147483648" passes. A number too long even for 64 bits fails through ec, and a lone "-"
// through allDigits, which refuses empty text.
bool integer(std::string_view s) {
  std::string_view d = s;
  if (!d.empty() && d.front() == '-') d.remove_prefix(1);
  if (!allDigits(d)) return false;
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size() && v >= std::numeric_limits<std::int32_t>::min() &&
         v <= std::numeric_limits<std::int32_t>::max();
}

// Both sides of the point need a digit, so "1." and ".5" fail; "1.2.3" fails because its second
// point is no digit.
bool decimal(std::string_view s) {
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  const auto dot = s.find('.');
  if (dot == std::string_view::npos) return allDigits(s);
  return allDigits(s.substr(0, dot)) && allDigits(s.substr(dot + 1));
}

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// DD/MM/YYYY (the server also takes "." or "-" between the numbers).
bool date(std::string_view s) {
  // The length comes first, since s[2] and s[5] must exist; both separators must be the same
  // character.
  if (s.size() != 10 || s[2] != s[5] || (s[2] != '/' && s[2] != '.' && s[2] != '-')) return false;
  if (!allDigits(s.substr(0, 2)) || !allDigits(s.substr(3, 2)) || !allDigits(s.substr(6, 4))) return false;
  const int d = number(s.substr(0, 2)), mo = number(s.substr(3, 2)), y = number(s.substr(6, 4));
  // February has 29 days here; the last line of the function then refuses 29/02/2023 and lets
  // 29/02/2024 through.
  static constexpr int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12 || d < 1 || d > days[mo - 1]) return false;
  return !(mo == 2 && d == 29 && !leapYear(y));
}

bool clock(std::string_view s) {
  if (s.size() != 5 || s[2] != ':' || !allDigits(s.substr(0, 2)) || !allDigits(s.substr(3, 2))) return false;
  return number(s.substr(0, 2)) <= 23 && number(s.substr(3, 2)) <= 59;
}

}  // namespace

std::string CheckVariableValue(m::UserVariableType type, const std::string& value) {
  switch (type) {
    case m::kUserVarInteger:
      if (value.empty()) return T("variables.check.integer.empty");
      return integer(value) ? std::string() : Tf("variables.check.integer", value);
    case m::kUserVarFloat:
      if (value.empty()) return T("variables.check.float.empty");
      // "3,5" has a number before its comma and gets the message about commas; "abc,5" gets the
      // general one.
      if (value.find(',') != std::string::npos && decimal(std::string_view(value).substr(0, value.find(','))))
        return Tf("variables.check.float.comma", value);
      return decimal(value) ? std::string() : Tf("variables.check.float", value);
    case m::kUserVarString: return {};
    case m::kUserVarDate:
      if (value.empty()) return T("variables.check.date.empty");
      return date(value) ? std::string() : Tf("variables.check.date", value);
    case m::kUserVarTime:
      if (value.empty()) return T("variables.check.time.empty");
      return clock(value) ? std::string() : Tf("variables.check.time", value);
    default: return T("variables.check.type");
  }
}

std::string CheckVariableName(const std::string& name, const std::vector<m::UserVariable>& existing) {
  if (name.find_first_not_of(" \t") == std::string::npos) return T("variables.check.name.empty");
  // Names are compared exactly, so a difference in case or a trailing space makes another name.
  for (const m::UserVariable& v : existing)
    if (v.Name == name) return Tf("variables.check.name.taken", name);
  return {};
}

std::string VariableValueHint(m::UserVariableType type) {
  switch (type) {
    case m::kUserVarInteger: return T("variables.hint.integer");
    case m::kUserVarFloat: return T("variables.hint.float");
    case m::kUserVarDate: return T("variables.hint.date");
    case m::kUserVarTime: return T("variables.hint.time");
    default: return T("variables.hint.string");
  }
}

std::string VariableTypeText(m::UserVariableType type) {
  switch (type) {
    case m::kUserVarInteger: return T("variables.type.integer");
    case m::kUserVarFloat: return T("variables.type.float");
    case m::kUserVarString: return T("variables.type.string");
    case m::kUserVarDate: return T("variables.type.date");
    case m::kUserVarTime: return T("variables.type.time");
    default: return T("variables.type.unknown");
  }
}

}  // namespace nidora::display
