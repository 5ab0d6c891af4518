#pragma once

#include <QApplication>
#include <QThread>
#include <memory>
#include <vector>

#include "backend/service.h"
#include "pages/device_category_page.h"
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

// A page of `service` that holds `list`, loaded through its own fetch, at
// 1000×700, its periodic refresh stopped.
inline std::shared_ptr<pages::DeviceCategoryPage> LoadedPage(std::shared_ptr<backend::Service> service,
                                                             std::vector<models::Device> list, bool visible) {
  BenchApp();
  auto page = pages::newDevicePage(
      "bench", std::move(service), nullptr,
      [list = std::move(list)](const base::Context&) { return base::Result<std::vector<models::Device>>(list); },
      "");
  page->Content()->resize(1000, 700);
  if (visible) page->Content()->show();
  page->OnShow();
  page->StopPeriodicRefresh();
  while (!page->ShowingGrid()) {
    QCoreApplication::processEvents();
    QThread::msleep(1);
  }
  return page;
}

}  // namespace nidora::bench
