/*
 * Shows one combo box for each role, filled with the devices that fit it, and turns the selections
 * back into a set of meters. The constructor builds the form and keeps the boxes by role; Picked()
 * reads them back, and the save button hands the result to `done`. The dialog has to be made with
 * new, because closing it deletes it.
 */
#include "pages/energy_meters_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "i18n/i18n.h"
#include "widgets/widgets.h"

namespace nidora::pages {

using i18n::T;
namespace m = models;

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

EnergyMetersDialog::EnergyMetersDialog(QWidget* parent, const std::vector<m::Device>& devices,
                                       const m::EnergyMeters& shown,
                                       std::function<void(const std::optional<m::EnergyMeters>&)> done)
    : QDialog(parent), shown_(shown) {
  setObjectName(QStringLiteral("energyMetersDialog"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(q(T("energy.meters.title")));
  auto* outer = new QVBoxLayout(this);
  auto* body = new QLabel(q(T("energy.meters.body")), this);
  body->setWordWrap(true);
  outer->addWidget(body);
  auto* form = new QFormLayout();
  for (energy::Role role : energy::kRoles) {
    auto* box = new QComboBox(this);
    const std::string key(energy::RoleKey(role));
    box->setObjectName(q("energyMeter:" + key));
    // "None" stands at index 0 with an empty id as its data, so Picked() reads it as no meter, and
    // an id that is not found below selects it.
    box->addItem(q(T("energy.meters.none")), QString());
    for (const m::Device& d : devices)
      if (energy::Fits(d, role)) box->addItem(widgets::PlainActionText(q(d.Name)), q(d.ID));
    const int at = box->findData(q(energy::MeterOf(shown, role)));
    box->setCurrentIndex(at < 0 ? 0 : at);
    auto* label = new QLabel(q(T("energy.role." + key)), this);
    label->setBuddy(box);
    box->setAccessibleName(label->text());
    form->addRow(label, box);
    boxes_[role] = box;
  }
  // The outside thermometer stays as shown: the page does not offer it.
  outer->addLayout(form);
  auto* buttons = new QDialogButtonBox(this);
  auto* server = buttons->addButton(q(T("energy.meters.server")), QDialogButtonBox::ResetRole);
  server->setObjectName(QStringLiteral("energyMetersServer"));
  auto* save = buttons->addButton(q(T("energy.meters.save")), QDialogButtonBox::AcceptRole);
  save->setObjectName(QStringLiteral("energyMetersSave"));
  save->setDefault(true);
  buttons->addButton(q(T("energy.meters.cancel")), QDialogButtonBox::RejectRole);
  outer->addWidget(buttons);
  connect(server, &QPushButton::clicked, this, [this, done] {
    // `done` was copied into the lambda, since the constructor's argument is gone by the time of a
    // click.
    done(std::nullopt);
    accept();
  });
  connect(save, &QPushButton::clicked, this, [this, done] {
    done(Picked());
    accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

QComboBox* EnergyMetersDialog::Box(energy::Role role) const {
  const auto it = boxes_.find(role);
  return it == boxes_.end() ? nullptr : it->second;
}

m::EnergyMeters EnergyMetersDialog::Picked() const {
  // Starts from what was shown, so that the outside thermometer, which has no box, passes through.
  // The boxes' ids then replace their own roles: a box on "none" writes an empty id over a role
  // that held 29.
  m::EnergyMeters out = shown_;
  for (const auto& [role, box] : boxes_) energy::MeterOf(out, role) = box->currentData().toString().toStdString();
  return out;
}

}  // namespace nidora::pages
