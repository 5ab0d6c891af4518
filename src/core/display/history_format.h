#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "models/device.h"

namespace nidora::display {

// One line of the history list.
enum historyRowKind : int { historyEventRow = 0, historyRangeRow = 1, historySummaryRow = 2 };

struct historyRow {
  historyRowKind kind = historyEventRow;
  models::DeviceEvent event;
  models::DeviceEvent startEvent, endEvent;
  int count = 0;
  std::chrono::nanoseconds duration{0};
};

// Folds bursts (events at most 120 s apart, three or more) into a range row
// followed by a summary row; events arrive newest first.
std::vector<historyRow> groupEvents(const std::vector<models::DeviceEvent>& events);

// "hh:mm:ss" today, "DD/MM/YYYY hh:mm" otherwise, "-" for the zero time.
std::string formatEventDate(const models::Time& t);
// "hh:mm" today, "DD/MM hh:mm" otherwise, "-" for the zero time.
std::string formatEventDateShort(const models::Time& t);
// "59s", "1m", "1h30m", "2h".
std::string formatDuration(std::chrono::nanoseconds d);

}  // namespace nidora::display
