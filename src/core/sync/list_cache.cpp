/*
 * Turns one server's device list into JSON text and back, so the encoder and the decoder here have
 * to change together. Each device becomes one object; its value and metadata are written by
 * appendValue and read by readValue, which agree on a one-letter tag for the kind. Decoding checks
 * the version and the server before it looks at any device, then gives the whole list or an error,
 * never a part of it. Only ReadListCacheFile touches the disk.
 */
#include "sync/list_cache.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "base/files.h"
#include "base/json.h"
#include "base/json_writer.h"

namespace nidora::sync {

namespace m = nidora::models;
namespace dom = simdjson::dom;
using base::Fail;
using base::Result;

// The decoder's filter for metadata: EncodeListCache writes each key a device has without asking
// this list, and DecodeListCache drops those that are not in it. A new key has to be added here
// too, or it is saved but gone when the list is read back.
const std::vector<std::string_view>& CacheableMetaKeys() {
  static const std::vector<std::string_view> keys = {"raw_status", "type_img", "hardware_id", "hardware_name", "domoticz_type", "sub_type", "switch_type", "switch_type_val", "image", "custom_image", "favorite", "protected", "humidity", "humidity_status", "barometer", "dew_point", "forecast", "trend", "max_dim_level", "selector_levels", "selector_current", "selector_values", "push_action", "blinds_state", "blinds_position", "blinds_stop", "color_light", "level_off_hidden", "selector_style", "color", "target", "current", "battery", "total_kwh", "counter_total", "rain_rate", "section", "rooms", "graph", "wind_direction", "wind_gust", "alert_level", "level", "setpoint_step", "setpoint_min", "setpoint_max", "meter", "today", "today_return", "power_return", "total_import_t1", "total_import_t2", "total_export_t1", "total_export_t2", "counter_today", "return_today", "return_total", "temperature", "chill", "temperature_unit", "comfort", "outlook", "air_quality", "alarm_pending", "alarm_pending_until"};
  return keys;
}

namespace {

// Seventeen significant digits are enough for a finite double to come back equal: 0.1 is written
// as 0.10000000000000001.
std::string number(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// The tag keeps apart kinds that JSON alone would merge: the integer 3 becomes {"i": 3} and the
// float 3.0 becomes {"f": 3}. A value of none of the five kinds is written as null, which
// readValue turns into a default Value.
void appendValue(std::string& out, const m::Value& v) {
  if (const bool* b = v.AsBool()) {
    out += *b ? "{\"b\": true}" : "{\"b\": false}";
  } else if (const std::int64_t* i = v.AsInt()) {
    out += "{\"i\": " + std::to_string(*i) + "}";
  } else if (const double* f = v.AsFloat()) {
    out += "{\"f\": " + number(*f) + "}";
  } else if (const std::string* s = v.AsText()) {
    out += "{\"s\": ";
    base::json::AppendString(out, *s);
    out += "}";
  } else if (const m::TextList* l = v.AsList()) {
    out += "{\"l\": [";
    for (std::size_t k = 0; k < l->size(); ++k) {
      if (k > 0) out += ", ";
      base::json::AppendString(out, (*l)[k]);
    }
    out += "]}";
  } else {
    out += "null";
  }
}

// The clock's own ticks (nanoseconds here), so a time comes back equal.
std::int64_t ticks(const m::Time& t) { return t.Instant().time_since_epoch().count(); }

// Only the first field counts. An unknown tag, or one whose content has the wrong type, such as
// {"i": 2.5}, reaches the break and then the error at the end, as an empty object does. Each
// value_unsafe skips simdjson's own error check and relies on the type test just before it.
Result<m::Value> readValue(dom::element e) {
  if (e.is_null()) return m::Value();
  if (!e.is_object()) return Fail(base::Error("a value is not an object"));
  const dom::object fields = e.get_object().value_unsafe();
  for (auto field : fields) {
    const std::string_view k = field.key;
    const dom::element v = field.value;
    if (k == "b" && v.is_bool()) return m::Value::Bool(v.get_bool().value_unsafe());
    if (k == "i" && v.is_int64()) return m::Value::Int(v.get_int64().value_unsafe());
    // Tests for a number of whatever form, not for a double: 21.0 was written as 21, which the
    // parser holds as an integer.
    if (k == "f" && v.is_number()) return m::Value::Float(v.get_double().value_unsafe());
    if (k == "s" && v.is_string()) return m::Value::Text(std::string(v.get_string().value_unsafe()));
    if (k == "l" && v.is_array()) {
      m::TextList list;
      const dom::array items = v.get_array().value_unsafe();
      for (dom::element item : items) {
        if (!item.is_string()) return Fail(base::Error("a list holds something other than text"));
        list.emplace_back(item.get_string().value_unsafe());
      }
      return m::Value::List(std::move(list));
    }
    break;
  }
  return Fail(base::Error("a value of no known kind"));
}

}  // namespace

std::string EncodeListCache(std::string_view server, std::int64_t savedAt, const std::vector<m::Device>& devices) {
  std::string out;
  // A rough first size to spare reallocations; longer devices just make the string grow.
  out.reserve(128 + devices.size() * 256);
  out += "{\"version\": " + std::to_string(kListCacheVersion) + ", \"server\": ";
  base::json::AppendString(out, server);
  out += ", \"saved_at\": " + std::to_string(savedAt) + ", \"devices\": [";
  for (std::size_t n = 0; n < devices.size(); ++n) {
    const m::Device& d = devices[n];
    // The separator goes before each device, so no comma trails the last one and an empty list
    // still closes as valid JSON.
    out += n == 0 ? "\n" : ",\n";
    out += "{\"id\": ";
    base::json::AppendString(out, d.ID);
    out += ", \"name\": ";
    base::json::AppendString(out, d.Name);
    out += ", \"type\": ";
    base::json::AppendString(out, d.Type);
    out += ", \"status\": ";
    base::json::AppendString(out, d.Status);
    out += ", \"value\": ";
    appendValue(out, d.Value);
    out += ", \"unit\": ";
    base::json::AppendString(out, d.Unit);
    // A zero time leaves the key out, and the decoder then keeps the time of a newly made device.
    // The zone is written only when it is local; its absence reads as UTC.
    if (!d.LastUpdate.IsZero())
      out += ", \"updated\": " + std::to_string(ticks(d.LastUpdate)) +
             (d.LastUpdate.GetZone() == m::Time::Zone::Local ? ", \"local\": true" : "");
    out += ", \"room\": ";
    base::json::AppendString(out, d.Room);
    out += std::string(", \"controllable\": ") + (d.Controllable ? "true" : "false");
    out += std::string(", \"read_only\": ") + (d.ReadOnly ? "true" : "false");
    out += std::string(", \"favorite\": ") + (d.Favorite ? "true" : "false");
    out += ", \"order\": " + std::to_string(d.Order);
    out += ", \"icon\": ";
    base::json::AppendString(out, d.Icon);
    // Stored as the enumerator's number, so renumbering AlarmState changes what saved files mean
    // unless kListCacheVersion goes up with it.
    out += ", \"alarm\": " + std::to_string(static_cast<int>(d.Alarm));
    if (d.Metadata) {
      out += ", \"meta\": {";
      bool first = true;
      for (const auto& [key, value] : *d.Metadata) {
        if (!first) out += ", ";
        first = false;
        base::json::AppendString(out, key.Name());
        out += ": ";
        appendValue(out, value);
      }
      out += "}";
    }
    out += "}";
  }
  out += "\n]}\n";
  return out;
}

// Device fields are matched by name in whatever order they come. Unknown ones are skipped and
// missing ones keep the default, except the id, without which the whole list is refused.
Result<CachedList> DecodeListCache(std::string_view text, std::string_view server) {
  // The parsed elements point into this parser's memory, so the lease has to last until the last
  // of them is read.
  base::json::ParserLease parser;
  auto parsed = base::json::Parse(*parser, text);
  if (!parsed) return Fail(parsed.error());
  const dom::element root = *parsed;
  if (!root.is_object()) return Fail(base::Error("not a device cache"));
  const dom::object obj = root.get_object().value_unsafe();
  // A missing key comes back as an error, not an exception. The order of the tests matters:
  // presence, then type, and only then is the number taken and compared.
  std::int64_t version = 0;
  if (auto v = obj["version"]; v.error() || !v.value_unsafe().is_int64() ||
                               (version = v.value_unsafe().get_int64().value_unsafe()) != kListCacheVersion)
    return Fail(base::Error("a device cache of another version"));
  auto s = obj["server"];
  if (s.error() || !s.value_unsafe().is_string() || s.value_unsafe().get_string().value_unsafe() != server)
    return Fail(base::Error("the device cache of another server"));
  CachedList out;
  // The only optional part of the header: missing or of another type, it leaves savedAt at 0 and
  // the list is still used.
  if (auto at = obj["saved_at"]; !at.error() && at.value_unsafe().is_int64())
    out.savedAt = at.value_unsafe().get_int64().value_unsafe();
  auto list = obj["devices"];
  if (list.error() || !list.value_unsafe().is_array()) return Fail(base::Error("a device cache without devices"));
  const dom::array items = list.value_unsafe().get_array().value_unsafe();
  for (dom::element item : items) {
    if (!item.is_object()) return Fail(base::Error("a cached device is not an object"));
    m::Device d;
    // The time is spread over two fields that may come in either order, so its parts are gathered
    // here and joined after the loop.
    std::int64_t updated = 0;
    bool local = false, hasTime = false;
    const dom::object fields = item.get_object().value_unsafe();
    for (auto field : fields) {
      const std::string_view k = field.key;
      const dom::element v = field.value;
      // Starts as success, so an unknown field passes the check at the end of the loop; the value
      // and metadata branches return their errors themselves.
      Result<void> r;
      if (k == "id") r = base::json::ReadString(v, k, d.ID);
      else if (k == "name") r = base::json::ReadString(v, k, d.Name);
      else if (k == "type") r = base::json::ReadString(v, k, d.Type);
      else if (k == "status") r = base::json::ReadString(v, k, d.Status);
      else if (k == "unit") r = base::json::ReadString(v, k, d.Unit);
      else if (k == "room") r = base::json::ReadString(v, k, d.Room);
      else if (k == "icon") r = base::json::ReadString(v, k, d.Icon);
      else if (k == "controllable") r = base::json::ReadBool(v, k, d.Controllable);
      else if (k == "read_only") r = base::json::ReadBool(v, k, d.ReadOnly);
      else if (k == "favorite") r = base::json::ReadBool(v, k, d.Favorite);
      else if (k == "local") r = base::json::ReadBool(v, k, local);
      else if (k == "order") r = base::json::ReadInt(v, k, d.Order);
      else if (k == "updated") {
        r = base::json::ReadInt(v, k, updated);
        hasTime = true;
      } else if (k == "alarm") {
        std::int64_t a = 0;
        r = base::json::ReadInt(v, k, a);
        // The range is judged only when the read succeeded; a failed read is reported by the
        // common check below. Numbers outside 0 to Other are refused before the cast.
        if (r && (a < 0 || a > static_cast<std::int64_t>(m::AlarmState::Other)))
          return Fail(base::Error("a cached alarm state out of range"));
        d.Alarm = static_cast<m::AlarmState>(a);
      } else if (k == "value") {
        auto value = readValue(v);
        if (!value) return Fail(value.error());
        d.Value = std::move(*value);
      } else if (k == "meta") {
        if (!v.is_object()) return Fail(base::Error("cached metadata is not an object"));
        const dom::object entries = v.get_object().value_unsafe();
        for (auto entry : entries) {
          const auto& known = CacheableMetaKeys();
          auto it = std::find(known.begin(), known.end(), std::string_view(entry.key));
          // A key this version does not know: left out.
          if (it == known.end()) continue;
          // Reached only for known keys, so an unknown key is skipped even when its value has a
          // shape readValue would refuse. The MetaKey is made from the table's own text, which
          // outlives the parser's memory.
          auto value = readValue(entry.value);
          if (!value) return Fail(value.error());
          d.SetMeta(m::MetaKey(*it), std::move(*value));
        }
      }
      if (!r) return Fail(r.error());
    }
    if (d.ID.empty()) return Fail(base::Error("a cached device without id"));
    // A flag and not a test for zero, because a tick count of 0 is a time too. A "local" without
    // "updated" has no effect.
    if (hasTime)
      d.LastUpdate = m::Time(m::Time::Clock::time_point(m::Time::Clock::duration(updated)),
                             local ? m::Time::Zone::Local : m::Time::Zone::UTC);
    out.devices.push_back(std::move(d));
  }
  return out;
}

Result<std::optional<std::string>> ReadListCacheFile(const std::string& path) {
  return base::ReadRegularFile(path, kMaxListCacheBytes);
}

}  // namespace nidora::sync
