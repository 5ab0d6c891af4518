#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "models/graph.h"

namespace nidora::display {

// How one series of a chart is drawn.
enum class PlotShape : std::uint8_t {
  Line,
  Bars,  // from `low` (0 unless stacked) up to `y`, one bar per point
  Band,  // the area between `low` and `y` (a day's minimum and maximum)
};

// One series of a chart, in the server's clock (see GraphData).
struct Plot {
  std::string label;  // in the interface language ("Temperature", "Humidity" …)
  std::string unit;   // "°C", "%", "Wh", "W", "kWh", "m³" …
  PlotShape shape = PlotShape::Line;
  bool secondAxis = false;  // on the right-hand axis (humidity, power beside energy)
  // Bars beside others at the same times: this plot's place among
  // `barSlots` bars sharing each step (0 first).
  int barSlot = 0, barSlots = 1;
  // Which of the chart's series colours it is drawn in (-1: the next one).
  int colour = -1;
  // Bars: the time each stands for (a day, a month), in seconds; 0: the
  // step between its points.
  std::int64_t barStep = 0;
  std::vector<std::int64_t> x;
  std::vector<double> y;
  std::vector<double> low;  // Bars and Band; empty for lines
  // A counter's hourly bars: the use from midnight up to the end of each
  // hour, for the cursor's text (NaN where the answer does not reach back to
  // that midnight); empty for other series.
  std::vector<double> sinceMidnight;
};

// The cursor's words for point `index` of `plot`: its time and amount, and
// the day's use up to it where the plot has it.
std::string PointText(const Plot& plot, std::size_t index);

// What a chart of one answer shows: its series, the one the cursor follows
// and the summary speaks of, and for meters the total of the period.
struct ChartPlan {
  std::vector<Plot> plots;
  // The plots as drawn, one for each of `plots`, with only the points the
  // chart's pixels can show (ReduceForDrawing); empty: drawn as they are.
  std::vector<Plot> drawn;
  std::size_t primary = 0;
  std::string total;  // "Total: 62.3 kWh", empty when it means nothing
  // The time axis's span (a period's, as the server's clock): from `from`
  // to `to`; both 0: what the points cover.
  std::int64_t from = 0, to = 0;
  bool Empty() const { return plots.empty(); }
  const std::vector<Plot>& Drawn() const { return drawn.empty() ? plots : drawn; }
};

// The chart of a sensor of `kind` over `range` from the server's answer;
// `unit` is the device's own (°C or °F, m³, kWh …) where the answer has none.
// Each series carries the unit its values are in as the server sends them:
// a day of a kWh counter is Wh per hour, a smart meter's day is its power
// (W) every five minutes, with the energy of each hour as bars of their own.
ChartPlan PlanChart(models::GraphKind kind, models::GraphRange range, const models::GraphData& data,
                    const std::string& unit);

// The points of `plot` that `columns` pixel columns across the times
// [from, to] can show: in each column its first and last point (so a line
// joins its neighbours) and those with the smallest and the largest value
// and lower edge, in time order. Every peak and dip stays; a plot of no more
// than four points a column is kept whole.
Plot ReducePlot(const Plot& plot, std::int64_t from, std::int64_t to, int columns);

// Gives each of `plans` its `drawn` plots for a chart `columns` pixels wide,
// over the times of all of them (a sensor's and the compared ones' share the
// time axis).
void ReduceForDrawing(std::vector<ChartPlan>& plans, int columns);

// Where a time axis over [from, to] (server clock seconds) puts its ticks:
// on whole hours (every 1, 2, 3, 4, 6 or 12, from midnight), whole days
// (every 1 or 2; weeks and fortnights from a Monday) or the first of months
// (every 1, 2, 3 or 6, from January), the finest of these that gives no
// more than `most` ticks.
struct TimeTicks {
  enum class Step : std::uint8_t { Hours, Days, Months } step = Step::Hours;
  std::vector<std::int64_t> at;
};
TimeTicks TimeTicksOver(std::int64_t from, std::int64_t to, int most);

// The seconds of a server clock reading as "2026-12-14 07:35".
std::string ChartTime(std::int64_t seconds);

// The shown data as CSV: a "time" column and one column per series (its
// label and unit; a band's two edges apart), one row per time. Values are
// written as numbers; the texts (the headers, with names from the server)
// as CSVText writes them.
std::string ChartCSV(const std::vector<Plot>& plots);

// `text` as a CSV cell: one that a spreadsheet would take for a formula
// (starting with =, +, -, @, a tab or a carriage return) starts with an
// apostrophe, and one with a comma, a quote or a line break is quoted, its
// quotes doubled.
std::string CSVText(std::string_view text);

// What the chart says to a screen reader: the kind and range, and the
// minimum, maximum and latest values of the primary series with units
// ("Temperature, day: minimum 17.4 °C, maximum 22.6 °C, latest 21.2 °C").
std::string ChartSummary(const ChartPlan& plan, models::GraphRange range);

// A value with its unit as the chart writes it ("21.2 °C", "315 Wh").
std::string ChartValue(double value, const std::string& unit);

}  // namespace nidora::display
