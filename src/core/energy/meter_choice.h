#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/device.h"
#include "models/energy.h"

namespace nidora::energy {

// The parts of the energy view, in the order the page offers them.
enum class Role { Grid, Solar, Battery, BatteryCharge, Gas, Water };
inline constexpr Role kRoles[] = {Role::Grid, Role::Solar, Role::Battery, Role::BatteryCharge, Role::Gas, Role::Water};

// "grid", "solar", "battery", "battery_charge", "gas", "water".
std::string_view RoleKey(Role role);
const std::string& MeterOf(const models::EnergyMeters& meters, Role role);
std::string& MeterOf(models::EnergyMeters& meters, Role role);

// Whether `device` can serve as `role`: an electricity meter for the grid;
// one that produces, or a plain one, for the panels; a power reading for
// the battery, a percentage for its charge, a gas or a water meter.
bool Fits(const models::Device& device, Role role);

// What a server whose energy screens are not set up gets: its smart meter
// (an electricity meter that counts what goes back too), else another
// electricity meter that draws, as the grid; its first gas and water
// meters. Which meters are solar panels or a battery only the server can
// say.
models::EnergyMeters AutomaticMeters(const std::vector<models::Device>& devices);

// Where the meters shown come from.
enum class MeterSource {
  User,       // picked on the page
  Server,     // the server's energy screens
  Automatic,  // AutomaticMeters: the server has none set up (or has not said yet)
};
struct MeterChoice {
  models::EnergyMeters meters;
  MeterSource source = MeterSource::Automatic;
};
// The user's pick when made, else the server's own set-up when it has one
// (nullopt: not known yet), else AutomaticMeters.
MeterChoice ChooseMeters(const std::optional<models::EnergyMeters>& picked,
                         const std::optional<models::EnergyMeters>& server,
                         const std::vector<models::Device>& devices);

}  // namespace nidora::energy
