/*
 * Turns the daily figures of a period into bars, and the bars into chart plans and CSV text.
 * HistoryOf groups the days first; PlanHistory, PlanYearBefore and HistoryCSV then read its bars
 * and change nothing in them. A figure stays optional all the way: an absent one gives no point in
 * a plot and an empty cell in the CSV, never a zero.
 */
#include "energy/energy_history.h"

#include <cmath>
#include <iterator>

#include <fmt/format.h>

#include "energy/figures.h"
#include "i18n/i18n.h"

namespace nidora::energy {

namespace m = models;
using display::Plot;
using display::PlotShape;
using i18n::T;

// Expects the days in date order, as DailyFigures returns them: a day is compared with the last
// bar only, so a month that came back later would open a second bar.
std::vector<HistoryBar> HistoryOf(const Period& period, const std::vector<DayFigures>& days) {
  std::vector<HistoryBar> bars;
  const bool byMonth = period.kind == PeriodKind::Year;
  std::vector<DayFigures> ofBar;
  // On the first call there is no bar yet, but ofBar is empty then, so bars.back() is not touched.
  const auto close = [&] {
    if (!ofBar.empty()) bars.back().figures = Totals(ofBar);
    ofBar.clear();
  };
  for (const DayFigures& d : days) {
    const CivilDay start = byMonth ? CivilDay{d.day.year, d.day.month, 1} : d.day;
    if (bars.empty() || bars.back().start != start) {
      // Must run before the push: bars.back() is still the bar the collected days belong to.
      close();
      bars.push_back({start, byMonth, {}});
    }
    ofBar.push_back(d);
  }
  // No later day closes the last bar, so its figures are summed here.
  close();
  return bars;
}

namespace {

Plot bars(std::string label, std::string unit) {
  Plot p;
  p.label = std::move(label);
  p.unit = std::move(unit);
  p.shape = PlotShape::Bars;
  return p;
}

void add(Plot& p, std::int64_t x, double low, double high) {
  p.x.push_back(x);
  p.low.push_back(low);
  p.y.push_back(high);
}

}  // namespace

display::ChartPlan PlanHistory(const Period& period, const std::vector<HistoryBar>& history) {
  display::ChartPlan plan;
  plan.from = SecondsOf(period.First());
  // The axis ends where the next period starts, which leaves the last day or month its full width.
  plan.to = SecondsOf(period.Step(1).First());
  bool twoTariffs = false, returns = false, panels = false;
  for (const HistoryBar& b : history) {
    twoTariffs |= b.figures.importT2.has_value();
    returns |= b.figures.exportTotal.has_value();
    panels |= b.figures.solar.has_value();
  }
  Plot t1 = bars(T(twoTariffs ? "energy.history.drawn_t1" : "energy.history.drawn"), "kWh");
  Plot t2 = bars(T("energy.history.drawn_t2"), "kWh");
  Plot back = bars(T("energy.history.returned"), "kWh");
  Plot solar = bars(T("energy.history.solar"), "kWh");
  double drawn = 0;
  bool anyDrawn = false;
  for (const HistoryBar& b : history) {
    const std::int64_t x = SecondsOf(b.start);
    const Figures& f = b.figures;
    if (f.import) {
      // T1's share where known, 0 when only T2 is, the whole amount when there is no split. With
      // 1.2 in T1 and 3.4 in T2, T1's bar runs from 0 to 1.2 and T2's from 1.2 to 4.6.
      const double first = f.importT1.value_or(f.importT2 ? 0 : *f.import);
      add(t1, x, 0, first);
      if (f.importT2) add(t2, x, first, first + *f.importT2);
      drawn += *f.import;
      anyDrawn = true;
    }
    if (f.exportTotal) add(back, x, 0, -*f.exportTotal);
    if (f.solar) add(solar, x, 0, *f.solar);
  }
  // In the chart's colours: drawn blue and violet, returned green, the
  // panels' orange.
  const std::int64_t step = period.kind == PeriodKind::Year ? 30 * 86400 : 86400;
  // In seconds, like the x values; a month's bar counts as 30 days whatever the month's length.
  for (Plot* p : {&t1, &t2, &back, &solar}) p->barStep = step;
  t1.colour = 0;
  t2.colour = 4;
  back.colour = 2;
  solar.colour = 1;
  // Panels beside grid bars split each place in two, with the panels in slot 1. When only one of
  // them has figures, its bars keep the full place.
  if (panels && (anyDrawn || returns)) {
    for (Plot* p : {&t1, &t2, &back}) p->barSlots = 2;
    solar.barSlots = 2;
    solar.barSlot = 1;
  }
  for (Plot* p : {&t1, &t2, &back, &solar})
    if (!p->x.empty()) plan.plots.push_back(std::move(*p));
  // Empty plots were left out above, so index 0 is T1's plot whenever something was drawn, and
  // otherwise the returned or the panels' one.
  plan.primary = 0;
  if (anyDrawn) plan.total = i18n::Tf("energy.history.total", KilowattHours(drawn));
  return plan;
}

display::ChartPlan PlanYearBefore(const std::vector<HistoryBar>& before) {
  display::ChartPlan plan;
  Plot line;
  line.label = T("energy.history.year_before");
  line.unit = "kWh";
  line.colour = 5;
  for (const HistoryBar& b : before) {
    // A bar without a drawn amount leaves a gap in the points instead of a zero.
    if (!b.figures.import) continue;
    CivilDay on = b.start;
    on.year += 1;
    if (on.month == 2 && on.day == 29) continue;  // no such day the year after
    line.x.push_back(SecondsOf(on));
    line.y.push_back(*b.figures.import);
  }
  if (!line.x.empty()) plan.plots.push_back(std::move(line));
  return plan;
}

std::string HistoryCSV(const std::vector<HistoryBar>& history, const Figures& total,
                       const std::optional<m::EnergyTariffs>& tariffs) {
  struct Column {
    const char* key;
    std::string unit;
    // A pointer to a member of Figures, so the same column reads its value from the total and from
    // each bar.
    std::optional<double> Figures::* figure;
  };
  const Column all[] = {
      {"energy.figure.import_t1", "kWh", &Figures::importT1}, {"energy.figure.import_t2", "kWh", &Figures::importT2},
      {"energy.figure.import", "kWh", &Figures::import},       {"energy.figure.export", "kWh", &Figures::exportTotal},
      {"energy.figure.solar", "kWh", &Figures::solar},         {"energy.figure.self_consumed", "kWh", &Figures::selfConsumed},
      {"energy.figure.gas", "m³", &Figures::gas},              {"energy.figure.water", "m³", &Figures::water},
  };
  std::vector<const Column*> shown;
  // The total decides the columns for the header and all rows alike, which keeps the cells
  // aligned. A tariff's share that Totals leaves out for want of a full split has no column, even
  // if some bars know it.
  for (const Column& c : all)
    if (total.*(c.figure)) shown.push_back(&c);
  const bool costs = tariffs.has_value();
  std::string out = display::CSVText(T("energy.csv.date"));
  for (const Column* c : shown) out += "," + display::CSVText(T(c->key) + " (" + c->unit + ")");
  if (total.selfSufficiency) out += "," + display::CSVText(T("energy.figure.self_sufficiency") + " (%)");
  if (costs) out += "," + display::CSVText(T("energy.figure.net_cost") + " (" + tariffs->Currency + ")");
  out += '\n';
  const auto row = [&](const std::string& first, const Figures& f) {
    out += display::CSVText(first);
    for (const Column* c : shown) {
      out += ',';
      // The comma is written before the test, so a missing figure still takes up its cell.
      if (const auto& v = f.*(c->figure)) fmt::format_to(std::back_inserter(out), "{:.3f}", *v);
    }
    if (total.selfSufficiency) {
      out += ',';
      if (f.selfSufficiency) fmt::format_to(std::back_inserter(out), "{:.1f}", *f.selfSufficiency * 100);
    }
    if (costs) {
      out += ',';
      // Priced from the row's own figures; the cell stays empty when CostsOf finds nothing to
      // price.
      if (auto net = CostsOf(f, *tariffs).net) fmt::format_to(std::back_inserter(out), "{:.2f}", *net);
    }
    out += '\n';
  };
  for (const HistoryBar& b : history)
    row(b.wholeMonth ? fmt::format("{:04}-{:02}", b.start.year, b.start.month)
                     : fmt::format("{:04}-{:02}-{:02}", b.start.year, b.start.month, b.start.day),
        b.figures);
  row(T("energy.csv.total"), total);
  return out;
}

}  // namespace nidora::energy
