/*
 * Picks a device's chart from its metadata and the ranges that chart offers, and looks up and sums
 * up columns of history. A metadata word not listed here gives GraphKind::None, which in turn has
 * no ranges.
 */
#include "models/graph.h"

#include <cmath>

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

// The pointer leads into `columns` and holds only until that vector is changed or destroyed.
const std::vector<double>* GraphData::Column(std::string_view key) const {
  for (const auto& [name, values] : columns)
    if (name == key) return &values;
  return nullptr;
}

// {NaN, 3, 1, NaN} gives min 1, max 3 and latest 1 at index 2: the last number counts, not the
// last slot.
std::optional<ColumnSummary> Summarize(const std::vector<double>& column) {
  std::optional<ColumnSummary> s;
  for (std::size_t i = 0; i < column.size(); ++i) {
    const double v = column[i];
    // A NaN taken as the first value would stay as min and max, since comparisons with it are
    // false.
    if (std::isnan(v)) continue;
    if (!s) s = ColumnSummary{v, v, v, i};
    s->min = std::min(s->min, v);
    s->max = std::max(s->max, v);
    s->latest = v;
    s->latestIndex = i;
  }
  return s;
}

}  // namespace nidora::models
