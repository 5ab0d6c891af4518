#pragma once

#include <optional>
#include <string>

#include "models/value.h"

// Amounts of energy, power and money as the energy view writes them, in the
// interface language's way with digits ("1,240" in English, "1.240" in
// Italian).
namespace nidora::energy {

// `value` with `decimals` digits after the point and the thousands grouped.
std::string Number(double value, int decimals);
// "1,240 W": watts, whole.
std::string Watts(double watts);
// "3.04 kWh", "1.632 m³", "64 %".
std::string KilowattHours(double kwh);
std::string CubicMetres(double m3);
std::string Percent(double percent);
// "€1.23" in English, "1,23 €" in Italian; a sign longer than one character
// ("CHF") is set apart by a space. Negative amounts get a minus sign.
std::string Money(double amount, const std::string& currency);

// The number a reading holds: an integer or a float, or a text that starts
// with one ("25.3%"); none for anything else.
std::optional<double> NumberIn(const models::Value& value);

}  // namespace nidora::energy
