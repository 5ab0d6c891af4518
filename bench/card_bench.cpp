// Device card and grid painting, software rendering (offscreen platform).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "backend/mock/mock_provider.h"
#include "widgets/device_card.h"
#include "widgets/wrapping_grid.h"
#include "bench_app.h"
#include "style/theme.h"

using namespace nidora;
using models::Device;


// A periodic refresh that brings nothing new, as the grid does it for a
// card in view: the fetched record (a copy, equal) compared with the shown
// one, the alarm context set again, and the cached comparison.
static void BM_CardRefreshUnchanged(benchmark::State& state) {
  bench::BenchApp();
  const auto devices = backend::mock::generateMockDevices();
  widgets::DeviceCard card(devices[0], nullptr);
  card.resize(108, 108);
  const models::Device fetched = devices[0];
  for (auto _ : state) {
    card.Update(fetched);
    card.SetAlarmContext(false, models::Time());
    card.Refresh();
  }
  if (card.RedrawCount() != 1) state.SkipWithError("an unchanged refresh redrew the card");
}
BENCHMARK(BM_CardRefreshUnchanged);

// A full redraw: new state from the device, then the card rendered again.
static void BM_CardFullRedraw(benchmark::State& state) {
  bench::BenchApp();
  const auto devices = backend::mock::generateMockDevices();
  widgets::DeviceCard card(devices[13], nullptr);  // a temperature sensor
  card.resize(108, 108);
  QImage target(108, 108, QImage::Format_ARGB32_Premultiplied);
  std::size_t i = 0;
  for (auto _ : state) {
    card.Update(devices[i++ % devices.size()]);
    QPainter p(&target);
    card.RenderTo(p);
  }
}
BENCHMARK(BM_CardFullRedraw)->Unit(benchmark::kMicrosecond);

// Painting a 1000×700 window of 108-unit cards, as a scroll or an expose
// does: every visible card is painted once.
static void BM_GridPaint(benchmark::State& state) {
  bench::BenchApp();
  widgets::SetCardSize(108);
  const auto devices = backend::mock::generateMockDevices();
  widgets::WrappingGrid grid([] { return 10000; },
                                [] { return new widgets::DeviceCard(Device(), nullptr); },
                                [&](int i, QWidget* w) {
                                  static_cast<widgets::DeviceCard*>(w)->Update(
                                      devices[static_cast<std::size_t>(i) % devices.size()]);
                                });
  grid.resize(1000, 700);
  grid.show();
  grid.Refresh();
  QImage target(1000, 700, QImage::Format_ARGB32_Premultiplied);
  grid.render(&target);  // first paint renders each card's tile once
  for (auto _ : state) {
    QPainter p(&target);
    grid.render(&p);
  }
  state.counters["card_widgets"] = grid.CellWidgetCount();
}
BENCHMARK(BM_GridPaint)->Unit(benchmark::kMicrosecond);

// The same window when every visible card changed (a refresh of a page
// whose devices all moved): each card renders its tile again, then paints.
static void BM_GridPaintAllChanged(benchmark::State& state) {
  bench::BenchApp();
  widgets::SetCardSize(108);
  auto devices = backend::mock::generateMockDevices();
  int generation = 0;
  widgets::WrappingGrid grid([] { return 10000; },
                                [] { return new widgets::DeviceCard(Device(), nullptr); },
                                [&](int i, QWidget* w) {
                                  Device d = devices[static_cast<std::size_t>(i) % devices.size()];
                                  d.LastUpdate = models::Time(d.LastUpdate.Instant() + std::chrono::seconds(generation),
                                                              models::Time::Zone::Local);
                                  static_cast<widgets::DeviceCard*>(w)->Update(d);
                                });
  grid.resize(1000, 700);
  grid.show();
  QImage target(1000, 700, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    ++generation;
    grid.Refresh();
    QPainter p(&target);
    grid.render(&p);
  }
  state.counters["card_widgets"] = grid.CellWidgetCount();
}
BENCHMARK(BM_GridPaintAllChanged)->Unit(benchmark::kMicrosecond);
