// Qt-free display logic: card name lines, history grouping and its date and duration texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "display/chart_plan.h"
#include "display/history_format.h"
#include "display/name_lines.h"

using namespace nidora;
using models::Time;

// Every event hangs on ten o'clock of the current local day, because the formatters print an event
// of today as a bare clock time and an earlier one with its date.
TEST(History, GroupingAndFormats) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  tm.tm_hour = 10;
  tm.tm_min = 0;
  tm.tm_sec = 0;
  // The value -1 lets mktime work out whether summer time holds at 10:00; the flag copied from the
  // present moment could be the wrong one on a day the clocks change.
  tm.tm_isdst = -1;
  const auto ten = Time::Clock::from_time_t(std::mktime(&tm));
  auto at = [&](int seconds, std::string v) {
    return models::DeviceEvent{Time(ten + std::chrono::seconds(seconds), Time::Zone::Local), std::move(v)};
  };
  // Newest first: 10:10:00, 10:03:00, 10:01:30, 10:00:00.
  auto rows = display::groupEvents({at(600, "On"), at(180, "Off"), at(90, "On"), at(0, "Off")});
  // The 420 seconds between 10:10:00 and 10:03:00 split the list. The three older events lie 90
  // seconds apart and fold into two rows, a range and its summary.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].kind, display::historyEventRow);
  EXPECT_EQ(rows[1].kind, display::historyRangeRow);
  EXPECT_EQ(display::formatEventDateShort(rows[1].startEvent.Date), "10:00");
  EXPECT_EQ(display::formatEventDateShort(rows[1].endEvent.Date), "10:03");
  EXPECT_EQ(rows[2].kind, display::historySummaryRow);
  EXPECT_EQ(rows[2].count, 3);
  EXPECT_EQ(display::formatDuration(rows[2].duration), "3m");

  // Offsets are seconds after ten, newest first. Neighbours 120 seconds apart still fold,
  // neighbours 121 apart do not, and a pair 119 apart stays as two event rows: two events are too
  // few for a range.
  struct Gap {
    std::vector<int> seconds;
    std::vector<display::historyRowKind> kinds;
  };
  using K = display::historyRowKind;
  const Gap gaps[] = {
      {{119, 0}, {K::historyEventRow, K::historyEventRow}},
      {{240, 120, 0}, {K::historyRangeRow, K::historySummaryRow}},
      {{242, 121, 0}, {K::historyEventRow, K::historyEventRow, K::historyEventRow}},
      {{}, {}},
  };
  for (const auto& g : gaps) {
    std::vector<models::DeviceEvent> events;
    for (int s : g.seconds) events.push_back(at(s, "x"));
    std::vector<K> kinds;
    for (const auto& r : display::groupEvents(events)) kinds.push_back(r.kind);
    EXPECT_EQ(kinds, g.kinds);
  }
  // A zero date never shares a run with a real one.
  EXPECT_EQ(display::groupEvents({at(10, "a"), {Time(), "b"}, at(0, "c")}).size(), 3u);

  // Durations are cut, not rounded: 59.9 seconds reads 59s and 3599 seconds reads 59m. A zero
  // minute part is dropped, so 7200 gives 2h.
  const std::pair<double, std::string> durations[] = {{59.9, "59s"}, {60, "1m"},    {3599, "59m"}, {3600, "1h"},
                                                       {3660, "1h1m"}, {5400, "1h30m"}, {7200, "2h"}};
  for (const auto& [s, want] : durations)
    EXPECT_EQ(display::formatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::duration<double>(s))),
              want);

  EXPECT_EQ(display::formatEventDate(Time()), "-");
  EXPECT_EQ(display::formatEventDateShort(Time()), "-");
  EXPECT_EQ(display::formatEventDate(at(5, "x").Date), "10:00:05");
  const Time yesterday(ten - std::chrono::hours(24) + std::chrono::hours(8) + std::chrono::minutes(7), Time::Zone::Local);
  const std::time_t y = Time::Clock::to_time_t(yesterday.Instant());
  std::tm ytm{};
  localtime_r(&y, &ytm);
  char full[32], shortText[32];
  // The time is written into the pattern by hand, so the formatters must produce 18:07 themselves
  // and only the date is taken from ytm.
  std::strftime(full, sizeof full, "%d/%m/%Y 18:07", &ytm);
  std::strftime(shortText, sizeof shortText, "%d/%m 18:07", &ytm);
  EXPECT_EQ(display::formatEventDate(yesterday), full);
  EXPECT_EQ(display::formatEventDateShort(yesterday), shortText);
}

TEST(CardNames, Split) {
  struct Case {
    std::string name, line1, line2;
  };
  // Line one holds at most 13 characters and ends before the last separator found up to position
  // 12, which is dropped; one at position 2 is too early to count. Line two has the same limit:
  // the 27 characters left of the 40-character name become 12 and an ellipsis.
  const Case cases[] = {
      {"Soggiorno", "Soggiorno", ""},                                     // 9 characters
      {"Temp Esterno Nord Ovest", "Temp Esterno", "Nord Ovest"},       // separators at 4 and 12: the last wins
      {"Luce Cucina Principale", "Luce Cucina", "Principale"},         // 22 characters, blanks at 4 and 11
      {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLM", "NOPQRST"},             // 20, no separator
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd", "ABCDEFGHIJKLM", "NOPQRSTUVWXY…"},  // 40
      {"AB CDEFGHIJKLMNOPQRS", "AB CDEFGHIJKL", "MNOPQRS"},            // separator at 2 is never used
      {"ABCDEFGHIJKL-N", "ABCDEFGHIJKL", "N"},                          // 14, separator at 12
      {"Umidità_Bagno_Grande", "Umidità", "Bagno_Grande"},             // code points, not bytes
      {"Climatizzatore", "Climatizzator", "e"},
      {"1234567890123", "1234567890123", ""},                           // exactly 13
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display::nameLine1(c.name), c.line1) << c.name;
    EXPECT_EQ(display::nameLine2(c.name), c.line2) << c.name;
  }
}


namespace {

// `count` readings a minute apart at `value`, with the shape's lower edge at
// `value` - 1 (bands, bars) or none (lines).
display::Plot flat(std::size_t count, double value, display::PlotShape shape, std::int64_t start = 1'797'000'000) {
  display::Plot p;
  p.shape = shape;
  for (std::size_t i = 0; i < count; ++i) {
    p.x.push_back(start + static_cast<std::int64_t>(i) * 60);
    p.y.push_back(value);
    if (shape != display::PlotShape::Line) p.low.push_back(value - 1);
  }
  return p;
}

bool has(const display::Plot& p, std::int64_t x, double y, const std::vector<double>& of) {
  for (std::size_t i = 0; i < p.x.size(); ++i)
    if (p.x[i] == x && of[i] == y) return true;
  return false;
}

}  // namespace

// A long history drawn: each pixel column keeps its first, last, lowest and
// highest points, so a single reading far off the others still shows, the
// line still reaches both ends, and no more points are drawn than the
// pixels can show.
TEST(ChartDrawing, EveryPeakOfALongHistoryStaysWhenReducedToItsPixels) {
  using display::PlotShape;
  struct Case {
    const char* what;
    PlotShape shape;
    std::size_t spike;  // the one reading far above the rest
    std::size_t dip;    // the one lower edge (or value, for lines) far below
  };
  const Case cases[] = {
      {"a line", PlotShape::Line, 54'321, 77'777},
      {"a band", PlotShape::Band, 3, 99'998},
      {"bars", PlotShape::Bars, 99'999, 0},
  };
  const int columns = 500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    display::Plot p = flat(100'000, 20, c.shape);
    p.y[c.spike] = 80;
    (c.shape == PlotShape::Line ? p.y : p.low)[c.dip] = -5;
    const display::Plot drawn = display::ReducePlot(p, p.x.front(), p.x.back(), columns);
    EXPECT_LE(drawn.x.size(), (c.shape == PlotShape::Line ? 4u : 6u) * columns);
    EXPECT_GE(drawn.x.size(), 2u * columns) << "each column's first and last";
    EXPECT_TRUE(std::is_sorted(drawn.x.begin(), drawn.x.end()));
    ASSERT_EQ(drawn.y.size(), drawn.x.size());
    ASSERT_EQ(drawn.low.size(), c.shape == PlotShape::Line ? 0u : drawn.x.size());
    EXPECT_TRUE(has(drawn, p.x[c.spike], 80, drawn.y)) << "the spike";
    EXPECT_TRUE(has(drawn, p.x[c.dip], -5, c.shape == PlotShape::Line ? drawn.y : drawn.low)) << "the dip";
    EXPECT_EQ(drawn.x.front(), p.x.front());
    EXPECT_EQ(drawn.x.back(), p.x.back());
  }
  // A plot its pixels can show whole is drawn whole.
  const display::Plot few = flat(1'000, 20, PlotShape::Line);
  EXPECT_EQ(display::ReducePlot(few, few.x.front(), few.x.back(), columns).x, few.x);

  // A sensor and a compared one share the time axis: the columns span both,
  // and a spike of the compared one's survives too.
  std::vector<display::ChartPlan> plans(2);
  plans[0].plots.push_back(flat(100'000, 20, PlotShape::Line));
  plans[1].plots.push_back(flat(50'000, 10, PlotShape::Line, plans[0].plots[0].x[50'000]));
  plans[1].plots[0].y[1'234] = 99;
  display::ReduceForDrawing(plans, columns);
  for (const auto& plan : plans) {
    ASSERT_EQ(plan.drawn.size(), 1u);
    EXPECT_LE(plan.drawn[0].x.size(), 4u * columns);
  }
  EXPECT_LE(plans[1].drawn[0].x.size(), 2u * columns + 4) << "half the span: about half the columns";
  EXPECT_TRUE(has(plans[1].drawn[0], plans[1].plots[0].x[1'234], 99, plans[1].drawn[0].y));
  EXPECT_EQ(plans[0].plots[0].x.size(), 100'000u) << "the plan keeps every point";
}

// A name from the server becomes a header of the CSV: one a spreadsheet
// would run as a formula starts with an apostrophe, one with a separator, a
// quote or a line break is quoted (quotes doubled), so it stays one cell of
// one row; the readings stay numbers, negative ones too.
// The time axis ticks on whole hours, days and months, as many as fit.
TEST(ChartAxis, TicksFallOnWholeHoursDaysAndMonths) {
  const auto at = [](const char* text) {
    std::tm tm{};
    strptime(text, "%Y-%m-%d %H:%M", &tm);
    return static_cast<std::int64_t>(timegm(&tm));
  };
  struct Case {
    const char* from;
    const char* to;
    int most;
    display::TimeTicks::Step step;
    std::vector<const char*> ticks;
  };
  using Step = display::TimeTicks::Step;
  const Case cases[] = {
      // A smart meter's day of five-minute readings (10:20 to 10:15).
      {"2027-01-02 10:20", "2027-01-03 10:15", 8, Step::Hours,
       {"2027-01-02 12:00", "2027-01-02 15:00", "2027-01-02 18:00", "2027-01-02 21:00", "2027-01-03 00:00",
        "2027-01-03 03:00", "2027-01-03 06:00", "2027-01-03 09:00"}},
      {"2027-01-02 10:20", "2027-01-03 10:15", 4, Step::Hours,
       {"2027-01-02 12:00", "2027-01-02 18:00", "2027-01-03 00:00", "2027-01-03 06:00"}},
      {"2026-12-14 07:35", "2026-12-15 07:54", 5, Step::Hours,
       {"2026-12-14 12:00", "2026-12-14 18:00", "2026-12-15 00:00", "2026-12-15 06:00"}},
      // Readings of one hour: every hour, the one in it.
      {"2026-12-15 07:44", "2026-12-15 08:14", 6, Step::Hours, {"2026-12-15 08:00"}},
      // A week of days; a month of days, by weeks from Monday.
      {"2026-12-27 00:00", "2027-01-03 00:00", 8, Step::Days,
       {"2026-12-27 00:00", "2026-12-28 00:00", "2026-12-29 00:00", "2026-12-30 00:00", "2026-12-31 00:00",
        "2027-01-01 00:00", "2027-01-02 00:00", "2027-01-03 00:00"}},
      {"2026-11-15 00:00", "2026-12-15 19:12", 6, Step::Days,
       {"2026-11-16 00:00", "2026-11-23 00:00", "2026-11-30 00:00", "2026-12-07 00:00", "2026-12-14 00:00"}},
      // A year: the first of months.
      {"2026-01-03 00:00", "2027-01-03 00:00", 7, Step::Months,
       {"2026-03-01 00:00", "2026-05-01 00:00", "2026-07-01 00:00", "2026-09-01 00:00", "2026-11-01 00:00",
        "2027-01-01 00:00"}},
      {"2026-01-03 00:00", "2027-01-03 00:00", 5, Step::Months,
       {"2026-04-01 00:00", "2026-07-01 00:00", "2026-10-01 00:00", "2027-01-01 00:00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " to " + c.to + ", at most " + std::to_string(c.most));
    const auto ticks = display::TimeTicksOver(at(c.from), at(c.to), c.most);
    EXPECT_EQ(ticks.step, c.step);
    std::vector<std::string> got, want(c.ticks.begin(), c.ticks.end());
    for (std::int64_t t : ticks.at) got.push_back(display::ChartTime(t));
    EXPECT_EQ(got, want);
  }
}

TEST(ChartCSV, NamesFromTheServerStayTextInTheirOwnCell) {
  struct Case {
    const char* name;
    const char* cell;
  };
  const Case cases[] = {
      {"=HYPERLINK(\"http://example.invalid\",\"x\")", "\"'=HYPERLINK(\"\"http://example.invalid\"\",\"\"x\"\") (°C)\""},
      {"+1", "'+1 (°C)"},
      {"-cmd", "'-cmd (°C)"},
      {"@SUM(A1:A9)", "'@SUM(A1:A9) (°C)"},
      {"\tTab", "'\tTab (°C)"},
      {"\rReturn", "\"'\rReturn (°C)\""},
      {"Living\nroom", "\"Living\nroom (°C)\""},
      {"Say \"hi\"", "\"Say \"\"hi\"\" (°C)\""},
      {"Garden, north", "\"Garden, north (°C)\""},
      {"Cellar = cold", "Cellar = cold (°C)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    display::Plot p;
    p.label = c.name;
    p.unit = "°C";
    p.x = {1'797'000'000, 1'797'000'060};
    p.y = {-5.5, 3};
    const std::string csv = display::ChartCSV({p});
    EXPECT_EQ(csv, std::string("time,") + c.cell + "\n" + "2026-12-11 14:40,-5.5\n2026-12-11 14:41,3\n");
    // Outside quotes, the rows are the header and the two readings.
    int rows = 0;
    bool quoted = false;
    for (char ch : csv) {
      if (ch == '"') quoted = !quoted;
      if (ch == '\n' && !quoted) ++rows;
    }
    EXPECT_EQ(rows, 3);
  }
}
