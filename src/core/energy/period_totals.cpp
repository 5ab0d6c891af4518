/*
 * Works out what was used, returned and produced on each day of a period, and from that the
 * period's totals and costs. DailyFigures joins the meters' history rows with today's readings
 * from ReadingsOf; Totals sums the days, and CostsOf prices the sums. Figures are optional
 * throughout, so that "not known" stays apart from zero. A smart meter's four values keep one
 * order everywhere: drawn T1, drawn T2, returned T1, returned T2.
 */
#include "energy/period_totals.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <map>
#include <set>

namespace nidora::energy {

namespace m = models;
using namespace std::chrono;

// ---------------------------------------------------------------- days

CivilDay DayOf(std::int64_t serverSeconds) {
  // No time zone is applied: the seconds are read as they stand. Flooring, unlike truncating, also
  // puts times before 1970 on the right day, so -1 is 31 December 1969.
  const year_month_day ymd{floor<days>(sys_seconds(seconds(serverSeconds)))};
  return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

namespace {
// The month must be 1 to 12. A day past the month's end runs on into the next month, so 29
// February of a common year becomes 1 March.
sys_days daysOf(CivilDay d) {
  return sys_days(year_month_day{year(d.year), month(static_cast<unsigned>(d.month)), day(static_cast<unsigned>(d.day))});
}
CivilDay civil(sys_days d) {
  const year_month_day ymd{d};
  return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day()))};
}
}  // namespace

// Midnight of the day, without a time zone as in DayOf, so DayOf(SecondsOf(d)) gives a real date
// back.
std::int64_t SecondsOf(CivilDay d) { return duration_cast<seconds>(daysOf(d).time_since_epoch()).count(); }

// Uses the time zone of the machine this runs on. tm counts years from 1900 and months from 0.
CivilDay LocalToday() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// Fields the kind does not use are set to 1, so two periods of the same month hold the same values
// whichever day they were made from.
Period Period::Of(PeriodKind kind, CivilDay d) {
  Period p{kind, d.year, kind == PeriodKind::Year ? 1 : d.month, kind == PeriodKind::Day ? d.day : 1};
  return p;
}

bool Period::Contains(CivilDay d) const {
  switch (kind) {
    case PeriodKind::Day: return d.year == year && d.month == month && d.day == day;
    case PeriodKind::Month: return d.year == year && d.month == month;
    case PeriodKind::Year: return d.year == year;
  }
  return false;
}

CivilDay Period::First() const { return {year, kind == PeriodKind::Year ? 1 : month, kind == PeriodKind::Day ? day : 1}; }

Period Period::Step(int by) const {
  switch (kind) {
    case PeriodKind::Day: return Of(kind, civil(daysOf(First()) + days(by)));
    case PeriodKind::Month: {
      // Counts months from year 0, with January as 0, so that the year carries over: December 2026
      // plus one is 24324, which gives 2027 and month 1.
      const int months = year * 12 + (month - 1) + by;
      return {kind, months / 12, months % 12 + 1, 1};
    }
    case PeriodKind::Year: return {kind, year + by, 1, 1};
  }
  return *this;
}

Period Period::YearBefore() const {
  Period p = *this;
  p.year -= 1;
  // The year before a leap year has no 29 February.
  if (kind == PeriodKind::Day && month == 2 && day == 29) p.day = 28;
  return p;
}

// A single day asks for its whole month; rowsOf later keeps only the days within the period.
m::GraphQuery QueryFor(const Period& period, m::GraphKind kind, CivilDay today) {
  m::GraphQuery q;
  q.kind = kind;
  q.range = period.kind == PeriodKind::Year ? m::GraphRange::Year : m::GraphRange::Month;
  const bool current = period.kind == PeriodKind::Year ? period.year == today.year
                                                       : period.year == today.year && period.month == today.month;
  // The current month or year is asked for without a date, leaving the query's defaults; only
  // another period is named.
  if (!current) {
    q.year = period.year;
    q.month = q.range == m::GraphRange::Month ? period.month : 0;
  }
  return q;
}

std::optional<CivilDay> LastDay(const m::GraphData& data) {
  // Takes the last point as the latest, so the times must be in ascending order.
  if (data.times.empty()) return std::nullopt;
  return DayOf(data.times.back());
}

// ---------------------------------------------------------------- today

namespace {

// Takes a null device, so a lookup that found nothing can be passed straight in. Text values and
// numbers that are not finite count as absent too.
std::optional<double> metaNumber(const m::Device* d, std::string_view key) {
  if (!d) return std::nullopt;
  const m::Value* v = d->Meta(key);
  if (!v) return std::nullopt;
  auto n = v->AsNumber();
  if (n && !std::isfinite(*n)) return std::nullopt;
  return n;
}

const m::Device* lookup(const std::string& id, const DeviceLookup& find) { return id.empty() ? nullptr : find(id); }

}  // namespace

TodayReadings ReadingsOf(const m::EnergyMeters& meters, const DeviceLookup& find) {
  TodayReadings r;
  const m::Device* grid = lookup(meters.Grid, find);
  r.gridImport = metaNumber(grid, m::kMetaToday);
  r.gridExport = metaNumber(grid, m::kMetaTodayReturn);
  const auto t1 = metaNumber(grid, m::kMetaTotalImportT1), t2 = metaNumber(grid, m::kMetaTotalImportT2);
  const auto r1 = metaNumber(grid, m::kMetaTotalExportT1), r2 = metaNumber(grid, m::kMetaTotalExportT2);
  // All four or none: gridOn subtracts the start of the day from each, and a missing one would
  // spoil the split. The order is that of Row::start.
  if (t1 && t2 && r1 && r2) r.gridTotals = std::array<double, 4>{*t1, *t2, *r1, *r2};
  r.solar = metaNumber(lookup(meters.Solar, find), m::kMetaToday);
  r.gas = metaNumber(lookup(meters.Gas, find), m::kMetaToday);
  r.water = metaNumber(lookup(meters.Water, find), m::kMetaToday);
  return r;
}

// ---------------------------------------------------------------- the days of a period

namespace {

// One day's row of a meter's history: its use (a smart meter's drawn T1,
// drawn T2, returned T1, returned T2; another meter's in the first), and
// a smart meter's totals at the start of the day, in the same order.
struct Row {
  std::array<double, 4> use{};
  std::optional<std::array<double, 4>> start;
};

// The values of `key` by point, NaN where a point has none.
std::vector<double> valuesByPoint(const m::GraphData& g, std::string_view key) {
  // A column may skip points and names those it has by index into the times. Spreading it over all
  // points lets rowsOf read every column at the same i.
  std::vector<double> out(g.times.size(), std::nan(""));
  if (const m::GraphColumn* c = g.Column(key))
    for (std::size_t k = 0; k < c->Size(); ++k) out[c->points[k]] = c->values[k];
  return out;
}

double orZero(double v) { return std::isnan(v) ? 0 : v; }

// The rows of `g` within `period`, by day: the first of each day.
std::map<CivilDay, Row> rowsOf(const m::GraphData* g, bool twoTariffs, const Period& period) {
  std::map<CivilDay, Row> rows;
  if (!g) return rows;
  // A smart meter's day: "v1" "v2" drawn, "r1" "r2" returned; "c1" … "c4"
  // its totals at the start of the day (drawn T1, returned T1, drawn T2,
  // returned T2). Other meters: "v".
  std::vector<std::vector<double>> use;
  std::vector<std::vector<double>> start;
  if (twoTariffs) {
    for (const char* k : {"v1", "v2", "r1", "r2"}) use.push_back(valuesByPoint(*g, k));
    // The keys alternate drawn and returned; taking c3 before c2 puts the totals in the order of
    // `use`, so that index k means the same in both.
    for (const char* k : {"c1", "c3", "c2", "c4"}) start.push_back(valuesByPoint(*g, k));
  } else {
    use.push_back(valuesByPoint(*g, "v"));
  }
  for (std::size_t i = 0; i < g->times.size(); ++i) {
    const CivilDay day = DayOf(g->times[i]);
    if (!period.Contains(day) || rows.contains(day)) continue;
    bool any = false;
    for (const auto& column : use) any |= !std::isnan(column[i]);
    // A point without values does not claim its day, so a later point of that day can still supply
    // the row.
    if (!any) continue;
    Row row;
    for (std::size_t k = 0; k < use.size(); ++k) row.use[k] = orZero(use[k][i]);
    // The start totals are kept only when all four are there: a missing one read as zero would
    // make the day's use the meter's whole count.
    if (!start.empty() && std::none_of(start.begin(), start.end(), [&](const auto& c) { return std::isnan(c[i]); })) {
      row.start.emplace();
      for (std::size_t k = 0; k < 4; ++k) (*row.start)[k] = start[k][i];
    }
    rows.emplace(day, row);
  }
  return rows;
}

const Row* rowOn(const std::map<CivilDay, Row>& rows, CivilDay day) {
  const auto it = rows.find(day);
  return it == rows.end() ? nullptr : &it->second;
}

// A single meter's amount of the day: today's reading where there is one.
std::optional<double> amountOn(const std::map<CivilDay, Row>& rows, CivilDay day, bool isToday,
                               const std::optional<double>& reading) {
  // The reading wins over today's history row; the row is the fallback when there is no reading.
  if (isToday && reading) return reading;
  if (const Row* r = rowOn(rows, day)) return r->use[0];
  return std::nullopt;
}

void gridOn(Figures& f, const std::map<CivilDay, Row>& rows, CivilDay day, bool isToday, bool twoTariffs,
            const TodayReadings& now) {
  const Row* row = rowOn(rows, day);
  if (!twoTariffs) {
    // One tariff counts as T1, so CostsOf prices it at T1's rate. Returned amounts are left unset
    // here.
    f.importT1 = f.import = amountOn(rows, day, isToday, now.gridImport);
    return;
  }
  std::optional<std::array<double, 4>> split;
  if (isToday && now.gridTotals && row && row->start) {
    split.emplace();
    // What the meter counted since the day began: 5000.4 now and 4998.1 at the start give 2.3. A
    // total below its start counts as 0, so no use is negative.
    for (std::size_t k = 0; k < 4; ++k) (*split)[k] = std::max(0.0, (*now.gridTotals)[k] - (*row->start)[k]);
  } else if (row) {
    // Today's row lags the card; its split holds only while they agree.
    const bool agrees = !isToday || !now.gridImport || std::fabs(row->use[0] + row->use[1] - *now.gridImport) < 1e-6;
    // Without a reading the row is taken as it is. A row of 1.2 and 3.4 agrees with a reading of
    // 4.6; with 4.9 the split is dropped and the day's totals from the readings are used below.
    if (agrees) split = row->use;
  }
  if (split) {
    f.importT1 = (*split)[0];
    f.importT2 = (*split)[1];
    f.exportT1 = (*split)[2];
    f.exportT2 = (*split)[3];
    f.import = (*split)[0] + (*split)[1];
    f.exportTotal = (*split)[2] + (*split)[3];
  } else if (isToday) {
    // Only the cards so far: the day's totals, not yet by tariff.
    f.import = now.gridImport;
    f.exportTotal = now.gridExport;
  }
}

bool anyFigure(const Figures& f) { return f.import || f.exportTotal || f.solar || f.gas || f.water; }

}  // namespace

std::vector<DayFigures> DailyFigures(const Period& period, CivilDay today, const PeriodAnswers& answers,
                                     const TodayReadings& now) {
  const auto grid = rowsOf(answers.grid, answers.gridTwoTariffs, period);
  const auto solar = rowsOf(answers.solar, false, period);
  const auto gas = rowsOf(answers.gas, false, period);
  const auto water = rowsOf(answers.water, false, period);
  // The set joins the days of all meters and sorts them, which gives the date order HistoryOf
  // relies on.
  std::set<CivilDay> days;
  for (const auto* rows : {&grid, &solar, &gas, &water})
    for (const auto& [day, row] : *rows) days.insert(day);
  // Today may have no history row yet, but its readings should count; if there are none either,
  // anyFigure drops the day below.
  if (period.Contains(today)) days.insert(today);

  std::vector<DayFigures> out;
  for (const CivilDay day : days) {
    const bool isToday = day == today;
    DayFigures d{day, {}};
    gridOn(d.figures, grid, day, isToday, answers.gridTwoTariffs, now);
    d.figures.solar = amountOn(solar, day, isToday, now.solar);
    d.figures.gas = amountOn(gas, day, isToday, now.gas);
    d.figures.water = amountOn(water, day, isToday, now.water);
    if (anyFigure(d.figures)) out.push_back(std::move(d));
  }
  return out;
}

namespace {

// The sum over the days that have the figure; absent when none has it. With
// `whole` (a tariff's share), absent as well when a day has `whole` but not
// the share: the period's split is not known then.
std::optional<double> sumOf(const std::vector<DayFigures>& days, std::optional<double> Figures::* part,
                            std::optional<double> Figures::* whole = nullptr) {
  std::optional<double> sum;
  for (const DayFigures& d : days) {
    const auto& v = d.figures.*part;
    if (!v) {
      // If one day drew 4 with 1 of it in T1, and another drew 3 without a split, T1's sum is
      // absent instead of a misleading 1.
      if (whole && d.figures.*whole) return std::nullopt;
      continue;
    }
    sum = sum.value_or(0) + *v;
  }
  return sum;
}

}  // namespace

Figures Totals(const std::vector<DayFigures>& days) {
  Figures f;
  f.import = sumOf(days, &Figures::import);
  f.importT1 = sumOf(days, &Figures::importT1, &Figures::import);
  f.importT2 = sumOf(days, &Figures::importT2, &Figures::import);
  f.exportTotal = sumOf(days, &Figures::exportTotal);
  f.exportT1 = sumOf(days, &Figures::exportT1, &Figures::exportTotal);
  f.exportT2 = sumOf(days, &Figures::exportT2, &Figures::exportTotal);
  f.solar = sumOf(days, &Figures::solar);
  f.gas = sumOf(days, &Figures::gas);
  f.water = sumOf(days, &Figures::water);
  if (f.solar && f.exportTotal) {
    // With 10 produced, 6 returned and 4 drawn, 4 was used at home directly out of 8 in all, a
    // self-sufficiency of 0.5. It stays absent when the home used nothing, which would divide by
    // zero.
    f.selfConsumed = std::max(0.0, *f.solar - *f.exportTotal);
    const double home = f.import.value_or(0) + *f.solar - *f.exportTotal;
    if (home > 0) f.selfSufficiency = std::clamp(*f.selfConsumed / home, 0.0, 1.0);
  }
  return f;
}

Figures YearBeforeTotals(const Period& period, CivilDay today, const PeriodAnswers& before) {
  std::vector<DayFigures> days = DailyFigures(period.YearBefore(), today, before, {});
  // A period still running is compared up to the same date only: on 10 May, the year before counts
  // up to its own 10 May.
  if (period.Contains(today)) {
    CivilDay last{today.year - 1, today.month, today.day};
    if (last.month == 2 && last.day == 29) last.day = 28;
    std::erase_if(days, [&](const DayFigures& d) { return d.day > last; });
  }
  return Totals(days);
}

Costs CostsOf(const Figures& f, const m::EnergyTariffs& t) {
  Costs c;
  // With a split, a missing share counts as 0. Without one, the amount can be priced only if both
  // tariffs cost the same: 10 kWh at 0.25 is 2.50, but at 0.25 and 0.20 the cost stays absent.
  if (f.importT1 || f.importT2) c.import = f.importT1.value_or(0) * t.ImportT1 + f.importT2.value_or(0) * t.ImportT2;
  else if (f.import && t.ImportT1 == t.ImportT2) c.import = *f.import * t.ImportT1;
  if (f.exportT1 || f.exportT2) c.exportCredit = f.exportT1.value_or(0) * t.ExportT1 + f.exportT2.value_or(0) * t.ExportT2;
  else if (f.exportTotal && t.ExportT1 == t.ExportT2) c.exportCredit = *f.exportTotal * t.ExportT1;
  // The panels' output is valued at T1's price for drawn energy and stays out of the net cost
  // below.
  if (f.solar) c.solar = *f.solar * t.ImportT1;
  if (f.gas) c.gas = *f.gas * t.Gas;
  if (f.water) c.water = *f.water * t.Water;
  // The net exists as soon as one of its parts does, the others counting as 0: 5 drawn, 2 credited
  // and 3 for gas make 6. A larger credit makes it negative.
  if (c.import || c.exportCredit || c.gas || c.water)
    c.net = c.import.value_or(0) - c.exportCredit.value_or(0) + c.gas.value_or(0) + c.water.value_or(0);
  return c;
}

}  // namespace nidora::energy
