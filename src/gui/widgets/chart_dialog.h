#pragma once

#include <QDate>
#include <QDialog>
#include <QPixmap>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/service.h"
#include "base/context.h"
#include "display/chart_plan.h"
#include "models/device.h"
#include "models/graph.h"
#include "widgets/chart_canvas.h"

class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;

namespace nidora::widgets {

// The chart itself: the series of a plan, a crosshair with the time and
// value under the pointer, moved by the keyboard too (Left/Right by point,
// Home/End). Its widget (object name "chartView") is a canvas from the
// charts module; without the module it is a message saying why.
class ChartView : public QObject {
 public:
  explicit ChartView(QWidget* parent = nullptr);
  ~ChartView() override;
  QWidget* Widget() const { return widget_; }
  // Empty when charts can be drawn; otherwise why not.
  const QString& Unavailable() const { return unavailable_; }
  // Draws `plans` (the sensor's, then each compared one's) in the theme's
  // colours, each plan's Drawn() plots; the crosshair follows the first
  // plan's primary series with all its points.
  void Show(std::shared_ptr<const std::vector<display::ChartPlan>> plans, const std::vector<std::string>& names,
            models::GraphRange range);
  // The point under the crosshair (-1: none) and moving it.
  int Cursor() const { return cursor_; }
  void SetCursor(int index);
  // "15/12/2026 07:50: 21.2 °C" for the crosshair's point (empty without one).
  std::string CursorText() const;
  void SetOnCursorMoved(std::function<void()> fn) { onCursor_ = std::move(fn); }
  // What is drawn: the series (in drawing order), and whether they are named below.
  int SeriesCount() const;
  bool LegendShown() const;
  // The series' names and colours, in drawing order, as the legend names
  // them. A view whose legend goes elsewhere (`SetLegendDrawn(false)`, from
  // the next Show: one that wraps onto more lines on a narrow window) draws
  // none under its plot.
  struct LegendEntry {
    QString name;
    QColor colour;
  };
  const std::vector<LegendEntry>& Legend() const { return legend_; }
  void SetLegendDrawn(bool drawn) { legendDrawn_ = drawn; }
  // The labels along the time axis (empty without a chart).
  QStringList TimeLabels() const;
  // The chart as a picture, as it would be printed: without the crosshair
  // and its text.
  QPixmap Picture() const;
  // The points handed to the canvas in all (a bar is four).
  std::size_t DrawnPoints() const { return drawnPoints_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  const display::Plot* primary() const;
  QPointF positionOf(int index) const;
  void pointerAt(QPointF at);
  void drawCrosshair(QPainter* painter) const;

  ChartCanvas* canvas_ = nullptr;
  QPointer<QWidget> widget_;
  QString unavailable_;
  std::shared_ptr<const std::vector<display::ChartPlan>> plans_;
  std::int64_t primaryBarWidth_ = 0;  // seconds; the primary series as bars
  std::size_t drawnPoints_ = 0;
  std::vector<LegendEntry> legend_;
  bool legendDrawn_ = true;
  int cursor_ = -1;
  bool marks_ = true;  // the crosshair drawn
  std::vector<std::string> names_;
  models::GraphRange range_ = models::GraphRange::Day;
  int ticksRoom_ = 0;  // the most ticks the time axis was drawn with
  std::function<void()> onCursor_;
};

// A sensor's history as a chart: range buttons for the ranges the server
// keeps for its kind, previous and next period (months and years), the
// chart with its crosshair, other sensors of the same unit to compare, and
// export of the data (CSV) and of the chart (PNG). Loading shows progress;
// a failure says why. The answers are planned and reduced to what the
// chart's pixels can show on a background thread; the plan of a range left
// before it is ready is dropped. Requests go to the server the device came
// from (`generation`) and are cancelled when the dialog closes or another
// range is chosen. Object names:
// "chartDialog", "chartRange:<day|week|month|year>", "chartPrevious",
// "chartNext", "chartPeriod", "chartCompare", "chartExport", "chartMessage".
class ChartDialog : public QDialog {
  Q_OBJECT

 public:
  ChartDialog(QWidget* window, std::shared_ptr<backend::Service> service, const models::Device& device,
              std::uint64_t generation, std::vector<models::Device> comparable);
  ~ChartDialog() override;

  // Shows another range (the current period of it).
  void SetRange(models::GraphRange range);
  models::GraphRange Range() const { return query_.range; }
  // One period back (+1) or forward (-1); months and years only.
  void Step(int back);
  int Back() const { return query_.back; }
  // Adds (or removes) a sensor of the same unit to the chart.
  void SetCompared(const models::Device& device, bool shown);
  // Writes what is shown (the CSV with every point) in place of what `path`
  // holds, which stays as it was if that fails; false with the reason, in
  // the interface language, in `error`.
  bool ExportCSV(const QString& path, std::string* error = nullptr) const;
  // The PNG is the chart without the crosshair, under its title
  // (ExportTitle).
  bool ExportPNG(const QString& path, std::string* error = nullptr) const;
  // "Living Temp — Month, 15 Nov 2026 – 15 Dec 2026": the device, the range
  // and the period shown.
  QString ExportTitle() const;
  // Exports to `path`; a failure is said in a message box over the dialog
  // ("chartExportFailed"), with what to do.
  bool SaveExport(const QString& path, bool png);

  bool Loading() const { return pending_ > 0; }
  ChartView* View() const { return view_; }
  // What is shown, with every point of each answer.
  const std::vector<display::ChartPlan>& Plans() const { return *plans_; }
  QLabel* Message() const { return message_; }
  QPushButton* RangeButton(models::GraphRange range) const;

  // Where the last chosen range of each kind is kept between runs (the
  // program's preferences); unset: kept for this run only.
  static void SetRangeMemory(std::function<std::string(const std::string&)> get,
                             std::function<void(const std::string&, const std::string&)> set);
  // Tests: `hook` runs on the thread that plans an answer, before it does
  // (nullptr: nothing).
  static void SetPlanningHook(std::function<void()> hook);

 private:
  int drawingColumns() const;
  void load();
  void redraw();
  void updateControls();
  void updateDescription();
  void exportAs(bool png);

  std::shared_ptr<backend::Service> service_;
  models::Device device_;
  std::uint64_t generation_;
  std::vector<models::Device> comparable_;
  std::vector<models::Device> compared_;
  models::GraphQuery query_;
  base::Context request_;
  base::Context loading_;  // the latest load's; cancelled by the next one
  int pending_ = 0;
  std::uint64_t loadSeq_ = 0;
  // What is drawn: the sensor's plan, then the compared ones', by name.
  std::shared_ptr<const std::vector<display::ChartPlan>> plans_;
  std::vector<std::string> names_;
  std::string summary_;  // what a screen reader hears of the plans
  std::string error_;    // shown instead of a chart

  QStackedWidget* holder_;
  ChartView* view_;
  QLabel* message_;
  QLabel* period_;
  QLabel* total_;
  QPushButton* previous_;
  QPushButton* next_;
  QPushButton* compare_;
  QPushButton* export_;
  std::vector<std::pair<models::GraphRange, QPushButton*>> ranges_;
};

// Writes `data` to `path` so that a failure leaves what was there as it
// was (a new file beside it takes its place once wholly written); none on
// success, else why not, in the interface language.
std::optional<std::string> WriteReplacing(const QString& path, const QByteArray& data);

// What the period label says of a month or year `back` periods before
// `today`'s: the current one is the server's last month or year up to today
// ("15 Nov 2026 – 15 Dec 2026"), an earlier one its calendar month or year
// ("November 2026", "2025"), in the interface language.
QString PeriodText(models::GraphRange range, int back, QDate today);

// Opens the chart of `device` over `window` (deleted when closed).
ChartDialog* ShowChartDialog(QWidget* window, std::shared_ptr<backend::Service> service, const models::Device& device,
                             std::uint64_t generation, std::vector<models::Device> comparable);

}  // namespace nidora::widgets
