#pragma once

#include <optional>
#include <string>
#include <vector>

#include "display/chart_plan.h"
#include "energy/period_totals.h"
#include "models/energy.h"

namespace nidora::energy {

// One bar of a period's history: a day of a month, a month of a year.
struct HistoryBar {
  CivilDay start;  // the day, or the first of the month
  bool wholeMonth = false;
  Figures figures;
};
// The bars of `period`'s history from its days (DailyFigures): a day or
// a month gives its month's days, a year its months.
std::vector<HistoryBar> HistoryOf(const Period& period, const std::vector<DayFigures>& days);

// The electricity of a history as bars: drawn in T1, T2 stacked on it
// (one "drawn" bar for a meter of one tariff), returned below zero, and the
// panels' production beside them; the drawn total as the plan's total; the
// time axis over the whole of `period`. The primary series is what was
// drawn first.
display::ChartPlan PlanHistory(const Period& period, const std::vector<HistoryBar>& bars);
// The drawn totals of the same period a year before, as one series whose
// times are moved a year on, under this period's bars (the chart draws a
// compared plan's primary series as a line).
display::ChartPlan PlanYearBefore(const std::vector<HistoryBar>& barsBefore);

// A period's figures as CSV: one row per bar (day or month) and a total
// row, with a column for each figure the period has (kWh, m³; the costs at
// `tariffs` when given, in their currency). Numbers as numbers, with a
// point; texts as display::CSVText writes them.
std::string HistoryCSV(const std::vector<HistoryBar>& bars, const Figures& total,
                       const std::optional<models::EnergyTariffs>& tariffs);

}  // namespace nidora::energy
