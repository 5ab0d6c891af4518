#include "widgets/device_card.h"

#include "models/timer.h"

#include <QMenu>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <tuple>

#include "display/state_text.h"
#include "i18n/i18n.h"
#include "style/theme.h"
#include "widgets/widgets.h"

namespace nidora::widgets {

using display::FormatTimeAgo;

namespace m = models;

namespace {

// Relaxed access is enough because no other data is published with this number. Cards read it when
// they are made and in sizeHint; changing it does not resize existing ones.
std::atomic<float> gCardSize{108.0f};

constexpr double kCornerRadius = 8;
constexpr double kStripHeight = 5;
// Shared by LayoutCard and regionAt, so the tap areas follow the value line when it changes.
constexpr double kBottomBand = 33;
// LayoutCard and longValue also use 44, twice this width, as a plain number; change them together.
constexpr double kSideColumn = 22;
// The height the value line takes when raised above the corner icons.
constexpr double kRaisedLine = 13;
constexpr QRgb kErrorFill = 0xFFFFEBEB;
constexpr QRgb kErrorRed = 0xFFD32F2F;
constexpr QRgb kStarOn = 0xFFFFB300;
constexpr QRgb kErrorText = 0xFF5F1B1B;
constexpr double kTextContrast = 3.0;
constexpr double kIconContrast = 1.8;

// A server's text on one of the card's lines: a line break or a tab in it
// shows as a space (drawn as a line of its own it would show as nothing,
// running the words on either side together).
std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return text;
}

// WCAG relative luminance and contrast ratio.
double luminance(const QColor& c) {
  auto ch = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
}
double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// `color`, lightened on a dark card or darkened on a light one until it
// stands out from `background` by `minContrast` (a few accents, such as the
// camera's slate or the lux yellow, would otherwise vanish in one variant).
QColor adjustForContrast(const QColor& color, const QColor& background, double minContrast) {
  if (contrast(color, background) >= minContrast) return color;
  const bool darkBackground = luminance(background) < 0.5;
  QColor c = color;
  // The limit of 12 steps ends the loop for colours that cannot get there, such as black, which
  // lighter() leaves black; the result may then still be short of minContrast.
  for (int step = 0; step < 12 && contrast(c, background) < minContrast; ++step)
    c = darkBackground ? c.lighter(115) : c.darker(115);
  return c;
}

// The palette is small, so the adjusted colours are remembered (UI thread).
QColor readableOn(const QColor& color, const QColor& background, double minContrast) {
  static std::map<std::tuple<QRgb, QRgb, double>, QRgb> memo;
  // minContrast belongs in the key: text and icons ask for different ratios with the same pair of
  // colours.
  const auto key = std::make_tuple(color.rgba(), background.rgba(), minContrast);
  if (auto it = memo.find(key); it != memo.end()) return QColor::fromRgba(it->second);
  if (memo.size() > 4096) memo.clear();
  const QColor c = adjustForContrast(color, background, minContrast);
  memo.emplace(key, c.rgba());
  return c;
}

// An icon's pixels in its box: the largest whole square.
int iconSide(const QRectF& box) {
  return std::max(1, static_cast<int>(std::floor(std::min(box.width(), box.height()))));
}
QRectF bellBox(double W, const CardLayout& l) { return QRectF(W - 18, l.icon.y(), 14, 14); }

// The card's fonts, made once.
const QFont& cardFont(int pixelSize, bool bold) {
  // Map nodes stay put on insertion, so the returned references remain valid while further fonts
  // are added.
  static std::map<std::pair<int, bool>, QFont> fonts;
  auto it = fonts.find({pixelSize, bold});
  if (it == fonts.end()) {
    QFont f;
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    it = fonts.emplace(std::make_pair(pixelSize, bold), f).first;
  }
  return it->second;
}

constexpr char kActionToggle[] = "Toggle";
constexpr char kActionOpen[] = "Open";
constexpr char kActionHistory[] = "History";
constexpr char kActionFavourite[] = "Favourite";
constexpr char kActionControls[] = "Controls";
constexpr char kActionNotify[] = "Notify";
constexpr char kActionTimers[] = "Timers";
constexpr int kLongPressMs = 600;

// A card as a screen reader sees it: a button named after the device whose
// description is the state the card shows, with an action for each of the
// card's tap areas.
class CardAccessible : public QAccessibleWidget {
 public:
  explicit CardAccessible(DeviceCard* card) : QAccessibleWidget(card, QAccessible::Button) {}

  QString text(QAccessible::Text t) const override {
    switch (t) {
      case QAccessible::Name:
        return QString::fromStdString(card()->GetDevice().Name);
      case QAccessible::Description:
        return card()->AccessibleDescription();
      default:
        return QAccessibleWidget::text(t);
    }
  }
  QStringList actionNames() const override { return card()->ActionNames() + QAccessibleWidget::actionNames(); }
  void doAction(const QString& name) override {
    if (!card()->DoAction(name)) QAccessibleWidget::doAction(name);
  }
  QString localizedActionName(const QString& name) const override {
    if (name == QLatin1String(kActionToggle)) return QString::fromStdString(i18n::T("card.action.toggle"));
    if (name == QLatin1String(kActionOpen)) return QString::fromStdString(i18n::T("card.action.open"));
    if (name == QLatin1String(kActionHistory)) return QString::fromStdString(i18n::T("card.action.history"));
    if (name == QLatin1String(kActionFavourite)) return QString::fromStdString(i18n::T("card.action.favourite"));
    if (name == QLatin1String(kActionControls)) return QString::fromStdString(i18n::T("card.action.controls"));
    if (name == QLatin1String(kActionNotify)) return QString::fromStdString(i18n::T("card.action.notify"));
    if (name == QLatin1String(kActionTimers)) return QString::fromStdString(i18n::T("card.action.timers"));
    return QAccessibleWidget::localizedActionName(name);
  }
  QString localizedActionDescription(const QString& name) const override { return localizedActionName(name); }
  QStringList keyBindingsForAction(const QString& name) const override {
    if (name == QLatin1String(kActionToggle) || name == QLatin1String(kActionOpen)) return {QStringLiteral("Space")};
    return QAccessibleWidget::keyBindingsForAction(name);
  }

 private:
  DeviceCard* card() const { return static_cast<DeviceCard*>(widget()); }
};

// Qt asks installed factories about objects of other classes too; null lets it go on to the next
// factory.
QAccessibleInterface* cardAccessibleFactory(const QString&, QObject* object) {
  if (auto* card = dynamic_cast<DeviceCard*>(object)) return new CardAccessible(card);
  return nullptr;
}

}  // namespace

bool TapOpensDialog(const m::Device& device) { return device.Type == m::kTypeAlarmPanel; }

float CardSize() { return gCardSize.load(std::memory_order_relaxed); }
void SetCardSize(float size) { gCardSize.store(size, std::memory_order_relaxed); }

// Works from the edges inward: names from the top, value, time and strip from the bottom, and the
// icon takes a square of what is left. On a 108 x 108 card with one name line the side is 0.75 *
// 55 = 41.25 at y = 24.875; two name lines move it to 30.875. With a raised line as well, the side
// shrinks to 31.5 and the icon spans 30 to 61.5, just above the raised line at 62.
CardLayout LayoutCard(double W, double H, bool twoNameLines, bool raisedLine) {
  CardLayout l;
  l.bg = QRectF(0, 0, W, H);
  l.strip = QRectF(0, H - kStripHeight, W, kStripHeight);
  l.name1 = QRectF(2, 2, W - 4, 14);
  l.name2 = twoNameLines ? QRectF(2, 16, W - 4, 14) : QRectF(0, 0, 0, 0);
  // A raised line takes its height from the icon's room.
  const double bottom = raisedLine ? 53 + kRaisedLine : 53;
  const double s = std::max(1.0, std::min(W - 8, 0.75 * (H - bottom)));
  const double t = twoNameLines ? 30 : 18;
  // Centres the icon between the names and the value area, but no higher than the end of the
  // names.
  const double y = std::max(t, t + ((H - bottom + 18) - t - s) / 2);
  l.icon = QRectF((W - s) / 2, y, s, s);
  l.history = QRectF(W - 20, H - 30, 18, 18);
  l.fav = QRectF(2, H - 30, 18, 18);
  l.value = QRectF(kSideColumn, H - kBottomBand, W - 44, 13);
  l.raised = raisedLine ? QRectF(2, H - kBottomBand - kRaisedLine, W - 4, 13) : QRectF(0, 0, 0, 0);
  l.unit = QRectF(0, 0, 0, 0);
  l.time = QRectF(kSideColumn, H - 20, W - 44, 11);
  return l;
}

FittedText FitCardText(const QString& text, qreal width, int pixelSize, bool bold) {
  FittedText out{text, pixelSize, false};
  if (text.isEmpty() || width <= 0) return out;
  // Each measure shapes the whole text: once per size tried.
  QFontMetricsF fm(cardFont(pixelSize, bold));
  out.width = fm.horizontalAdvance(text);
  while (out.width > width && out.pixelSize > 8) {
    fm = QFontMetricsF(cardFont(--out.pixelSize, bold));
    out.width = fm.horizontalAdvance(text);
  }
  if (out.width > width) {
    out.shown = fm.elidedText(text, Qt::ElideRight, width);
    out.elided = true;
    out.width = fm.horizontalAdvance(out.shown);
  }
  return out;
}

namespace {
// The value's pixel size on the card.
constexpr int kValuePixels = 10;
constexpr int kValue2Pixels = 9;
}  // namespace

DeviceCard* NewDeviceCard(const m::Device& device, DeviceCard::Callback onTapped, QWidget* parent) {
  return new DeviceCard(device, std::move(onTapped), parent);
}

DeviceCard::DeviceCard(const m::Device& device, Callback onTapped, QWidget* parent)
    : QWidget(parent), device_(device), onTapped_(std::move(onTapped)) {
  // The rounded corners leave pixels unpainted, so Qt must still draw the background behind the
  // card.
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  // Without tracking, mouseMoveEvent would come just while a button is down and the hand cursor
  // would not follow the pointer.
  setMouseTracking(true);
  // Keyboard focus comes through the grid (Tab into it, arrows within it);
  // a click focuses the card too.
  setFocusPolicy(Qt::ClickFocus);
  static const bool accessibleFactory = (QAccessible::installFactory(&cardAccessibleFactory), true);
  (void)accessibleFactory;
  const int side = qRound(CardSize());
  resize(side, side);
  applyDevice(true);
}

DeviceCard::~DeviceCard() = default;

QSize DeviceCard::sizeHint() const {
  const int side = qRound(CardSize());
  return {side, side};
}

void DeviceCard::Update(const m::Device& device) {
  // Nothing new to show, in the colours it was drawn in.
  if (device == device_ && hasCache_ && cachedThemeGen_ == ThemeGeneration()) return;
  device_ = device;
  // Forces the rebuild because applyDevice compares just some fields: a new Value under the same
  // Status and LastUpdate would otherwise go unseen.
  dirty_ = true;
  Refresh();
}

void DeviceCard::SetOnFavoriteTapped(Callback fn) {
  onFavoriteTapped_ = std::move(fn);
  dirty_ = true;
  Refresh();
}

void DeviceCard::SetNotifyMarked(bool marked) {
  if (marked == notifyMarked_) return;
  notifyMarked_ = marked;
  dirty_ = true;
  Refresh();
}

// No dirty_ needed: applyDevice compares the armed state and its start itself.
void DeviceCard::SetAlarmContext(bool active, const m::Time& since) {
  armedActive_ = active;
  armedSince_ = since;
  Refresh();
}

// Leads from changed data to a repaint. The name is kept before applyDevice overwrites view_, so
// that a NameChanged event goes out just when the text differs, whereas each rebuild reports a
// changed description.
void DeviceCard::Refresh() {
  const QString name = view_.name1 + view_.name2;
  if (applyDevice(false)) {
    dropTile();
    update();
    // Screen readers hear of a changed state (or a recycled card showing
    // another device) without having to poll.
    if (QAccessible::isActive()) {
      if (view_.name1 + view_.name2 != name) {
        QAccessibleEvent changed(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&changed);
      }
      QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
      QAccessible::updateAccessibility(&changed);
    }
  }
}

bool DeviceCard::applyDevice(bool force) {
  const m::Device& d = device_;
  const std::uint64_t gen = ThemeGeneration();
  const bool full = force || dirty_ || gen != cachedThemeGen_ || !hasCache_;
  dirty_ = false;
  if (!full && d.ID == cachedID_ && d.Status == cachedStatus_ && d.LastUpdate == cachedLastUpdate_ &&
      d.Favorite == cachedFavorite_ && armedActive_ == cachedArmedActive_ &&
      armedSince_.Instant() == cachedArmedSince_.Instant() && armedSince_.IsZero() == cachedArmedSince_.IsZero())
    return false;

  ++redraws_;
  const QColor accent = DeviceAccent(d);
  const QColor sub = cardSubColor();
  const QColor iconColor = d.Status == m::kStatusOn ? accent : sub;
  view_.nameColor = cardTextColor();
  view_.timeColor = sub;

  if (d.Status == m::kStatusError) {
    const QColor red = QColor::fromRgba(kErrorRed);
    view_.bgFill = QColor::fromRgba(kErrorFill);
    view_.bgStroke = red;
    view_.strip = red;
    view_.icon = ColoredIcon("error", red);
    view_.value = QString::fromStdString(display::DeviceReadings(d).main);  // the state word for an error
    view_.value2.clear();
    view_.valueColor = red;
    // The error card is light in both variants: its texts stay dark.
    view_.nameColor = QColor::fromRgba(kErrorText);
    view_.timeColor = QColor::fromRgba(kErrorText);
  } else {
    view_.bgFill = cardBgColor();
    view_.bgStroke = cardStrokeColor();
    view_.strip = accent;
    const m::Value* img = d.Meta(m::kMetaTypeImg);
    const std::string_view typeImage = img && img->IsText() ? std::string_view(*img->AsText()) : std::string_view();
    view_.icon = DeviceIconResolved(d.Type, d.Status, readableOn(iconColor, view_.bgFill, kIconContrast), typeImage);
    const display::Readings readings = display::DeviceReadings(d);
    view_.value = QString::fromStdString(oneLine(readings.main));
    view_.value2 = QString::fromStdString(oneLine(readings.second));
    view_.valueColor = readableOn(accent, view_.bgFill, kTextContrast);
  }

  if (d.Name != cachedName_ || !hasCache_) {
    cachedName_ = d.Name;
    view_.name1 = QString::fromStdString(nameLine1(oneLine(d.Name)));
    view_.name2 = QString::fromStdString(nameLine2(oneLine(d.Name)));
    // The two lines may cut a long name: its tooltip gives it whole.
    setToolTip(PlainToolTip(QString::fromStdString(d.Name)));  // a name is never markup
  }
  if (!(d.LastUpdate == cachedLastUpdate_) || !hasCache_) {
    view_.time = QString::fromStdString(FormatTimeAgo(d.LastUpdate));
  }

  // While the alarm is armed, a device that changed since it was armed shows
  // its value in its alerting colour.
  if (armedActive_ && !d.LastUpdate.IsZero() && !armedSince_.IsZero() &&
      d.LastUpdate.Instant() > armedSince_.Instant()) {
    m::Device alerting = d;
    alerting.Status = m::kStatusOn;
    view_.valueColor = readableOn(DeviceAccent(alerting), view_.bgFill, kTextContrast);
  }

  // A security panel arming says so until its exit delay is over, also
  // when no new record comes by then.
  if (display::AlarmArming(d)) {
    if (!armingTimer_) {
      armingTimer_ = new QTimer(this);
      armingTimer_->setSingleShot(true);
      connect(armingTimer_, &QTimer::timeout, this, [this] {
        dirty_ = true;
        Refresh();
      });
    }
    const auto left = std::chrono::seconds(*d.Meta(m::kMetaAlarmPendingUntil)->AsInt()) -
                      std::chrono::system_clock::now().time_since_epoch();
    armingTimer_->start(std::max<qint64>(0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count()) + 50);
  } else if (armingTimer_) {
    armingTimer_->stop();
  }

  view_.history = ColoredIcon("history", sub);
  if (onFavoriteTapped_) view_.fav = d.Favorite ? ColoredIcon("star_on", QColor::fromRgba(kStarOn)) : ColoredIcon("star_off", sub);
  else view_.fav = nullptr;
  view_.bell = notifyMarked_ ? ColoredIcon("bell", sub) : nullptr;

  if (!paintedOnce_) {
    // Drawn in the background while the window is still being made: the
    // first paint finds them ready. The box of a reading too long for the
    // band is not known before its text is measured, so the guess here is
    // the usual band (a wrong guess is drawn at the paint, as without this).
    const qreal dpr = devicePixelRatioF();
    const CardLayout l = layout(!view_.value2.isEmpty());
    for (const auto& [icon, box] : {std::pair{view_.icon, l.icon}, std::pair{view_.history, l.history},
                                    std::pair{view_.fav, l.fav}, std::pair{view_.bell, bellBox(width(), l)}})
      if (icon && box.width() >= 1) PrepareIconPixmap(icon, iconSide(box), dpr);
  }

  cachedID_ = d.ID;
  cachedStatus_ = d.Status;
  cachedLastUpdate_ = d.LastUpdate;
  cachedFavorite_ = d.Favorite;
  cachedThemeGen_ = gen;
  cachedArmedActive_ = armedActive_;
  cachedArmedSince_ = armedSince_;
  hasCache_ = true;
  return true;
}

void DeviceCard::RenderTo(QPainter& p) const {
  const double W = width(), H = height();
  const bool raised = longValue();
  const CardLayout l = layout(raised);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);

  // Card body, and the strip following its rounded bottom corners. The two
  // shapes depend only on the size, so they are made once per size.
  struct Shapes {
    QPainterPath body, strip;
  };
  static std::map<std::pair<double, double>, Shapes> shapes;
  auto it = shapes.find({W, H});
  if (it == shapes.end()) {
    Shapes s;
    s.body.addRoundedRect(l.bg.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
    QPainterPath stripRect;
    stripRect.addRect(l.strip);
    s.strip = s.body.intersected(stripRect);
    it = shapes.emplace(std::make_pair(W, H), std::move(s)).first;
  }
  p.fillPath(it->second.body, view_.bgFill);
  p.fillPath(it->second.strip, view_.strip);
  p.setPen(QPen(view_.bgStroke, 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(it->second.body);

  const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
  auto drawIcon = [&](const IconPtr& icon, const QRectF& box) {
    if (!icon || box.width() < 1) return;
    const int side = iconSide(box);
    const QPixmap pm = IconPixmap(icon, side, dpr);
    p.drawPixmap(QPointF(box.x() + (box.width() - side) / 2, box.y() + (box.height() - side) / 2), pm);
  };
  drawIcon(view_.icon, l.icon);
  drawIcon(view_.history, l.history);
  drawIcon(view_.fav, l.fav);
  if (view_.bell) drawIcon(view_.bell, bellBox(W, l));

  auto drawText = [&](const QString& text, const QRectF& box, int pixelSize, bool bold, const QColor& color) {
    if (text.isEmpty() || box.width() <= 0) return;
    // Long readings shrink a little, then are elided, instead of running
    // into the corner icons or off the card.
    const FittedText fitted = FitCardText(text, box.width(), pixelSize, bold);
    const QFont& font = cardFont(fitted.pixelSize, bold);
    const QFontMetricsF fm(font);
    const qreal width = fitted.width;
    p.setFont(font);
    p.setPen(color);
    // Centred in the box: horizontally by the measured width, vertically on
    // the font's ascent and descent.
    const qreal x = box.x() + (box.width() - width) / 2;
    const qreal y = box.y() + (box.height() - (fm.ascent() + fm.descent())) / 2 + fm.ascent();
    p.drawText(QPointF(x, y), fitted.shown);
  };
  drawText(view_.name1, l.name1, 11, true, view_.nameColor);
  drawText(view_.name2, l.name2, 11, true, view_.nameColor);
  if (raised) {
    drawText(view_.value, l.raised, kValuePixels, true, view_.valueColor);
  } else {
    drawText(view_.value, l.value, kValuePixels, true, view_.valueColor);
    drawText(view_.value2, l.raised, kValue2Pixels, false, view_.valueColor);
  }
  drawText(view_.time, l.time, 8, false, view_.timeColor);
}

// The first paint after a change goes straight to the window, the second renders the tile, and
// later ones copy it. A card painted once therefore needs no pixmap. Moving to a screen with
// another pixel ratio fails the test below and renders the tile again.
void DeviceCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const qreal dpr = devicePixelRatioF();
  const QSize device = (QSizeF(size()) * dpr).toSize();
  if (tile_.isNull() || tile_.size() != device || tile_.devicePixelRatio() != dpr) {
    if (!paintedOnce_) {
      // The first paint draws straight to the window.
      paintedOnce_ = true;
      // RenderTo changes the painter's state, and the focus ring is drawn with the same painter
      // afterwards.
      p.save();
      RenderTo(p);
      p.restore();
    } else {
      tile_ = QPixmap(device);
      tile_.setDevicePixelRatio(dpr);
      // A new pixmap has undefined content, and the corners outside the rounded body are not
      // painted.
      tile_.fill(Qt::transparent);
      QPainter tp(&tile_);
      RenderTo(tp);
    }
  }
  if (!tile_.isNull()) p.drawPixmap(0, 0, tile_);
  if (focusRing_ && hasFocus()) {
    // Drawn over the tile, so a focus change never re-renders the card.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(style::CurrentTheme().Color("primary"), 2.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(1.25, 1.25, -1.25, -1.25), kCornerRadius, kCornerRadius);
  }
}

void DeviceCard::focusInEvent(QFocusEvent* event) {
  // A click gives focus without a ring; focus gained by other means, such as Tab, shows one.
  focusRing_ = event->reason() != Qt::MouseFocusReason;
  update();
  QWidget::focusInEvent(event);
}

void DeviceCard::focusOutEvent(QFocusEvent* event) {
  focusRing_ = false;
  update();
  QWidget::focusOutEvent(event);
}

void DeviceCard::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      if (event->modifiers() & ~Qt::KeypadModifier) break;
      // What a tap in the middle of the card does.
      Tapped(QPointF(width() / 2.0, height() / 2.0));
      event->accept();
      return;
    case Qt::Key_Menu:
    case Qt::Key_F10:
      // The Menu key, or Shift+F10: the controls.
      if (event->key() == Qt::Key_F10 && event->modifiers() != Qt::ShiftModifier) break;
      if (HasControls()) onControls_(m::Device(device_));
      else showMenu(mapToGlobal(QPoint(width() / 2, height() / 2)));
      event->accept();
      return;
    default:
      break;
  }
  QWidget::keyPressEvent(event);
}

QStringList DeviceCard::ActionNames() const {
  QStringList names;
  if (tappable())
    names << QLatin1String(TapOpensDialog(device_) ? kActionOpen : kActionToggle);
  if (onHistoryTapped_) names << QLatin1String(kActionHistory);
  if (onFavoriteTapped_) names << QLatin1String(kActionFavourite);
  if (HasControls()) names << QLatin1String(kActionControls);
  if (onNotifyTapped_) names << QLatin1String(kActionNotify);
  // Without a control panel (a viewer's card), its timers are reached here.
  if (!HasControls() && onTimersTapped_ && m::TimerActionOf(device_) != m::TimerAction::None)
    names << QLatin1String(kActionTimers);
  return names;
}

bool DeviceCard::DoAction(const QString& name) {
  if (!ActionNames().contains(name)) return false;
  if (name == QLatin1String(kActionHistory)) onHistoryTapped_(m::Device(device_));
  else if (name == QLatin1String(kActionFavourite)) onFavoriteTapped_(m::Device(device_));
  else if (name == QLatin1String(kActionControls)) onControls_(m::Device(device_));
  else if (name == QLatin1String(kActionNotify)) onNotifyTapped_(m::Device(device_));
  else if (name == QLatin1String(kActionTimers)) onTimersTapped_(m::Device(device_));
  else onTapped_(m::Device(device_));
  return true;
}

// The width is that of the value band, 64 on a card of 108. It is worked out here rather than
// taken from layout(), which calls this method and would recurse without end. A second reading
// rules it out because it already occupies the raised line.
bool DeviceCard::longValue() const {
  return view_.value2.isEmpty() && FitCardText(view_.value, width() - 44, kValuePixels, true).elided;
}

CardLayout DeviceCard::layout() const { return layout(longValue()); }

CardLayout DeviceCard::layout(bool longValue) const {
  // The main reading keeps its place in the band between the corner icons;
  // a second reading goes on a line of the whole width above them, as does
  // a single reading too long for the band.
  return LayoutCard(width(), height(), !view_.name2.isEmpty(), !view_.value2.isEmpty() || longValue);
}

FittedText DeviceCard::DrawnValue() const {
  const bool raised = longValue();
  const CardLayout l = layout(raised);
  return FitCardText(view_.value, raised ? l.raised.width() : l.value.width(), kValuePixels, true);
}

FittedText DeviceCard::DrawnValue2() const {
  return FitCardText(view_.value2, layout().raised.width(), kValue2Pixels, false);
}

QString DeviceCard::AccessibleDescription() const {
  QStringList parts;
  // The readings in words: the card's marks ("💧") are drawn, not said.
  if (!view_.value.isEmpty()) parts << SpokenText(view_.value);
  if (!view_.value2.isEmpty()) parts << SpokenText(view_.value2);
  if (!view_.time.isEmpty()) parts << view_.time;
  if (device_.ReadOnly && device_.Controllable) parts << QString::fromStdString(i18n::T("card.read_only"));
  if (notifyMarked_) parts << QString::fromStdString(i18n::T("card.notify.on"));
  return parts.join(QStringLiteral(", "));
}

// Gate for the main tap, shared by Tapped, ActionNames and the hand cursor, so all three agree.
bool DeviceCard::tappable() const { return onTapped_ && device_.Controllable && !device_.ReadOnly; }

// Besides dropping the outdated tile this resets paintedOnce_, so a card being resized step by
// step draws directly instead of making a pixmap per step.
void DeviceCard::resizeEvent(QResizeEvent* event) {
  dropTile();
  QWidget::resizeEvent(event);
}

void DeviceCard::dropTile() {
  tile_ = QPixmap();
  paintedOnce_ = false;
}

// The corners are tested before the dead zone, which covers the rest of the band and the right
// column above it. On a card of 108 the limits are y = 75, and x = 22 and 86: (100, 90) is
// History, (10, 90) Favorite, (50, 90) and (100, 40) Dead, and (10, 40) Main, as the left column
// above the band belongs to the tap.
DeviceCard::Region DeviceCard::regionAt(QPointF pos) const {
  const double W = width(), H = height();
  const bool bottomBand = pos.y() >= H - kBottomBand;
  if (bottomBand && pos.x() >= W - kSideColumn) return Region::History;
  if (bottomBand && pos.x() < kSideColumn) return Region::Favorite;
  if (bottomBand || pos.x() >= W - kSideColumn) return Region::Dead;
  return Region::Main;
}

void DeviceCard::Tapped(QPointF pos) {
  switch (regionAt(pos)) {
    case Region::History:
      if (onHistoryTapped_) onHistoryTapped_(m::Device(device_));
      break;
    case Region::Favorite:
      if (onFavoriteTapped_) onFavoriteTapped_(m::Device(device_));
      break;
    case Region::Dead:
      break;
    case Region::Main:
      if (tappable()) onTapped_(m::Device(device_));
      break;
  }
}

bool DeviceCard::HasControls() const {
  return onControls_ && display::ControlKindOf(device_) != display::ControlKind::None;
}

void DeviceCard::contextMenuEvent(QContextMenuEvent* event) {
  if (HasControls()) onControls_(m::Device(device_));
  else showMenu(event->globalPos());
  event->accept();
}

void DeviceCard::showMenu(const QPoint& globalPos) {
  const bool timers = onTimersTapped_ && m::TimerActionOf(device_) != m::TimerAction::None;
  if (onNotifyTapped_ || onHistoryTapped_ || timers) {
    // A sensor (or a device the user may not switch) has no control panel:
    // what can be done with it, as a menu.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setAccessibleName(QString::fromStdString(device_.Name));
    if (onNotifyTapped_) {
      QAction* notify = menu->addAction(QString::fromStdString(i18n::T("card.action.notify")));
      notify->setObjectName(QStringLiteral("cardNotify"));
      notify->setCheckable(true);
      notify->setChecked(notifyMarked_);
      connect(notify, &QAction::triggered, this, [this] {
        if (onNotifyTapped_) onNotifyTapped_(m::Device(device_));
      });
    }
    if (onHistoryTapped_)
      connect(menu->addAction(QString::fromStdString(i18n::T("card.action.history"))), &QAction::triggered, this,
              [this] {
                if (onHistoryTapped_) onHistoryTapped_(m::Device(device_));
              });
    if (timers) {
      QAction* open = menu->addAction(QString::fromStdString(i18n::T("control.timers")));
      open->setObjectName(QStringLiteral("cardTimers"));
      connect(open, &QAction::triggered, this, [this] {
        if (onTimersTapped_) onTimersTapped_(m::Device(device_));
      });
    }
    menu->popup(globalPos);
  }
}

void DeviceCard::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton;
  held_ = false;
  if (pressed_ && HasControls()) {
    if (!holdTimer_) {
      holdTimer_ = new QTimer(this);
      holdTimer_->setSingleShot(true);
      holdTimer_->setInterval(kLongPressMs);
      connect(holdTimer_, &QTimer::timeout, this, [this] {
        // Held without moving off the card: the controls, and no tap.
        if (!pressed_) return;
        // Set before the callback, so a release that arrives while the callback runs is not taken
        // for a tap.
        held_ = true;
        if (HasControls()) onControls_(m::Device(device_));
      });
    }
    holdTimer_->start();
  }
  event->accept();
}

void DeviceCard::mouseReleaseEvent(QMouseEvent* event) {
  if (holdTimer_) holdTimer_->stop();
  const bool tap =
      pressed_ && !held_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  // Cleared before Tapped, so a callback that opens a dialog finds no press left over; tap already
  // holds the answer.
  pressed_ = false;
  held_ = false;
  if (tap) Tapped(event->position());
  event->accept();
}

void DeviceCard::mouseMoveEvent(QMouseEvent* event) {
  // Leaving the card before the timer fires ends the long press for good, but pressed_ stays:
  // coming back and releasing inside is still a tap.
  if (pressed_ && holdTimer_ && !rect().contains(event->position().toPoint())) holdTimer_->stop();
  // A hand over what reacts to a tap.
  bool active = false;
  switch (regionAt(event->position())) {
    case Region::History: active = static_cast<bool>(onHistoryTapped_); break;
    case Region::Favorite: active = static_cast<bool>(onFavoriteTapped_); break;
    case Region::Dead: break;
    case Region::Main: active = tappable(); break;
  }
  setCursor(active ? Qt::PointingHandCursor : Qt::ArrowCursor);
  QWidget::mouseMoveEvent(event);
}

}  // namespace nidora::widgets
