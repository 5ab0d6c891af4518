#include "base/diag.h"

#include <unistd.h>

#include <mutex>
#include <string>

#include "base/utf8.h"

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
void appendHexByte(std::string& out, unsigned char c) {
  static const char* hex = "0123456789abcdef";
  out += "\\x";
  out.push_back(hex[c >> 4]);
  out.push_back(hex[c & 0xF]);
}

// Code points that move the cursor, change colours or reorder the text on a
// terminal: C1 controls and the bidirectional overrides.
bool invisibleControl(std::string_view seq) {
  if (seq.size() == 2) return static_cast<unsigned char>(seq[0]) == 0xC2 && static_cast<unsigned char>(seq[1]) < 0xA0;
  if (seq.size() != 3 || static_cast<unsigned char>(seq[0]) != 0xE2) return false;
  const auto b1 = static_cast<unsigned char>(seq[1]), b2 = static_cast<unsigned char>(seq[2]);
  return (b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) || (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9);
}
}  // namespace

std::string EscapeForLog(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F) appendHexByte(out, c);
      else out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    const std::size_t n = Utf8SequenceLength(text, i);
    if (n == 0) {
      appendHexByte(out, c);
      ++i;
      continue;
    }
    const std::string_view seq = text.substr(i, n);
    if (invisibleControl(seq)) {
      for (char b : seq) appendHexByte(out, static_cast<unsigned char>(b));
    } else {
      out.append(seq);
    }
    i += n;
  }
  return out;
}

void Diag(std::string_view raw) {
  // Lines quote what servers and files said: nothing in them may act on the
  // terminal (escape sequences, carriage returns, bidirectional overrides)
  // or start a line of its own.
  const std::string line = EscapeForLog(raw);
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
