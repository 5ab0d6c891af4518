/*
 * Takes over as the diagnostic sink when constructed and puts the earlier sink back when
 * destroyed, so nested captures must end in reverse order of creation. The sink appends under the
 * same mutex the readers take, so lines may arrive from another thread while a test reads.
 */
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "base/diag.h"

namespace nidora::testing {

// Collects the diagnostic lines written while it lives.
class DiagCapture {
 public:
  DiagCapture() {
    previous_ = base::SetDiagSink([this](std::string_view l) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(l);
    });
  }
  ~DiagCapture() { base::SetDiagSink(previous_); }

  void Clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  bool Has(const std::string& line) {
    std::lock_guard lock(mu_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  bool HasPrefix(const std::string& prefix) {
    std::lock_guard lock(mu_);
    // Searching backwards from position 0 can match only at the start of the line.
    return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
  // Every line, one per row.
  std::string All() {
    std::lock_guard lock(mu_);
    std::string s;
    for (const auto& l : lines_) s += l + "\n";
    return s;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
  base::DiagSink previous_;
};

}  // namespace nidora::testing
