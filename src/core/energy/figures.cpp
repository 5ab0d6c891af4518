#include "energy/figures.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "i18n/i18n.h"

namespace nidora::energy {

std::string Number(double value, int decimals) {
  const i18n::NumberStyle style = i18n::CurrentNumberStyle();
  // Sums of readings with three decimals land a hair below their half-way
  // points (14.158 + 5.587 = 19.744999…): written as a person adds them.
  const double magnitude = std::fabs(value);
  std::string digits = fmt::format("{:.{}f}", magnitude + magnitude * 1e-12, decimals);
  // No "-0" for a value that rounds to nothing.
  const bool negative = value < 0 && digits.find_first_not_of("0.") != std::string::npos;
  const auto dot = digits.find('.');
  std::string whole = digits.substr(0, dot);
  std::string out;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) out += style.group;
    out += whole[i];
  }
  if (dot != std::string::npos) {
    out += style.point;
    out += digits.substr(dot + 1);
  }
  return negative ? "\u2212" + out : out;
}

std::string Watts(double watts) { return Number(std::round(watts), 0) + " W"; }
std::string KilowattHours(double kwh) { return Number(kwh, 2) + " kWh"; }
std::string CubicMetres(double m3) { return Number(m3, 3) + " m\u00b3"; }
std::string Percent(double percent) { return Number(std::round(percent), 0) + " %"; }

std::string Money(double amount, const std::string& currency) {
  const i18n::NumberStyle style = i18n::CurrentNumberStyle();
  std::string n = Number(std::fabs(amount), 2);
  const bool negative = amount < 0 && n.find_first_not_of("0.,") != std::string::npos;
  const std::string minus = negative ? "\u2212" : "";
  if (currency.empty()) return minus + n;
  if (!style.currencyFirst) return minus + n + " " + currency;
  // Before the amount, a sign of one character (€, $, £: up to four bytes in
  // UTF-8) sits by the digits where the language writes it so; a word-like
  // one ("CHF") keeps a space.
  const bool glyph = currency.size() <= 4 && (static_cast<unsigned char>(currency[0]) >= 0x80 || currency.size() == 1);
  return minus + currency + (glyph && !style.currencySpaced ? "" : " ") + n;
}

std::optional<double> NumberIn(const models::Value& value) {
  if (auto n = value.AsNumber()) return n;
  const std::string* text = value.AsText();
  if (!text) return std::nullopt;
  std::string_view s = *text;
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end == s.data() || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace nidora::energy
