/*
 * Lists the timers of one device and lets a user with the right to change the setup add, edit,
 * switch and delete them. TimersDialog loads the list in a background task and sends changes
 * through change(), which reloads after a success so that the list shows the server's own state.
 * TimerEditor collects a form, has it checked, and hands the finished timer to a callback supplied
 * by the list; it stays open until the answer comes. Requests go to the server generation the
 * device came from, and closing the list cancels what is pending.
 */
#include "widgets/timers_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "display/state_text.h"
#include "display/timer_text.h"
#include "i18n/i18n.h"
#include "style/theme.h"
#include "tasks/tasks.h"
#include "widgets/widgets.h"

namespace nidora::widgets {

namespace m = models;
using base::Context;
using base::Result;
using m::TimerKind;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
QString T(const char* key) { return q(i18n::T(key)); }

// The colours a timer can set: the control panel's RGB colours and an
// orange, or the lamp's own.
struct TimerColor {
  const char* name;  // catalogue key
  const char* hex;
};
// The hex texts double as the data of the colour field and as the key colorName() searches by.
constexpr TimerColor kColors[] = {
    {"control.color.red", "#ff2814"},   {"control.color.green", "#28dc3c"}, {"control.color.blue", "#285aff"},
    {"control.color.purple", "#aa3cff"}, {"timers.color.orange", "#ff7800"},
};

// A colour as the form names it; one of its own, as the server keeps it.
std::string colorName(const std::string& hex) {
  // Compares plain text: "#ff7800" becomes the name for orange, while a colour outside the table,
  // or the same one spelt differently, comes back as it is.
  for (const TimerColor& c : kColors)
    if (hex == c.hex) return i18n::T(c.name);
  return hex;
}

// A square of the colour, for the list.
QIcon colorSwatch(const QColor& color) {
  QPixmap square(14, 14);
  // A new pixmap has undefined content, so it is cleared before the rounded shape leaves its
  // corners open.
  square.fill(Qt::transparent);
  QPainter p(&square);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(style::CurrentTheme().Color("foreground"), 1));
  p.setBrush(color);
  // The half-pixel offset puts the 1 px outline on whole pixels: from 0.5 to 13.5, with half the
  // pen on either side, it covers exactly 0 to 14.
  p.drawRoundedRect(QRectF(0.5, 0.5, 13, 13), 3, 3);
  return QIcon(square);
}

}  // namespace

// Chooses the most telling text for a failed change: first the message for a missing right, then
// the reason given with the refusal, and last the general text with the error put in. The caller
// supplies the two catalogue keys, so other kinds of change can use it.
std::string ChangeRefusedText(const base::Error& error, const char* notAllowedKey, const char* failedKey) {
  if (error.Is(backend::kNotAllowed)) return i18n::T(notAllowedKey);
  if (std::string reason = RefusalReason(error); !reason.empty()) return reason;
  return i18n::Tf(failedKey, error);
}

// ------------------------------------------------------------ the editor

TimerEditor::TimerEditor(QWidget* parent, const m::Device& device, std::optional<m::Timer> timer, Save save)
    : QDialog(parent), device_(device), editing_(std::move(timer)), save_(std::move(save)) {
  setObjectName(QStringLiteral("timerEditor"));
  setModal(true);
  setWindowTitle(PlainWindowTitle(q(i18n::Tf(editing_ ? "timers.editor.edit" : "timers.editor.add", device.Name))));
  setMinimumWidth(420);

  // Gathers what CheckTimerForm() measures the input against. A setpoint bound that is missing or
  // not a number leaves the default in place, and the date is that of the editor's opening.
  limits_.action = m::TimerActionOf(device);
  limits_.level = display::TimerSetsLevel(device);
  if (const m::Value* v = device.Meta(m::kMetaSetpointMin); v && v->AsNumber()) limits_.setpointMin = *v->AsNumber();
  if (const m::Value* v = device.Meta(m::kMetaSetpointMax); v && v->AsNumber()) limits_.setpointMax = *v->AsNumber();
  const QDate today = QDate::currentDate();
  limits_.todayYear = today.year();
  limits_.todayMonth = today.month();
  limits_.todayDay = today.day();

  // The values the fields start with. A new timer begins with today's date and, for a setpoint
  // device, the present value if it is a number.
  display::TimerForm start;
  start.date = today.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
  if (limits_.action == m::TimerAction::Setpoint) {
    const m::Value* now = &device.Value;
    if (now->AsNumber()) start.setpoint = display::formatNumber(*now);
  }
  // An existing timer replaces the whole form, including the date and setpoint proposed above.
  if (editing_) start = display::FormOf(*editing_);

  auto* outer = new QVBoxLayout(this);
  form_ = new QFormLayout();
  outer->addLayout(form_);
  // Returns the widget it has named, so that it can be used inside an addRow() call.
  const auto named = [](QWidget* w, const char* objectName, const QString& accessible) {
    w->setObjectName(QString::fromLatin1(objectName));
    w->setAccessibleName(accessible);
    return w;
  };

  kind_ = new QComboBox(this);
  for (TimerKind k : m::TimerKindsOffered()) kind_->addItem(q(display::TimerKindText(k)), static_cast<int>(k));
  // findData() gives -1 for a value not on offer; max() turns that into the first entry, so the
  // box does not start out blank. The other boxes below do the same.
  kind_->setCurrentIndex(std::max(0, kind_->findData(static_cast<int>(start.kind))));
  form_->addRow(T("timers.field.kind"), named(kind_, "timerKind", T("timers.field.kind")));

  time_ = new QLineEdit(q(start.time), this);
  time_->setPlaceholderText(QStringLiteral("HH:MM"));
  time_->setMaxLength(8);
  timeLabel_ = new QLabel(this);
  // The accessible name stays empty here because showFieldsOf() sets it together with the label,
  // whose wording depends on the kind.
  form_->addRow(timeLabel_, named(time_, "timerTime", QString()));
  timeLabel_->setBuddy(time_);

  date_ = new QLineEdit(q(start.date), this);
  date_->setPlaceholderText(T("timers.field.date"));
  date_->setMaxLength(12);
  form_->addRow(T("timers.field.date"), named(date_, "timerDate", T("timers.field.date")));

  days_ = new QWidget(this);
  auto* daysRow = new QHBoxLayout(days_);
  daysRow->setContentsMargins(0, 0, 0, 0);
  for (int i = 0; i < 7; ++i) {
    // Box i stands for bit 1 << i, and Form() joins them the same way: boxes 0 and 2 ticked give 1
    // | 4 = 5.
    const auto bit = static_cast<m::Weekdays>(1 << i);
    day_[i] = new QCheckBox(q(display::WeekdayText(bit, true)), days_);
    day_[i]->setObjectName(QStringLiteral("timerDay%1").arg(i));
    day_[i]->setAccessibleName(q(display::WeekdayText(bit, false)));
    day_[i]->setChecked(start.days & bit);
    daysRow->addWidget(day_[i]);
  }
  daysRow->addStretch();
  days_->setAccessibleName(T("timers.field.days"));
  form_->addRow(T("timers.field.days"), days_);

  occurrence_ = new QComboBox(this);
  for (int i = 1; i <= m::kLastOccurrence; ++i) occurrence_->addItem(q(display::OccurrenceText(i)), i);
  occurrence_->setCurrentIndex(std::max(0, occurrence_->findData(start.occurrence)));
  form_->addRow(T("timers.field.occurrence"), named(occurrence_, "timerOccurrence", T("timers.field.occurrence")));
  weekday_ = new QComboBox(this);
  // The entry's data is the weekday's bit, not its position, so it can be matched with the form's
  // weekday directly.
  for (int i = 0; i < 7; ++i) weekday_->addItem(q(display::WeekdayText(static_cast<m::Weekdays>(1 << i), false)), 1 << i);
  weekday_->setCurrentIndex(std::max(0, weekday_->findData(static_cast<int>(start.weekday))));
  form_->addRow(T("timers.field.weekday"), named(weekday_, "timerWeekday", T("timers.field.weekday")));

  monthDay_ = new QSpinBox(this);
  monthDay_->setRange(1, 31);
  monthDay_->setValue(std::clamp(start.day, 1, 31));
  form_->addRow(T("timers.field.day"), named(monthDay_, "timerMonthDay", T("timers.field.day")));
  month_ = new QComboBox(this);
  for (int i = 1; i <= 12; ++i) month_->addItem(q(i18n::T("timers.month." + std::to_string(i))), i);
  month_->setCurrentIndex(std::max(0, month_->findData(start.month)));
  form_->addRow(T("timers.field.month"), named(month_, "timerMonth", T("timers.field.month")));

  // A setpoint device gets a value to type; others get a command with the extras they support.
  // Form() tests these pointers, so a field that is not made here has to stay null.
  if (limits_.action == m::TimerAction::Setpoint) {
    setpoint_ = new QLineEdit(q(start.setpoint), this);
    setpoint_->setPlaceholderText(QStringLiteral("20.5"));
    QString unit = q(device.Unit);
    form_->addRow(T("timers.field.setpoint") + (unit.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(unit)),
                  named(setpoint_, "timerSetpoint", T("timers.field.setpoint")));
  } else {
    command_ = new QComboBox(this);
    command_->addItem(T("timers.command.on"), true);
    command_->addItem(T("timers.command.off"), false);
    command_->setCurrentIndex(start.on ? 0 : 1);
    form_->addRow(T("timers.field.command"), named(command_, "timerCommand", T("timers.field.command")));
    // Asks with a copy whose ReadOnly is cleared, so that this mark cannot influence which kind of
    // control the device has.
    const bool selector = display::ControlKindOf([&] {
                            m::Device any = device;
                            any.ReadOnly = false;
                            return any;
                          }()) == display::ControlKind::Selector;
    if (limits_.level && selector) {
      // A selector's levels by name.
      selector_ = new QComboBox(this);
      const auto& names = *device.Meta(m::kMetaSelectorLevels)->AsList();
      const auto& values = *device.Meta(m::kMetaSelectorValues)->AsList();
      // Names and values are paired by position, and the shorter list sets the end. With the names
      // "Off" and "Film" and the values "0" and "10", the entry "Film" carries the level 10.
      for (std::size_t i = 0; i < names.size() && i < values.size(); ++i)
        selector_->addItem(q(names[i]), std::atoi(values[i].c_str()));  // a combo shows "&" as it is
      if (start.level) selector_->setCurrentIndex(std::max(0, selector_->findData(*start.level)));
      form_->addRow(T("timers.field.selector"), named(selector_, "timerLevel", T("timers.field.selector")));
    } else if (limits_.level) {
      level_ = new QSpinBox(this);
      level_->setRange(0, 100);
      level_->setSuffix(QStringLiteral(" %"));
      // A timer without a level is offered full level.
      level_->setValue(std::clamp(start.level.value_or(100), 0, 100));
      form_->addRow(T("timers.field.level"), named(level_, "timerLevel", T("timers.field.level")));
    }
    if (display::TimerSetsColor(device)) {
      color_ = new QComboBox(this);
      color_->addItem(T("timers.color.none"), QString());
      for (const TimerColor& c : kColors) color_->addItem(T(c.name), QString::fromLatin1(c.hex));
      // A colour outside the table gets an entry of its own; otherwise the box would fall back to
      // the first entry and saving would lose the timer's colour.
      if (!start.color.empty() && color_->findData(q(start.color)) < 0) color_->addItem(q(start.color), q(start.color));
      color_->setCurrentIndex(std::max(0, color_->findData(q(start.color))));
      form_->addRow(T("timers.field.color"), named(color_, "timerColor", T("timers.field.color")));
    }
    random_ = new QCheckBox(T("timers.field.random"), this);
    random_->setObjectName(QStringLiteral("timerRandom"));
    random_->setChecked(start.random);
    form_->addRow(QString(), random_);
    // A level and a colour mean something only when it switches on.
    const auto follow = [this] {
      // Position 0 is the "on" entry, added first above; Form() relies on the same order. Disabled
      // fields keep their values, so switching back to "on" restores what was set.
      const bool on = command_->currentIndex() == 0;
      if (level_) level_->setEnabled(on);
      if (selector_) selector_->setEnabled(on);
      if (color_) color_->setEnabled(on);
    };
    connect(command_, &QComboBox::currentIndexChanged, this, follow);
    // The command was set before the signal was connected, so the first state has to be applied by
    // hand.
    follow();
  }
  enabled_ = new QCheckBox(T("timers.field.enabled"), this);
  enabled_->setObjectName(QStringLiteral("timerEnabled"));
  enabled_->setChecked(start.enabled);
  form_->addRow(QString(), enabled_);

  problems_ = new QLabel(this);
  problems_->setObjectName(QStringLiteral("timerProblems"));
  problems_->setTextFormat(Qt::PlainText);
  problems_->setWordWrap(true);
  problems_->setStyleSheet(QStringLiteral("color: %1;").arg(style::CurrentTheme().Color("error").name()));
  problems_->hide();
  outer->addWidget(problems_);

  saveButton_ = new QPushButton(T("timers.save"), this);
  saveButton_->setObjectName(QStringLiteral("timerSave"));
  // Enter saves from wherever the focus is in the fields, and Cancel does not take over as the
  // default when it gets the focus.
  saveButton_->setDefault(true);
  auto* cancel = new QPushButton(T("timers.cancel"), this);
  cancel->setObjectName(QStringLiteral("timerCancel"));
  cancel->setAutoDefault(false);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  buttons->addWidget(cancel);
  buttons->addWidget(saveButton_);
  outer->addLayout(buttons);
  connect(saveButton_, &QPushButton::clicked, this, [this] { this->save(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(kind_, &QComboBox::currentIndexChanged, this,
          [this] { showFieldsOf(static_cast<TimerKind>(kind_->currentData().toInt())); });
  // Needed once by hand, as the kind was chosen before the connection was made. It also fills in
  // the label of the time field, which has no text until then.
  showFieldsOf(start.kind);
  kind_->setFocus();
}

// Shows the rows that belong to the kind and hides the others, whose widgets keep their values.
// MonthDay, for example, shows the day of the month without the month, while YearDay shows both.
// The time field stays in view and is relabelled as an offset for kinds that count from the sun.
void TimerEditor::showFieldsOf(TimerKind kind) {
  const QString time = T(m::TimerFromSun(kind) ? "timers.field.offset" : "timers.field.time");
  timeLabel_->setText(time);
  time_->setAccessibleName(time);
  form_->setRowVisible(date_, kind == TimerKind::OnDate);
  form_->setRowVisible(days_, m::TimerOnWeekdays(kind));
  form_->setRowVisible(occurrence_, m::TimerOnOneWeekday(kind));
  form_->setRowVisible(weekday_, m::TimerOnOneWeekday(kind));
  form_->setRowVisible(monthDay_, kind == TimerKind::MonthDay || kind == TimerKind::YearDay);
  form_->setRowVisible(month_, kind == TimerKind::YearDay || kind == TimerKind::YearWeekday);
  // The number of rows has changed, so the window is fitted to them again.
  adjustSize();
}

// Reads the fields into a form, hidden rows included; the kind tells which of them matter. Fields
// that were not made for this device leave the form's defaults standing.
display::TimerForm TimerEditor::Form() const {
  display::TimerForm f;
  f.kind = static_cast<TimerKind>(kind_->currentData().toInt());
  f.time = time_->text().toStdString();
  f.date = date_->text().toStdString();
  // Cleared first, because the loop only adds bits and a default would otherwise remain.
  f.days = 0;
  for (int i = 0; i < 7; ++i)
    if (day_[i]->isChecked()) f.days |= static_cast<m::Weekdays>(1 << i);
  f.weekday = static_cast<m::Weekdays>(weekday_->currentData().toInt());
  f.occurrence = occurrence_->currentData().toInt();
  f.day = monthDay_->value();
  f.month = month_->currentData().toInt();
  if (command_) f.on = command_->currentIndex() == 0;
  if (level_) f.level = level_->value();
  // An empty box has index -1; the level then stays unset instead of turning into 0.
  if (selector_ && selector_->currentIndex() >= 0) f.level = selector_->currentData().toInt();
  if (color_) f.color = color_->currentData().toString().toStdString();
  if (setpoint_) f.setpoint = setpoint_->text().toStdString();
  if (random_) f.random = random_->isChecked();
  f.enabled = enabled_->isChecked();
  // The editor has no field for this, so the value of the timer being edited is carried over
  // unchanged.
  if (editing_) f.everyPlan = editing_->EveryPlan;
  return f;
}

// Checks the form and either lists the problems and stops, or sends the timer and waits. The
// dialog closes on success; after a failure it stays open with the input intact and the reason
// shown, ready for another try.
void TimerEditor::save() {
  const display::TimerCheck check = display::CheckTimerForm(Form(), limits_);
  // A check that yields no timer has to name at least one problem, since the first one decides
  // where the focus goes.
  if (!check.timer) {
    // What is wrong, each where it is; the keyboard goes to the first.
    QStringList lines;
    for (const display::TimerProblem& p : check.problems) lines << q(p.message);
    problems_->show();
    ShowStatus(problems_, lines.join(QLatin1Char('\n')));
    QWidget* field = nullptr;
    switch (check.problems.front().field) {
      case display::TimerField::Time: field = time_; break;
      case display::TimerField::Date: field = date_; break;
      case display::TimerField::Days:
        // The same problem concerns different widgets: the weekday box for kinds on one weekday,
        // otherwise the first of the seven tick boxes.
        field = m::TimerOnOneWeekday(Form().kind) ? static_cast<QWidget*>(weekday_) : day_[0];
        break;
      case display::TimerField::Day: field = monthDay_; break;
      case display::TimerField::Month: field = month_; break;
      case display::TimerField::Occurrence: field = occurrence_; break;
      case display::TimerField::Level: field = level_ ? static_cast<QWidget*>(level_) : selector_; break;
      case display::TimerField::Setpoint: field = setpoint_; break;
      case display::TimerField::Color: field = color_; break;
    }
    // A problem can concern a field this device's form does not have; the focus then stays where
    // it is.
    if (field) {
      field->setFocus(Qt::OtherFocusReason);
      // With the text selected, typing replaces the wrong entry.
      if (auto* line = qobject_cast<QLineEdit*>(field)) line->selectAll();
    }
    return;
  }
  m::Timer timer = *check.timer;
  // The ID tells the list's callback to update: a timer with an empty ID is added as a new one.
  if (editing_) timer.ID = editing_->ID;
  // Keeps a second press from sending the timer twice while the answer is pending.
  saveButton_->setEnabled(false);
  problems_->show();
  ShowStatus(problems_, T("timers.saving"));
  // The editor can be closed and deleted before the answer comes, so the callback holds a guarded
  // pointer and does nothing once it is null.
  QPointer<TimerEditor> self(this);
  save_(timer, [self](const Result<void>& r) {
    if (!self) return;
    if (r) {
      self->accept();
      return;
    }
    self->saveButton_->setEnabled(true);
    ShowStatus(self->problems_, q(ChangeRefusedText(r.error(), "timers.not_allowed", "timers.failed")));
  });
}

// ------------------------------------------------------------ the list

TimersDialog::TimersDialog(QWidget* window, std::shared_ptr<backend::Service> service, const m::Device& device,
                           std::uint64_t generation)
    : QDialog(window),
      service_(std::move(service)),
      device_(device),
      generation_(generation),
      request_(Context::WithCancel(Context::Background())) {
  // request_ is the parent of the context made for every reload and change. Those have their own
  // time limits, yet a single Cancel() on the parent reaches them together.
  setObjectName(QStringLiteral("timersDialog"));
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(true);
  setWindowTitle(PlainWindowTitle(q(i18n::Tf("timers.title", device.Name))));
  resize(760, 460);
  // What the user may do on the server the device came from.
  if (auto provider = service_->ActiveProviderAt(generation_))
    editable_ = backend::MayChangeSetup((*provider)->Link().Rights);

  auto* outer = new QVBoxLayout(this);
  // Without the right to change timers a hint appears and the buttons for changes are not created,
  // which is why updateButtons() must return early in that case.
  if (!editable_) {
    auto* hint = new QLabel(T("timers.read_only"), this);
    hint->setObjectName(QStringLiteral("timersReadOnly"));
    hint->setWordWrap(true);
    outer->addWidget(hint);
  }
  // Holds two pages, the message (loading, none, error) and the list, of which one is in view.
  stack_ = new QStackedWidget(this);
  message_ = new QLabel(stack_);
  message_->setObjectName(QStringLiteral("timersMessage"));
  message_->setTextFormat(Qt::PlainText);  // may quote the server
  message_->setWordWrap(true);
  message_->setAlignment(Qt::AlignCenter);
  list_ = new QTreeWidget(stack_);
  list_->setObjectName(QStringLiteral("timersList"));
  list_->setAccessibleName(T("timers.list"));
  list_->setColumnCount(4);
  list_->setHeaderLabels({T("timers.column.active"), T("timers.column.when"), T("timers.column.days"),
                          T("timers.column.action")});
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setAllColumnsShowFocus(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setStyleSheet(QStringLiteral("QTreeView::item { padding: 4px 10px 4px 4px; }"));
  list_->header()->setStretchLastSection(false);
  list_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  // Must come after the call above, which sets the mode of all columns at once: the "when" column
  // then takes the spare width and the others fit their content.
  list_->header()->setSectionResizeMode(1, QHeaderView::Stretch);
  stack_->addWidget(message_);
  stack_->addWidget(list_);
  outer->addWidget(stack_, 1);

  // Tells of failures while the list stays in view; say() shows and hides it.
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("timersStatus"));
  status_->setTextFormat(Qt::PlainText);
  status_->setWordWrap(true);
  status_->hide();
  outer->addWidget(status_);

  auto* buttons = new QHBoxLayout();
  const auto button = [this, buttons](const char* key, const char* objectName, std::function<void()> fn) {
    auto* b = new QPushButton(T(key), this);
    b->setObjectName(QString::fromLatin1(objectName));
    // In a dialog push buttons are candidates for Enter by default; here Enter belongs to the
    // list, where it opens the editor.
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this, std::move(fn));
    buttons->addWidget(b);
    return b;
  };
  if (editable_) {
    add_ = button("timers.add", "timersAdd", [this] { openEditor(std::nullopt); });
    edit_ = button("timers.edit", "timersEdit", [this] {
      // The timer is copied into the editor, because a reload replaces the vector this pointer
      // looks into.
      if (const m::Timer* t = selected()) openEditor(*t);
    });
    enable_ = button("timers.disable", "timersEnable", [this] { toggleSelected(); });
    delete_ = button("timers.delete", "timersDelete", [this] { deleteSelected(); });
  }
  buttons->addStretch();
  button("timers.reload", "timersReload", [this] { Reload(); });
  button("timers.close", "timersClose", [this] { close(); });
  outer->addLayout(buttons);

  connect(list_, &QTreeWidget::currentItemChanged, this, [this] { updateButtons(); });
  if (editable_) {
    // Enter (or a double click) edits the timer, Delete deletes it.
    const auto editSelected = [this] {
      // The keyboard and the double click bypass the Edit button, so the kind it is disabled for
      // has to be ruled out here as well.
      if (const m::Timer* t = selected(); t && t->Kind != TimerKind::Unknown) openEditor(*t);
    };
    connect(list_, &QTreeWidget::itemDoubleClicked, this, editSelected);
    const auto key = [](std::vector<int> keys) {
      return [keys = std::move(keys)](const QEvent* e) {
        if (e->type() != QEvent::KeyPress) return false;
        const auto* k = static_cast<const QKeyEvent*>(e);
        // The keypad's Enter arrives with a keypad modifier, which is ignored; with Ctrl, Shift or
        // Alt held the key does not match.
        return (k->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
               std::find(keys.begin(), keys.end(), k->key()) != keys.end();
      };
    };
    OnEvent(list_, key({Qt::Key_Return, Qt::Key_Enter}), editSelected);
    OnEvent(list_, key({Qt::Key_Delete}), [this] { deleteSelected(); });
  }
  // Closing abandons what is still on its way.
  connect(this, &QDialog::finished, this, [this](int) { request_.Cancel(); });
  // Nothing is selected yet, so the buttons that need a timer start out disabled until the first
  // list arrives.
  updateButtons();
  Reload();
}

// Also reached when the parent window destroys the dialog without `finished` being emitted.
TimersDialog::~TimersDialog() { request_.Cancel(); }

// An empty text clears the status line and gives its room back to the list.
void TimersDialog::say(const QString& text) {
  status_->setVisible(!text.isEmpty());
  ShowStatus(status_, text);
}

// Fetches the list in a task that works on copies and passes the outcome to show(). The loading
// message appears only while there are no timers to look at; otherwise the old list stays usable
// until the new one is in.
void TimersDialog::Reload() {
  if (timers_.empty()) {
    ShowStatus(message_, T("timers.loading"));
    stack_->setCurrentWidget(message_);
  }
  tasks::RunThen(
      this,
      [service = service_, generation = generation_, ctx = Context::WithTimeout(request_, kRequestTimeout),
       device = device_]() -> Result<std::vector<m::Timer>> {
        // The device means something only to the server it came from.
        auto provider = service->ActiveProviderAt(generation);
        if (!provider) return std::unexpected(provider.error());
        return (*provider)->GetTimers(ctx, device);
      },
      [this](const Result<std::vector<m::Timer>>& result) { show(result); });
}

// Takes over a fetched list or reports why there is none. With timers already on view a failure
// goes to the status line and leaves them in place; without, it fills the message page. On success
// the rows are rebuilt, and the selection and the focus are carried over.
void TimersDialog::show(const Result<std::vector<m::Timer>>& result) {
  if (!result) {
    const base::Error& e = result.error();
    std::string text = e.Is(backend::kUnsupported) ? i18n::T("timers.unsupported")
                       : !RefusalReason(e).empty() ? RefusalReason(e)
                                                   : i18n::Tf("timers.error", e);
    if (timers_.empty()) {
      ShowStatus(message_, q(text));
      stack_->setCurrentWidget(message_);
    } else {
      say(q(text));
    }
    return;
  }
  // Copied as text before timers_ is replaced, because selected() points into that vector.
  const std::string keep = selected() ? selected()->ID : std::string();
  const bool focused = list_->hasFocus();
  timers_ = *result;
  list_->clear();
  if (timers_.empty()) {
    ShowStatus(message_, T(editable_ ? "timers.none" : "timers.none.read_only"));
    stack_->setCurrentWidget(message_);
    updateButtons();
    return;
  }
  const QColor off = style::CurrentTheme().Color("placeholder");
  QTreeWidgetItem* current = nullptr;
  for (std::size_t i = 0; i < timers_.size(); ++i) {
    const m::Timer& t = timers_[i];
    std::string when = display::TimerWhenText(t);
    if (t.Random) when = i18n::Tf("timers.random", when);
    // A colour by the name the form gives it, and seen.
    m::Timer named = t;
    named.Color = colorName(t.Color);
    auto* item = new QTreeWidgetItem(list_, QStringList{T(t.Enabled ? "timers.yes" : "timers.no"), q(when),
                                                        q(display::TimerDaysText(t)),
                                                        q(display::TimerActionText(named, device_))});
    if (const QColor color(q(t.Color)); !t.Color.empty() && color.isValid()) item->setIcon(3, colorSwatch(color));
    // Ties the row to its timer by position, which selected() reads back. timers_ must therefore
    // not be reordered without rebuilding the rows.
    item->setData(0, Qt::UserRole, static_cast<int>(i));
    for (int c = 0; c < 4; ++c) {
      // A narrow window can cut a column short, so the full text is available on hovering.
      item->setToolTip(c, PlainToolTip(item->text(c)));
      if (!t.Enabled) item->setForeground(c, off);
    }
    if (t.ID == keep) current = item;
  }
  // Has to be read before the page is switched, after which the answer would be no in any case.
  const bool first = stack_->currentWidget() != list_;
  stack_->setCurrentWidget(list_);
  // Returns to the timer selected before, by its ID. If that one was deleted, no row matches and
  // the first is taken.
  list_->setCurrentItem(current ? current : list_->topLevelItem(0));
  // The keyboard starts in the list once there is one.
  if (focused || (first && isActiveWindow())) list_->setFocus();
  updateButtons();
}

// Gives the timer of the current row, or null without one. The pointer is good until the next list
// is taken over, so work that finishes later must copy what it needs. The range check covers the
// moment when timers_ is already new and the rows are still old.
const m::Timer* TimersDialog::selected() const {
  const QTreeWidgetItem* item = list_->currentItem();
  if (!item) return nullptr;
  const int i = item->data(0, Qt::UserRole).toInt();
  return i >= 0 && i < static_cast<int>(timers_.size()) ? &timers_[static_cast<std::size_t>(i)] : nullptr;
}

// Fits the buttons to the selection. A timer of unknown kind can be switched and deleted but not
// edited, and the tooltip says why. The switch button names what it would do: "enable" for a
// disabled timer, "disable" for an enabled one or none.
void TimersDialog::updateButtons() {
  if (!editable_) return;
  const m::Timer* t = selected();
  edit_->setEnabled(t && t->Kind != TimerKind::Unknown);
  edit_->setToolTip(t && t->Kind == TimerKind::Unknown ? T("timers.unknown_kind") : QString());
  enable_->setEnabled(t);
  enable_->setText(T(t && !t->Enabled ? "timers.enable" : "timers.disable"));
  delete_->setEnabled(t);
}

// The common path of adding, updating, switching and deleting. `op` runs in the task with the
// provider of the device's generation, so it should hold copies and leave the dialog alone; if
// there is no such provider it is not called and `done` receives the error.
void TimersDialog::change(Op op, std::function<void(const Result<void>&)> done) {
  tasks::RunThen(
      this,
      [service = service_, generation = generation_, ctx = Context::WithTimeout(request_, kRequestTimeout),
       op = std::move(op)]() -> Result<void> {
        auto provider = service->ActiveProviderAt(generation);
        if (!provider) return std::unexpected(provider.error());
        return op(**provider, ctx);
      },
      [this, done = std::move(done)](const Result<void>& r) {
        // Runs before the reload, so an editor is already closed when the new list is requested; a
        // failed change leaves the list as it was.
        done(r);
        // The server numbers new timers: its list says how they stand.
        if (r) Reload();
      });
}

// Opens the editor for a new timer when given none, else for the one passed. The editor is a child
// of this dialog and cannot outlive it, which lets its callback use `this`.
void TimersDialog::openEditor(std::optional<m::Timer> timer) {
  say({});
  auto* editor = new TimerEditor(this, device_, std::move(timer), [this](const m::Timer& t, TimerEditor::Done done) {
    change(
        [t, device = device_](backend::Provider& p, const Context& ctx) {
          // The editor fills in the ID when it was opened on an existing timer, so an empty one
          // means a new timer.
          return t.ID.empty() ? p.AddTimer(ctx, device, t) : p.UpdateTimer(ctx, device, t);
        },
        std::move(done));
  });
  editor->setAttribute(Qt::WA_DeleteOnClose);
  connect(editor, &QDialog::finished, this, [this] {
    // Brings the keyboard back to the list once the editor is gone, however it was closed.
    activateWindow();
    list_->setFocus();
  });
  editor->open();
}

void TimersDialog::toggleSelected() {
  const m::Timer* t = selected();
  if (!t) return;
  say({});
  // Sends the wanted state, not a request to flip it: pressing twice before the reload asks for
  // the same state twice and does not undo the first press.
  change(
      [id = t->ID, on = !t->Enabled, device = device_](backend::Provider& p, const Context& ctx) {
        return p.EnableTimer(ctx, device, id, on);
      },
      [this](const Result<void>& r) {
        if (!r) say(q(ChangeRefusedText(r.error(), "timers.not_allowed", "timers.failed")));
      });
}

// Asks first and deletes after a Yes. The question does not block, so the rest happens in its
// `finished` handler.
void TimersDialog::deleteSelected() {
  const m::Timer* t = selected();
  if (!t) return;
  say({});
  std::string name = display::TimerWhenText(*t);
  auto* box = new QMessageBox(QMessageBox::Question, T("timers.delete.title"),
                              q(i18n::Tf("timers.delete.msg", name)), QMessageBox::Yes | QMessageBox::No, this);
  box->setObjectName(QStringLiteral("timersDeleteConfirm"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setTextFormat(Qt::PlainText);
  // Enter pressed without thought answers No.
  box->setDefaultButton(QMessageBox::No);
  // The ID is copied, as the list may be reloaded while the question is open and the pointer would
  // no longer hold.
  connect(box, &QMessageBox::finished, this, [this, box, id = t->ID] {
    if (box->clickedButton() != box->button(QMessageBox::Yes)) return;
    change(
        [id, device = device_](backend::Provider& p, const Context& ctx) { return p.DeleteTimer(ctx, device, id); },
        [this](const Result<void>& r) {
          if (!r) say(q(ChangeRefusedText(r.error(), "timers.not_allowed", "timers.failed")));
        });
  });
  box->open();
}

// Opens the dialog without waiting for it. It deletes itself on closing, so the returned pointer
// must not be used after that.
TimersDialog* ShowTimersDialog(QWidget* window, std::shared_ptr<backend::Service> service, const m::Device& device,
                               std::uint64_t generation) {
  auto* dialog = new TimersDialog(window, std::move(service), device, generation);
  dialog->open();
  return dialog;
}

}  // namespace nidora::widgets
