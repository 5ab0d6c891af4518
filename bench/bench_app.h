#pragma once

#include <QApplication>

#include "style/theme.h"

namespace nidora::bench {

// The one toolkit application of the benchmark process, light theme.
inline QApplication& BenchApp() {
  static int argc = 1;
  static char arg0[] = "nidora_bench";
  static char* argv[] = {arg0, nullptr};
  static QApplication* app = [] {
    auto* created = new QApplication(argc, argv);
    style::ApplyTheme(created, "light");
    return created;
  }();
  return *app;
}

}  // namespace nidora::bench
