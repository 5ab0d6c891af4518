// Drawing a sensor's chart on the UI thread.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <cmath>

#include "bench_app.h"
#include "display/chart_plan.h"
#include "widgets/chart_dialog.h"

using namespace nidora;

namespace {

// `points` readings `step` seconds apart, a smooth curve with some noise,
// as keys of a temperature answer: a day's "te", or a year's daily
// "tm"/"te"/"ta".
models::GraphData readings(int points, std::int64_t step, bool daily, double shift) {
  models::GraphData g;
  const std::int64_t start = 1'765'000'000;
  models::GraphColumn te, tm, ta;
  for (int i = 0; i < points; ++i) {
    g.times.push_back(start + i * step);
    const double v = 20 + shift + 3 * std::sin(i / 20.0) + 0.3 * std::sin(i * 1.7);
    for (auto* c : {&te, &tm, &ta}) c->points.push_back(static_cast<std::uint32_t>(i));
    te.values.push_back(v + (daily ? 2 : 0));
    tm.values.push_back(v - 2);
    ta.values.push_back(v);
  }
  g.columns.emplace_back("te", te);
  if (daily) {
    g.columns.emplace_back("tm", tm);
    g.columns.emplace_back("ta", ta);
  }
  return g;
}

}  // namespace

// A chart of three compared thermometers drawn and painted at 720×400: a
// year of daily points (argument 0: a band and its average for the first,
// the others' averages) or a day of 5-minute points (argument 1).
static void BM_ChartDraw(benchmark::State& state) {
  bench::BenchApp();
  const bool year = state.range(0) == 0;
  const auto range = year ? models::GraphRange::Year : models::GraphRange::Day;
  std::vector<display::ChartPlan> plans;
  for (int k = 0; k < 3; ++k)
    plans.push_back(display::PlanChart(models::GraphKind::Temperature, range,
                                       year ? readings(366, 86400, true, k) : readings(288, 300, false, k), "°C"));
  const std::vector<std::string> names = {"Living", "Bedroom", "Outside"};
  widgets::ChartView view;
  view.Widget()->resize(720, 400);
  QImage target(720, 400, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    view.Show(plans, names, range);
    QPainter p(&target);
    view.Widget()->render(&p);
  }
  state.counters["points"] = static_cast<double>(year ? 366 * 3 : 288 * 3);
}
BENCHMARK(BM_ChartDraw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
