// The chart canvas: Qt Charts behind the plain interface of
// widgets/chart_canvas.h.
#include <QAreaSeries>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLegend>
#include <QLineSeries>
#include <QMouseEvent>
#include <QValueAxis>

#include "widgets/chart_canvas.h"

namespace nidora::widgets {
namespace {

// Each Draw builds a complete new chart and swaps it in, so nothing of the earlier scene carries
// over. The questions about positions, labels and the legend are answered from the chart now
// shown, which before the first Draw is the empty one QChartView makes for itself.
class Canvas final : public QChartView, public ChartCanvas {
 public:
  Canvas(QWidget* parent, ChartCanvasHooks hooks) : QChartView(parent), hooks_(std::move(hooks)) {
    setRenderHint(QPainter::Antialiasing);
    setMouseTracking(true);
    // The viewport is the widget that receives the mouse: without tracking there, moves would
    // arrive only with a button held.
    viewport()->setMouseTracking(true);
  }

  QWidget* Widget() override { return this; }

  // The order matters to Qt Charts: axes and series must both belong to the chart before a series
  // can be attached to an axis, and the fixed ranges are set after that.
  void Draw(const ChartScene& scene) override {
    auto* c = new QChart();
    c->setBackgroundBrush(scene.background);
    c->setBackgroundRoundness(8);
    c->setMargins(QMargins(6, 6, 6, 6));
    c->legend()->setLabelColor(scene.foreground);
    c->legend()->setAlignment(Qt::AlignBottom);
    const auto styleAxis = [&](QAbstractAxis* a) {
      a->setLabelsColor(scene.foreground);
      a->setGridLineColor(scene.grid);
      a->setLinePenColor(scene.axisLine);
      a->setTitleBrush(scene.title);
    };
    QAbstractAxis* x = nullptr;
    // Without labels of the owner's the ticks are spread evenly and the range comes from timeFrom
    // and timeTo; with them, timeMin and timeMax bound the axis.
    if (scene.timeLabels.empty()) {
      auto* evenly = new QDateTimeAxis(c);
      evenly->setFormat(scene.timeFormat);
      evenly->setTickCount(scene.timeTicks);
      x = evenly;
    } else {
      // Ticks where the owner put them (whole hours, days, months).
      auto* placed = new QCategoryAxis(c);
      // By default a category's label stands in the middle of its interval; here it has to stand
      // at the tick itself.
      placed->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
      placed->setRange(scene.timeMin, scene.timeMax);
      placed->setStartValue(scene.timeMin);
      for (const auto& [at, label] : scene.timeLabels) {
        // The axis takes each label once: a repeated one gets an invisible mark.
        QString unique = label;
        while (placed->categoriesLabels().contains(unique)) unique += QChar(0x200B);
        // After the first, Qt Charts takes a category only if its value lies past the previous
        // one, so timeLabels must be in rising order. A text occurring three times is added plain,
        // then with one mark, then with two.
        placed->append(unique, at);
      }
      x = placed;
    }
    styleAxis(x);
    c->addAxis(x, Qt::AlignBottom);
    QValueAxis* axes[2] = {nullptr, nullptr};
    for (int side = 0; side < 2; ++side) {
      const ChartValueAxis& a = side == 0 ? scene.left : scene.right;
      // An unused side keeps a null entry in `axes`, and a series meant for it is attached to the
      // time axis only.
      if (!a.used) continue;
      auto* axis = new QValueAxis(c);
      axis->setLabelFormat(QStringLiteral("%g"));
      axis->setTitleText(a.title.toHtmlEscaped());  // Qt Charts reads titles as HTML
      styleAxis(axis);
      c->addAxis(axis, side == 0 ? Qt::AlignLeft : Qt::AlignRight);
      axes[side] = axis;
    }
    for (const ChartSeries& s : scene.series) {
      QAbstractSeries* series = nullptr;
      if (!s.area) {
        auto* line = new QLineSeries(c);
        line->append(s.points);
        line->setPen(QPen(s.colour, 2));
        series = line;
      } else {
        // The two borders have the chart as parent and go with it. Only the area is added as a
        // series, so an index into the chart's series matches the one in scene.series.
        auto* upper = new QLineSeries(c);
        auto* lower = new QLineSeries(c);
        upper->append(s.points);
        lower->append(s.lower);
        auto* area = new QAreaSeries(upper, lower);
        area->setBrush(s.colour);
        if (s.outline) {
          QColor edge = s.colour;
          // The fill may be translucent; its outline is drawn opaque, and a pen of width 0 stays
          // one pixel wide at any scale.
          edge.setAlpha(255);
          area->setPen(QPen(edge, 0));
        } else {
          area->setPen(Qt::NoPen);
        }
        series = area;
      }
      series->setName(s.name.toHtmlEscaped());  // and the legend's names
      c->addSeries(series);
      series->attachAxis(x);
      if (QValueAxis* axis = axes[s.rightAxis ? 1 : 0]) series->attachAxis(axis);
    }
    for (int side = 0; side < 2; ++side) {
      const ChartValueAxis& a = side == 0 ? scene.left : scene.right;
      if (!axes[side] || !a.ranged) continue;
      axes[side]->setRange(a.min, a.max);
      // This can widen the range: 0.3 to 9.7 becomes 0 to 10.
      axes[side]->applyNiceNumbers();  // ticks at round values
    }
    // An empty or reversed span is not applied, and the range stays as Qt Charts has it.
    if (scene.timeLabels.empty() && scene.timeTo > scene.timeFrom)
      x->setRange(QDateTime::fromMSecsSinceEpoch(scene.timeFrom), QDateTime::fromMSecsSinceEpoch(scene.timeTo));
    c->legend()->setVisible(scene.legend);
    // setChart hands the previous chart back to the caller, so it is fetched before the swap and
    // deleted after it.
    QChart* old = chart();
    setChart(c);
    delete old;
    viewport()->update();
  }

  // `series` counts in the order of scene.series. An index out of range gives the point (0, 0),
  // which the caller cannot tell from a real position.
  QPointF Position(QPointF value, int series) const override {
    const auto all = chart()->series();
    if (series < 0 || series >= all.size()) return {};
    return chart()->mapToPosition(value, all.at(series));
  }

  QRectF PlotArea() const override { return chart()->plotArea(); }
  int SeriesCount() const override { return static_cast<int>(chart()->series().size()); }
  bool LegendShown() const override { return chart()->legend()->isVisible(); }
  QStringList TimeLabels() const override {
    const auto axes = chart()->axes(Qt::Horizontal);
    if (axes.isEmpty()) return {};
    if (auto* placed = qobject_cast<QCategoryAxis*>(axes.front())) {
      QStringList labels = placed->categoriesLabels();
      // Takes off the marks Draw added, so repeated labels read as the owner wrote them.
      for (QString& l : labels) l.remove(QChar(0x200B));
      return labels;
    }
    auto* evenly = qobject_cast<QDateTimeAxis*>(axes.front());
    if (!evenly) return {};
    // The evenly spread ticks as the axis writes them.
    QStringList labels;
    const qint64 from = evenly->min().toMSecsSinceEpoch(), to = evenly->max().toMSecsSinceEpoch();
    // At least two ticks, so the division by n - 1 below is never by zero. With five ticks over
    // four hours the steps fall one hour apart, both ends included.
    const int n = std::max(evenly->tickCount(), 2);
    for (int i = 0; i < n; ++i)
      labels << QDateTime::fromMSecsSinceEpoch(from + (to - from) * i / (n - 1)).toString(evenly->format());
    return labels;
  }

 protected:
  void mouseMoveEvent(QMouseEvent* event) override {
    // The hook gets scene coordinates, not the widget's; the base class still sees the event, so
    // the chart's own items keep reacting.
    if (hooks_.pointerMoved) hooks_.pointerMoved(mapToScene(event->position().toPoint()));
    QChartView::mouseMoveEvent(event);
  }

  void drawForeground(QPainter* painter, const QRectF& rect) override {
    QChartView::drawForeground(painter, rect);
    // Called after the base class, with the painter in scene coordinates, so what the hook paints
    // lies over the chart.
    if (hooks_.drawOver) hooks_.drawOver(painter);
  }

 private:
  ChartCanvasHooks hooks_;
};

}  // namespace
}  // namespace nidora::widgets

// `hooks` must not be null, and its contents are moved out. A canvas with a parent widget is
// deleted by that parent; without one it belongs to the caller.
extern "C" Q_DECL_EXPORT nidora::widgets::ChartCanvas* nidora_chart_canvas_new(
    QWidget* parent, nidora::widgets::ChartCanvasHooks* hooks) {
  return new nidora::widgets::Canvas(parent, std::move(*hooks));
}
