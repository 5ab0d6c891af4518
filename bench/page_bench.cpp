// The UI-thread side of a device page refresh.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QThread>
#include <fstream>
#include <limits>
#include <malloc.h>

#include "backend/mock/mock_provider.h"
#include "widgets/device_card.h"
#include "widgets/wrapping_grid.h"
#include "model/device_store.h"
#include "pages/device_category_page.h"
#include "bench_app.h"
#include "style/theme.h"

using namespace nidora;
using models::Device;

namespace {

// `n` devices cycled from the demo set, with unique ids.
std::vector<Device> devices(int n) {
  const auto base = backend::mock::generateMockDevices();
  std::vector<Device> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    Device d = base[static_cast<std::size_t>(i) % base.size()];
    d.ID = "d" + std::to_string(i);
    out.push_back(std::move(d));
  }
  return out;
}

// A page that holds `list`, loaded through its own fetch, at 1000×700.
bench::LoadedView loadedPage(const std::vector<Device>& list, bool visible) {
  return bench::LoadedPage(std::make_shared<backend::Service>(std::make_shared<backend::Manager>()), list, visible);
}

// The fetched list of the next refresh: every record newer.
std::vector<Device> newer(std::vector<Device> list, int generation) {
  for (auto& d : list)
    d.LastUpdate = models::Time(d.LastUpdate.Instant() + std::chrono::seconds(generation), models::Time::Zone::Local);
  return list;
}

}  // namespace

// The merge of a refresh in the store, the answer in the server's order (as
// Domoticz answers): both lists walked side by side, every record replaced,
// the model told of the change (no view attached to it but the page's
// proxy).
static void BM_RefreshMerge(benchmark::State& state) {
  const auto list = devices(static_cast<int>(state.range(0)));
  auto page = loadedPage(list, /*visible=*/false);
  const auto fetchedA = newer(list, 1), fetchedB = newer(list, 2);
  bool flip = false;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Device> fetched = flip ? fetchedA : fetchedB;  // what a fetch hands over
    state.ResumeTiming();
    page->MergeFetched(std::move(fetched));
    flip = !flip;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * state.range(0)));
}
BENCHMARK(BM_RefreshMerge)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The same merge when the page is ordered by name and a search is open:
// the view checks every changed record against the search and its place
// in the order.
static void BM_RefreshMergeOrderedAndSearched(benchmark::State& state) {
  auto list = devices(static_cast<int>(state.range(0)));
  for (std::size_t i = 0; i < list.size(); ++i) list[i].Name += " " + std::to_string(i);
  auto page = loadedPage(list, /*visible=*/false);
  page.page->SetOrder(models::SortOrder::Name);
  page.page->SetSearch("so");
  const auto fetchedA = newer(list, 1), fetchedB = newer(list, 2);
  bool flip = false;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Device> fetched = flip ? fetchedA : fetchedB;
    state.ResumeTiming();
    page->MergeFetched(std::move(fetched));
    flip = !flip;
  }
  state.counters["shown"] = static_cast<double>(page.page->Devices().size());
}
BENCHMARK(BM_RefreshMergeOrderedAndSearched)->Arg(10000)->Unit(benchmark::kMicrosecond);

// One refresh cycle as the UI thread lives it: merge, grid update of the
// visible cards (each redraws, every record being newer) and the repaint.
static void BM_RefreshCycle(benchmark::State& state) {
  bench::BenchApp();
  widgets::SetCardSize(108);
  const auto list = devices(static_cast<int>(state.range(0)));
  auto page = loadedPage(list, /*visible=*/true);
  QImage target(1000, 700, QImage::Format_ARGB32_Premultiplied);
  int generation = 0;
  std::vector<std::vector<Device>> fetched = {newer(list, 1), newer(list, 2)};
  for (auto _ : state) {
    ++generation;
    state.PauseTiming();
    std::vector<Device> next = fetched[static_cast<std::size_t>(generation % 2)];
    state.ResumeTiming();
    page->MergeFetched(std::move(next));
    QPainter p(&target);
    page.page->Content()->render(&p);
  }
  state.counters["card_widgets"] = page.page->Grid()->CellWidgetCount();
}
BENCHMARK(BM_RefreshCycle)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The same cycle when the server brings nothing new: the merge finds every
// record equal, so no card is told to redraw; the window is painted as above.
static void BM_RefreshCycleUnchanged(benchmark::State& state) {
  bench::BenchApp();
  widgets::SetCardSize(108);
  const auto list = devices(static_cast<int>(state.range(0)));
  auto page = loadedPage(list, /*visible=*/true);
  QImage target(1000, 700, QImage::Format_ARGB32_Premultiplied);
  std::size_t changed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Device> next = list;  // what a fetch hands over
    state.ResumeTiming();
    changed += page->MergeFetched(std::move(next)).size();
    QPainter p(&target);
    page.page->Content()->render(&p);
  }
  state.counters["card_widgets"] = page.page->Grid()->CellWidgetCount();
  state.counters["changed"] = static_cast<double>(changed);
}
BENCHMARK(BM_RefreshCycleUnchanged)->Arg(1000)->Unit(benchmark::kMicrosecond);

namespace {
// The process's proportional set size in KiB, after the allocator gave back
// what it could.
double pssKiB() {
  malloc_trim(0);
  std::ifstream in("/proc/self/smaps_rollup");
  std::string key;
  double value = 0;
  while (in >> key) {
    if (key == "Pss:") {
      in >> value;
      return value;
    }
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return 0;
}
}  // namespace

// The four device pages over one store of `n` devices, in a 1000×700
// window: the memory after the first page is shown, and after each of the
// others was shown in turn (each had its cards laid out). The pages share
// the store's one list; what a page adds is its filter's row map and its
// screenful of cards.
static void BM_FourPagesMemory(benchmark::State& state) {
  bench::BenchApp();
  widgets::SetCardSize(108);
  const auto list = devices(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    model::DeviceStore store(std::make_shared<backend::Service>(std::make_shared<backend::Manager>()));
    store.SetFetch([&list](const base::Context&) { return base::Result<std::vector<Device>>(list); });
    QWidget window;
    window.resize(1000, 700);
    window.show();
    std::vector<std::shared_ptr<pages::DeviceCategoryPage>> shown = {
        pages::NewHomePage(&store), pages::NewDashboardPage(&store), pages::NewSwitchesPage(&store),
        pages::NewTemperaturesPage(&store)};
    const auto show = [&](pages::DeviceCategoryPage& page) {
      for (const auto& p : shown) p->Content()->hide();
      page.Content()->setParent(&window);
      page.Content()->resize(1000, 700);
      page.Content()->show();
      page.OnShow();
      while (store.Busy() || store.State() != model::DeviceStore::Status::Ready) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
      }
      for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
      page.OnHide();
    };
    show(*shown[0]);
    const double first = pssKiB();
    for (std::size_t i = 1; i < shown.size(); ++i) show(*shown[i]);
    const double all = pssKiB();
    state.counters["pss_first_page_MiB"] = first / 1024;
    state.counters["pss_four_pages_MiB"] = all / 1024;
    state.counters["growth_percent"] = (all - first) / first * 100;
    shown.clear();
  }
}
BENCHMARK(BM_FourPagesMemory)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

namespace {

// `n` devices with names of their own ("Soggiorno 17", "Umidità Bagno 18"…),
// so that a search keeps some and leaves the rest.
std::vector<Device> namedDevices(int n) {
  auto list = devices(n);
  for (std::size_t i = 0; i < list.size(); ++i) list[i].Name += " " + std::to_string(i);
  return list;
}

}  // namespace

// One key press in the search field over 10,000 devices: the page's view
// filtered again, the grid laid out and the window painted. The query grows
// a letter at a time and is cleared, as typing does. With argument 1 a
// refresh changed every record before each press, so every name is folded
// again (the worst case); with 0 the names folded for the last press serve.
static void BM_SearchKeyPress(benchmark::State& state) {
  bench::BenchApp();
  widgets::SetCardSize(108);
  const auto list = namedDevices(10000);
  auto page = loadedPage(list, /*visible=*/true);
  QImage target(1000, 700, QImage::Format_ARGB32_Premultiplied);
  const char* typed[] = {"u", "um", "umi", "umid", "umidita", "umidita 1", ""};
  const std::vector<std::vector<Device>> fetched = {newer(list, 1), newer(list, 2)};
  std::size_t k = 0;
  int shown = 0;
  for (auto _ : state) {
    if (state.range(0) == 1) {
      state.PauseTiming();
      page->MergeFetched(fetched[k % 2]);
      state.ResumeTiming();
    }
    shown = page.page->SetSearch(typed[k % std::size(typed)]);
    QPainter p(&target);
    page.page->Content()->render(&p);
    ++k;
  }
  state.counters["shown_last"] = shown;
}
BENCHMARK(BM_SearchKeyPress)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A new order chosen for a page of 10,000 devices: sorted, laid out and
// painted (by name, by last update, by kind, and back to the server's).
static void BM_SortChange(benchmark::State& state) {
  bench::BenchApp();
  widgets::SetCardSize(108);
  const auto list = namedDevices(10000);
  auto page = loadedPage(list, /*visible=*/true);
  QImage target(1000, 700, QImage::Format_ARGB32_Premultiplied);
  const models::SortOrder orders[] = {models::SortOrder::Name, models::SortOrder::LastUpdate, models::SortOrder::Kind,
                                      models::SortOrder::Server};
  std::size_t k = 0;
  for (auto _ : state) {
    page.page->SetOrder(orders[k++ % std::size(orders)]);
    QPainter p(&target);
    page.page->Content()->render(&p);
  }
}
BENCHMARK(BM_SortChange)->Unit(benchmark::kMillisecond);
