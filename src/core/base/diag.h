#pragma once

#include <functional>
#include <string_view>

namespace nidora::base {

// Writes one diagnostic line to standard error (the newline is added), as a
// single write so that lines from different threads never interleave.
void Diag(std::string_view line);

// Redirects diagnostic lines (tests capture them); an empty function restores
// standard error. Returns the previous sink.
using DiagSink = std::function<void(std::string_view)>;
DiagSink SetDiagSink(DiagSink sink);

}  // namespace nidora::base
