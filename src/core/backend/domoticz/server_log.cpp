/*
 * Builds the request for the server's log and turns each answer into the lines not read before,
 * plus the mark for the next request. State lives in the mark alone: a second and the lines
 * already delivered for it. The request reaches back over that second, and the decoder uses the
 * remembered lines to drop what comes twice, so the mark from one reading must be handed to the
 * next.
 */
#include "backend/domoticz/server_log.h"

#include <charconv>

#include "backend/domoticz/convert.h"
#include "base/json.h"

namespace nidora::backend::domoticz {

using base::Fail;
using base::Result;
namespace dom = simdjson::dom;
namespace json = base::json;
namespace m = models;

namespace {

// The server's own mask of every level (1 normal, 2 status, 4 error, 8
// debug, …): a combination of some of them answers nothing.
constexpr char kAllLevels[] = "268435455";

m::LogLevel levelOf(std::int64_t n) {
  switch (n) {
    case 2: return m::LogLevel::Status;
    case 4: return m::LogLevel::Error;
    case 8: return m::LogLevel::Debug;
    default: return m::LogLevel::Normal;
  }
}

// "2027-01-03 10:22:02.983  Status: …": the second a line was written, as
// the line says it ("2027-01-03 10:22:02"); the whole line when it does not
// start with a time.
std::string_view secondOf(std::string_view line) {
  // The length is tested first, so the fixed positions can be read in a short line; the 19
  // characters kept leave out the milliseconds.
  if (line.size() >= 19 && line[4] == '-' && line[10] == ' ' && line[13] == ':' && line[16] == ':')
    return line.substr(0, 19);
  return line;
}

}  // namespace

Query ServerLogQuery(const m::LogMark& after) {
  Query q{{"type", "command"}, {"param", "getlog"}, {"loglevel", kAllLevels}};
  // A mark at second 1000 asks for "999", so second 1000 comes again in full; a mark of 0 sends no
  // time at all.
  if (after.Second > 0) q["lastlogtime"] = std::to_string(after.Second - 1);
  return q;
}

Result<m::LogRead> DecodeServerLog(const std::string& body, const m::LogMark& after) {
  json::ParserLease parser;
  std::string repaired;
  auto root = json::ParseLenient(*parser, body, repaired);
  if (!root) return Fail(root.error());
  auto result = resultArray(*root, "the answer");
  if (!result) return Fail(result.error());
  std::int64_t last = 0;
  const dom::object top = root->get_object().value_unsafe();
  for (const auto field : top) {
    if (!json::KeyIs(field.key, "lastlogtime")) continue;
    const dom::element v = field.value;
    if (v.type() == dom::element_type::STRING) {
      const std::string_view s = v.get_string().value_unsafe();
      // Text that is not a number leaves `last` at 0, and the old second is then kept below.
      std::from_chars(s.data(), s.data() + s.size(), last);
    } else if (v.type() == dom::element_type::INT64) {
      last = v.get_int64().value_unsafe();
    }
  }
  std::vector<m::LogLine> all;
  if (*result) {
    for (const dom::element item : **result) {
      if (item.type() != dom::element_type::OBJECT) return Fail(json::KindError(item, "result", "object"));
      m::LogLine line;
      const dom::object obj = item.get_object().value_unsafe();
      for (const auto field : obj) {
        if (json::KeyIs(field.key, "level")) {
          std::int64_t n = 1;
          if (auto r = json::ReadInt(field.value, "level", n); !r) return Fail(r.error());
          line.Level = levelOf(n);
        } else if (json::KeyIs(field.key, "message")) {
          if (auto r = json::ReadString(field.value, "message", line.Text); !r) return Fail(r.error());
        }
      }
      all.push_back(std::move(line));
    }
  }
  m::LogRead out;
  if (all.empty()) {
    // The whole mark is kept, remembered lines included, or they would count as new next time.
    out.Next = after;
    return out;
  }
  // The lines of the mark's second that came with the last reading come
  // again: each is dropped once.
  std::vector<m::LogLine> seen = after.AtSecond;
  for (m::LogLine& line : all) {
    auto again = std::find(seen.begin(), seen.end(), line);
    if (again != seen.end()) {
      // Erasing one match per line keeps true repeats: with two equal lines remembered and three
      // in the answer, one is new.
      seen.erase(again);
      continue;
    }
    out.Lines.push_back(line);
  }
  out.Next.Second = last > 0 ? last : after.Second;
  const std::string_view newest = secondOf(all.back().Text);
  // Taken from the whole answer, not from out.Lines: a line dropped as a repeat can still belong
  // to the newest second, and would come back as new if it were forgotten here.
  for (const m::LogLine& line : all)
    if (secondOf(line.Text) == newest) out.Next.AtSecond.push_back(line);
  return out;
}

}  // namespace nidora::backend::domoticz
