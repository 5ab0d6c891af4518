#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/device.h"

namespace nidora::models {

// The spans of time a sensor's history is read over.
enum class GraphRange : std::uint8_t { Day, Week, Month, Year };
// "day", "week", "month", "year".
std::string_view GraphRangeKey(GraphRange range);

// What a sensor's history is drawn as (see GraphKindOf).
enum class GraphKind : std::uint8_t {
  None,         // no chart: the history is a list of events
  Temperature,  // temperature, with humidity where the sensor has it; set-points
  Energy,       // an electricity meter: Wh per hour, kWh per day or month
  P1,           // a smart meter's two tariffs, delivered and returned
  Counter,      // gas, water and other counters: use per hour, day or month
  Usage,        // power now (W)
  Percentage,   // a percentage
};

// The chart of `device`: what its provider said ("graph" metadata: "temp",
// "energy", "p1", "counter", "usage", "percentage"), else None.
GraphKind GraphKindOf(const Device& device);
// The ranges the server keeps for a kind: every one for meters, day, month
// and year for the others; none for None.
std::vector<GraphRange> GraphRangesOf(GraphKind kind);

// Which period of a range: the current one, or `back` periods before it
// (the month before, the year before). Days and weeks have only the current.
struct GraphQuery {
  GraphKind kind = GraphKind::None;
  GraphRange range = GraphRange::Day;
  int back = 0;
  // Meters over a day: the power at each sample as well as the hourly use.
  bool instant = false;
  // A calendar month (1–12, with its year) or year (month 0) named outright,
  // in the server's calendar, instead of `back` from this computer's: for
  // months and years only; 0: not named.
  int year = 0;
  int month = 0;
};

// The values of one key of a history: the points that have one (indices
// into GraphData::times, ascending) and the value of each.
struct GraphColumn {
  std::vector<std::uint32_t> points;
  std::vector<double> values;
  std::size_t Size() const { return values.size(); }
};

// One answer of a sensor's history: the time of each point and, for each
// value the server gave (under its own key: "te", "hu", "v", "eu" …), the
// points that have it. A column holds only the points that have its key, so
// a history costs what its answer holds, whatever keys it uses. Times are the
// server's clock readings as written (seconds since 1970 of those digits read
// as UTC), in ascending order.
struct GraphData {
  std::vector<std::int64_t> times;
  std::vector<std::pair<std::string, GraphColumn>> columns;

  // The values under `key`, or nullptr when no point has it.
  const GraphColumn* Column(std::string_view key) const;
  bool Empty() const { return times.empty(); }
};

// The points of `data` at times in [from, to), with their values (a server
// answering for an earlier month or year adds a row for the day after it).
GraphData Within(const GraphData& data, std::int64_t from, std::int64_t to);

// The most points a history is taken with: over three years of readings a
// minute apart, far more than any server keeps at the resolution it charts
// (a day of 5-minute readings is 288). A longer answer is refused whole, as
// kGraphTooLarge.
inline constexpr std::size_t kMaxGraphPoints = 2'000'000;
// The most keys a history's points are read under: a server's richest answer
// (a smart meter's month or year) has nine besides the time; further keys of
// an answer are ignored.
inline constexpr std::size_t kMaxGraphKeys = 64;
// The kind of the error of an answer of more than kMaxGraphPoints points.
inline constexpr std::string_view kGraphTooLarge = "models.graph_too_large";

// The smallest, the largest and the last value of a column; none when it has
// no value at all. `latestPoint` is the point of the last value.
struct ColumnSummary {
  double min = 0, max = 0, latest = 0;
  std::size_t latestPoint = 0;
};
std::optional<ColumnSummary> Summarize(const GraphColumn& column);

}  // namespace nidora::models
