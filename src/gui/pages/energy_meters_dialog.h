#pragma once

#include <QDialog>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "energy/meter_choice.h"
#include "models/device.h"
#include "models/energy.h"

class QComboBox;

namespace nidora::pages {

// Picks the devices the energy page shows: for each part (grid, panels,
// battery power and charge, gas, water) one of the devices that can be it,
// or none. "The server's choice" goes back to the server's own set-up.
// `done` receives the pick (nullopt: the server's choice); nothing when the
// dialog is closed otherwise. Deletes itself. Object names:
// "energyMetersDialog", "energyMeter:<role>" (the boxes), "energyMetersSave",
// "energyMetersServer".
class EnergyMetersDialog : public QDialog {
 public:
  EnergyMetersDialog(QWidget* parent, const std::vector<models::Device>& devices, const models::EnergyMeters& shown,
                     std::function<void(const std::optional<models::EnergyMeters>&)> done);

  QComboBox* Box(energy::Role role) const;
  // What the boxes say now.
  models::EnergyMeters Picked() const;

 private:
  std::map<energy::Role, QComboBox*> boxes_;
  models::EnergyMeters shown_;
};

}  // namespace nidora::pages
