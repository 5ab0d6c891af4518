#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The JSON writer of the files the program keeps: indent of two spaces, the
// standard escaping, with "<", ">", "&", U+2028 and U+2029 escaped too so the
// text is safe anywhere, and invalid UTF-8 written as U+FFFD.
namespace nidora::base::json {

// Appends `s` as a JSON string (quotes included).
void AppendString(std::string& out, std::string_view s);

// Writes the members of one object at a given depth, handling commas and
// indents; the constructor writes "{", close() the "}".
class ObjectWriter {
 public:
  ObjectWriter(std::string& out, int depth) : out_(out), depth_(depth) { out_.push_back('{'); }
  void key(std::string_view k);
  void str(std::string_view k, std::string_view v);
  void num(std::string_view k, std::int64_t v);
  void boolean(std::string_view k, bool v);
  // A member whose value is JSON text written as it is (a member kept from
  // the file that this program does not know).
  void raw(std::string_view k, std::string_view json);
  void close();
  void indent(int d) { out_.append(static_cast<std::size_t>(d) * 2, ' '); }
  int depth() const { return depth_; }

 private:
  std::string& out_;
  int depth_;
  bool first_ = true;
};

}  // namespace nidora::base::json
