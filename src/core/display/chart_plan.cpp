#include "display/chart_plan.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <iterator>

#include <fmt/format.h>

#include "display/date_format.h"
#include "i18n/i18n.h"

namespace nidora::display {

namespace m = models;
using i18n::T;

namespace {

Plot column(const m::GraphData& data, const char* key, std::string label, std::string unit, PlotShape shape) {
  Plot p;
  p.label = std::move(label);
  p.unit = std::move(unit);
  p.shape = shape;
  const m::GraphColumn* values = data.Column(key);
  if (!values) return p;
  p.x.reserve(values->Size());
  for (std::uint32_t point : values->points) p.x.push_back(data.times[point]);
  p.y = values->values;
  if (shape != PlotShape::Line) p.low.assign(p.y.size(), 0.0);
  return p;
}

// Calls `both(point, a, b)` for each point that has a value in both columns,
// in order, with the two values.
template <typename Fn>
void eachPointOfBoth(const m::GraphColumn& first, const m::GraphColumn& second, Fn both) {
  for (std::size_t i = 0, k = 0; i < first.Size() && k < second.Size();) {
    if (first.points[i] < second.points[k]) ++i;
    else if (second.points[k] < first.points[i]) ++k;
    else both(first.points[i], first.values[i], second.values[k]), ++i, ++k;
  }
}

// A band between two columns, on the points that have both.
Plot band(const m::GraphData& data, const char* lowKey, const char* highKey, std::string unit) {
  Plot p;
  p.label = T("chart.minmax");
  p.unit = std::move(unit);
  p.shape = PlotShape::Band;
  const auto* low = data.Column(lowKey);
  const auto* high = data.Column(highKey);
  if (!low || !high) return p;
  eachPointOfBoth(*low, *high, [&](std::uint32_t point, double lo, double hi) {
    p.x.push_back(data.times[point]);
    p.low.push_back(lo);
    p.y.push_back(hi);
  });
  return p;
}

// Bars stacked on `base` where both have the point (a second tariff on the
// first); `sign` -1 draws them below zero (energy returned).
Plot stacked(Plot bars, const Plot* base, double sign) {
  for (std::size_t i = 0; i < bars.y.size(); ++i) {
    double under = 0;
    if (base) {
      // The base's last point at the bar's time.
      const auto after = std::upper_bound(base->x.begin(), base->x.end(), bars.x[i]);
      if (after != base->x.begin() && *(after - 1) == bars.x[i]) under = base->y[static_cast<std::size_t>(after - base->x.begin()) - 1];
    }
    bars.low[i] = under;
    bars.y[i] = under + sign * bars.y[i];
  }
  return bars;
}

// The sum of two columns as a line, at each point that has either (a smart
// meter's two tariffs); `sign` -1 turns them below zero.
Plot sumLine(const m::GraphData& data, const char* firstKey, const char* secondKey, std::string label,
             std::string unit, double sign) {
  Plot p;
  p.label = std::move(label);
  p.unit = std::move(unit);
  const auto* first = data.Column(firstKey);
  const auto* second = data.Column(secondKey);
  const m::GraphColumn none;
  const m::GraphColumn& a = first ? *first : none;
  const m::GraphColumn& b = second ? *second : none;
  for (std::size_t i = 0, k = 0; i < a.Size() || k < b.Size();) {
    std::uint32_t point = 0;
    double sum = 0;
    if (k == b.Size() || (i < a.Size() && a.points[i] < b.points[k])) point = a.points[i], sum = a.values[i++];
    else if (i == a.Size() || b.points[k] < a.points[i]) point = b.points[k], sum = b.values[k++];
    else point = a.points[i], sum = a.values[i++] + b.values[k++];
    p.x.push_back(data.times[point]);
    p.y.push_back(sum == 0 ? 0.0 : sign * std::fabs(sum));  // no "-0"
  }
  return p;
}

constexpr std::int64_t kHour = 3600, kDay = 86400;

// Bars of the energy of each hour from a running total that starts again
// at midnight (a smart meter's "eu" and "eg", Wh since midnight): the total
// at an hour's last reading less that at the hour before's. The first hour
// of the answer has nothing before it and is left out unless it starts the
// day.
Plot hourlyFromTotals(const m::GraphData& data, const char* key, std::string label) {
  Plot p;
  p.label = std::move(label);
  p.unit = "Wh";
  p.shape = PlotShape::Bars;
  const auto* totals = data.Column(key);
  if (!totals) return p;
  std::int64_t hour = 0;
  double last = 0;
  double before = 0;  // the total when the hour began
  bool known = false, open = false;
  const auto close = [&] {
    if (open && known) p.x.push_back(hour), p.y.push_back(last - before), p.low.push_back(0);
  };
  for (std::size_t i = 0; i < totals->Size(); ++i) {
    const std::int64_t t = data.times[totals->points[i]];
    const std::int64_t h = t - ((t % kHour) + kHour) % kHour;
    if (!open || h != hour) {
      close();
      const bool sameDay = open && h / kDay == hour / kDay;
      // A new day starts at zero; the answer's first hour has nothing before it.
      known = sameDay || open || t % kDay == 0;
      before = sameDay ? last : 0;
      hour = h;
      open = true;
    }
    last = totals->values[i];
  }
  close();
  return p;
}

void keep(ChartPlan& plan, Plot p) {
  if (!p.x.empty()) plan.plots.push_back(std::move(p));
}

std::string totalOf(const Plot& bars) {
  double sum = 0;
  for (std::size_t i = 0; i < bars.y.size(); ++i) sum += bars.y[i] - bars.low[i];
  return i18n::Tf("chart.total", ChartValue(sum, bars.unit));
}

}  // namespace

// Whole numbers lose their decimals, values from 100 up get one, and smaller ones three
// significant digits: 123.456 gives "123.5" and 21.23 gives "21.2".
std::string ChartValue(double v, const std::string& unit) {
  std::string n = std::fabs(v - std::round(v)) < 1e-9 ? fmt::format("{:.0f}", v)
                  : std::fabs(v) >= 100                ? fmt::format("{:.1f}", v)
                                                       : fmt::format("{:.3g}", v);
  // A tiny negative value such as -1e-12 is formatted as "-0".
  if (n == "-0") n = "0";
  return unit.empty() ? n : n + " " + unit;
}

std::string PointText(const Plot& p, std::size_t i) {
  if (i >= p.x.size()) return {};
  const double value = p.shape == PlotShape::Bars ? p.y[i] - p.low[i] : p.y[i];
  const std::time_t t = static_cast<std::time_t>(p.x[i]);
  std::tm when{};
  gmtime_r(&t, &when);  // the server's clock digits, as read
  std::string s = i18n::Tf("chart.at", FormatDateTime(when, true), ChartValue(value, p.unit));
  if (i < p.sinceMidnight.size() && !std::isnan(p.sinceMidnight[i]))
    s += " · " + i18n::Tf("chart.since_midnight", ChartValue(p.sinceMidnight[i], p.unit));
  return s;
}

TimeTicks TimeTicksOver(std::int64_t from, std::int64_t to, int most) {
  TimeTicks ticks;
  if (to < from) return ticks;
  most = std::max(most, 2);
  const auto floorDiv = [](std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
  // Steps of fixed length: from an anchor (midnight; a Monday for weeks).
  constexpr std::int64_t kMonday = 4 * kDay;  // 1970-01-05
  struct Fixed {
    std::int64_t step, anchor;
    TimeTicks::Step unit;
  };
  const Fixed fixed[] = {{kHour, 0, TimeTicks::Step::Hours},      {2 * kHour, 0, TimeTicks::Step::Hours},
                         {3 * kHour, 0, TimeTicks::Step::Hours},  {4 * kHour, 0, TimeTicks::Step::Hours},
                         {6 * kHour, 0, TimeTicks::Step::Hours},  {12 * kHour, 0, TimeTicks::Step::Hours},
                         {kDay, 0, TimeTicks::Step::Days},        {2 * kDay, 0, TimeTicks::Step::Days},
                         {7 * kDay, kMonday, TimeTicks::Step::Days}, {14 * kDay, kMonday, TimeTicks::Step::Days}};
  for (const Fixed& f : fixed) {
    const std::int64_t first = f.anchor + (floorDiv(from - f.anchor - 1, f.step) + 1) * f.step;
    if (first > to || (to - first) / f.step + 1 > most) continue;
    ticks.step = f.unit;
    for (std::int64_t t = first; t <= to; t += f.step) ticks.at.push_back(t);
    return ticks;
  }
  // The first of months, every 1, 2, 3, 6 or 12 of them.
  const auto monthOf = [&](std::int64_t t) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    return (tm.tm_year + 1900) * 12 + tm.tm_mon;
  };
  const auto startOf = [](int month) {
    std::tm tm{};
    tm.tm_year = month / 12 - 1900;
    tm.tm_mon = month % 12;
    tm.tm_mday = 1;
    return static_cast<std::int64_t>(timegm(&tm));
  };
  ticks.step = TimeTicks::Step::Months;
  for (int step : {1, 2, 3, 6, 12}) {
    int month = monthOf(from);
    if (startOf(month) < from) ++month;
    month = (month + step - 1) / step * step;
    std::vector<std::int64_t> at;
    for (; startOf(month) <= to; month += step) at.push_back(startOf(month));
    if (static_cast<int>(at.size()) <= most || step == 12) {
      ticks.at = std::move(at);
      return ticks;
    }
  }
  return ticks;
}

// The split is done as UTC, so the machine's time zone does not shift it: 3600 gives "1970-01-01
// 01:00".
std::string ChartTime(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);  // the server's clock digits, as read
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min);
}

ChartPlan PlanChart(m::GraphKind kind, m::GraphRange range, const m::GraphData& data, const std::string& unit) {
  ChartPlan plan;
  const bool day = range == m::GraphRange::Day;
  switch (kind) {
    case m::GraphKind::None: break;
    case m::GraphKind::Temperature:
      if (data.Column("tm")) {
        keep(plan, band(data, "tm", "te", unit));
        keep(plan, column(data, "ta", T("chart.average"), unit, PlotShape::Line));
        plan.primary = plan.plots.size() > 1 ? 1 : 0;
      } else {
        keep(plan, column(data, "te", T("chart.temperature"), unit, PlotShape::Line));
      }
      if (Plot hu = column(data, "hu", T("chart.humidity"), "%", PlotShape::Line); !hu.x.empty()) {
        hu.secondAxis = true;
        keep(plan, std::move(hu));
      }
      break;
    case m::GraphKind::Energy: {
      // A day: Wh of each hour ("eu" beside the power samples of method=1,
      // else "v"), the power as a line; longer ranges: kWh per day.
      const bool samples = day && data.Column("eu");
      Plot bars = column(data, samples ? "eu" : "v", T(day ? "chart.energy_hour" : "chart.energy_day"),
                         day ? "Wh" : "kWh", PlotShape::Bars);
      if (!day) plan.total = totalOf(bars);
      keep(plan, std::move(bars));
      if (samples) {
        Plot power = column(data, "v", T("chart.power"), "W", PlotShape::Line);
        power.secondAxis = true;
        keep(plan, std::move(power));
      }
      break;
    }
    case m::GraphKind::P1: {
      if (day) {
        // A day is the power of each reading (W; the server sends the
        // returned power below zero) and, apart, the energy of each hour.
        Plot used = sumLine(data, "v1", "v2", T("chart.power_used"), "W", 1);
        Plot returned = sumLine(data, "r1", "r2", T("chart.power_returned"), "W", -1);
        Plot usedHourly = hourlyFromTotals(data, "eu", T("chart.used_hour"));
        Plot returnedHourly = hourlyFromTotals(data, "eg", T("chart.returned_hour"));
        for (Plot* bars : {&usedHourly, &returnedHourly}) bars->secondAxis = true;
        keep(plan, std::move(used));
        // A house that returns nothing has no line for it.
        if (std::any_of(returned.y.begin(), returned.y.end(), [](double v) { return v != 0; }))
          keep(plan, std::move(returned));
        keep(plan, std::move(usedHourly));
        if (std::any_of(returnedHourly.y.begin(), returnedHourly.y.end(), [](double v) { return v != 0; }))
          keep(plan, std::move(returnedHourly));
        break;
      }
      // Longer ranges: kWh of each day per tariff, the returns (positive
      // in the answer) below zero.
      const std::string u = "kWh";
      Plot t1 = column(data, "v1", T("chart.tariff1"), u, PlotShape::Bars);
      Plot t2 = stacked(column(data, "v2", T("chart.tariff2"), u, PlotShape::Bars), &t1, 1);
      Plot r1 = stacked(column(data, "r1", T("chart.return1"), u, PlotShape::Bars), nullptr, -1);
      Plot r2 = column(data, "r2", T("chart.return2"), u, PlotShape::Bars);
      for (std::size_t i = 0; i < r2.y.size(); ++i) r2.y[i] = -r2.y[i];
      r2 = stacked(std::move(r2), &r1, 1);
      if (!t1.x.empty()) {
        double sum = 0;
        for (double v : t1.y) sum += v;
        for (std::size_t i = 0; i < t2.y.size(); ++i) sum += t2.y[i] - t2.low[i];
        plan.total = i18n::Tf("chart.total", ChartValue(sum, u));
      }
      keep(plan, std::move(t1));
      keep(plan, std::move(t2));
      keep(plan, std::move(r1));
      keep(plan, std::move(r2));
      break;
    }
    case m::GraphKind::Counter: {
      // An energy counter's day is Wh per hour; gas, water and the others
      // count in the meter's own unit over every range.
      const std::string u = day && unit == "kWh" ? "Wh" : unit;
      Plot bars = column(data, "v", T(day ? "chart.use_hour" : "chart.use_day"), u, PlotShape::Bars);
      // A day's hours: the use since midnight up to each, summed from the
      // bars themselves (the answer's "mu" is that too, but in a unit that
      // depends on the meter: counts for water, kWh beside Wh for energy).
      if (day) {
        bars.sinceMidnight.assign(bars.y.size(), std::nan(""));
        double sum = 0;
        bool known = false;
        for (std::size_t i = 0; i < bars.y.size(); ++i) {
          if (i == 0 || bars.x[i] / kDay != bars.x[i - 1] / kDay) sum = 0, known = bars.x[i] % kDay == 0;
          sum += bars.y[i];
          if (known) bars.sinceMidnight[i] = sum;
        }
      }
      if (!day) plan.total = totalOf(bars);
      keep(plan, std::move(bars));
      break;
    }
    case m::GraphKind::Usage:
    case m::GraphKind::Percentage: {
      const char* label = kind == m::GraphKind::Usage ? "chart.power" : "chart.percentage";
      const std::string u = kind == m::GraphKind::Usage ? "W" : "%";
      const std::string prefix = kind == m::GraphKind::Usage ? "u" : "v";
      if (data.Column(prefix + "_min")) {
        keep(plan, band(data, (prefix + "_min").c_str(), (prefix + "_max").c_str(), u));
        keep(plan, column(data, (prefix + "_avg").c_str(), T("chart.average"), u, PlotShape::Line));
        plan.primary = plan.plots.size() > 1 ? 1 : 0;
      } else {
        keep(plan, column(data, prefix.c_str(), T(label), u, PlotShape::Line));
      }
      break;
    }
  }
  if (plan.primary >= plan.plots.size()) plan.primary = 0;
  return plan;
}

Plot ReducePlot(const Plot& p, std::int64_t from, std::int64_t to, int columns) {
  columns = std::max(columns, 1);
  if (p.x.size() <= 4 * static_cast<std::size_t>(columns)) return p;
  Plot out;
  out.label = p.label;
  out.unit = p.unit;
  out.shape = p.shape;
  out.secondAxis = p.secondAxis;
  out.barSlot = p.barSlot;
  out.barSlots = p.barSlots;
  out.colour = p.colour;
  out.barStep = p.barStep;
  const bool edges = !p.low.empty();
  const double perSecond = to > from ? columns / (static_cast<double>(to - from) + 1) : 0;
  const auto columnOf = [&](std::int64_t x) {
    return std::clamp(static_cast<int>(static_cast<double>(x - from) * perSecond), 0, columns - 1);
  };
  std::size_t kept[6];
  const auto flush = [&](std::size_t count) {
    std::sort(kept, kept + count);
    for (std::size_t k = 0; k < count; ++k) {
      if (k > 0 && kept[k] == kept[k - 1]) continue;
      out.x.push_back(p.x[kept[k]]);
      out.y.push_back(p.y[kept[k]]);
      if (edges) out.low.push_back(p.low[kept[k]]);
    }
  };
  // The points of the column being read: first, last, lowest and highest
  // value, lowest and highest lower edge.
  std::size_t first = 0, last = 0, minY = 0, maxY = 0, minLow = 0, maxLow = 0;
  int current = columnOf(p.x.front());
  for (std::size_t i = 0; i < p.x.size(); ++i) {
    const int c = columnOf(p.x[i]);
    if (c != current) {
      kept[0] = first, kept[1] = last, kept[2] = minY, kept[3] = maxY, kept[4] = minLow, kept[5] = maxLow;
      flush(edges ? 6 : 4);
      current = c;
      first = minY = maxY = minLow = maxLow = i;
    }
    last = i;
    if (p.y[i] < p.y[minY]) minY = i;
    if (p.y[i] > p.y[maxY]) maxY = i;
    if (edges && p.low[i] < p.low[minLow]) minLow = i;
    if (edges && p.low[i] > p.low[maxLow]) maxLow = i;
  }
  kept[0] = first, kept[1] = last, kept[2] = minY, kept[3] = maxY, kept[4] = minLow, kept[5] = maxLow;
  flush(edges ? 6 : 4);
  return out;
}

void ReduceForDrawing(std::vector<ChartPlan>& plans, int columns) {
  std::int64_t from = 0, to = 0;
  bool any = false;
  for (const ChartPlan& plan : plans)
    for (const Plot& p : plan.plots) {
      if (p.x.empty()) continue;
      if (!any) from = p.x.front(), to = p.x.back(), any = true;
      from = std::min(from, p.x.front());
      to = std::max(to, p.x.back());
    }
  for (ChartPlan& plan : plans) {
    plan.drawn.clear();
    for (const Plot& p : plan.plots) plan.drawn.push_back(ReducePlot(p, from, to, columns));
  }
}

std::string CSVText(std::string_view text) {
  std::string cell;
  // A spreadsheet takes a cell that starts so for a formula; a leading
  // apostrophe makes it text, as spreadsheets expect.
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) cell = "'";
  cell += text;
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (char c : cell) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string ChartCSV(const std::vector<Plot>& plots) {
  struct Series {
    const Plot* plot;
    bool twoEdges;     // a band: its low and high edges
    bool stackedBars;  // bars on others: their own amount
    std::size_t next = 0;
  };
  std::vector<Series> series;
  std::string out = "time";
  std::size_t points = 0;
  const auto header = [&](const Plot& p, const std::string& edge) {
    out += ',';
    out += CSVText(p.label + (edge.empty() ? "" : " " + edge) + (p.unit.empty() ? "" : " (" + p.unit + ")"));
  };
  for (const Plot& p : plots) {
    const bool twoEdges = p.shape == PlotShape::Band;
    const bool stackedBars = p.shape == PlotShape::Bars &&
                             std::any_of(p.low.begin(), p.low.end(), [](double v) { return v != 0; });
    if (twoEdges) header(p, T("chart.low")), header(p, T("chart.high"));
    else header(p, "");
    series.push_back({&p, twoEdges, stackedBars});
    points += p.x.size();
  }
  out += '\n';
  out.reserve(out.size() + points * 24);
  // The values are numbers, written as numbers (a negative one too).
  const auto number = [&](double v) { fmt::format_to(std::back_inserter(out), ",{}", v); };
  // One row a time that any series has, in time order (each series' points
  // are); a series with two points at one time gives its last.
  for (;;) {
    bool any = false;
    std::int64_t when = 0;
    for (const Series& s : series)
      if (s.next < s.plot->x.size() && (!any || s.plot->x[s.next] < when)) when = s.plot->x[s.next], any = true;
    if (!any) break;
    out += ChartTime(when);
    for (Series& s : series) {
      const Plot& p = *s.plot;
      std::size_t at = p.x.size();
      for (; s.next < p.x.size() && p.x[s.next] == when; ++s.next) at = s.next;
      if (at == p.x.size()) {
        out += s.twoEdges ? ",," : ",";
      } else if (s.twoEdges) {
        number(p.low[at]);
        number(p.y[at]);
      } else {
        number(s.stackedBars ? p.y[at] - p.low[at] : p.y[at]);
      }
    }
    out += '\n';
  }
  return out;
}

std::string ChartSummary(const ChartPlan& plan, m::GraphRange range) {
  if (plan.Empty()) return T("chart.no_data");
  const Plot& main = plan.plots[plan.primary];
  // Minimum and maximum over every series in the primary's unit (a band's
  // edges included), the latest of the primary.
  double lo = 0, hi = 0;
  bool any = false;
  for (const Plot& p : plan.plots) {
    // The primary series and the band of its minima and maxima, not the
    // others of its unit (a meter's returns are not its use).
    if (&p != &main && (p.shape != PlotShape::Band || p.unit != main.unit || p.secondAxis != main.secondAxis)) continue;
    for (std::size_t i = 0; i < p.y.size(); ++i) {
      const double a = p.shape == PlotShape::Band ? p.low[i] : p.y[i];
      const double b = p.y[i];
      if (!any) lo = a, hi = b, any = true;
      lo = std::min({lo, a, b});
      hi = std::max({hi, a, b});
    }
  }
  const double latest = main.shape == PlotShape::Bars ? main.y.back() - main.low.back() : main.y.back();
  std::string s = i18n::Tf("chart.summary", main.label, T(std::string("chart.range.") + std::string(m::GraphRangeKey(range))),
                           ChartValue(lo, main.unit), ChartValue(hi, main.unit), ChartValue(latest, main.unit));
  if (!plan.total.empty()) s += "; " + plan.total;
  return s;
}

}  // namespace nidora::display
