#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nidora::models {

// How a line of the server's own log is marked.
enum class LogLevel : std::uint8_t { Normal, Status, Error, Debug };

// One line of the server's log, as the server wrote it (with its time).
struct LogLine {
  LogLevel Level = LogLevel::Normal;
  std::string Text;

  friend bool operator==(const LogLine&, const LogLine&) = default;
};

// Where a reading of the log stopped, for the next one to ask only for
// what came after: the second of the newest line read, and the lines of
// that second already read (the server tells times to the second, and a
// line written later in that same second still has to come).
struct LogMark {
  std::int64_t Second = 0;  // 0: nothing read yet
  std::vector<LogLine> AtSecond;

  friend bool operator==(const LogMark&, const LogMark&) = default;
};

// What one reading brought: the lines not read before, oldest first, and
// the mark to hand to the next reading.
struct LogRead {
  std::vector<LogLine> Lines;
  LogMark Next;
};

}  // namespace nidora::models
