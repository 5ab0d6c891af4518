#include "models/graph.h"

#include <algorithm>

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

std::optional<ColumnSummary> Summarize(const GraphColumn& column) {
  if (column.values.empty()) return std::nullopt;
  ColumnSummary s{column.values.front(), column.values.front(), column.values.back(), column.points.back()};
  for (double v : column.values) {
    s.min = std::min(s.min, v);
    s.max = std::max(s.max, v);
  }
  return s;
}

}  // namespace nidora::models
