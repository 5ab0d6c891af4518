#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "backend/service.h"
#include "models/device.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace nidora::widgets {

class Spinner;

// The display text of a security panel state as the server names it.
std::string formatAlarmStatus(std::string_view raw);

// The PIN dialog of a security panel: arm at home, arm away or disarm, then
// read the panel back. Object names for tests: "alarmState", "alarmPin",
// "alarmError", "alarmArmHome", "alarmArmAway", "alarmDisarm", "alarmCancel",
// "spinner".
class AlarmDialog : public QDialog {
 public:
  using OnUpdated = std::function<void(const models::Device&)>;

  AlarmDialog(QWidget* window, std::shared_ptr<backend::Service> service, OnUpdated onUpdated,
              std::function<void()> onClosed, const models::Device& panel);

 private:
  void send(std::string action);
  void setBusy(bool busy);
  void showError(const std::string& message);

  std::shared_ptr<backend::Service> service_;
  OnUpdated onUpdated_;
  models::Device panel_;
  std::string pin_;
  QLabel* state_;
  QLineEdit* pinEntry_;
  QLabel* error_;
  Spinner* spinner_;
  QPushButton* armHome_;
  QPushButton* armAway_;
  QPushButton* disarm_;
  QPushButton* cancel_;
};

// Builds and shows the dialog over `window`; returns at once. The dialog
// deletes itself when closed; `onClosed` runs whenever it closes.
AlarmDialog* ShowAlarmDialog(QWidget* window, std::shared_ptr<backend::Service> service,
                             AlarmDialog::OnUpdated onUpdated, std::function<void()> onClosed,
                             const models::Device& panel);

}  // namespace nidora::widgets
