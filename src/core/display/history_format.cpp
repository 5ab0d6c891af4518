/*
 * Turns device events into the rows of a history list and words their dates and durations.
 * groupEvents makes one pass, cutting the list into runs of close neighbours and emitting each run
 * either event by event or as two rows; the formatters work apart from it and share no state with
 * it.
 */
#include "display/history_format.h"

#include <fmt/format.h>

#include "display/date_format.h"
#include "display/state_text.h"

namespace nidora::display {

namespace m = models;

namespace {

constexpr auto kRunGap = std::chrono::seconds(120);

std::chrono::nanoseconds absGap(const m::DeviceEvent& a, const m::DeviceEvent& b) {
  const auto d = a.Date.Instant() - b.Date.Instant();
  return std::chrono::abs(std::chrono::duration_cast<std::chrono::nanoseconds>(d));
}

}  // namespace

std::vector<historyRow> groupEvents(const std::vector<m::DeviceEvent>& events) {
  std::vector<historyRow> rows;
  std::size_t i = 0;
  while (i < events.size()) {
    // Each event is measured against its neighbour, not against the run's first: events at 0, 100
    // and 200 s form one run, though its ends are 200 s apart.
    std::size_t end = i + 1;  // one past the run's last event
    while (end < events.size() && absGap(events[end - 1], events[end]) <= kRunGap) ++end;
    const std::size_t length = end - i;
    if (length <= 2) {
      for (std::size_t k = i; k < end; ++k) rows.push_back(historyRow{historyEventRow, events[k], {}, {}, 0, {}});
    } else {
      historyRow range;
      range.kind = historyRangeRow;
      // With the newest event first, the run's highest index is its earliest event, hence the
      // start.
      range.startEvent = events[end - 1];
      range.endEvent = events[i];
      rows.push_back(range);
      historyRow summary;
      summary.kind = historySummaryRow;
      summary.count = static_cast<int>(length);
      summary.duration = absGap(events[i], events[end - 1]);
      rows.push_back(summary);
    }
    i = end;
  }
  return rows;
}

std::string formatEventDate(const m::Time& t) {
  if (t.IsZero()) return "-";
  const std::tm w = CalendarTime(t);
  if (IsToday(w)) return fmt::format("{:02}:{:02}:{:02}", w.tm_hour, w.tm_min, w.tm_sec);
  return FormatDateTime(w, true);
}

std::string formatEventDateShort(const m::Time& t) {
  if (t.IsZero()) return "-";
  const std::tm w = CalendarTime(t);
  if (IsToday(w)) return fmt::format("{:02}:{:02}", w.tm_hour, w.tm_min);
  return FormatDateTime(w, false);
}

// Rounds down to whole units: 119 s gives "1m", 5400 s "1h30m" and 7259 s "2h".
std::string formatDuration(std::chrono::nanoseconds d) {
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  if (seconds < 60) return fmt::format("{}s", seconds);
  if (seconds < 3600) return fmt::format("{}m", seconds / 60);
  const long long h = seconds / 3600, mins = (seconds / 60) % 60;
  return mins != 0 ? fmt::format("{}h{}m", h, mins) : fmt::format("{}h", h);
}

}  // namespace nidora::display
