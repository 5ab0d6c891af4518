/*
 * Reads JSON through simdjson's DOM: parsers are lent from a small locked pool, text is parsed
 * into them, and typed readers copy single values into fields. An element refers to memory inside
 * its parser, so the lease must outlive every use of the element, and the next parse on that
 * parser invalidates it. The lenient parse tries the text unchanged first and repairs it only
 * after certain failures.
 */
#include "base/json.h"

#include "base/utf8.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace nidora::base::json {

// Only `key` is folded: "ID" matches the name "id", but a name written "ID" would match nothing,
// not even itself.
bool KeyIs(std::string_view key, std::string_view name) {
  if (key.size() != name.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

const char* KindName(dom::element_type t) {
  switch (t) {
    case dom::element_type::ARRAY: return "array";
    case dom::element_type::OBJECT: return "object";
    case dom::element_type::INT64:
    case dom::element_type::UINT64:
    case dom::element_type::DOUBLE: return "number";
    case dom::element_type::STRING: return "string";
    case dom::element_type::BOOL: return "bool";
    case dom::element_type::NULL_VALUE: return "null";
  }
  return "value";
}

Error KindError(dom::element v, std::string_view field, const char* want) {
  std::string what = KindName(v.type());
  // Without this, 1.5 sent to an integer field would be reported as a plain number. Exponent forms
  // such as 1e3 are doubles too and get the same text.
  if (v.type() == dom::element_type::DOUBLE && std::string_view(want) == "int") what = "number with a fraction";
  return Error("json: cannot unmarshal " + what + " into field \"" + std::string(field) + "\" of type " + want);
}

Result<void> ReadString(dom::element v, std::string_view field, std::string& out) {
  if (v.type() == dom::element_type::STRING) {
    // The unchecked getter relies on the type test above. The text is copied, so `out` stays valid
    // after the parser is reused.
    out.assign(v.get_string().value_unsafe());
    return {};
  }
  // Null succeeds without touching `out`, so a value set there earlier survives.
  if (v.is_null()) return {};
  return Fail(KindError(v, field, "string"));
}

Result<void> ReadBool(dom::element v, std::string_view field, bool& out) {
  if (v.type() == dom::element_type::BOOL) {
    out = v.get_bool().value_unsafe();
    return {};
  }
  if (v.is_null()) return {};
  return Fail(KindError(v, field, "bool"));
}

Result<void> ReadInt(dom::element v, std::string_view field, std::int64_t& out) {
  switch (v.type()) {
    case dom::element_type::INT64:
      out = v.get_int64().value_unsafe();
      return {};
    // simdjson uses this type only for whole numbers above the signed 64-bit maximum, such as
    // 9223372036854775808.
    case dom::element_type::UINT64:
      return Fail(Error("json: number out of range for field \"" + std::string(field) + "\""));
    case dom::element_type::NULL_VALUE:
      return {};
    default:
      return Fail(KindError(v, field, "int"));
  }
}

namespace {
constexpr std::size_t kMaxPooledParsers = 4;
// A parser keeps buffers of about 14 bytes per byte of the largest document
// it read (the tape alone is 8): one that read a whole 10,000-device list
// (8.6 MB) would hold ~115 MB for as long as the program runs. Such parsers
// are freed after use; the ones kept serve the usual answers (a page's
// changes, a command, a few hundred devices).
constexpr std::size_t kMaxPooledCapacity = 1 << 20;
std::mutex& poolMutex() {
  static std::mutex m;
  return m;
}
std::vector<std::unique_ptr<dom::parser>>& pool() {
  static std::vector<std::unique_ptr<dom::parser>> p;
  return p;
}
}  // namespace

// Takes the most recently returned parser. The lock is released before a new one is allocated, so
// other threads don't wait for that.
ParserLease::ParserLease() {
  {
    std::lock_guard lock(poolMutex());
    if (!pool().empty()) {
      parser_ = std::move(pool().back());
      pool().pop_back();
      return;
    }
  }
  parser_ = std::make_unique<dom::parser>();
}

ParserLease::~ParserLease() {
  if (parser_->capacity() > kMaxPooledCapacity) return;  // freed here, outside the lock
  std::lock_guard lock(poolMutex());
  // If the pool is full, `parser_` keeps its parser and frees it as a member, after the lock is
  // released.
  if (pool().size() < kMaxPooledParsers) pool().push_back(std::move(parser_));
}

Result<dom::element> Parse(dom::parser& parser, std::string_view text) {
  dom::element root;
  // parse() copies into its own padded buffer when the input is not padded.
  if (auto err = parser.parse(text.data(), text.size(), true).get(root); err)
    return Fail(Error(std::string("json: ") + simdjson::error_message(err)));
  return root;
}

Result<dom::element> Parse(dom::parser& parser, const std::string& text) {
  dom::element root;
  // simdjson reads some bytes past the end of its input, so the spare capacity must cover them. A
  // text of 1000 bytes with capacity 1010 has too little and is copied.
  const bool copy = text.capacity() - text.size() < simdjson::SIMDJSON_PADDING;
  if (auto err = parser.parse(text.data(), text.size(), copy).get(root); err)
    return Fail(Error(std::string("json: ") + simdjson::error_message(err)));
  return root;
}

namespace {

// Expects a non-empty token. errno is cleared first because the conversion functions set it on
// failure but don't reset it on success.
bool numberFits(std::string_view token) {
  const bool integral = token.find_first_of(".eE") == std::string_view::npos;
  const std::string t(token);
  errno = 0;
  if (integral) {
    char* end = nullptr;
    // Negative numbers are held to the signed range and others to the unsigned one:
    // 18446744073709551615 fits, -9223372036854775809 does not.
    if (t.front() == '-') (void)std::strtoll(t.c_str(), &end, 10);
    else (void)std::strtoull(t.c_str(), &end, 10);
    // simdjson reads whole numbers beyond 64 bits as an error, not as a double.
    return errno != ERANGE;
  }
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  // ERANGE can also report underflow, so a tiny number such as 1e-400 may be replaced as well.
  return errno != ERANGE && std::isfinite(v);
}

}  // namespace

// Scans once, tracking only whether it is inside a string: [1e400,"1e400"] becomes [0,"1e400"].
std::string ZeroOutOfRangeNumbers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (inString) {
      out.push_back(c);
      if (c == '\\' && i + 1 < text.size()) {
        out.push_back(text[i + 1]);
        i += 2;
        continue;
      }
      if (c == '"') inString = false;
      ++i;
      continue;
    }
    if (c == '"') {
      inString = true;
      out.push_back(c);
      ++i;
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t j = i + 1;
      // Takes the longest run of number characters without checking its grammar. A malformed run
      // such as 1-2 passes the range check unchanged and is left for the parser to reject.
      while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '.' ||
                                 text[j] == 'e' || text[j] == 'E' || text[j] == '+' || text[j] == '-'))
        ++j;
      const std::string_view token = text.substr(i, j - i);
      if (numberFits(token)) out.append(token);
      else out.push_back('0');
      i = j;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

Result<dom::element> ParseLenient(dom::parser& parser, const std::string& text, std::string& repaired) {
  dom::element root;
  const bool copy = text.capacity() - text.size() < simdjson::SIMDJSON_PADDING;
  auto err = parser.parse(text.data(), text.size(), copy).get(root);
  if (!err) return root;
  // Other failures, such as a missing bracket, can't be mended by these repairs, so the first
  // reason is returned.
  if (err != simdjson::UTF8_ERROR && err != simdjson::NUMBER_ERROR &&
      err != simdjson::NUMBER_OUT_OF_RANGE)
    return Fail(Error(std::string("json: ") + simdjson::error_message(err)));
  // Both repairs are made before the single retry, since a document may need both. The temporary
  // from RepairUtf8 lives until the end of this statement, long enough for the view.
  repaired = ZeroOutOfRangeNumbers(IsValidUtf8(text) ? std::string_view(text) : std::string_view(RepairUtf8(text)));
  if (auto again = parser.parse(repaired).get(root); again)
    return Fail(Error(std::string("json: ") + simdjson::error_message(again)));
  return root;
}

}  // namespace nidora::base::json
