#pragma once

#include <QApplication>
#include <QThread>
#include <memory>
#include <vector>

#include "modules/modules.h"
#include "backend/service.h"
#include "model/device_store.h"
#include "pages/device_category_page.h"
#include "style/theme.h"

namespace nidora::bench {

// The one toolkit application of the benchmark process, light theme.
inline QApplication& BenchApp() {
  static int argc = 1;
  static char arg0[] = "nidora_bench";
  static char* argv[] = {arg0, nullptr};
  static QApplication* app = [] {
#ifdef NIDORA_MODULE_DIR
    modules::SetDir(QStringLiteral(NIDORA_MODULE_DIR));  // where this build made it
#endif
    auto* created = new QApplication(argc, argv);
    style::ApplyTheme(created, "light");
    return created;
  }();
  return *app;
}

// A device store that holds `list`, loaded through a fetch of its own, and
// a page of all its devices over it (cards without the favourite star) at
// 1000×700, the store's polling stopped.
struct LoadedView {
  std::unique_ptr<model::DeviceStore> store;
  std::shared_ptr<pages::DeviceCategoryPage> page;
  model::DeviceStore* operator->() const { return store.get(); }
};

inline LoadedView LoadedPage(std::shared_ptr<backend::Service> service, std::vector<models::Device> list,
                             bool visible) {
  BenchApp();
  LoadedView view;
  view.store = std::make_unique<model::DeviceStore>(std::move(service));
  view.store->SetFetch(
      [list = std::move(list)](const base::Context&) { return base::Result<std::vector<models::Device>>(list); });
  view.page = pages::newDevicePage(view.store.get(), {"bench", nullptr, ""});
  view.page->Content()->resize(1000, 700);
  if (visible) view.page->Content()->show();
  view.page->OnShow();
  view.store->StopPolling();
  while (!view.page->ShowingGrid()) {
    QCoreApplication::processEvents();
    QThread::msleep(1);
  }
  // Settled as a window on screen is: the layout the grid asked for (its
  // scroll bar shown) done before anything is measured.
  for (int i = 0; i < 20; ++i) {
    QCoreApplication::processEvents();
    QThread::msleep(1);
  }
  return view;
}

}  // namespace nidora::bench
