/*
 * Expands a format in one pass from left to right, copying argument texts in as they are, so a
 * percent sign inside an argument is not read as a directive.
 */
#include "base/printf.h"

namespace nidora::base::detail {

std::string formatDirectives(std::string_view format, const std::string* args, std::size_t count) {
  std::string out;
  out.reserve(format.size() + 16 * count);
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    // A percent sign that ends the format is copied.
    if (c != '%' || i + 1 == format.size()) {
      out.push_back(c);
      continue;
    }
    const char d = format[i + 1];
    if (d == '%') {
      out.push_back('%');
      ++i;
    } else if ((d == 's' || d == 'd' || d == 'v') && next < count) {
      out.append(args[next++]);
      ++i;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace nidora::base::detail
