#pragma once

#include <QString>
#include <QWidget>

#include "energy/power_flow.h"

namespace nidora::widgets {

// Where the power goes now, drawn: the grid, the panels and the battery
// around the home, each joined to it by a line with an arrow in the
// direction the power flows and its watts; the battery filled to its
// charge. Parts the flow does not have are left out. Painted from the flow
// last given, in the theme's colours (again after a change of theme);
// readable from 360 pixels across. Its accessible description says the
// same in words (energy::FlowText). Object name "energyFlow".
class EnergyFlow : public QWidget {
 public:
  explicit EnergyFlow(QWidget* parent = nullptr);

  void Show(const energy::PowerFlow& flow);
  const energy::PowerFlow& Flow() const { return flow_; }

  QSize sizeHint() const override { return {520, 250}; }
  QSize minimumSizeHint() const override { return {300, 220}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  energy::PowerFlow flow_;
  QString description_;
};

}  // namespace nidora::widgets
