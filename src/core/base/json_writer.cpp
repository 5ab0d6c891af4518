/*
 * Produces JSON text by appending to an output string. One function quotes and escapes strings;
 * the object writer puts each member on its own line, with every value method first writing the
 * separator and key through one shared step. Closing comes last, as it places the final brace.
 */
#include "base/json_writer.h"

#include "base/utf8.h"

namespace nidora::base::json {

namespace {
void appendHex4(std::string& out, unsigned v) {
  static const char* hex = "0123456789abcdef";
  out += "\\u";
  out.push_back(hex[(v >> 12) & 0xF]);
  out.push_back(hex[(v >> 8) & 0xF]);
  out.push_back(hex[(v >> 4) & 0xF]);
  out.push_back(hex[v & 0xF]);
}

}  // namespace

// The standard JSON string escaping, with "<", ">", "&", U+2028 and U+2029
// escaped as well so the text is safe to embed anywhere; invalid UTF-8
// becomes U+FFFD.
void AppendString(std::string& out, std::string_view s) {
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '<':
        case '>':
        case '&': appendHex4(out, c); break;
        default:
          if (c < 0x20) appendHex4(out, c);
          else out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    const std::size_t n = base::Utf8SequenceLength(s, i);
    if (n == 0) {
      out += "\\ufffd";
      // Advancing one byte lets a valid sequence right after a bad byte still be read; two stray
      // 0xFF bytes give two replacements.
      ++i;
      continue;
    }
    // U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      appendHex4(out, static_cast<unsigned char>(s[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out.push_back('"');
}

void ObjectWriter::key(std::string_view k) {
  // The separator goes before a member, so no comma is left after the last one.
  out_ += first_ ? "\n" : ",\n";
  first_ = false;
  indent(depth_ + 1);
  AppendString(out_, k);
  out_ += ": ";
}

void ObjectWriter::str(std::string_view k, std::string_view v) {
  key(k);
  AppendString(out_, v);
}

void ObjectWriter::num(std::string_view k, std::int64_t v) {
  key(k);
  out_ += std::to_string(v);
}

void ObjectWriter::boolean(std::string_view k, bool v) {
  key(k);
  out_ += v ? "true" : "false";
}

// The text is inserted unescaped and must already be a complete JSON value.
void ObjectWriter::raw(std::string_view k, std::string_view json) {
  key(k);
  out_ += json;
}

void ObjectWriter::close() {
  // Without members, the brace follows directly, with no line break or indentation.
  if (!first_) {
    out_.push_back('\n');
    indent(depth_);
  }
  out_.push_back('}');
}

}  // namespace nidora::base::json
