#pragma once

#include <string>
#include <string_view>

namespace nidora::models {

// What a meter counts (the "meter" metadata of its record).
inline constexpr std::string_view kMeterElectricity = "electricity";  // drawn (from the grid, by a device)
inline constexpr std::string_view kMeterGenerated = "electricity_generated";  // produced (solar panels)
inline constexpr std::string_view kMeterGas = "gas";
inline constexpr std::string_view kMeterWater = "water";
// A power reading alone, in W: + taken in, − given out (a home battery's
// charging and discharging).
inline constexpr std::string_view kMeterPower = "power";

// The meters an energy view is made of, by device id (empty: none).
struct EnergyMeters {
  std::string Grid;           // electricity drawn from the grid, and returned to it where the meter counts that
  std::string Solar;          // electricity produced
  std::string Battery;        // a home battery's power: + charging, − discharging
  std::string BatteryCharge;  // the battery's state of charge, %
  std::string Gas;
  std::string Water;
  std::string Outside;        // an outside thermometer, shown beside the flow

  bool Empty() const {
    return Grid.empty() && Solar.empty() && Battery.empty() && BatteryCharge.empty() && Gas.empty() &&
           Water.empty() && Outside.empty();
  }
  friend bool operator==(const EnergyMeters&, const EnergyMeters&) = default;
};

// A server's prices, per kWh or m³, in `Currency` ("€"): electricity drawn
// and returned in each tariff, gas and water.
struct EnergyTariffs {
  double ImportT1 = 0, ImportT2 = 0;
  double ExportT1 = 0, ExportT2 = 0;
  double Gas = 0, Water = 0;
  std::string Currency;

  // Whether any price is set (a server without tariffs keeps them at 0).
  bool Any() const { return ImportT1 != 0 || ImportT2 != 0 || ExportT1 != 0 || ExportT2 != 0 || Gas != 0 || Water != 0; }
  friend bool operator==(const EnergyTariffs&, const EnergyTariffs&) = default;
};

}  // namespace nidora::models
