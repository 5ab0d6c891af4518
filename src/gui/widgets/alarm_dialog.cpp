/*
 * Builds a modal dialog that shows an alarm panel's state, takes a PIN and sends one of three
 * alarm actions. The text typed is mirrored into a string, and a click on an action button locks
 * the controls and passes a command with that PIN to the function given at construction. The reply
 * unlocks them, then either closes the dialog or shows the error and leaves it open for another
 * try. Closing also deletes the dialog, so a reply may arrive after it is gone.
 */
#include "widgets/alarm_dialog.h"

#include "display/state_text.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "widgets/device_icons.h"
#include "widgets/spinner.h"
#include "widgets/widgets.h"
#include "i18n/i18n.h"
#include "style/theme.h"

namespace nidora::widgets {

using namespace std::chrono_literals;

using i18n::T;
namespace m = models;

namespace {

// Reads the bytes as UTF-8, which the dash in the title and the cross before an error rely on.
QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

std::string formatAlarmStatus(const m::Device& panel) { return display::AlarmStatusText(panel); }

AlarmDialog::AlarmDialog(QWidget* window, SendFn sendFn, std::function<void()> onClosed, const m::Device& panel)
    : QDialog(window), send_(std::move(sendFn)), panel_(panel) {
  setObjectName(QStringLiteral("alarmDialog"));
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(true);
  setWindowTitle(PlainWindowTitle(q(T("alarm.dialog.title") + " — " + panel_.Name)));


  state_ = new QLabel(q(T("alarm.current_state") + ": " + formatAlarmStatus(panel_)), this);
  state_->setObjectName(QStringLiteral("alarmState"));
  SpeakInWords(state_, state_->text());
  state_->setTextFormat(Qt::PlainText);  // the server's words, never markup
  state_->setAlignment(Qt::AlignCenter);
  QFont bold = state_->font();
  bold.setBold(true);
  state_->setFont(bold);

  pinEntry_ = new QLineEdit(this);
  pinEntry_->setObjectName(QStringLiteral("alarmPin"));
  pinEntry_->setEchoMode(QLineEdit::Password);
  pinEntry_->setPlaceholderText(q(T("alarm.pin.placeholder")));
  pinEntry_->setAccessibleName(q(T("alarm.pin.label")));
  // These are hints to an input method, not a validator: letters from a hardware keyboard still
  // reach pin_.
  pinEntry_->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
  connect(pinEntry_, &QLineEdit::textChanged, this, [this](const QString& text) { pin_ = text.toStdString(); });

  error_ = new QLabel(this);
  error_->setObjectName(QStringLiteral("alarmError"));
  error_->setTextFormat(Qt::PlainText);
  error_->setAlignment(Qt::AlignCenter);
  error_->setWordWrap(true);
  error_->setFont(bold);
  error_->setStyleSheet(QStringLiteral("color: %1;").arg(style::CurrentTheme().Color("error").name()));
  error_->hide();

  spinner_ = new Spinner(this);
  spinner_->Stop();

  const QColor onColor(Qt::white);
  // The importance property selects a rule of the application's style sheet, so it is set before
  // the button is first shown and styled. The icon colour is passed separately because the style
  // sheet does not recolour a finished icon.
  auto button = [&](const char* key, const char* icon, const char* importance, const char* name, QColor iconColor) {
    auto* b = new QPushButton(UiIcon(icon, iconColor), q(T(key)), this);
    b->setObjectName(QString::fromLatin1(name));
    b->setProperty("importance", QString::fromLatin1(importance));
    b->setMinimumHeight(36);
    return b;
  };
  armHome_ = button("alarm.action.arm_home", "home", "warning", "alarmArmHome", onColor);
  armAway_ = button("alarm.action.arm_away", "send", "high", "alarmArmAway", style::CurrentTheme().Color("on_primary"));
  disarm_ = button("alarm.action.disarm", "check", "success", "alarmDisarm", onColor);
  cancel_ = button("alarm.action.cancel", "cancel", "low", "alarmCancel", style::CurrentTheme().Color("foreground"));
  connect(armHome_, &QPushButton::clicked, this, [this] { send(std::string(m::kActionAlarmArmHome)); });
  connect(armAway_, &QPushButton::clicked, this, [this] { send(std::string(m::kActionAlarmArmAway)); });
  connect(disarm_, &QPushButton::clicked, this, [this] { send(std::string(m::kActionAlarmDisarm)); });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::close);

  auto* top = new QVBoxLayout();
  top->addWidget(state_);
  top->addWidget(HorizontalSeparator(this));
  top->addWidget(pinEntry_);
  top->addWidget(error_);
  top->addWidget(spinner_, 0, Qt::AlignHCenter);

  auto* actions = new QVBoxLayout();
  actions->setSpacing(8);
  for (QPushButton* b : {armHome_, armAway_, disarm_}) {
    actions->addWidget(HorizontalSeparator(this));
    actions->addWidget(b);
  }

  auto* bottom = new QVBoxLayout();
  bottom->addSpacing(16);
  bottom->addWidget(cancel_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->addLayout(top);
  layout->addLayout(actions);
  layout->addLayout(bottom);
  // 300 units wide, as high as the content needs.
  setFixedWidth(300);
  // The error label is hidden at this point and adds nothing to the height.
  adjustSize();

  // finished is emitted for Cancel, Esc and the close after a successful command alike, so
  // onClosed runs in each case.
  if (onClosed) connect(this, &QDialog::finished, this, [onClosed](int) { onClosed(); });
}

// Esc is not blocked while busy, so the dialog can still be dismissed with a command under way.
void AlarmDialog::setBusy(bool busy) {
  for (QWidget* w : std::initializer_list<QWidget*>{armHome_, armAway_, disarm_, cancel_, pinEntry_})
    w->setEnabled(!busy);
  if (busy) {
    spinner_->Start();
    error_->hide();
  } else {
    spinner_->Stop();
  }
}

void AlarmDialog::showError(const std::string& message) {
  error_->setText(q("\u274C " + message));
  SpeakInWords(error_, error_->text());
  error_->show();
}

void AlarmDialog::send(std::string action) {
  m::DeviceCommand cmd{panel_.ID, std::move(action), m::Value(), m::Metadata()};
  // Text keeps leading zeros: 0042 goes out as four characters, not as 42.
  cmd.Params->Set(m::kParamPin, m::Value::Text(pin_));  // sent as typed, also when empty
  // Locks before sending: if send_ answered at once, locking afterwards would leave the dialog
  // disabled with its reply already handled.
  setBusy(true);
  QPointer<AlarmDialog> self(this);
  // The callback holds a guarded pointer, which turns null when the dialog is deleted. It touches
  // widgets, so it must run on the UI thread.
  send_(std::move(cmd), [self](const base::Result<m::Device>& result) {
    if (!self) return;
    self->setBusy(false);
    if (!result) {
      // The provider's own words after the cross; the PIN stays for the
      // user to correct.
      self->showError(result.error().Message());
      return;
    }
    self->close();
  });
}

// Returns at once, without waiting for a choice. The dialog deletes itself on closing, so callers
// must not keep the plain pointer beyond that.
AlarmDialog* ShowAlarmDialog(QWidget* window, AlarmDialog::SendFn send, std::function<void()> onClosed,
                             const models::Device& panel) {
  auto* dialog = new AlarmDialog(window, std::move(send), std::move(onClosed), panel);
  dialog->show();
  return dialog;
}

}  // namespace nidora::widgets
