#include "widgets/chart_dialog.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QBuffer>
#include <QButtonGroup>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTimeZone>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cmath>
#include <map>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/printf.h"
#include "display/date_format.h"
#include "i18n/i18n.h"
#include "modules/modules.h"
#include "style/theme.h"
#include "tasks/tasks.h"
#include "widgets/spinner.h"
#include "widgets/widgets.h"

namespace nidora::widgets {

using namespace std::chrono_literals;
using base::Context;
using display::ChartPlan;
using display::Plot;
using display::PlotShape;
using i18n::T;
namespace m = models;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// The server's clock digits as the axis shows them: the same digits in
// this computer's time zone.
qint64 axisMs(std::int64_t seconds) {
  // The seconds are read as UTC only to get the clock digits, which are then taken as local time.
  // Second 0 gives 1970-01-01 00:00, and on a computer one hour ahead of UTC that local midnight
  // is -3600000 ms. Positions must go through the same conversion as the drawn points, or the
  // crosshair would be off by the zone's offset.
  const QDateTime utc = QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc());
  return QDateTime(utc.date(), utc.time()).toMSecsSinceEpoch();
}

// The width of one bar: the step between points (an hour, a day), less a gap.
std::int64_t barWidth(const Plot& p) {
  if (p.barStep > 0) return p.barStep * 4 / 5;
  std::int64_t step = 86400;
  for (std::size_t i = 1; i < p.x.size(); ++i) step = std::min(step, std::max<std::int64_t>(60, p.x[i] - p.x[i - 1]));
  return step * 4 / 5;
}

// The series' colours in the theme: the sensor's in order, then one per
// compared sensor.
QColor seriesColour(std::size_t index) {
  const auto& t = style::CurrentTheme();
  const QColor fixed[] = {t.Color("primary"), t.Color("warning"), t.Color("success"), t.Color("error"),
                          QColor(0x8E, 0x6B, 0xD6), QColor(0x00, 0x96, 0x88)};
  // Beyond the six colours the list starts over: index 6 has the colour of index 0.
  return fixed[index % std::size(fixed)];
}

// Day-level dates as the interface language writes them (as the tooltip
// and the history do), without the year where the range does not need it.
QString dateFormat(m::GraphRange range) {
  if (range == m::GraphRange::Day) return QStringLiteral("HH:mm");
  return q(display::DatePattern(range == m::GraphRange::Year));
}

// How many ticks a time axis `width` pixels wide has room for.
int ticksFor(int width) { return std::clamp(width / 70, 3, 10); }

// A tick's label: its time, a day's date at midnight, or the month.
QString tickLabel(std::int64_t seconds, display::TimeTicks::Step step) {
  const QDateTime at = QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc());
  const QLocale locale(q(i18n::CurrentLanguage()));
  switch (step) {
    case display::TimeTicks::Step::Hours:
      if (at.time() != QTime(0, 0)) return locale.toString(at.time(), QStringLiteral("HH:mm"));
      [[fallthrough]];
    case display::TimeTicks::Step::Days: return locale.toString(at.date(), dateFormat(m::GraphRange::Month));
    case display::TimeTicks::Step::Months: return locale.toString(at.date(), QStringLiteral("MMM yyyy"));
  }
  return {};
}

std::function<std::string(const std::string&)>& rangeGet() {
  static std::function<std::string(const std::string&)> f;
  return f;
}
std::function<void(const std::string&, const std::string&)>& rangeSet() {
  static std::function<void(const std::string&, const std::string&)> f;
  return f;
}
std::map<std::string, std::string>& rangesThisRun() {
  static std::map<std::string, std::string> m;
  return m;
}
std::function<void()>& planningHook() {
  static std::function<void()> f;
  return f;
}

// The first day of the calendar month or year `back` periods before
// `today`'s (its own for 0), and the first day after it.
std::pair<QDate, QDate> calendarPeriod(m::GraphRange range, int back, QDate today) {
  if (range == m::GraphRange::Year) {
    const QDate first(today.year() - back, 1, 1);
    return {first, first.addYears(1)};
  }
  const QDate first = QDate(today.year(), today.month(), 1).addMonths(-back);
  return {first, first.addMonths(1)};
}

// A date's midnight as the server's clock digits read as UTC (GraphData's times).
std::int64_t serverSeconds(QDate d) { return QDateTime(d, QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch(); }

// The enum's number is part of the stored key, so renumbering the kinds would attach remembered
// ranges to other kinds.
std::string rangeKey(m::GraphKind kind) { return "chart.range." + std::to_string(static_cast<int>(kind)); }

// Text that matches none of the four keys gives nullopt, which leaves the caller on its default
// range.
std::optional<m::GraphRange> rangeFromKey(const std::string& key) {
  for (m::GraphRange r : {m::GraphRange::Day, m::GraphRange::Week, m::GraphRange::Month, m::GraphRange::Year})
    if (m::GraphRangeKey(r) == key) return r;
  return std::nullopt;
}

}  // namespace

QString PeriodText(m::GraphRange range, int back, QDate today) {
  const QLocale locale(q(i18n::CurrentLanguage()));
  if (back == 0) {
    // The server's current month and year end today and start a month or a
    // year before it, not on the first of a month.
    const QDate from = range == m::GraphRange::Year ? today.addYears(-1) : today.addMonths(-1);
    const QString format = QStringLiteral("d MMM yyyy");
    return locale.toString(from, format) + QStringLiteral(" \u2013 ") + locale.toString(today, format);
  }
  const QDate first = calendarPeriod(range, back, today).first;
  return locale.toString(first, range == m::GraphRange::Year ? QStringLiteral("yyyy") : QStringLiteral("MMMM yyyy"));
}

// ------------------------------------------------------------ the chart

ChartCanvas* NewChartCanvas(QWidget* parent, ChartCanvasHooks hooks, QString* error) {
  // The module is loaded once, by the first call. The outcome is kept for the rest of the run, a
  // failure included, so later charts report the same reason without trying again.
  static const auto make = [] {
    std::pair<decltype(&::nidora_chart_canvas_new), QString> loaded{nullptr, {}};
    modules::Load(QStringLiteral("libnidora_charts.so"), {{"nidora_chart_canvas_new", reinterpret_cast<void**>(&loaded.first)}},
                  &loaded.second);
    return loaded;
  }();
  if (!make.first) {
    if (error) *error = make.second;
    return nullptr;
  }
  // The hooks are passed by the address of this function's own parameter, so the module has to
  // take them over before its function returns.
  return make.first(parent, &hooks);
}

// Ownership depends on `parent`. With one, the view becomes a child of its own widget and is
// deleted along with it; without one, the view owns the widget. The hooks capture `this`, so the
// canvas must not call them once the view is gone.
ChartView::ChartView(QWidget* parent) {
  ChartCanvasHooks hooks;
  hooks.drawOver = [this](QPainter* painter) { drawCrosshair(painter); };
  hooks.pointerMoved = [this](QPointF at) { pointerAt(at); };
  canvas_ = NewChartCanvas(parent, std::move(hooks), &unavailable_);
  if (canvas_) {
    widget_ = canvas_->Widget();
  } else {
    // Said where the chart would be, with what to do about it.
    auto* message = new QLabel(q(i18n::Tf("chart.unavailable", unavailable_.toStdString())), parent);
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignCenter);
    message->setTextFormat(Qt::PlainText);
    widget_ = message;
  }
  // From here on the canvas widget and the message label are treated alike, so callers can use
  // Widget() without asking which one they got.
  widget_->setObjectName(QStringLiteral("chartView"));
  widget_->setFocusPolicy(Qt::StrongFocus);
  widget_->setMinimumSize(360, 240);
  widget_->installEventFilter(this);
  // Made in a window, the view goes with its widget.
  if (parent) setParent(widget_);
}

// The parent test matters when the widget is deleting the view as its child: that widget has a
// parent, so it is not deleted a second time from here.
ChartView::~ChartView() {
  // A view made without a parent owns its widget.
  if (widget_ && !widget_->parent()) delete widget_.data();
}

const Plot* ChartView::primary() const {
  if (!canvas_ || !plans_ || plans_->empty() || plans_->front().Empty()) return nullptr;
  return &plans_->front().plots[plans_->front().primary];
}

int ChartView::SeriesCount() const { return canvas_ ? canvas_->SeriesCount() : 0; }
bool ChartView::LegendShown() const { return canvas_ && canvas_->LegendShown(); }
QStringList ChartView::TimeLabels() const { return canvas_ ? canvas_->TimeLabels() : QStringList(); }

void ChartView::Show(std::shared_ptr<const std::vector<ChartPlan>> shown, const std::vector<std::string>& names,
                     m::GraphRange range) {
  plans_ = std::move(shown);
  legend_.clear();
  names_ = names;
  range_ = range;
  if (!canvas_ || !plans_) return;
  const std::vector<ChartPlan>& plans = *plans_;
  const auto& theme = style::CurrentTheme();
  ChartScene scene;
  scene.background = theme.Color("button");
  scene.foreground = theme.Color("foreground");
  scene.grid = theme.Color("separator");
  scene.axisLine = theme.Color("shadow");
  scene.title = theme.Color("placeholder");
  scene.timeFormat = dateFormat(range);
  scene.timeTicks = range == m::GraphRange::Day ? 7 : 6;
  if (!plans.empty() && plans.front().to > plans.front().from) {
    scene.timeFrom = axisMs(plans.front().from);
    scene.timeTo = axisMs(plans.front().to);
  }

  std::size_t colour = 0;
  for (std::size_t k = 0; k < plans.size(); ++k) {
    const ChartPlan& plan = plans[k];
    for (std::size_t i = 0; i < plan.plots.size(); ++i) {
      // A compared sensor shows its main series only, as a line, on the
      // axis of the sensor's own main series.
      if (k > 0 && i != plan.primary) continue;
      // Drawn with the points its pixels show; bars as wide as the steps
      // between all the points.
      const Plot& p = plan.Drawn()[i];
      ChartSeries series;
      // A series may name its colour among the chart's; the others take
      // the next in turn.
      const std::size_t turn = colour++;
      const QColor col = seriesColour(p.colour >= 0 ? static_cast<std::size_t>(p.colour) : turn);
      // Compared, each sensor's main series goes by the sensor's name.
      series.name = k == 0 && (plans.size() == 1 || i != plan.primary) ? q(p.label) : q(names[k]);
      const Plot& axisOf = k == 0 ? p : plans.front().plots[plans.front().primary];
      series.rightAxis = axisOf.secondAxis;
      ChartValueAxis& axis = series.rightAxis ? scene.right : scene.left;
      if (!axis.used) axis.used = true, axis.title = q(axisOf.unit);
      series.colour = col;
      if (p.shape == PlotShape::Line || k > 0) {
        for (std::size_t n = 0; n < p.x.size(); ++n) series.points.append(QPointF(axisMs(p.x[n]), p.y[n]));
      } else {
        series.area = true;
        if (p.shape == PlotShape::Band) {
          for (std::size_t n = 0; n < p.x.size(); ++n) {
            series.points.append(QPointF(axisMs(p.x[n]), p.y[n]));
            series.lower.append(QPointF(axisMs(p.x[n]), p.low[n]));
          }
        } else {
          // One bar per point: up from its base, across, down again; bars
          // that share their steps with others, side by side.
          const int sharing = std::max(1, p.barSlots);
          const qint64 w = barWidth(plan.plots[i]) * 1000 / sharing;
          const qint64 offset = w * std::clamp(p.barSlot, 0, sharing - 1);
          for (std::size_t n = 0; n < p.x.size(); ++n) {
            const qint64 at = axisMs(p.x[n]) + offset;
            for (auto [dx, top] : {std::pair{qint64{0}, false}, {0, true}, {w, true}, {w, false}}) {
              series.points.append(QPointF(at + dx, top ? p.y[n] : p.low[n]));
              series.lower.append(QPointF(at + dx, p.low[n]));
            }
          }
        }
        series.colour.setAlpha(p.shape == PlotShape::Band ? 70 : 200);
        // Bars are their fill alone: an outline would join them along their bases.
        series.outline = p.shape == PlotShape::Band;
      }
      scene.series.push_back(std::move(series));
    }
  }
  // The value axes start at zero for bars, and hold every value with a margin.
  for (ChartValueAxis* axis : {&scene.left, &scene.right}) {
    if (!axis->used) continue;
    const bool right = axis == &scene.right;
    double lo = 0, hi = 0;
    bool any = false, bars = false;
    for (std::size_t k = 0; k < plans.size(); ++k)
      for (std::size_t i = 0; i < plans[k].plots.size(); ++i) {
        const Plot& p = plans[k].Drawn()[i];
        if (k > 0 && i != plans[k].primary) continue;
        if (p.secondAxis != right && k == 0) continue;
        // The drawn points keep each pixel column's extremes.
        bars = bars || p.shape == PlotShape::Bars;
        for (std::size_t n = 0; n < p.y.size(); ++n) {
          for (double v : {p.y[n], p.low.empty() ? p.y[n] : p.low[n]}) {
            if (!any) lo = hi = v, any = true;
            lo = std::min(lo, v), hi = std::max(hi, v);
          }
        }
      }
    if (!any) continue;
    if (bars) lo = std::min(lo, 0.0), hi = std::max(hi, 0.0);
    // A margin in the scale of the values (a gas meter's hours are tenths of a m³).
    const double pad = hi > lo ? (hi - lo) * 0.08 : std::max(std::abs(hi) * 0.1, 0.5);
    axis->min = bars && lo == 0 ? 0 : lo - pad;
    axis->max = hi + pad;
    axis->ranged = true;
  }
  legend_.clear();
  if (scene.series.size() > 1)
    for (const ChartSeries& series : scene.series) legend_.push_back({series.name, series.colour});
  scene.legend = legendDrawn_ && scene.series.size() > 1;
  // The time axis over what is drawn (a bar to its right edge), its ticks
  // on whole hours, days or months, as many as its width has room for.
  // A plan that names its period (a month or year of the energy page) spans
  // it whole.
  std::int64_t from = INT64_MAX, to = INT64_MIN;
  if (!plans.empty() && plans.front().to > plans.front().from) {
    from = plans.front().from;
    to = plans.front().to;
  } else {
    for (std::size_t k = 0; k < plans.size(); ++k)
      for (std::size_t i = 0; i < plans[k].plots.size(); ++i) {
        const Plot& p = plans[k].Drawn()[i];
        if ((k > 0 && i != plans[k].primary) || p.x.empty()) continue;
        from = std::min(from, p.x.front());
        to = std::max(to, p.x.back() + (k == 0 && p.shape == PlotShape::Bars ? barWidth(plans[k].plots[i]) : 0));
      }
  }
  if (from <= to) {
    if (to - from < 3600) from -= 1800, to += 1800;  // a single reading: the hour around it
    ticksRoom_ = ticksFor(widget_->width());
    const auto ticks = display::TimeTicksOver(from, to, ticksRoom_);
    scene.timeMin = static_cast<qreal>(axisMs(from));
    scene.timeMax = static_cast<qreal>(axisMs(to));
    for (std::int64_t t : ticks.at) scene.timeLabels.emplace_back(static_cast<qreal>(axisMs(t)), tickLabel(t, ticks.step));
  }
  drawnPoints_ = 0;
  for (const ChartSeries& series : scene.series) drawnPoints_ += static_cast<std::size_t>(series.points.size());
  canvas_->Draw(scene);
  const Plot* p = primary();
  primaryBarWidth_ = p && p->shape == PlotShape::Bars ? barWidth(*p) : 0;
  cursor_ = p && !p->x.empty() ? static_cast<int>(p->x.size()) - 1 : -1;
  widget_->update();
  if (onCursor_) onCursor_();
}

void ChartView::SetCursor(int index) {
  const Plot* p = primary();
  if (!p || p->x.empty()) return;
  // Clamping lets the keyboard step past either end without harm: Left on point 0 gives 0 again,
  // and the next line returns without a repaint or callback.
  index = std::clamp(index, 0, static_cast<int>(p->x.size()) - 1);
  if (index == cursor_) return;
  cursor_ = index;
  // A scroll area paints its contents on its viewport, so updating the area itself would not
  // redraw the crosshair.
  if (auto* view = qobject_cast<QAbstractScrollArea*>(widget_.data())) view->viewport()->update();
  else widget_->update();
  if (onCursor_) onCursor_();
}

std::string ChartView::CursorText() const {
  const Plot* p = primary();
  if (!p || cursor_ < 0 || cursor_ >= static_cast<int>(p->x.size())) return {};
  return display::PointText(*p, static_cast<std::size_t>(cursor_));
}

QPointF ChartView::positionOf(int index) const {
  const Plot* p = primary();
  if (!p || index < 0 || canvas_->SeriesCount() == 0) return {};
  const auto i = static_cast<std::size_t>(index);
  qint64 at = axisMs(p->x[i]);
  if (p->shape == PlotShape::Bars) {
    // The bar's middle, in its place among the bars beside it.
    const int sharing = std::max(1, p->barSlots);
    at += primaryBarWidth_ * 1000 / sharing * std::clamp(p->barSlot, 0, sharing - 1) + primaryBarWidth_ * 500 / sharing;
  }
  // The primary series is the first one drawn of the sensor's own.
  return canvas_->Position(QPointF(static_cast<qreal>(at), p->y[i]), static_cast<int>(plans_->front().primary));
}

bool ChartView::eventFilter(QObject* watched, QEvent* event) {
  // Wider or narrower, the time axis gets the ticks its new width has room for.
  if (watched == widget_ && event->type() == QEvent::Resize && plans_ && canvas_ &&
      ticksFor(widget_->width()) != ticksRoom_) {
    const int cursor = cursor_;
    Show(plans_, names_, range_);
    SetCursor(cursor);
    return false;
  }
  if (watched != widget_ || event->type() != QEvent::KeyPress) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  const Plot* p = primary();
  if (!p || p->x.empty() || key->modifiers() != Qt::NoModifier) return false;
  switch (key->key()) {
    case Qt::Key_Left: SetCursor(cursor_ - 1); return true;
    case Qt::Key_Right: SetCursor(cursor_ + 1); return true;
    case Qt::Key_Home: SetCursor(0); return true;
    case Qt::Key_End: SetCursor(static_cast<int>(p->x.size()) - 1); return true;
    default: return false;
  }
}

void ChartView::pointerAt(QPointF at) {
  const Plot* p = primary();
  if (!p || p->x.empty()) return;
  // The point nearest the pointer along the time axis: points lie left to
  // right in time order, so the first one at or right of the pointer, or the
  // one before it.
  int lo = 0, hi = static_cast<int>(p->x.size()) - 1;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (positionOf(mid).x() < at.x()) lo = mid + 1;
    else hi = mid;
  }
  if (lo > 0 && std::abs(positionOf(lo - 1).x() - at.x()) <= std::abs(positionOf(lo).x() - at.x())) --lo;
  SetCursor(lo);
}

QPixmap ChartView::Picture() const {
  auto* self = const_cast<ChartView*>(this);
  self->marks_ = false;
  QPixmap picture = widget_->grab();
  self->marks_ = true;
  return picture;
}

void ChartView::drawCrosshair(QPainter* painter) const {
  if (!marks_ || cursor_ < 0 || !primary()) return;
  const QPointF at = positionOf(cursor_);
  const QRectF area = canvas_->PlotArea();
  if (!area.contains(QPointF(at.x(), area.center().y()))) return;
  const auto& theme = style::CurrentTheme();
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  QPen dashed(theme.Color("placeholder"), 1, Qt::DashLine);
  painter->setPen(dashed);
  painter->drawLine(QPointF(at.x(), area.top()), QPointF(at.x(), area.bottom()));
  painter->setPen(QPen(theme.Color("primary"), 2));
  painter->setBrush(theme.Color("button"));
  painter->drawEllipse(at, 4, 4);
  // The time and value beside the point, kept inside the plot.
  const QString text = q(CursorText());
  const QFontMetricsF fm(widget_->font());
  QRectF box(0, 0, fm.horizontalAdvance(text) + 12, fm.height() + 6);
  box.moveBottomLeft(QPointF(at.x() + 8, area.top() + box.height() + 4));
  if (box.right() > area.right()) box.moveRight(at.x() - 8);
  painter->setPen(theme.Color("shadow"));
  painter->setBrush(theme.Color("background"));
  painter->drawRoundedRect(box, 4, 4);
  painter->setPen(theme.Color("foreground"));
  painter->drawText(box, Qt::AlignCenter, text);
  painter->restore();
}

// ------------------------------------------------------------ the dialog

void ChartDialog::SetRangeMemory(std::function<std::string(const std::string&)> get,
                                 std::function<void(const std::string&, const std::string&)> set) {
  // A memory let go of takes the choices made beside it along.
  if (!get && !set) rangesThisRun().clear();
  rangeGet() = std::move(get);
  rangeSet() = std::move(set);
}

void ChartDialog::SetPlanningHook(std::function<void()> hook) { planningHook() = std::move(hook); }

ChartDialog::ChartDialog(QWidget* window, std::shared_ptr<backend::Service> service, const m::Device& device,
                         std::uint64_t generation, std::vector<m::Device> comparable)
    : QDialog(window),
      service_(std::move(service)),
      device_(device),
      generation_(generation),
      comparable_(std::move(comparable)),
      request_(Context::Background()),
      loading_(Context::WithCancel(request_)),
      plans_(std::make_shared<const std::vector<ChartPlan>>()) {
  setObjectName(QStringLiteral("chartDialog"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::WindowModal);
  setWindowTitle(PlainWindowTitle(q(base::Sprintf("%s — %s", T("chart.title"), device.Name))));
  // As large as the window allows, up to 720 × 480: a dialog never comes out
  // wider than the window it belongs to.
  const QSize room = window ? window->size() : QSize(720, 480);
  resize(std::min(720, room.width()), std::min(480, std::max(room.height() - 40, 300)));

  query_.kind = m::GraphKindOf(device);
  const auto ranges = m::GraphRangesOf(query_.kind);
  query_.range = ranges.empty() ? m::GraphRange::Day : ranges.front();
  const std::string key = rangeKey(query_.kind);
  std::string remembered = rangeGet() ? rangeGet()(key) : std::string();
  if (remembered.empty() && rangesThisRun().contains(key)) remembered = rangesThisRun()[key];
  if (auto r = rangeFromKey(remembered); r && std::find(ranges.begin(), ranges.end(), *r) != ranges.end())
    query_.range = *r;

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(12, 12, 12, 12);
  auto* bar = new QHBoxLayout();
  bar->setSpacing(4);
  // One range is chosen at a time, however a button gets checked (a click,
  // the keyboard, a screen reader's "Toggle"); clicking the chosen one
  // again goes back to its current period, or tries again after a failure.
  auto* rangeGroup = new QButtonGroup(this);
  rangeGroup->setExclusive(true);
  for (m::GraphRange r : ranges) {
    auto* b = new QPushButton(q(T(std::string("chart.") + std::string(m::GraphRangeKey(r)))), this);
    b->setObjectName(q("chartRange:" + std::string(m::GraphRangeKey(r))));
    b->setCheckable(true);
    b->setAutoDefault(false);
    rangeGroup->addButton(b);
    connect(b, &QPushButton::toggled, this, [this, r](bool on) {
      if (on) SetRange(r);
    });
    connect(b, &QPushButton::clicked, this, [this, r] { SetRange(r); });
    ranges_.emplace_back(r, b);
    bar->addWidget(b);
  }
  bar->addStretch(1);
  outer->addLayout(bar);
  // The period on a row of its own, and Compare and Export beside Close,
  // so that a narrow window (420 px) holds every row.
  auto* periodRow = new QHBoxLayout();
  periodRow->setSpacing(4);
  previous_ = new QPushButton(QStringLiteral("\u2039"), this);
  previous_->setObjectName(QStringLiteral("chartPrevious"));
  previous_->setAccessibleName(q(T("chart.previous")));
  previous_->setToolTip(q(T("chart.previous")));
  next_ = new QPushButton(QStringLiteral("\u203A"), this);
  next_->setObjectName(QStringLiteral("chartNext"));
  next_->setAccessibleName(q(T("chart.next")));
  next_->setToolTip(q(T("chart.next")));
  for (QPushButton* b : {previous_, next_}) {
    b->setAutoDefault(false);
    b->setFixedWidth(32);
  }
  connect(previous_, &QPushButton::clicked, this, [this] { Step(1); });
  connect(next_, &QPushButton::clicked, this, [this] { Step(-1); });
  period_ = new QLabel(this);
  period_->setObjectName(QStringLiteral("chartPeriod"));
  period_->setTextFormat(Qt::PlainText);
  periodRow->addWidget(previous_);
  periodRow->addWidget(period_);
  periodRow->addWidget(next_);
  periodRow->addStretch(1);
  outer->addLayout(periodRow);

  compare_ = new QPushButton(q(T("chart.compare")), this);
  compare_->setObjectName(QStringLiteral("chartCompare"));
  compare_->setAutoDefault(false);
  auto* compareMenu = new QMenu(compare_);
  if (comparable_.empty()) {
    compareMenu->addAction(q(T("chart.compare.none")))->setEnabled(false);
  }
  for (const m::Device& other : comparable_) {
    QAction* a = compareMenu->addAction(PlainActionText(q(other.Name)));
    a->setCheckable(true);
    connect(a, &QAction::toggled, this, [this, other](bool on) { SetCompared(other, on); });
  }
  compare_->setMenu(compareMenu);
  export_ = new QPushButton(q(T("chart.export")), this);
  export_->setObjectName(QStringLiteral("chartExport"));
  export_->setAutoDefault(false);
  auto* exportMenu = new QMenu(export_);
  connect(exportMenu->addAction(q(T("chart.export.csv"))), &QAction::triggered, this, [this] { exportAs(false); });
  connect(exportMenu->addAction(q(T("chart.export.png"))), &QAction::triggered, this, [this] { exportAs(true); });
  export_->setMenu(exportMenu);

  holder_ = new QStackedWidget(this);
  QWidget* loading = NewLoadingView(q(T("chart.loading")), holder_);
  view_ = new ChartView(holder_);
  view_->SetOnCursorMoved([this] { updateDescription(); });
  QWidget* messageBox = nullptr;
  std::tie(messageBox, message_) = NewPageMessage(holder_);
  message_->setObjectName(QStringLiteral("chartMessage"));
  holder_->addWidget(loading);
  holder_->addWidget(view_->Widget());
  holder_->addWidget(messageBox);
  outer->addWidget(holder_, 1);

  auto* bottom = new QHBoxLayout();
  total_ = new QLabel(this);
  total_->setObjectName(QStringLiteral("chartTotal"));
  total_->setTextFormat(Qt::PlainText);
  total_->setWordWrap(true);  // narrow, the total takes two lines
  auto* close = new QPushButton(q(T("history.close")), this);
  close->setObjectName(QStringLiteral("chartClose"));
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  bottom->addWidget(compare_);
  bottom->addWidget(export_);
  bottom->addSpacing(8);
  bottom->addWidget(total_, 1);
  bottom->addWidget(close);
  outer->addLayout(bottom);

  // Closing cancels what is still asked; a late answer changes nothing.
  connect(this, &QDialog::finished, this, [this](int) { request_.Cancel(); });
  // The chart is drawn again in the new theme's colours.
  FollowTheme(this, [this] { redraw(); });
  load();
}

// Also covers a dialog that is destroyed without having been finished, for example along with its
// window.
ChartDialog::~ChartDialog() { request_.Cancel(); }

ChartDialog* ShowChartDialog(QWidget* window, std::shared_ptr<backend::Service> service, const m::Device& device,
                             std::uint64_t generation, std::vector<m::Device> comparable) {
  auto* dialog = new ChartDialog(window, std::move(service), device, generation, std::move(comparable));
  dialog->show();
  return dialog;
}

// Null for a range that this kind of sensor does not offer.
QPushButton* ChartDialog::RangeButton(m::GraphRange range) const {
  for (const auto& [r, b] : ranges_)
    if (r == range) return b;
  return nullptr;
}

void ChartDialog::SetRange(m::GraphRange range) {
  // The range shown, or on its way: nothing to ask again.
  if (range == query_.range && query_.back == 0 && (Loading() || !plans_->empty())) {
    updateControls();
    return;
  }
  query_.range = range;
  query_.back = 0;
  const std::string key = rangeKey(query_.kind), value(m::GraphRangeKey(range));
  rangesThisRun()[key] = value;
  if (rangeSet()) rangeSet()(key, value);
  load();
}

void ChartDialog::Step(int back) {
  if (query_.range != m::GraphRange::Month && query_.range != m::GraphRange::Year) return;
  // The count stops at 0, the current period: from 2 a step of -1 gives 1, from 0 it gives 0 and
  // nothing is loaded.
  const int next = std::max(0, query_.back + back);
  if (next == query_.back) return;
  query_.back = next;
  load();
}

void ChartDialog::SetCompared(const m::Device& device, bool shown) {
  // Removing first keeps a sensor from being listed twice. One shown again moves to the end, and
  // so do its colour and its place in the legend.
  std::erase_if(compared_, [&](const m::Device& d) { return d.ID == device.ID; });
  if (shown) compared_.push_back(device);
  load();
}

// The widest the chart can be on the dialog's screen, in device pixels: the
// columns its points are reduced to, so that a larger window never shows
// fewer points than its pixels can.
int ChartDialog::drawingColumns() const {
  const QScreen* s = screen();
  if (!s) return 2048;
  return std::clamp(static_cast<int>(s->availableGeometry().width() * s->devicePixelRatio()), 640, 8192);
}

void ChartDialog::load() {
  ++pending_;
  const std::uint64_t seq = ++loadSeq_;
  holder_->setCurrentIndex(0);
  updateControls();
  // What the last choice still asks or plans is of no use any more.
  loading_.Cancel();
  loading_ = Context::WithCancel(request_);
  struct Answer {
    std::optional<base::Error> error;  // the sensor's own history could not be read
    std::vector<ChartPlan> plans;
    std::vector<std::string> names;
    std::string summary;
  };
  m::GraphQuery query = query_;
  query.instant = query.kind == m::GraphKind::Energy && query.range == m::GraphRange::Day;
  // An earlier month or year shows its own days only: the server adds a
  // row for the day after it.
  std::pair<std::int64_t, std::int64_t> within{INT64_MIN, INT64_MAX};
  if (query.back > 0 && (query.range == m::GraphRange::Month || query.range == m::GraphRange::Year)) {
    const auto [first, after] = calendarPeriod(query.range, query.back, QDate::currentDate());
    within = {serverSeconds(first), serverSeconds(after)};
  }
  tasks::RunThen(
      this,
      [service = service_, left = loading_, ctx = Context::WithTimeout(loading_, 15s), generation = generation_,
       device = device_, query, within, others = compared_, columns = drawingColumns(), hook = planningHook()]() {
        Answer a;
        // The ids mean something only to the server the device came from.
        auto provider = service->ActiveProviderAt(generation);
        if (!provider) {
          a.error = provider.error();
          return a;
        }
        auto main = (*provider)->GetGraph(ctx, device.ID, query);
        if (!main) {
          a.error = main.error();
          return a;
        }
        std::vector<std::pair<m::Device, m::GraphData>> theirs;
        for (const m::Device& d : others) {
          m::GraphQuery q = query;
          q.kind = m::GraphKindOf(d);
          q.instant = false;
          // A compared sensor that failed is left out.
          if (auto g = (*provider)->GetGraph(ctx, d.ID, q)) theirs.emplace_back(d, std::move(*g));
        }
        if (left.Done()) return a;  // another choice followed, or the dialog closed: nothing to plan
        if (hook) hook();
        const auto shown = [&](const m::GraphData& g) {
          return within.first == INT64_MIN ? g : m::Within(g, within.first, within.second);
        };
        a.plans.push_back(display::PlanChart(query.kind, query.range, shown(*main), device.Unit));
        a.names.push_back(device.Name);
        for (const auto& [d, g] : theirs) {
          a.plans.push_back(display::PlanChart(m::GraphKindOf(d), query.range, shown(g), d.Unit));
          a.names.push_back(d.Name);
        }
        display::ReduceForDrawing(a.plans, columns);
        a.summary = display::ChartSummary(a.plans.front(), query.range);
        return a;
      },
      [this, seq](Answer& a) {
        --pending_;
        if (seq != loadSeq_) return;  // a newer choice is on its way
        names_ = std::move(a.names);
        summary_ = std::move(a.summary);
        error_.clear();
        if (a.error && a.error->Is(m::kGraphTooLarge)) {
          const QLocale locale(q(i18n::CurrentLanguage()));
          error_ = i18n::Tf("chart.too_large", locale.toString(static_cast<qlonglong>(m::kMaxGraphPoints)).toStdString());
        } else if (a.error) {
          error_ = i18n::Tf("chart.error", *a.error);
        }
        plans_ = std::make_shared<const std::vector<ChartPlan>>(std::move(a.plans));
        redraw();
      });
}

void ChartDialog::redraw() {
  if (Loading() && plans_->empty() && error_.empty()) return;
  if (!error_.empty()) {
    ShowStatus(message_, q(error_));
    holder_->setCurrentIndex(2);
  } else if (plans_->empty() || plans_->front().Empty()) {
    ShowStatus(message_, q(T("chart.no_data")));
    holder_->setCurrentIndex(2);
  } else if (!view_->Unavailable().isEmpty()) {
    // No charts in this installation: the data can still be exported.
    ShowStatus(message_, q(i18n::Tf("chart.unavailable", view_->Unavailable().toStdString())));
    holder_->setCurrentIndex(2);
  } else {
    view_->Show(plans_, names_, query_.range);
    holder_->setCurrentIndex(1);
  }
  total_->setText(plans_->empty() ? QString() : q(plans_->front().total));
  updateControls();
  updateDescription();
}

void ChartDialog::updateControls() {
  // The chosen range's button checked, the others not, without asking again.
  for (const auto& [r, b] : ranges_) {
    const QSignalBlocker quiet(b);
    if (r == query_.range) b->setChecked(true);
  }
  const bool periods = query_.range == m::GraphRange::Month || query_.range == m::GraphRange::Year;
  previous_->setVisible(periods);
  next_->setVisible(periods);
  period_->setVisible(periods);
  next_->setEnabled(query_.back > 0);
  if (periods) period_->setText(PeriodText(query_.range, query_.back, QDate::currentDate()));
  const bool shown = !plans_->empty() && !plans_->front().Empty();
  export_->setEnabled(shown);
}

void ChartDialog::updateDescription() {
  const QString name = q(T("chart.title") + " — " + device_.Name);
  std::string text = !error_.empty() ? error_ : plans_->empty() ? T("chart.loading") : summary_;
  if (const std::string at = view_->CursorText(); !at.empty() && !plans_->empty()) text += ". " + at;
  QWidget* view = view_->Widget();
  view->setAccessibleName(name);
  if (view->accessibleDescription() == q(text)) return;
  view->setAccessibleDescription(q(text));
  if (QAccessible::isActive()) {
    QAccessibleEvent changed(view, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
  }
}

namespace {

// Why a file could not be written, in the interface language.
std::string writeFailure(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT: return T("chart.export.full");
    case EACCES:
    case EPERM:
    case EROFS: return T("chart.export.denied");
    default: return T("chart.export.unwritten");
  }
}

// All of `data` to `fd`; false with errno set when a write fails.
bool writeAll(int fd, const QByteArray& data) {
  const char* p = data.constData();
  for (qsizetype left = data.size(); left > 0;) {
    const ssize_t n = ::write(fd, p, static_cast<std::size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    left -= n;
  }
  return true;
}

// Writes `data` to `path` so that a failure leaves what was there as it was:
// into a new file of its own beside it, put in its place only once every
// write, the flush to disk and the close succeeded. Through a link, the file
// it points to is replaced. A device (/dev/…) has nothing to keep and is
// written directly. None on success, else why not.
}  // namespace

std::optional<std::string> WriteReplacing(const QString& path, const QByteArray& data) {
  QFileInfo info(path);
  for (int depth = 0; depth < 40 && info.isSymLink(); ++depth) info.setFile(info.symLinkTarget());
  const QByteArray target = QFile::encodeName(info.filePath());
  struct stat st {};
  const bool exists = ::stat(target.constData(), &st) == 0;
  if (exists && S_ISCHR(st.st_mode)) {
    const int fd = ::open(target.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return writeFailure(errno);
    const bool written = writeAll(fd, data);
    const int err = errno;
    if (::close(fd) != 0 && written) return writeFailure(errno);
    if (!written) return writeFailure(err);
    return std::nullopt;
  }
  if (exists && !S_ISREG(st.st_mode)) return T("chart.export.not_file");
  if (exists && ::access(target.constData(), W_OK) != 0) return writeFailure(errno);
  QByteArray temporary = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName()) + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return writeFailure(errno);
  const auto fail = [&](int err, bool open) {
    if (open) ::close(fd);
    ::unlink(temporary.constData());
    return writeFailure(err);
  };
  // The permissions of the file it replaces, else those of a new file.
  if (::fchmod(fd, exists ? st.st_mode & 07777 : 0644) != 0) return fail(errno, true);
  if (!writeAll(fd, data) || ::fsync(fd) != 0) return fail(errno, true);
  if (::close(fd) != 0) return fail(errno, false);
  if (::rename(temporary.constData(), target.constData()) != 0) return fail(errno, false);
  return std::nullopt;
}

bool ChartDialog::ExportCSV(const QString& path, std::string* error) const {
  // Every point of what is shown, not the drawing's.
  std::vector<Plot> plots;
  const std::vector<ChartPlan>& plans = *plans_;
  for (std::size_t k = 0; k < plans.size(); ++k)
    for (std::size_t i = 0; i < plans[k].plots.size(); ++i) {
      if (k > 0 && i != plans[k].primary) continue;
      // Each column says whose it is.
      Plot p = plans[k].plots[i];
      if (k < names_.size()) p.label = i18n::Tf("chart.export.column", names_[k], p.label);
      plots.push_back(std::move(p));
    }
  const auto failed = WriteReplacing(path, QByteArray::fromStdString(display::ChartCSV(plots)));
  if (failed && error) *error = *failed;
  return !failed;
}

QString ChartDialog::ExportTitle() const {
  const QLocale locale(q(i18n::CurrentLanguage()));
  QString period;
  if (query_.range == m::GraphRange::Month || query_.range == m::GraphRange::Year) {
    period = PeriodText(query_.range, query_.back, QDate::currentDate());
  } else if (!plans_->empty() && !plans_->front().Empty()) {
    // A day or a week: from its first reading to its last.
    std::int64_t from = INT64_MAX, to = INT64_MIN;
    for (const Plot& p : plans_->front().plots)
      if (!p.x.empty()) from = std::min(from, p.x.front()), to = std::max(to, p.x.back());
    const QString format = query_.range == m::GraphRange::Day ? QStringLiteral("d MMM yyyy HH:mm") : QStringLiteral("d MMM yyyy");
    const auto text = [&](std::int64_t t) {
      return locale.toString(QDateTime::fromSecsSinceEpoch(t, QTimeZone::utc()), format);
    };
    period = text(from) + QStringLiteral(" \u2013 ") + text(to);
  }
  const std::string range = T(std::string("chart.") + std::string(m::GraphRangeKey(query_.range)));
  return q(i18n::Tf("chart.export.title", device_.Name, range, period.toStdString()));
}

bool ChartDialog::ExportPNG(const QString& path, std::string* error) const {
  // The chart as printed: its title above it, no pointer marks on it.
  const QPixmap chart = view_->Picture();
  const qreal ratio = chart.devicePixelRatio();
  QFont font = view_->Widget()->font();
  font.setBold(true);
  font.setPointSizeF(font.pointSizeF() * 1.2);
  const QFontMetrics fm(font);
  const int margin = 12;
  const int width = static_cast<int>(chart.width() / ratio);
  const QString title = fm.elidedText(ExportTitle(), Qt::ElideRight, width - 2 * margin);
  const int titleHeight = fm.height() + 2 * margin;
  QImage page(QSize(width, titleHeight + static_cast<int>(chart.height() / ratio)) * ratio, QImage::Format_ARGB32);
  page.setDevicePixelRatio(ratio);
  const auto& theme = style::CurrentTheme();
  // The title on the colour around the chart (its corner's).
  page.fill(chart.isNull() ? theme.Color("background") : chart.toImage().pixelColor(0, 0));
  {
    QPainter painter(&page);
    painter.setFont(font);
    painter.setPen(theme.Color("foreground"));
    painter.drawText(QRect(margin, 0, width - 2 * margin, titleHeight), Qt::AlignLeft | Qt::AlignVCenter, title);
    painter.drawPixmap(0, titleHeight, chart);
  }
  QByteArray png;
  QBuffer buffer(&png);
  if (!buffer.open(QIODevice::WriteOnly) || !page.save(&buffer, "PNG")) {
    if (error) *error = T("chart.export.unwritten");
    return false;
  }
  const auto failed = WriteReplacing(path, png);
  if (failed && error) *error = *failed;
  return !failed;
}

bool ChartDialog::SaveExport(const QString& path, bool png) {
  std::string why;
  if (png ? ExportPNG(path, &why) : ExportCSV(path, &why)) return true;
  auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(),
                              q(i18n::Tf("chart.export.failed", path.toStdString(), why)), QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("chartExportFailed"));
  box->setTextFormat(Qt::PlainText);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
  return false;
}

void ChartDialog::exportAs(bool png) {
  // The sensor's name is the file's, not a folder.
  QString base = QString::fromStdString(device_.Name + " " + std::string(m::GraphRangeKey(query_.range)));
  base.replace(QLatin1Char('/'), QLatin1Char('-'));
  const QString path = QFileDialog::getSaveFileName(
      this, q(T(png ? "chart.export.png" : "chart.export.csv")), base + (png ? ".png" : ".csv"),
      png ? QStringLiteral("PNG (*.png)") : QStringLiteral("CSV (*.csv)"));
  if (!path.isEmpty()) SaveExport(path, png);
}

}  // namespace nidora::widgets
