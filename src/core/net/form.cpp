/*
 * Builds one form-encoded string from a map, writing each pair as key=value with "&" between
 * pairs.
 */
#include "net/form.h"

namespace nidora::net {

std::string EncodeForm(const std::map<std::string, std::string>& query) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const auto& [key, value] : query) {
    if (!out.empty()) out.push_back('&');
    for (const std::string* part : {&key, &value}) {
      // Unsigned, so that bytes from 0x80 up give a hex index of 0 to 15: à (C3 A0) becomes
      // "%C3%A0".
      for (unsigned char c : *part) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
          out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
          out.push_back('+');
        } else {
          out.push_back('%');
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
        }
      }
      if (part == &key) out.push_back('=');
    }
  }
  return out;
}

}  // namespace nidora::net
