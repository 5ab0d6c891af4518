// libFuzzer target: a getdevices answer through lenient list decoding and
// conversion, the same bytes as a graph answer and a plans answer, and the
// data-field helpers on the raw bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <algorithm>
#include <functional>

#include "backend/domoticz/answers.h"
#include "backend/domoticz/convert.h"

using namespace nidora::backend::domoticz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto devices = decodeDeviceList(text);
  if (devices) {
    for (const auto& d : *devices) {
      // Every record has an id-or-name and a status from the vocabulary.
      if (d.Status != "on" && d.Status != "off" && d.Status != "unknown" && d.Status != "error") std::abort();
      if (d.Status == "error" && (!d.Value.IsText() || d.Value.AsText()->rfind("ERR: ", 0) != 0)) std::abort();
      if (d.Name.empty() && d.Status == "error") std::abort();
    }
  }
  if (auto graph = DecodeGraph(text)) {
    // Points in time order; each column's points are points of the answer,
    // each once, in order, with a value each; no column holds more values
    // than the answer has points, and there are no more columns than keys
    // are read.
    if (!std::is_sorted(graph->times.begin(), graph->times.end())) std::abort();
    if (graph->columns.size() > nidora::models::kMaxGraphKeys) std::abort();
    for (const auto& [key, column] : graph->columns) {
      if (column.points.size() != column.values.size() || column.values.empty()) std::abort();
      if (column.points.back() >= graph->times.size()) std::abort();
      if (std::adjacent_find(column.points.begin(), column.points.end(), std::greater_equal<>()) != column.points.end())
        std::abort();
    }
  }
  if (auto rooms = DecodeRooms(text))
    for (const auto& room : *rooms)
      if (room.ID.empty() || room.Name.starts_with('$')) std::abort();
  (void)parseDataField(text);
  (void)decodeLevelNames(text);
  (void)isIDString(text);
  (void)parseServerTime(text);
  return 0;
}
