#pragma once

#include <QDialog>
#include <functional>

#include "base/error.h"
#include "display/state_text.h"
#include "models/device.h"

class QButtonGroup;
class QColor;
class QDoubleSpinBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QSlider;
class QTimer;

namespace nidora::widgets {

// The controls of one device beyond the card's tap: a level slider, the
// levels of a selector, open/stop/close, a set-point's − and + and a field
// to type it, a lamp's colours (presets, the toolkit's colour picker, the
// warmth of its white), and so on, by the device's kind. A click on a
// slider's groove moves it to the click. Every control goes through the page's command path
// (shown at once, sent, read back, rolled back on failure); the panel shows
// what the server said when it refused.
class ControlPanel : public QDialog {
 public:
  using Done = std::function<void(const base::Result<models::Device>&)>;
  // Sends `command`, applying `change` to the shown record at once.
  using SendFn =
      std::function<void(models::DeviceCommand command, std::function<void(models::Device&)> change, Done done)>;

  ControlPanel(QWidget* window, const models::Device& device, SendFn send);

  // A "Notify me" box under the controls: `marked` now, `toggle` on a change;
  // on a desktop that shows no notifications (`shown` false) a line under
  // it says so ("controlNotifyHint").
  void AddNotifyToggle(bool marked, std::function<void()> toggle, bool shown = true);
  // A "Timers…" button under the controls (object name "controlTimers"),
  // for a device that keeps timers: `open` shows them.
  void AddTimersButton(std::function<void()> open);

  // Shows the device as read back (or as the page has it now).
  void Show(const models::Device& device);
  const models::Device& Device() const { return device_; }

  // Slider changes from the keyboard or assistive technology wait this long
  // after the last change; a set-point waits for the last press.
  static constexpr int kLevelDelayMs = 400;
  static constexpr int kSetpointDelayMs = 600;

  // Closing (by any means) sends a change still waiting for its pause.
  void done(int result) override;

 private:
  // The parts of the panel, by the kind of device.
  QPushButton* button(const QString& text, const char* objectName, std::function<void()> fn);
  QHBoxLayout* row();
  // Makes the panel as tall as a word-wrapped `label` needs at its width.
  void fitWrapped(QLabel* label);
  void addOnOff();
  void addSlider(const QString& name);
  void addColors();
  void addSelector();
  void showLevel(const models::Device& device);
  void addBlinds();
  void addPress();
  void addSetpoint();
  void sendSetpoint();
  void sendColor(const QColor& colour);
  void sendWarmth(int warmth);
  void showSetpoint();
  void send(models::DeviceCommand command, std::function<void(models::Device&)> change);
  void sendLevel(int level);
  void stepSetpoint(int direction);

  models::Device device_;
  display::ControlKind kind_;
  SendFn send_;
  QVBoxLayout* box_ = nullptr;
  QLabel* state_ = nullptr;
  QLabel* error_ = nullptr;
  QButtonGroup* levels_ = nullptr;  // a selector's levels
  QSlider* level_ = nullptr;
  QTimer* levelTimer_ = nullptr;
  QDoubleSpinBox* setpointField_ = nullptr;  // the set-point typed, within the device's limits
  QSlider* warmth_ = nullptr;                 // a white's warmth, 0 cold … 255 warm
  QTimer* setpointTimer_ = nullptr;
  double setpointValue_ = 0;
};

// Builds and shows the panel over `window` (deletes itself when closed);
// null for a device without controls.
ControlPanel* ShowControlPanel(QWidget* window, const models::Device& device, ControlPanel::SendFn send);

}  // namespace nidora::widgets
