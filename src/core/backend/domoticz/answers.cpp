/*
 * Turns the bodies of Domoticz answers into the program's models: status and refusals, logs,
 * scenes, rooms, user variables, graph points, energy meters and tariffs. Most list decoders go
 * through decodeRecords, which parses the body, walks "result" with forEachResult, gathers the
 * wanted members as texts and hands them to a small maker. DecodeGraph shares that walk but builds
 * columns itself, while meters and tariffs are read from objects through tables of member
 * pointers. A member that cannot be read usually fails the whole answer, whereas a missing
 * "result" gives an empty one.
 */
#include "backend/domoticz/answers.h"


#include <array>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "backend/domoticz/config.h"
#include "backend/domoticz/convert.h"
#include "base/diag.h"
#include "base/printf.h"
#include "base/json.h"

namespace nidora::backend::domoticz {

using base::Fail;
using base::Result;
using models::DeviceEvent;
using models::DeviceGroup;
using models::UserVariable;
namespace dom = simdjson::dom;
namespace json = base::json;
namespace m = models;

// Absent or non-text members leave their string empty, and a repeated key keeps the last text. No
// value at all means the body did not parse or is not an object.
std::optional<AnswerStatus> ReadAnswerStatus(const std::string& body) {
  AnswerStatus s;
  const bool object = ForEachTextMember(body, [&](std::string_view key, std::string_view value) {
    // The assignment copies: the view points into the parser that ForEachMember leases, and that
    // lease has ended by the time the status is returned.
    if (json::KeyIs(key, "status")) s.status = value;
    else if (json::KeyIs(key, "message")) s.message = value;
  });
  if (!object) return std::nullopt;
  return s;
}

// A large device list only needs the full parse when the marker occurs at all.
std::optional<base::Error> AnswerRefusal(const std::string& body) {
  // One search covers both "ERR" and "ERROR". A hit elsewhere, say in a device named "FERRO",
  // merely costs the parse, since the status member itself decides afterwards.
  if (body.find("ERR") == std::string::npos) return std::nullopt;
  const auto st = ReadAnswerStatus(body);
  // So an empty return means "no refusal recognised", which includes a body that is no JSON
  // object.
  if (!st) return std::nullopt;
  return AnswerRefusal(*st);
}

// Words are compared exactly, letter case included. An empty message has its own branch so that
// the error text does not end in a bare colon.
std::optional<base::Error> AnswerRefusal(const AnswerStatus& st) {
  if (st.status != "ERR" && st.status != "ERROR") return std::nullopt;
  if (st.message == "WRONG CODE") return base::Error::Tagged(kWrongCode, "domoticz ha risposto con ERR: WRONG CODE");
  if (st.message.empty()) return base::Error::Tagged(kRefusedAnswer, "domoticz ha risposto con ERR");
  return base::Error::Tagged(kRefusedAnswer, "domoticz ha risposto con ERR: " + st.message);
}

namespace {


// The elements of the "result" member of an answer object, decoded with
// `each`; the error is the JSON error of the first bad member.
template <typename Fn>
Result<void> forEachResult(dom::element root, Fn&& each) {
  auto result = resultArray(root, "the answer");
  if (!result) return Fail(result.error());
  // An absent or null "result" is a success without a single call; a "result" of another kind has
  // already failed in resultArray.
  if (!*result) return {};
  for (const dom::element item : **result) {
    // A null member is passed on as an empty optional because callers differ: decodeRecords makes
    // a record of empty texts from it, DecodeGraph skips it.
    if (item.is_null()) {
      if (auto r = each(std::optional<dom::object>()); !r) return r;
      continue;
    }
    // This check is what makes value_unsafe below valid, as that call does not test the type.
    if (item.type() != dom::element_type::OBJECT) return Fail(json::KindError(item, "result", "object"));
    if (auto r = each(std::optional<dom::object>(item.get_object().value_unsafe())); !r) return r;
  }
  return {};
}

// Reads the text members named in `fields` (lower case) from one object.
template <std::size_t N>
Result<std::array<std::string, N>> readTexts(const std::optional<dom::object>& obj,
                                             const std::array<std::string_view, N>& fields) {
  // Starts as N empty strings, so a field the object lacks stays "" and the maker has to cope with
  // it.
  std::array<std::string, N> out;
  if (!obj) return out;
  for (const auto field : *obj) {
    for (std::size_t i = 0; i < N; ++i) {
      if (json::KeyIs(field.key, fields[i])) {
        if (auto r = json::ReadString(field.value, fields[i], out[i]); !r) return Fail(r.error());
      }
    }
  }
  return out;
}




// A bad type or date does not fail the record: it is logged, and the variable keeps type 0 or the
// default LastUpdate. The texts are copied rather than moved because the warnings still need
// rec[0].
UserVariable convertUserVar(std::array<std::string, 5>& rec) {
  // idx, name, type, value, lastupdate
  UserVariable v;
  v.ID = rec[0];
  v.Name = rec[1];
  v.Value = rec[3];
  int type = 0;
  const std::string& t = rec[2];
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), type);
  // The whole text must be the number. For "2a" from_chars stores 2 and stops at the "a", hence
  // the reset to 0 below.
  if (t.empty() || ec != std::errc() || ptr != t.data() + t.size()) {
    type = 0;
    base::Diag("WARN: tipo variabile utente non numerico, idx=" + rec[0] + " type=" + t);
  }
  v.Type = type;
  // Read in this machine's time zone, unlike the log and graph times, whose digits parseServerTime
  // takes as UTC.
  if (auto when = parseLocalTime(rec[4])) {
    v.LastUpdate = *when;
  } else {
    base::Diag("WARN: LastUpdate variabile utente non parsabile, idx=" + rec[0] + " valore=" + rec[4]);
  }
  return v;
}

// The order is a contract with convertUserVar, which picks the texts by position.
constexpr std::array<std::string_view, 5> kUserVarFields = {"idx", "name", "type", "value", "lastupdate"};

// Each member of the answer's "result" read as the text members `fields`
// and made into a T by `make`; at most `limit` of them.
template <typename T, std::size_t N, typename Make>
Result<std::vector<T>> decodeRecords(const std::string& body, const std::array<std::string_view, N>& fields,
                                     Make make, std::size_t limit = std::numeric_limits<std::size_t>::max()) {
  // The parser and `repaired` stay alive until the function returns, because the DOM elements and
  // their string views refer to the parser's storage.
  json::ParserLease parser;
  std::string repaired;
  auto root = json::ParseLenient(*parser, body, repaired);
  if (!root) return Fail(root.error());
  std::vector<T> out;
  auto r = forEachResult(*root, [&](const std::optional<dom::object>& obj) -> Result<void> {
    // Tested before the texts are read, so a bad text past the limit cannot fail the answer. The
    // walk still goes on, and a member there that is neither null nor an object does fail it.
    if (out.size() >= limit) return {};
    auto texts = readTexts<N>(obj, fields);
    if (!texts) return Fail(texts.error());
    // The maker gets the array as an lvalue it may empty, since it is made afresh for each member.
    out.push_back(make(*texts));
    return {};
  });
  if (!r) return Fail(r.error());
  return out;
}

}  // namespace

Result<std::vector<UserVariable>> DecodeUserVariables(const std::string& body) {
  return decodeRecords<UserVariable>(body, kUserVarFields, convertUserVar);
}

// A negative count is raised to 0 before the cast; -1 turned into a size_t would otherwise be the
// largest limit instead of an empty list. An event whose date cannot be read is kept, with a
// default time.
Result<std::vector<DeviceEvent>> DecodeLog(const std::string& body, int count) {
  constexpr std::array<std::string_view, 2> fields = {"date", "data"};
  return decodeRecords<DeviceEvent>(
      body, fields,
      [](std::array<std::string, 2>& t) {
        return DeviceEvent{parseServerTime(t[0]).value_or(m::Time()), std::move(t[1])};
      },
      static_cast<std::size_t>(std::max(count, 0)));
}

Result<std::vector<DeviceGroup>> DecodeScenes(const std::string& body) {
  constexpr std::array<std::string_view, 3> fields = {"idx", "name", "type"};
  return decodeRecords<DeviceGroup>(body, fields, [](std::array<std::string, 3>& t) {
    return DeviceGroup{std::move(t[0]), std::move(t[1]), "", {}, "📦"};
  });
}

namespace {

// "2026-12-14 07:35" or "2026-12-14": the clock's digits as seconds.
std::optional<std::int64_t> graphTime(std::string_view d) {
  // Filled up to the 19 characters parseServerTime expects; other lengths go in unchanged, so a
  // time that already has seconds works too.
  std::string full(d);
  if (full.size() == 10) full += " 00:00:00";
  else if (full.size() == 16) full += ":00";
  auto t = parseServerTime(full);
  if (!t) return std::nullopt;
  // The digits count as UTC, so "1970-01-02" gives 86400 whatever the local zone, and no clock
  // change shifts a point.
  return std::chrono::duration_cast<std::chrono::seconds>(t->Instant().time_since_epoch()).count();
}

// A graph value: a number, or a text that is wholly one ("184.000").
std::optional<double> graphValue(dom::element v) {
  switch (v.type()) {
    case dom::element_type::DOUBLE: return v.get_double().value_unsafe();
    case dom::element_type::INT64: return static_cast<double>(v.get_int64().value_unsafe());
    case dom::element_type::UINT64: return static_cast<double>(v.get_uint64().value_unsafe());
    case dom::element_type::STRING: {
      const std::string_view s = v.get_string().value_unsafe();
      auto num = scanDecimal(s);
      // The number must use up the text: "184.000" gives 184, while "12 W" leaves " W" over and
      // gives no value.
      if (!num || num->second != s.size()) return std::nullopt;
      return num->first;
    }
    default: return std::nullopt;
  }
}

// A hash of keys that looks a key up by its view, without a copy.
struct KeyHash {
  using is_transparent = void;
  // Strings and views of equal characters hash alike, so a key stored as a string is found by the
  // view from the answer.
  std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

}  // namespace

// Works in three steps: read the points into sparse columns, drop the columns left empty, then
// sort by time if needed. In each column `points` and `values` run in parallel, and `points` holds
// ascending indexes into `times`.
Result<m::GraphData> DecodeGraph(const std::string& body, std::size_t maxPoints) {
  json::ParserLease parser;
  std::string repaired;
  auto root = json::ParseLenient(*parser, body, repaired);
  if (!root) return Fail(root.error());
  // Each point's time in the answer's order, and each key's column with the
  // points (in that order) that have it. A point's values go in as they are
  // read and come out again if it turns out to have no time.
  m::GraphData g;
  std::unordered_map<std::string, std::uint32_t, KeyHash, std::equal_to<>> columnOf;
  std::vector<std::uint32_t> filled;  // the columns the point being read has a value in
  auto r = forEachResult(*root, [&](const std::optional<dom::object>& obj) -> Result<void> {
    if (!obj) return {};
    // The index this point will have if it is kept. Its time is appended only at the end, since
    // "d" may come after the values.
    const auto point = static_cast<std::uint32_t>(g.times.size());
    std::optional<std::int64_t> when;
    filled.clear();
    for (const auto field : *obj) {
      if (json::KeyIs(field.key, "d")) {
        // A "d" of the wrong kind or an unreadable date fails the whole graph, whereas a point
        // without "d" is just left out.
        if (field.value.type() != dom::element_type::STRING)
          return Fail(Error("json: cannot unmarshal " + std::string(json::KindName(field.value.type())) +
                            " into graph point time"));
        when = graphTime(field.value.get_string().value_unsafe());
        if (!when) return Fail(Error("data del grafico non valida: " + std::string(field.value.get_string().value_unsafe())));
        continue;
      }
      const auto value = graphValue(field.value);
      if (!value || !std::isfinite(*value)) continue;
      auto known = columnOf.find(field.key);
      if (known == columnOf.end()) {
        // Once the limit is reached new keys are ignored, while the known ones go on filling.
        if (g.columns.size() == m::kMaxGraphKeys) continue;
        // The map holds the column's index, not its address, because growing g.columns may move
        // the columns.
        known = columnOf.emplace(std::string(field.key), static_cast<std::uint32_t>(g.columns.size())).first;
        g.columns.emplace_back(known->first, m::GraphColumn{});
      }
      m::GraphColumn& column = g.columns[known->second].second;
      if (!column.points.empty() && column.points.back() == point) {
        column.values.back() = *value;  // a key given twice: the last one counts
        continue;
      }
      column.points.push_back(point);
      column.values.push_back(*value);
      filled.push_back(known->second);
    }
    if (!when) {
      // Each listed column gained exactly one entry for this point, at its end, so one pop undoes
      // it. Without this the next point, which takes the same index, would find a stale value and
      // treat it as its own.
      for (std::uint32_t c : filled) {
        g.columns[c].second.points.pop_back();
        g.columns[c].second.values.pop_back();
      }
      return {};
    }
    // Exactly maxPoints dated points are accepted and the next one fails; points without a time do
    // not count.
    if (g.times.size() == maxPoints)
      return Fail(Error::Tagged(m::kGraphTooLarge, base::Sprintf("grafico troppo grande: oltre %d punti",
                                                                 static_cast<long long>(maxPoints))));
    g.times.push_back(*when);
    return {};
  });
  if (!r) return Fail(r.error());
  // Only possible after the walk, because erasing shifts the indexes kept in columnOf.
  std::erase_if(g.columns, [](const auto& c) { return c.second.values.empty(); });
  if (std::is_sorted(g.times.begin(), g.times.end())) return g;
  // Points out of time order (a meter's power samples interleaved with its
  // hourly use): put in order, equal times as they came, and each column's
  // points renumbered to match.
  std::vector<std::uint32_t> order(g.times.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return g.times[a] < g.times[b]; });
  std::vector<std::uint32_t> placeOf(order.size());
  std::vector<std::int64_t> times(order.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) {
    placeOf[order[i]] = i;
    times[i] = g.times[order[i]];
  }
  g.times = std::move(times);
  std::vector<std::pair<std::uint32_t, double>> moved;
  for (auto& [key, column] : g.columns) {
    moved.clear();
    for (std::size_t k = 0; k < column.points.size(); ++k) moved.emplace_back(placeOf[column.points[k]], column.values[k]);
    // Places are unique within a column, so a plain sort is enough here; the stable sort above has
    // already settled equal times.
    std::sort(moved.begin(), moved.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t k = 0; k < moved.size(); ++k) {
      column.points[k] = moved[k].first;
      column.values[k] = moved[k].second;
    }
  }
  return g;
}

namespace {

// An idx as the energy dashboard gives it: a number (a numeric text is
// taken too); 0, negative or anything else: none.
std::string idxOf(dom::element v) {
  std::int64_t n = 0;
  if (v.type() == dom::element_type::INT64) n = v.get_int64().value_unsafe();
  else if (v.type() == dom::element_type::UINT64) n = static_cast<std::int64_t>(v.get_uint64().value_unsafe() & 0x7FFFFFFFFFFFFFFF);
  else if (v.type() == dom::element_type::DOUBLE) n = static_cast<std::int64_t>(v.get_double().value_unsafe());
  else if (v.type() == dom::element_type::STRING) {
    const std::string_view s = v.get_string().value_unsafe();
    // A partly numeric text such as "12a" would leave 12 in n, so it is put back to 0. An empty
    // text or one too large leaves n at 0 by itself.
    if (std::from_chars(s.data(), s.data() + s.size(), n).ptr != s.data() + s.size()) n = 0;
  }
  return n > 0 ? std::to_string(n) : std::string();
}

// The member `lowerName` of object `v`, letter case aside; none when `v` is
// no object or has no such member.
std::optional<dom::element> memberOf(dom::element v, std::string_view lowerName) {
  if (v.type() != dom::element_type::OBJECT) return std::nullopt;
  const dom::object obj = v.get_object().value_unsafe();
  // The first match wins here, unlike the loops that assign per field, where a repeated key ends
  // with its last value.
  for (const auto field : obj)
    if (json::KeyIs(field.key, lowerName)) return field.value;
  return std::nullopt;
}

}  // namespace

Result<m::EnergyMeters> DecodeEnergyMeters(const std::string& body) {
  json::ParserLease parser;
  std::string repaired;
  auto root = json::ParseLenient(*parser, body, repaired);
  if (!root) return Fail(root.error());
  m::EnergyMeters meters;
  if (root->type() != dom::element_type::OBJECT) return Fail(json::KindError(*root, "answer", "object"));
  // Here "result" is an object, not the array forEachResult requires, so it is looked up by hand.
  // Missing or null at either level means no meters; another kind is an error.
  const auto result = memberOf(*root, "result");
  if (!result || result->is_null()) return meters;
  if (result->type() != dom::element_type::OBJECT) return Fail(json::KindError(*result, "result", "object"));
  const auto settings = memberOf(*result, "esettings");
  if (!settings || settings->is_null()) return meters;
  if (settings->type() != dom::element_type::OBJECT) return Fail(json::KindError(*settings, "ESettings", "object"));
  const std::pair<std::string_view, std::string m::EnergyMeters::*> fields[] = {
      {"idp1", &m::EnergyMeters::Grid},
      {"idsolar", &m::EnergyMeters::Solar},
      {"idbatterywatt", &m::EnergyMeters::Battery},
      {"idbatterysoc", &m::EnergyMeters::BatteryCharge},
      {"idgas", &m::EnergyMeters::Gas},
      {"idwater", &m::EnergyMeters::Water},
      {"idoutsidetempsensor", &m::EnergyMeters::Outside},
  };
  const dom::object fieldsOf = settings->get_object().value_unsafe();
  // Each known key writes the member its table row points to; keys outside the table are passed
  // over.
  for (const auto field : fieldsOf)
    for (const auto& [name, member] : fields)
      if (json::KeyIs(field.key, name)) meters.*member = idxOf(field.value);
  return meters;
}

Result<std::optional<m::EnergyTariffs>> DecodeTariffs(const std::string& body, const std::string& currency) {
  m::EnergyTariffs t;
  t.Currency = currency;
  const std::pair<std::string_view, double m::EnergyTariffs::*> fields[] = {
      {"costenergy", &m::EnergyTariffs::ImportT1}, {"costenergyt2", &m::EnergyTariffs::ImportT2},
      {"costenergyr1", &m::EnergyTariffs::ExportT1}, {"costenergyr2", &m::EnergyTariffs::ExportT2},
      {"costgas", &m::EnergyTariffs::Gas},          {"costwater", &m::EnergyTariffs::Water},
  };
  // The prices sit at the top level of the answer. A stored 2218 becomes 0.2218, and a value that
  // is no finite number leaves the price as it was.
  const bool object = ForEachMember(body, [&](std::string_view key, dom::element value) {
    for (const auto& [name, member] : fields)
      if (json::KeyIs(key, name))
        if (auto v = graphValue(value); v && std::isfinite(*v)) t.*member = *v / 10000;
  });
  if (!object) return Fail(base::Error("json: the answer is not an object"));
  // A success holding no tariffs, which callers must tell apart from a failure.
  if (!t.Any()) return std::optional<m::EnergyTariffs>{};
  return std::optional<m::EnergyTariffs>{std::move(t)};
}

Result<std::vector<m::Room>> DecodeRooms(const std::string& body) {
  constexpr std::array<std::string_view, 2> fields = {"idx", "name"};
  auto rooms = decodeRecords<m::Room>(body, fields, [](std::array<std::string, 2>& t) {
    return m::Room{std::move(t[0]), std::move(t[1])};
  });
  // Runs only on success, so an error passes through untouched. The empty-ID test also drops the
  // blank records that null members produce.
  if (rooms) std::erase_if(*rooms, [](const m::Room& r) { return r.ID.empty() || r.Name.starts_with('$'); });
  return rooms;
}

}  // namespace nidora::backend::domoticz
