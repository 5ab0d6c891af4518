#pragma once

#include <functional>
#include <optional>
#include <string>

#include "models/device.h"
#include "models/energy.h"

namespace nidora::energy {

// Finds a device of the active server by id (nullptr: not there).
using DeviceLookup = std::function<const models::Device*(const std::string& id)>;

// Where the power goes now, in W. A part the meters do not cover is absent.
struct PowerFlow {
  std::optional<double> gridImport;  // drawn from the grid (≥ 0)
  std::optional<double> gridExport;  // going back to it (≥ 0); absent for a meter that does not count it
  std::optional<double> solar;       // produced (≥ 0)
  std::optional<double> battery;     // + charging, − discharging
  std::optional<double> batteryCharge;  // %
  std::optional<double> outside;        // the outside temperature, in `outsideUnit`
  std::string outsideUnit;

  // What the home draws: grid import − export + solar − what charges the
  // battery (+ what it gives). Never below 0: meters read a moment apart
  // may not add up.
  double home = 0;
  // Whether `home` can be said: power going back to the grid that neither
  // the panels' meter nor the battery accounts for comes from a producer
  // the meters do not cover, and the home's use is then not known.
  bool homeKnown = true;
  // The home's draw by where it comes from: the panels first, then the
  // battery, the grid for the rest.
  double fromSolar = 0, fromBattery = 0, fromGrid = 0;

  bool Any() const { return gridImport || solar || battery; }
};

// The flow the meters' records say (their power now): the grid meter's
// reading (its return where it counts one), the panels', the battery's
// and its charge.
PowerFlow FlowOf(const models::EnergyMeters& meters, const DeviceLookup& find);

// The flow in words, for a screen reader ("Home uses 1,240 W: 380 W from
// the grid, 860 W from the panels; battery charging 0 W, 64 %").
std::string FlowText(const PowerFlow& flow);

}  // namespace nidora::energy
