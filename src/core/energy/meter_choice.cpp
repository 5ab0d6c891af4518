/*
 * Decides which device serves as which meter of the energy view. ChooseMeters ranks the sources
 * and falls back on AutomaticMeters, which goes through the devices once; Fits tests a single
 * device for a single role. MeterOf maps a role to its field, so that callers can loop over the
 * roles.
 */
#include "energy/meter_choice.h"

#include "models/graph.h"

namespace nidora::energy {

namespace m = models;

std::string_view RoleKey(Role role) {
  switch (role) {
    case Role::Grid: return "grid";
    case Role::Solar: return "solar";
    case Role::Battery: return "battery";
    case Role::BatteryCharge: return "battery_charge";
    case Role::Gas: return "gas";
    case Role::Water: return "water";
  }
  return "grid";
}

// The reference points into `meters`: assigning to it sets that role's meter, and it lasts only as
// long as `meters` does.
std::string& MeterOf(m::EnergyMeters& meters, Role role) {
  switch (role) {
    case Role::Grid: return meters.Grid;
    case Role::Solar: return meters.Solar;
    case Role::Battery: return meters.Battery;
    case Role::BatteryCharge: return meters.BatteryCharge;
    case Role::Gas: return meters.Gas;
    case Role::Water: return meters.Water;
  }
  return meters.Grid;
}

const std::string& MeterOf(const m::EnergyMeters& meters, Role role) {
  // The other overload only selects a field and writes nothing, so casting const away changes
  // nothing, and the result is const again.
  return MeterOf(const_cast<m::EnergyMeters&>(meters), role);
}

bool Fits(const m::Device& d, Role role) {
  const std::string_view meter = d.MetaText(m::kMetaMeter);
  switch (role) {
    case Role::Grid: return meter == m::kMeterElectricity;
    // A meter that produces, or a plain electricity meter (one that also
    // counts returns is the grid's).
    case Role::Solar: return meter == m::kMeterGenerated || (meter == m::kMeterElectricity && !d.Meta(m::kMetaTodayReturn));
    case Role::Battery: return meter == m::kMeterPower;
    case Role::BatteryCharge:
      // A percentage that can be controlled, such as a dimmer's level, is no charge reading.
      return !d.Controllable && (m::GraphKindOf(d) == m::GraphKind::Percentage || d.Unit == "%");
    case Role::Gas: return meter == m::kMeterGas;
    case Role::Water: return meter == m::kMeterWater;
  }
  return false;
}

m::EnergyMeters AutomaticMeters(const std::vector<m::Device>& devices) {
  m::EnergyMeters out;
  std::string anyElectricity;
  for (const m::Device& d : devices) {
    const std::string_view meter = d.MetaText(m::kMetaMeter);
    if (meter == m::kMeterElectricity) {
      // The first meter with a returned amount wins, even after plain ones; the first electricity
      // meter of any sort is remembered for when none has it.
      if (out.Grid.empty() && d.Meta(m::kMetaTodayReturn)) out.Grid = d.ID;
      if (anyElectricity.empty()) anyElectricity = d.ID;
    } else if (meter == m::kMeterGas && out.Gas.empty()) {
      out.Gas = d.ID;
    } else if (meter == m::kMeterWater && out.Water.empty()) {
      out.Water = d.ID;
    }
  }
  if (out.Grid.empty()) out.Grid = anyElectricity;
  return out;
}

MeterChoice ChooseMeters(const std::optional<m::EnergyMeters>& picked, const std::optional<m::EnergyMeters>& server,
                         const std::vector<m::Device>& devices) {
  // A pick counts even when all its fields are empty, whereas an empty set-up from the server is
  // passed over.
  if (picked) return {*picked, MeterSource::User};
  if (server && !server->Empty()) return {*server, MeterSource::Server};
  return {AutomaticMeters(devices), MeterSource::Automatic};
}

}  // namespace nidora::energy
