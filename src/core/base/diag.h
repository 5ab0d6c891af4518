#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace nidora::base {

// Writes one diagnostic line to standard error (the newline is added), as a
// single write so that lines from different threads never interleave. Control
// characters in it (escape sequences, newlines, C1 controls, bidirectional
// overrides) and bytes that are not UTF-8 are written as \xNN.
void Diag(std::string_view line);

// `text` as Diag writes it.
std::string EscapeForLog(std::string_view text);

// Redirects diagnostic lines (tests capture them); an empty function restores
// standard error. Returns the previous sink.
using DiagSink = std::function<void(std::string_view)>;
DiagSink SetDiagSink(DiagSink sink);

}  // namespace nidora::base
