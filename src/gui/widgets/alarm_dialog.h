#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "models/device.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace nidora::widgets {

class Spinner;

// The dialog's text for a security panel's state.
std::string formatAlarmStatus(const models::Device& panel);

// The PIN dialog of a security panel: arm at home, arm away or disarm, then
// read the panel back. Object names for tests: "alarmState", "alarmPin",
// "alarmError", "alarmArmHome", "alarmArmAway", "alarmDisarm", "alarmCancel",
// "spinner".
class AlarmDialog : public QDialog {
 public:
  // What becomes of a command: the panel read back, or the error.
  using Done = std::function<void(const base::Result<models::Device>&)>;
  // Sends a command for the panel (the page's command path: read-back
  // included) and calls `done` on the UI thread.
  using SendFn = std::function<void(models::DeviceCommand, Done done)>;

  AlarmDialog(QWidget* window, SendFn send, std::function<void()> onClosed, const models::Device& panel);

 private:
  void send(std::string action);
  void setBusy(bool busy);
  void showError(const std::string& message);

  SendFn send_;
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
AlarmDialog* ShowAlarmDialog(QWidget* window, AlarmDialog::SendFn send, std::function<void()> onClosed,
                             const models::Device& panel);

}  // namespace nidora::widgets
