/*
 * A modal panel that controls one device: the kind of control, worked out once on construction,
 * decides which widgets are built. User input ends in a command passed to send(), which applies
 * the expected change to the panel at once and hands command and change to the caller's function.
 * The answer, or on failure the device as it was before, goes back through Show(), which refreshes
 * the widgets with their signals blocked so that a refresh sends nothing. Sliders and the setpoint
 * buttons wait for a release or a short pause, so a burst of changes becomes one command. While
 * such a pause runs, Show() leaves the level or setpoint the user chose alone, so a timer has to
 * be stopped before its value is sent early.
 */
#include "widgets/control_panel.h"

#include <QButtonGroup>
#include <QCheckBox>

#include <charconv>

#include <QColor>
#include <QColorDialog>
#include <QDoubleSpinBox>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <memory>

#include <fmt/format.h>
#include "i18n/i18n.h"
#include "widgets/widgets.h"

namespace nidora::widgets {

namespace m = models;
using display::ControlKind;

namespace {

QString T(const char* key) { return QString::fromStdString(i18n::T(key)); }

// Builds a command without extra parameters. The colour and warmth senders fill in Params
// afterwards, because their action needs more than the one value.
m::DeviceCommand command(const m::Device& d, std::string_view action, m::Value value = {}) {
  return m::DeviceCommand{d.ID, std::string(action), std::move(value), std::nullopt};
}

void setStatus(m::Device& d, bool on) { d.Status = on ? std::string(m::kStatusOn) : std::string(m::kStatusOff); }

// Takes a number stored either as a float or as an integer. A missing key and a value that is
// neither both give `fallback`, so callers choose what absence means.
double metaNumber(const m::Device& d, m::MetaKey key, double fallback) {
  const m::Value* v = d.Meta(key);
  if (!v) return fallback;
  if (const auto* f = v->AsFloat()) return *f;
  if (const auto* i = v->AsInt()) return static_cast<double>(*i);
  return fallback;
}

// The device's own value counts as a level only when its unit is "%". Otherwise the level kept in
// the metadata is used, and 0 without one. A dimmer switched off in the panel loses its value but
// keeps that metadata, so the slider falls back to the stored level instead of dropping to 0.
int levelOf(const m::Device& d) {
  if (const auto* i = d.Value.AsInt(); i && d.Unit == "%") return static_cast<int>(*i);
  return static_cast<int>(metaNumber(d, m::kMetaLevel, 0));
}

// Colours a lamp can take from the panel: a white of some warmth (0 cold …
// 255 warm) or an RGB colour.
struct Swatch {
  const char* name;  // catalogue key
  QColor shown;
  int warmth;        // -1: the RGB colour `shown`
};
// The warm and cold whites here are the same colours as the two ends of the blend in sendWarmth(),
// so the swatch matches the colour the panel records after a click. Change them together.
constexpr Swatch kSwatches[] = {
    {"control.color.warm", QColor(255, 197, 143), 255},  {"control.color.cold", QColor(235, 242, 255), 0},
    {"control.color.red", QColor(255, 40, 20), -1},      {"control.color.green", QColor(40, 220, 60), -1},
    {"control.color.blue", QColor(40, 90, 255), -1},     {"control.color.purple", QColor(170, 60, 255), -1},
};

// A slider that a click on its groove moves to the click (then drags from
// there), as desktop sliders of levels do, instead of a page step.
class JumpSlider : public QSlider {
 public:
  using QSlider::QSlider;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    // Other buttons and an empty range go straight to the base class; with minimum equal to
    // maximum there is no position to jump to.
    if (event->button() == Qt::LeftButton && maximum() > minimum()) {
      QStyleOptionSlider opt;
      initStyleOption(&opt);
      const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
      const QPoint at = event->position().toPoint();
      // A press on the handle itself must not move it, or starting a drag off the handle's centre
      // would already change the value.
      if (!handle.contains(at)) {
        const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
        const bool across = orientation() == Qt::Horizontal;
        const int length = across ? handle.width() : handle.height();
        const int from = across ? groove.x() : groove.y();
        const int span = (across ? groove.width() : groove.height()) - length;
        // Centres the handle on the click: the handle's near edge travels over the groove's length
        // less its own. With a groove from 0 to 200 and a handle 20 wide, a click at 100 gives
        // position 90 of 180, which is 50 on a scale of 0 to 100.
        const int pos = (across ? at.x() : at.y()) - from - length / 2;
        // upsideDown carries the direction of the scale, so right-to-left layouts and vertical
        // sliders map the click to the right end. This setValue() runs before the slider counts as
        // pressed, so listeners see it as a change without a drag.
        setValue(QStyle::sliderValueFromPosition(minimum(), maximum(), pos, span, opt.upsideDown));
      }
    }
    // The handle is under the pointer now: pressed and dragged from there.
    QSlider::mousePressEvent(event);
  }
};

}  // namespace

// The kind is settled here and the widgets are built from it; Show() later updates them but does
// not rebuild them for a device of another kind.
ControlPanel::ControlPanel(QWidget* window, const m::Device& device, SendFn sendFn)
    : QDialog(window), device_(device), kind_(display::ControlKindOf(device)), send_(std::move(sendFn)) {
  setObjectName(QStringLiteral("controlPanel"));
  // The panel deletes itself when closed. Answers to commands can arrive after that, which is why
  // send() holds it through a QPointer.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(PlainWindowTitle(QString::fromStdString(device.Name)));
  setMinimumWidth(320);
  box_ = new QVBoxLayout(this);

  state_ = new QLabel(this);
  state_->setObjectName(QStringLiteral("controlState"));
  state_->setTextFormat(Qt::PlainText);
  state_->setAlignment(Qt::AlignCenter);
  QFont big = state_->font();
  big.setPointSizeF(big.pointSizeF() * (kind_ == ControlKind::Setpoint ? 2.0 : 1.3));
  big.setBold(true);
  state_->setFont(big);
  box_->addWidget(state_);
  box_->addWidget(HorizontalSeparator(this));

  switch (kind_) {
    case ControlKind::Dimmer:
      addSlider(T("control.level"));
      addOnOff();
      break;
    case ControlKind::Color:
      addSlider(T("control.level"));
      addOnOff();
      addColors();
      break;
    case ControlKind::Selector: addSelector(); break;
    case ControlKind::Blinds:
    case ControlKind::BlindsPosition: addBlinds(); break;
    case ControlKind::Button: addPress(); break;
    case ControlKind::Setpoint: addSetpoint(); break;
    case ControlKind::Scene:
      row()->addWidget(button(T("control.activate"), "controlActivate", [this] {
        send(command(device_, m::kActionOn), [](m::Device& d) { setStatus(d, true); });
      }));
      break;
    case ControlKind::Group:
    case ControlKind::OnOff: addOnOff(); break;
    case ControlKind::None: break;
  }

  // Added after the controls, this label also marks the place above which AddNotifyToggle() and
  // AddTimersButton() insert their widgets. Hidden, it takes no room until a command fails.
  error_ = new QLabel(this);
  error_->setObjectName(QStringLiteral("controlError"));
  error_->setTextFormat(Qt::PlainText);
  error_->setWordWrap(true);
  error_->setStyleSheet(QStringLiteral("color: palette(bright-text);"));
  error_->hide();
  box_->addWidget(error_);
  auto* close = button(T("control.close_panel"), "controlClosePanel", [this] { this->close(); });
  box_->addWidget(close, 0, Qt::AlignRight);
  // Comes last because Show() writes to the state label and to whichever controls were built
  // above.
  Show(device_);
}

QPushButton* ControlPanel::button(const QString& text, const char* objectName, std::function<void()> fn) {
  auto* b = new QPushButton(text, this);
  b->setObjectName(QString::fromLatin1(objectName));
  // Push buttons in a dialog are otherwise candidates for Enter, so Enter in the setpoint field
  // could press one of them as well as ending the typing.
  b->setAutoDefault(false);
  connect(b, &QPushButton::clicked, this, std::move(fn));
  return b;
}

// A word-wrapped label needs more height as it gets narrower, which the dialog does not grow for
// by itself. The height is worked out for the width inside both margins and set as a minimum
// before the dialog is resized. The label's text must be set before the call.
void ControlPanel::fitWrapped(QLabel* label) {
  const QMargins m = box_->contentsMargins();
  const int width = contentsRect().width() - m.left() - m.right();
  if (width > 0) label->setMinimumHeight(label->heightForWidth(width));
  adjustSize();
}

QHBoxLayout* ControlPanel::row() {
  auto* h = new QHBoxLayout();
  box_->addLayout(h);
  return h;
}

void ControlPanel::addOnOff() {
  auto* h = row();
  h->addWidget(button(T("control.on"), "controlOn", [this] {
    send(command(device_, m::kActionOn), [](m::Device& d) { setStatus(d, true); });
  }));
  h->addWidget(button(T("control.off"), "controlOff", [this] {
    send(command(device_, m::kActionOff), [](m::Device& d) {
      setStatus(d, false);
      // A percentage describes a lamp that is on, so Off clears it. The level in the metadata
      // stays, and levelOf() then reads that one.
      if (d.Unit == "%") d.Value = m::Value();
    });
  }));
}

// Builds the slider for a dimmer's or lamp's level and for the position of blinds; both go out
// through sendLevel(). It also creates levelTimer_, which Show() and done() check for a change
// still waiting.
void ControlPanel::addSlider(const QString& name) {
  level_ = new JumpSlider(Qt::Horizontal, this);
  level_->setObjectName(QStringLiteral("controlLevel"));
  level_->setRange(0, 100);
  level_->setSingleStep(1);
  level_->setPageStep(10);
  level_->setAccessibleName(name);
  // Set before the signals are connected, so the starting value does not start the timer and send
  // the device its own level.
  level_->setValue(levelOf(device_));
  levelTimer_ = new QTimer(this);
  levelTimer_->setSingleShot(true);
  levelTimer_->setInterval(kLevelDelayMs);
  connect(levelTimer_, &QTimer::timeout, this, [this] { sendLevel(level_->value()); });
  // Dragging sends when released; keys and assistive technology change
  // the value without a drag and send after a pause.
  connect(level_, &QSlider::sliderReleased, this, [this] {
    // A click on the groove changes the value before the slider counts as down, which starts the
    // timer. Stopping it here keeps the same value from being sent again after the release.
    levelTimer_->stop();
    sendLevel(level_->value());
  });
  connect(level_, &QSlider::valueChanged, this, [this] {
    // Starting a running timer begins its pause again, so holding an arrow key sends one level
    // after the last step and not one for each step.
    if (!level_->isSliderDown()) levelTimer_->start();
  });
  auto* h = row();
  h->addWidget(new QLabel(name, this));
  h->addWidget(level_, 1);
}

void ControlPanel::addColors() {
  auto* grid = new QGridLayout();
  int i = 0;
  for (const Swatch& s : kSwatches) {
    auto* b = new QPushButton(this);
    b->setObjectName(QStringLiteral("controlColor"));
    b->setAccessibleName(T(s.name));
    b->setToolTip(T(s.name));
    b->setFixedSize(40, 32);
    b->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 6px; border: 1px solid palette(mid);")
                         .arg(s.shown.name()));
    connect(b, &QPushButton::clicked, this, [this, s] {
      // The test has to include 0, which is the coldest white; -1 marks an RGB colour.
      if (s.warmth >= 0) sendWarmth(s.warmth);
      else sendColor(s.shown);
    });
    // Six to a row: the six swatches fill the first one, and a seventh would begin the second.
    grid->addWidget(b, i / 6, i % 6);
    ++i;
  }
  box_->addLayout(grid);

  // Any colour: the toolkit's picker, opened on the lamp's colour.
  auto* pick = button(T("control.color.pick"), "controlColorPick", [this] {
    // Read when the button is pressed, so the picker opens on the colour from the latest Show().
    // Text that is no colour gives an invalid QColor, and the picker then opens on white.
    QColor now(QString::fromStdString(std::string(device_.MetaText(m::kMetaColor))));
    auto* picker = new QColorDialog(now.isValid() ? now : QColor(Qt::white), this);
    picker->setObjectName(QStringLiteral("controlColorPicker"));
    picker->setWindowTitle(PlainWindowTitle(QString::fromStdString(i18n::Tf("control.color.pick_title", device_.Name))));
    picker->setAttribute(Qt::WA_DeleteOnClose);
    // Emitted when the dialog is accepted, so cancelling the picker sends nothing.
    connect(picker, &QColorDialog::colorSelected, this, [this](const QColor& c) { sendColor(c); });
    picker->open();
  });
  box_->addWidget(pick, 0, Qt::AlignLeft);

  // A white's warmth, from cold to warm: sent on release, or after a pause
  // for keys and assistive technology.
  warmth_ = new JumpSlider(Qt::Horizontal, this);
  warmth_->setObjectName(QStringLiteral("controlWarmth"));
  warmth_->setRange(0, 255);
  warmth_->setSingleStep(5);
  warmth_->setPageStep(32);
  // Starts in the middle instead of at a value from the device. Show() does not touch this slider;
  // sendWarmth() moves it when a white swatch is clicked.
  warmth_->setValue(128);
  warmth_->setAccessibleName(T("control.warmth"));
  warmth_->setAccessibleDescription(T("control.warmth.cold") + QStringLiteral(" – ") + T("control.warmth.warm"));
  auto* warmthTimer = new QTimer(this);
  warmthTimer->setSingleShot(true);
  warmthTimer->setInterval(kLevelDelayMs);
  connect(warmthTimer, &QTimer::timeout, this, [this] { sendWarmth(warmth_->value()); });
  connect(warmth_, &QSlider::sliderReleased, this, [this, warmthTimer] {
    warmthTimer->stop();
    sendWarmth(warmth_->value());
  });
  connect(warmth_, &QSlider::valueChanged, this, [this, warmthTimer] {
    if (!warmth_->isSliderDown()) warmthTimer->start();
  });
  box_->addWidget(new QLabel(T("control.warmth"), this));
  auto* h = row();
  h->addWidget(new QLabel(T("control.warmth.cold"), this));
  h->addWidget(warmth_, 1);
  h->addWidget(new QLabel(T("control.warmth.warm"), this));
}

void ControlPanel::sendColor(const QColor& colour) {
  if (!colour.isValid()) return;
  // A colour command carries a level too. It is at least 1, so choosing a colour for a lamp at
  // level 0 does not ask for darkness while the change below marks it as on.
  m::DeviceCommand c = command(device_, m::kActionSetColor, m::Value::Int(std::max(1, levelOf(device_))));
  const std::string hex = colour.name().toStdString();
  c.Params.emplace().Append(m::kParamColor, m::Value::Text(hex));
  send(std::move(c), [hex](m::Device& d) {
    setStatus(d, true);
    d.SetMeta(m::kMetaColor, m::Value::Text(hex));
  });
}

void ControlPanel::sendWarmth(int warmth) {
  warmth = std::clamp(warmth, 0, 255);
  if (warmth_) {
    // A swatch click moves the slider here. With its signals on, that would start the warmth timer
    // and send the same warmth a second time after the pause.
    const QSignalBlocker quiet(warmth_);
    warmth_->setValue(warmth);
  }
  m::DeviceCommand c = command(device_, m::kActionSetColor, m::Value::Int(std::max(1, levelOf(device_))));
  c.Params.emplace().Append(m::kParamWarmth, m::Value::Int(warmth));
  // The white shown on the card: from cold blue-white to warm amber.
  const QColor cold(235, 242, 255), warm(255, 197, 143);
  // A straight blend in whole numbers, multiplied before it is divided so that the fraction is not
  // lost. Warmth 128 gives red 235 + 20 * 128 / 255 = 245, green 242 - 22 = 220 and blue 255 - 56
  // = 199.
  const auto mix = [&](int a, int b) { return a + (b - a) * warmth / 255; };
  const std::string hex =
      QColor(mix(cold.red(), warm.red()), mix(cold.green(), warm.green()), mix(cold.blue(), warm.blue())).name().toStdString();
  send(std::move(c), [hex](m::Device& d) {
    setStatus(d, true);
    d.SetMeta(m::kMetaColor, m::Value::Text(hex));
  });
}

// Makes a button for each level name, paired by index with the value to send. The choice to hide
// the first level is made once, when the panel is built.
void ControlPanel::addSelector() {
  const m::Value* levels = device_.Meta(m::kMetaSelectorLevels);
  const auto& values = *device_.Meta(m::kMetaSelectorValues)->AsList();  // as many as names
  const bool hideOff = device_.Meta(m::kMetaLevelOffHidden) && device_.Meta(m::kMetaLevelOffHidden)->AsBool() &&
                       *device_.Meta(m::kMetaLevelOffHidden)->AsBool();
  auto* grid = new QGridLayout();
  // One level is checked at a time; checking one, however it happens (a
  // click, Space, a screen reader's "Toggle"), sends it.
  levels_ = new QButtonGroup(this);
  levels_->setExclusive(true);
  int shown = 0;
  const auto& names = *levels->AsList();
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The first entry is the Off level. Skipping it leaves `i` in step with the values, while
    // `shown` counts the buttons made, so the grid has no gap at its start.
    if (i == 0 && hideOff) continue;
    int value = 0;
    // Reads the number at the start of the text; if there is none, `value` stays 0.
    std::from_chars(values[i].data(), values[i].data() + values[i].size(), value);
    const std::string name = names[i];
    auto* b = new QPushButton(PlainActionText(QString::fromStdString(name)), this);
    b->setObjectName(QStringLiteral("controlSelectorLevel"));
    b->setAutoDefault(false);
    b->setCheckable(true);
    // The unchanged name, kept because the button's text has gone through PlainActionText() and
    // may differ from it. showLevel() compares this property with the device's current level.
    b->setProperty("level", QString::fromStdString(name));
    levels_->addButton(b);
    connect(b, &QPushButton::toggled, this, [this, value, name](bool on) {
      // In an exclusive group, checking one button unchecks another, which also emits toggled;
      // without this line the level being left would be sent too.
      if (!on) return;
      send(command(device_, m::kActionSetLevel, m::Value::Int(value)), [value, name](m::Device& d) {
        setStatus(d, value > 0);
        d.Value = m::Value::Int(value);
        d.SetMeta(m::kMetaSelectorCurrent, m::Value::Text(name));
      });
    });
    grid->addWidget(b, shown / 3, shown % 3);
    ++shown;
  }
  box_->addLayout(grid);
}

void ControlPanel::showLevel(const m::Device& device) {
  if (!levels_) return;
  // The level the device is at, checked without sending it again; none
  // when that level is not among the buttons (a hidden Off).
  const std::string_view current = device.MetaText(m::kMetaSelectorCurrent);
  QAbstractButton* at = nullptr;
  for (QAbstractButton* b : levels_->buttons())
    if (b->property("level").toString().toStdString() == current) at = b;
  // Blocks every button and not just the target, since checking one unchecks another. The blockers
  // last until the function returns, so they cover both branches below.
  std::vector<std::unique_ptr<QSignalBlocker>> quiet;
  for (QAbstractButton* b : levels_->buttons()) quiet.push_back(std::make_unique<QSignalBlocker>(b));
  if (at) {
    at->setChecked(true);
  } else if (QAbstractButton* checked = levels_->checkedButton()) {
    // An exclusive group refuses to uncheck its checked button, so exclusivity is lifted for that
    // one call and put back at once.
    levels_->setExclusive(false);
    checked->setChecked(false);
    levels_->setExclusive(true);
  }
}

void ControlPanel::addBlinds() {
  if (kind_ == ControlKind::BlindsPosition) addSlider(T("control.position"));
  auto* h = row();
  h->addWidget(button(T("control.open"), "controlOpen", [this] {
    send(command(device_, m::kActionOpen), [](m::Device& d) {
      setStatus(d, true);
      d.Value = m::Value();
      d.SetMeta(m::kMetaBlindsState, m::Value::Text("open"));
    });
  }));
  if (display::BlindsCanStop(device_))
    h->addWidget(button(T("control.stop"), "controlStop", [this] {
      send(command(device_, m::kActionStop), [](m::Device& d) {
        // Where stopped blinds stand is not known here, so neither a position nor open or closed
        // is claimed until the answer brings the device's real state.
        d.Value = m::Value();
        d.SetMeta(m::kMetaBlindsState, m::Value::Text("stopped"));
        d.Status = std::string(m::kStatusUnknown);
      });
    }));
  h->addWidget(button(T("control.close"), "controlClose", [this] {
    send(command(device_, m::kActionClose), [](m::Device& d) {
      setStatus(d, false);
      d.Value = m::Value();
      d.SetMeta(m::kMetaBlindsState, m::Value::Text("closed"));
    });
  }));
}

void ControlPanel::addPress() {
  // A push-off button sends Off, every other button On.
  const bool off = device_.MetaText(m::kMetaPushAction) == m::kActionOff;
  row()->addWidget(button(T("control.press"), "controlPress", [this, off] {
    // Without a change function the panel keeps showing the present state until the answer
    // arrives: a push button has no lasting state to predict.
    send(command(device_, off ? m::kActionOff : m::kActionOn), nullptr);
  }));
}

void ControlPanel::addSetpoint() {
  // A device without a float reading starts at its lower limit, or at 0 when it has none, so the
  // buttons have a number to step from.
  setpointValue_ = device_.Value.AsFloat() ? *device_.Value.AsFloat() : metaNumber(device_, m::kMetaSetpointMin, 0);
  setpointTimer_ = new QTimer(this);
  setpointTimer_->setSingleShot(true);
  setpointTimer_->setInterval(kSetpointDelayMs);
  connect(setpointTimer_, &QTimer::timeout, this, [this] { sendSetpoint(); });
  auto* h = row();
  auto* minus = button(QStringLiteral("−"), "controlMinus", [this] { stepSetpoint(-1); });
  minus->setAccessibleName(T("control.setpoint.down"));
  auto* plus = button(QStringLiteral("+"), "controlPlus", [this] { stepSetpoint(+1); });
  plus->setAccessibleName(T("control.setpoint.up"));
  minus->setMinimumSize(64, 48);
  plus->setMinimumSize(64, 48);
  // The value typed, within the device's limits: sent when the typing ends
  // (Enter or leaving the field).
  const double lo = metaNumber(device_, m::kMetaSetpointMin, -200);
  const double hi = metaNumber(device_, m::kMetaSetpointMax, 200);
  setpointField_ = new QDoubleSpinBox(this);
  setpointField_->setObjectName(QStringLiteral("controlSetpointField"));
  // Sorted because a spin box needs its lower end first; limits given the other way round still
  // span the same range.
  setpointField_->setRange(std::min(lo, hi), std::max(lo, hi));
  setpointField_->setDecimals(1);
  setpointField_->setSingleStep(metaNumber(device_, m::kMetaSetpointStep, 0.5));
  setpointField_->setKeyboardTracking(false);
  setpointField_->setButtonSymbols(QAbstractSpinBox::NoButtons);  // − and + beside it
  setpointField_->setAlignment(Qt::AlignCenter);
  setpointField_->setMinimumHeight(48);
  if (!device_.Unit.empty()) setpointField_->setSuffix(QStringLiteral(" ") + QString::fromStdString(device_.Unit));
  setpointField_->setAccessibleName(T("control.setpoint.field"));
  const QLocale locale(QString::fromStdString(i18n::CurrentLanguage()));
  setpointField_->setLocale(locale);
  const QString limits = QString::fromStdString(i18n::Tf("control.setpoint.limits", locale.toString(lo, 'f', 1).toStdString(),
                                                         locale.toString(hi, 'f', 1).toStdString()));
  setpointField_->setAccessibleDescription(limits);
  setpointField_->setToolTip(limits);
  setpointField_->setValue(setpointValue_);
  connect(setpointField_, &QDoubleSpinBox::editingFinished, this, [this] {
    const double typed = setpointField_->value();
    // editingFinished also comes when focus leaves a field that was not edited, and that must not
    // send a command. If a button press is still waiting in the timer, the value is sent now even
    // though it is unchanged.
    if (std::abs(typed - setpointValue_) < 1e-9 && !setpointTimer_->isActive()) return;
    setpointValue_ = typed;
    // Stopped before sending, both to avoid a second command and because Show(), called from
    // send(), ignores the device's value while this timer runs.
    setpointTimer_->stop();
    showSetpoint();
    sendSetpoint();
  });
  h->addWidget(minus);
  h->addWidget(setpointField_, 1);
  h->addWidget(plus);
}

void ControlPanel::showSetpoint() {
  state_->setText(QString::fromStdString(fmt::format("{:.1f} {}", setpointValue_, device_.Unit)));
  // A field with focus may hold a half-typed number, which an update from the device would
  // overwrite.
  if (setpointField_ && !setpointField_->hasFocus()) {
    const QSignalBlocker quiet(setpointField_);
    setpointField_->setValue(setpointValue_);
  }
}

// Takes in a new state of the device, whether predicted by send(), returned by a command or passed
// in by the owner. Later commands are built from this copy.
void ControlPanel::Show(const m::Device& device) {
  device_ = device;
  if (kind_ == ControlKind::Setpoint) {
    // While presses wait to be sent, the number on screen is the user's and newer than the
    // device's. Otherwise the device's value is taken, and a device without a float value keeps
    // the last one.
    if (!setpointTimer_ || !setpointTimer_->isActive())
      setpointValue_ = device.Value.AsFloat() ? *device.Value.AsFloat() : setpointValue_;
    showSetpoint();
  } else {
    state_->setText(QString::fromStdString(display::DeviceStateText(device)));
  }
  SpeakInWords(state_, state_->text());
  showLevel(device);
  // Leaves the slider alone during a drag and while a key change waits to be sent; otherwise a
  // state arriving in between would replace the level that is about to be sent.
  if (level_ && !level_->isSliderDown() && !(levelTimer_ && levelTimer_->isActive())) {
    // Without this, setting the value would start the timer and send the device's own level back
    // to it.
    const QSignalBlocker quiet(level_);
    level_->setValue(levelOf(device));
  }
}

// The common way out for commands. `change` describes the expected result: it is applied to a copy
// shown here at once and then handed on with the command, so the caller can apply the same change.
// It may be empty, and then nothing is shown ahead of the answer.
void ControlPanel::send(m::DeviceCommand cmd, std::function<void(m::Device&)> change) {
  error_->hide();
  // Copied before Show() replaces device_ with the predicted state, so that a failure can restore
  // it. Each command keeps its own copy for its own answer.
  const m::Device before = device_;
  if (change) {
    m::Device shown = device_;
    change(shown);
    Show(shown);
  }
  QPointer<ControlPanel> self(this);
  send_(std::move(cmd), std::move(change), [self, before](const base::Result<m::Device>& result) {
    if (!self) return;
    if (!result) {
      // The page rolled the card back; the panel follows and says why.
      self->Show(before);
      self->error_->setText(QString::fromStdString(i18n::Tf("control.failed", FailureText(result.error()))));
      SpeakInWords(self->error_, self->error_->text());
      self->error_->show();
      self->fitWrapped(self->error_);
      return;
    }
    self->Show(*result);
  });
}

void ControlPanel::sendSetpoint() {
  // Copied so that the change keeps the value that was sent, even if further presses move
  // setpointValue_ before the function is used again.
  const double v = setpointValue_;
  send(command(device_, m::kActionSetSetpoint, m::Value::Float(v)), [v](m::Device& d) { d.Value = m::Value::Float(v); });
}

// Closing by the button, by Escape or by the window's frame comes through here, so a waiting level
// or setpoint is sent before the dialog goes.
void ControlPanel::done(int result) {
  // The last press or key counts, even when the panel closes before its
  // pause is over.
  if (levelTimer_ && levelTimer_->isActive()) {
    levelTimer_->stop();
    sendLevel(level_->value());
  }
  if (setpointTimer_ && setpointTimer_->isActive()) {
    setpointTimer_->stop();
    sendSetpoint();
  }
  QDialog::done(result);
}

void ControlPanel::sendLevel(int level) {
  send(command(device_, m::kActionSetLevel, m::Value::Int(level)), [level](m::Device& d) {
    setStatus(d, level > 0);
    d.SetMeta(m::kMetaLevel, m::Value::Int(level));
    if (level > 0) {
      d.Value = m::Value::Int(level);
      // levelOf() reads the value as a level only with this unit, so a lamp that had no percentage
      // before needs both set together.
      d.Unit.assign(1, '%');  // (GCC 12 warns wrongly about = "%")
    } else if (d.Unit == "%") {
      d.Value = m::Value();
    }
  });
}

// Moves to a neighbouring multiple of the step and keeps within the limits. From 21.2 with step
// 0.5, plus gives 21.7 / 0.5 = 43.4, rounded to 43, so 21.5. The number changes at once but is
// sent after the pause: three presses from 20.0 send 21.5 once.
void ControlPanel::stepSetpoint(int direction) {
  const double step = metaNumber(device_, m::kMetaSetpointStep, 0.5);
  const double lo = metaNumber(device_, m::kMetaSetpointMin, -1e9);
  const double hi = metaNumber(device_, m::kMetaSetpointMax, 1e9);
  setpointValue_ = std::clamp(std::round((setpointValue_ + direction * step) / step) * step, lo, hi);
  showSetpoint();
  setpointTimer_->start();  // the last press counts
}

void ControlPanel::AddNotifyToggle(bool marked, std::function<void()> toggle, bool shown) {
  auto* box = new QCheckBox(T("control.notify"), this);
  box->setObjectName(QStringLiteral("controlNotify"));
  // Set before the signal is connected, so the initial mark does not call `toggle`. The callback
  // gets no state and is called on each change, so `marked` must match what the caller holds at
  // the start.
  box->setChecked(marked);
  connect(box, &QCheckBox::toggled, this, [toggle = std::move(toggle)](bool) {
    if (toggle) toggle();
  });
  // Under the controls, above the error line and "Done", and reached
  // before "Done" by Tab.
  const int at = box_->indexOf(error_);
  box_->insertWidget(at, HorizontalSeparator(this));
  box_->insertWidget(at + 1, box);
  if (!shown) {
    auto* hint = new QLabel(T("control.notify.not_shown"), this);
    hint->setObjectName(QStringLiteral("controlNotifyHint"));
    hint->setWordWrap(true);
    hint->setTextFormat(Qt::PlainText);
    box->setAccessibleDescription(hint->text());
    box_->insertWidget(at + 2, hint);
    // Needs the hint's text and its place in the layout first, since the height is measured from
    // the wrapped text and the dialog is then resized around it.
    fitWrapped(hint);
  }
  if (auto* done = findChild<QPushButton*>(QStringLiteral("controlClosePanel"))) setTabOrder(box, done);
}

void ControlPanel::AddTimersButton(std::function<void()> open) {
  auto* timers = button(T("control.timers"), "controlTimers", std::move(open));
  // Under the controls (and the notify box), before the error line and
  // "Done", in Tab order too.
  const int at = box_->indexOf(error_);
  box_->insertWidget(at, timers, 0, Qt::AlignLeft);
  if (auto* done = findChild<QPushButton*>(QStringLiteral("controlClosePanel"))) setTabOrder(timers, done);
}

// Returns null without a window or for a device with nothing to control, so callers must check.
// open() returns at once and leaves the panel modal to its window. The panel deletes itself on
// closing, so a pointer kept longer has to be a guarded one.
ControlPanel* ShowControlPanel(QWidget* window, const m::Device& device, ControlPanel::SendFn send) {
  if (!window || display::ControlKindOf(device) == ControlKind::None) return nullptr;
  auto* panel = new ControlPanel(window, device, std::move(send));
  panel->open();
  return panel;
}

}  // namespace nidora::widgets
