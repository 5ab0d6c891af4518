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
};

// One answer of a sensor's history: the time of each point and, for each
// value the server gave (under its own key: "te", "hu", "v", "eu" …), one
// number per point, NaN where that point has none. Times are the server's
// clock readings as written (seconds since 1970 of those digits read as
// UTC), in ascending order.
struct GraphData {
  std::vector<std::int64_t> times;
  std::vector<std::pair<std::string, std::vector<double>>> columns;

  // The values under `key`, or nullptr when no point has it.
  const std::vector<double>* Column(std::string_view key) const;
  bool Empty() const { return times.empty(); }
};

// The smallest, the largest and the last value of a column (NaN skipped);
// none when it has no value at all.
struct ColumnSummary {
  double min = 0, max = 0, latest = 0;
  std::size_t latestIndex = 0;
};
std::optional<ColumnSummary> Summarize(const std::vector<double>& column);

}  // namespace nidora::models
