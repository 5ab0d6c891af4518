#pragma once

#include <simdjson.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

// Helpers for reading JSON with simdjson's DOM under the program's rules:
// members match their field without regard to letter case, null leaves the
// zero value, and a member of another JSON kind is an error.
namespace nidora::base::json {

namespace dom = simdjson::dom;

// `key` equals `lowerName` ignoring ASCII case (`lowerName` is lower case).
bool KeyIs(std::string_view key, std::string_view lowerName);

// "string", "number", "bool", "object", "array" or "null".
const char* KindName(dom::element_type t);

// json: cannot unmarshal <kind> into field "<field>" of type <want>
Error KindError(dom::element v, std::string_view field, const char* want);

Result<void> ReadString(dom::element v, std::string_view field, std::string& out);
Result<void> ReadBool(dom::element v, std::string_view field, bool& out);
// Whole numbers only: a fraction or an exponent form is the wrong kind.
Result<void> ReadInt(dom::element v, std::string_view field, std::int64_t& out);

// A parser borrowed from a small process-wide pool: parsers keep their
// buffers, so a refresh does not pay their allocation again.
class ParserLease {
 public:
  ParserLease();
  ~ParserLease();
  ParserLease(const ParserLease&) = delete;
  ParserLease& operator=(const ParserLease&) = delete;
  dom::parser& operator*() { return *parser_; }
  dom::parser* operator->() { return parser_.get(); }

 private:
  std::unique_ptr<dom::parser> parser_;
};

// Parses `text` into an element owned by `parser`; the error text is
// "json: <reason>".
Result<dom::element> Parse(dom::parser& parser, std::string_view text);
// The same without copying the text when `text` has SIMDJSON_PADDING spare
// bytes of capacity (answers read from the network are kept that way).
Result<dom::element> Parse(dom::parser& parser, const std::string& text);

// Parses an answer from a server that may hold a few malformed bytes: when
// the document fails only because of invalid UTF-8 or a number that does not
// fit (1e400, a 30-digit integer), the bytes are replaced by U+FFFD, such
// numbers by 0, and the text is parsed again, so one odd record cannot make a
// whole list unreadable. `repaired` holds the repaired text while the element
// is in use.
Result<dom::element> ParseLenient(dom::parser& parser, const std::string& text, std::string& repaired);

// `text` with every number token outside strings that does not fit a double
// or a 64-bit integer replaced by 0 (exposed for tests).
std::string ZeroOutOfRangeNumbers(std::string_view text);

}  // namespace nidora::base::json
