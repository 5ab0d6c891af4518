/*
 * Turns the meters' records into one snapshot of power in watts, and that snapshot into a
 * sentence. FlowOf looks each meter up through the caller's function, leaves a part empty when no
 * usable reading is found, and derives the home's draw and its split from the rest. FlowText reads
 * only the finished snapshot. Nothing is kept between calls.
 */
#include "energy/power_flow.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "energy/figures.h"
#include "i18n/i18n.h"

namespace nidora::energy {

namespace m = models;
using i18n::T;
using i18n::Tf;

namespace {

std::optional<double> valueOf(const m::Device* d) {
  if (!d) return std::nullopt;
  auto v = NumberIn(d->Value);
  // An infinity or NaN would spread through the sums in FlowOf, so it counts as no reading.
  if (v && !std::isfinite(*v)) return std::nullopt;
  return v;
}

std::optional<double> metaOf(const m::Device* d, std::string_view key) {
  if (!d) return std::nullopt;
  const m::Value* v = d->Meta(key);
  return v ? v->AsNumber() : std::nullopt;
}

const m::Device* found(const std::string& id, const DeviceLookup& find) { return id.empty() ? nullptr : find(id); }

}  // namespace

PowerFlow FlowOf(const m::EnergyMeters& meters, const DeviceLookup& find) {
  PowerFlow f;
  const m::Device* grid = found(meters.Grid, find);
  // valueOf gives nothing for a null device, so `grid` can be dereferenced after this test. The
  // return is read only beside a usable draw.
  if (auto drawn = valueOf(grid); drawn && grid->Unit == "W") {
    f.gridImport = std::max(0.0, *drawn);
    if (auto back = metaOf(grid, m::kMetaPowerReturn)) f.gridExport = std::max(0.0, *back);
  }
  if (const m::Device* solar = found(meters.Solar, find); solar && solar->Unit == "W")
    if (auto w = valueOf(solar)) f.solar = std::max(0.0, *w);
  if (const m::Device* battery = found(meters.Battery, find); battery && battery->Unit == "W") f.battery = valueOf(battery);
  if (auto charge = valueOf(found(meters.BatteryCharge, find))) f.batteryCharge = std::clamp(*charge, 0.0, 100.0);
  if (const m::Device* outside = found(meters.Outside, find)) {
    f.outside = valueOf(outside);
    f.outsideUnit = outside->Unit;
  }

  const double in = f.gridImport.value_or(0), out = f.gridExport.value_or(0), sun = f.solar.value_or(0);
  const double battery = f.battery.value_or(0);
  // With 100 W drawn, 500 W of sun and a battery at −400 W, the home uses 1000 W: 500 from the
  // panels, 400 from the battery, 100 from the grid.
  f.home = std::max(0.0, in - out + sun - battery);
  // Tests whether a solar reading exists, not its size: panels reporting 0 W still leave the
  // home's use known.
  f.homeKnown = !(out > 0 && !f.solar && battery >= 0);
  const double given = std::max(0.0, -battery);
  f.fromSolar = std::min(sun, f.home);
  // Capped at what the panels leave over, so the three parts add up to `home`.
  f.fromBattery = std::min(given, f.home - f.fromSolar);
  f.fromGrid = std::max(0.0, f.home - f.fromSolar - f.fromBattery);
  return f;
}

std::string FlowText(const PowerFlow& f) {
  if (!f.Any()) return T("energy.flow.none");
  std::vector<std::string> from;
  if (f.gridImport) from.push_back(Tf("energy.flow.from_grid", Watts(f.fromGrid)));
  if (f.solar) from.push_back(Tf("energy.flow.from_solar", Watts(f.fromSolar)));
  if (f.battery && f.fromBattery > 0) from.push_back(Tf("energy.flow.from_battery", Watts(f.fromBattery)));
  std::string text = f.homeKnown ? Tf("energy.flow.home", Watts(f.home)) : T("energy.flow.home_unknown");
  // The sources are shares of `home`, so they are left out when it is unknown.
  if (f.homeKnown)
    for (std::size_t i = 0; i < from.size(); ++i) text += (i == 0 ? ": " : ", ") + from[i];
  if (f.gridExport && *f.gridExport > 0) text += "; " + Tf("energy.flow.to_grid", Watts(*f.gridExport));
  if (f.battery) {
    const std::string charge = f.batteryCharge ? ", " + Percent(*f.batteryCharge) : "";
    text += "; " + (*f.battery < 0 ? Tf("energy.flow.battery_out", Watts(-*f.battery), charge)
                                   : Tf("energy.flow.battery_in", Watts(*f.battery), charge));
  } else if (f.batteryCharge) {
    text += "; " + Tf("energy.flow.battery_charge", Percent(*f.batteryCharge));
  }
  return text;
}

}  // namespace nidora::energy
