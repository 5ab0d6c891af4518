#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/service.h"
#include "base/context.h"
#include "display/timer_form.h"
#include "models/device.h"
#include "models/timer.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTreeWidget;

namespace nidora::widgets {

// One timer's form: when it fires, what it does. Save checks the form as
// the server would need it (display::CheckTimerForm) and says what is wrong
// at the field; only a timer that passes goes to `save`, and what the
// server says when it refuses shows under the form. Object names:
// "timerEditor", "timerKind", "timerTime", "timerDate", "timerDay<N>" (N 0
// Monday … 6 Sunday), "timerWeekday", "timerOccurrence", "timerMonthDay",
// "timerMonth", "timerCommand", "timerLevel", "timerColor", "timerSetpoint",
// "timerRandom", "timerEnabled", "timerProblems", "timerSave",
// "timerCancel".
class TimerEditor : public QDialog {
 public:
  using Done = std::function<void(const base::Result<void>&)>;
  using Save = std::function<void(const models::Timer& timer, Done done)>;

  TimerEditor(QWidget* parent, const models::Device& device, std::optional<models::Timer> timer, Save save);

  // The form as it is filled in now.
  display::TimerForm Form() const;

 private:
  void showFieldsOf(models::TimerKind kind);
  void save();

  models::Device device_;
  std::optional<models::Timer> editing_;
  display::TimerLimits limits_;
  Save save_;
  QFormLayout* form_;
  QComboBox* kind_;
  QLabel* timeLabel_;
  QLineEdit* time_;
  QLineEdit* date_;
  QWidget* days_;
  QCheckBox* day_[7];
  QComboBox* weekday_;
  QComboBox* occurrence_;
  QSpinBox* monthDay_;
  QComboBox* month_;
  QComboBox* command_ = nullptr;
  QSpinBox* level_ = nullptr;
  QComboBox* selector_ = nullptr;
  QComboBox* color_ = nullptr;
  QLineEdit* setpoint_ = nullptr;
  QCheckBox* random_ = nullptr;
  QCheckBox* enabled_;
  QLabel* problems_;
  QPushButton* saveButton_;
};

// The timers of a device or a scene, as the server keeps them, with their
// kind, days and action in words. Where the user's rights allow it, timers
// are added, edited, enabled or disabled and deleted; otherwise the list
// says so and offers no control to change it. Every request goes to the
// server the device came from (`generation`), and what the server says
// when it refuses shows in the dialog. Object names: "timersDialog",
// "timersList", "timersMessage", "timersReadOnly", "timersStatus",
// "timersAdd", "timersEdit", "timersEnable", "timersDelete",
// "timersReload", "timersClose".
class TimersDialog : public QDialog {
 public:
  TimersDialog(QWidget* window, std::shared_ptr<backend::Service> service, const models::Device& device,
               std::uint64_t generation);
  ~TimersDialog() override;

  const std::vector<models::Timer>& Timers() const { return timers_; }
  bool Editable() const { return editable_; }
  QTreeWidget* List() const { return list_; }
  // Reads the timers again.
  void Reload();

  // Each request's time limit.
  static constexpr std::chrono::seconds kRequestTimeout{15};

 private:
  using Op = std::function<base::Result<void>(backend::Provider&, const base::Context&)>;
  void show(const base::Result<std::vector<models::Timer>>& result);
  void change(Op op, std::function<void(const base::Result<void>&)> done);
  const models::Timer* selected() const;
  void updateButtons();
  void openEditor(std::optional<models::Timer> timer);
  void toggleSelected();
  void deleteSelected();
  void say(const QString& text);

  std::shared_ptr<backend::Service> service_;
  models::Device device_;
  std::uint64_t generation_;
  base::Context request_;  // cancelled when the dialog closes
  bool editable_ = false;
  std::vector<models::Timer> timers_;
  QStackedWidget* stack_;
  QLabel* message_;
  QTreeWidget* list_;
  QLabel* status_;
  QPushButton* add_ = nullptr;
  QPushButton* edit_ = nullptr;
  QPushButton* enable_ = nullptr;
  QPushButton* delete_ = nullptr;
};

// Opens the timers of `device` over `window` (deletes itself when closed).
TimersDialog* ShowTimersDialog(QWidget* window, std::shared_ptr<backend::Service> service,
                               const models::Device& device, std::uint64_t generation);

// What a refused change of a timer or a variable tells the user: the
// user's rights, the server away or the sign-in in their own words, else
// `failed` filled with the server's answer.
std::string ChangeRefusedText(const base::Error& error, const char* notAllowedKey, const char* failedKey);

}  // namespace nidora::widgets
