// Qt-free display logic: card name lines, history grouping and its date and duration texts.
#include <gtest/gtest.h>

#include <ctime>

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

