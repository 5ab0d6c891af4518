#pragma once

#include <QColor>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>
#include <vector>

class QPainter;
class QWidget;

namespace nidora::widgets {

// What the chart canvas draws, in plain toolkit values: the canvas lives in
// a module of its own (Qt Charts and Qt OpenGL are loaded with the first
// chart, not before the window).
struct ChartSeries {
  QString name;
  QColor colour;
  // A line through `points`, or an area between `points` and `lower`.
  bool area = false;
  bool outline = true;  // areas: a thin line along their edges
  QList<QPointF> points;  // x: milliseconds of the time axis, y: the value
  QList<QPointF> lower;
  bool rightAxis = false;
};

struct ChartValueAxis {
  bool used = false;
  QString title;
  double min = 0, max = 0;  // rounded outwards to round ticks
  bool ranged = false;      // false: the series decide
};

struct ChartScene {
  QColor background, foreground, grid, axisLine, title;
  // The time axis from `timeMin` to `timeMax` (ms of the axis) with a tick
  // and its label at each of `timeLabels`; none: the axis spreads
  // `timeTicks` ticks evenly and writes them in `timeFormat`.
  QString timeFormat;
  int timeTicks = 6;
  // The time axis's span in milliseconds; both 0: what the series cover.
  qint64 timeFrom = 0, timeTo = 0;
  qreal timeMin = 0, timeMax = 0;
  std::vector<std::pair<qreal, QString>> timeLabels;
  ChartValueAxis left, right;
  std::vector<ChartSeries> series;
  bool legend = false;
};

// What the canvas tells its owner, in the chart's coordinates.
struct ChartCanvasHooks {
  std::function<void(QPainter*)> drawOver;    // after the chart is drawn
  std::function<void(QPointF)> pointerMoved;  // the pointer over the chart
};

// The chart itself, a widget owned by its parent.
class ChartCanvas {
 public:
  virtual ~ChartCanvas() = default;
  virtual QWidget* Widget() = 0;
  virtual void Draw(const ChartScene& scene) = 0;
  // Where `value` of series `series` (in drawing order) is drawn.
  virtual QPointF Position(QPointF value, int series) const = 0;
  virtual QRectF PlotArea() const = 0;
  virtual int SeriesCount() const = 0;
  virtual bool LegendShown() const = 0;
  // The labels along the time axis, left to right.
  virtual QStringList TimeLabels() const = 0;
};

// A new canvas in `parent`; null when the module cannot be loaded (`error`
// says why).
ChartCanvas* NewChartCanvas(QWidget* parent, ChartCanvasHooks hooks, QString* error = nullptr);

}  // namespace nidora::widgets

// The module's one entry point.
extern "C" nidora::widgets::ChartCanvas* nidora_chart_canvas_new(QWidget* parent,
                                                                 nidora::widgets::ChartCanvasHooks* hooks);
