#include "base/diag.h"

#include <unistd.h>

#include <mutex>
#include <string>

namespace nidora::base {

namespace {
std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}
DiagSink& sink() {
  static DiagSink s;
  return s;
}
}  // namespace

void Diag(std::string_view line) {
  DiagSink current;
  {
    std::lock_guard lock(sinkMutex());
    current = sink();
  }
  if (current) {
    current(line);
    return;
  }
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line).push_back('\n');
  const char* p = buf.data();
  std::size_t left = buf.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

DiagSink SetDiagSink(DiagSink s) {
  std::lock_guard lock(sinkMutex());
  DiagSink previous = std::move(sink());
  sink() = std::move(s);
  return previous;
}

}  // namespace nidora::base
