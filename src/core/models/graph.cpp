/*
 * Turns a device's graph metadata into a chart kind and a kind into the ranges it can be read
 * over, then trims or sums up a history. Nothing here keeps state. Columns refer to times by
 * index, so Within has to renumber their points whenever it drops times.
 */
#include "models/graph.h"

#include <algorithm>
#include <cstdint>

namespace nidora::models {

std::string_view GraphRangeKey(GraphRange range) {
  switch (range) {
    case GraphRange::Day: return "day";
    case GraphRange::Week: return "week";
    case GraphRange::Month: return "month";
    case GraphRange::Year: return "year";
  }
  return "day";
}

GraphKind GraphKindOf(const Device& d) {
  // The match is exact and case-sensitive; any other text gives None, for which GraphRangesOf
  // returns an empty list.
  const std::string_view said = d.MetaText(kMetaGraph);
  if (said == "temp") return GraphKind::Temperature;
  if (said == "energy") return GraphKind::Energy;
  if (said == "p1") return GraphKind::P1;
  if (said == "counter") return GraphKind::Counter;
  if (said == "usage") return GraphKind::Usage;
  if (said == "percentage") return GraphKind::Percentage;
  return GraphKind::None;
}

std::vector<GraphRange> GraphRangesOf(GraphKind kind) {
  switch (kind) {
    case GraphKind::None: return {};
    case GraphKind::Energy:
    case GraphKind::P1:
    case GraphKind::Counter: return {GraphRange::Day, GraphRange::Week, GraphRange::Month, GraphRange::Year};
    case GraphKind::Temperature:
    case GraphKind::Usage:
    case GraphKind::Percentage: return {GraphRange::Day, GraphRange::Month, GraphRange::Year};
  }
  return {};
}

const GraphColumn* GraphData::Column(std::string_view key) const {
  for (const auto& [name, column] : columns)
    if (name == key) return &column;
  return nullptr;
}

GraphData Within(const GraphData& data, std::int64_t from, std::int64_t to) {
  GraphData out;
  // The new index of each point kept; points past the end are dropped.
  std::vector<std::uint32_t> kept(data.times.size(), UINT32_MAX);
  for (std::size_t i = 0; i < data.times.size(); ++i)
    if (data.times[i] >= from && data.times[i] < to) {
      // For times 10, 20, 30 and the span [20, 30), kept ends as {UINT32_MAX, 0, UINT32_MAX}: a
      // value at point 1 moves to point 0 and the others are dropped.
      kept[i] = static_cast<std::uint32_t>(out.times.size());
      out.times.push_back(data.times[i]);
    }
  for (const auto& [key, column] : data.columns) {
    GraphColumn c;
    for (std::size_t k = 0; k < column.Size(); ++k) {
      const std::uint32_t point = column.points[k];
      // The bounds test comes first, so a point beyond the times is skipped instead of indexing
      // past kept.
      if (point >= kept.size() || kept[point] == UINT32_MAX) continue;
      c.points.push_back(kept[point]);
      c.values.push_back(column.values[k]);
    }
    if (!c.values.empty()) out.columns.emplace_back(key, std::move(c));
  }
  return out;
}

std::optional<ColumnSummary> Summarize(const GraphColumn& column) {
  if (column.values.empty()) return std::nullopt;
  // Starting from the first value, not 0, keeps columns of one sign right: -5, -2 gives a max of
  // -2. The points must be filled along with the values, since back() on an empty vector is
  // undefined.
  ColumnSummary s{column.values.front(), column.values.front(), column.values.back(), column.points.back()};
  for (double v : column.values) {
    s.min = std::min(s.min, v);
    s.max = std::max(s.max, v);
  }
  return s;
}

}  // namespace nidora::models
