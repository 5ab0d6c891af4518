// A sensor's chart: a long history decoded and planned, and drawn on the UI
// thread.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <cmath>

#include <fmt/format.h>

#include "backend/domoticz/answers.h"
#include "bench_app.h"
#include "base/json.h"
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
  const auto shown = std::make_shared<const std::vector<display::ChartPlan>>(std::move(plans));
  widgets::ChartView view;
  view.Widget()->resize(720, 400);
  QImage target(720, 400, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    view.Show(shown, names, range);
    QPainter p(&target);
    view.Widget()->render(&p);
  }
  state.counters["points"] = static_cast<double>(year ? 366 * 3 : 288 * 3);
}
BENCHMARK(BM_ChartDraw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

namespace {

// A temperature sensor's answer of `points` readings a minute apart, without
// spaces (1.8 million points: 63 MB, under the answer limit).
std::string temperatureAnswer(int points) {
  std::string out = R"({"status":"OK","title":"Graph temp day","result":[)";
  out.reserve(static_cast<std::size_t>(points) * 36 + 64);
  for (int i = 0; i < points; ++i) {
    const double v = 20 + 3 * std::sin(i / 300.0) + 0.3 * std::sin(i * 1.7);
    out += (i ? R"(,{"d":")" : R"({"d":")") + display::ChartTime(1'700'000'000 + std::int64_t{i} * 60) +
           R"(","te":)" + fmt::format("{:.1f}", v) + "}";
  }
  out += "]}";
  out.reserve(out.size() + simdjson::SIMDJSON_PADDING);
  return out;
}

// `points` readings with a key of their own each ("k0", "k1" …).
std::string distinctKeysAnswer(int points) {
  std::string out = R"({"status":"OK","result":[)";
  for (int i = 0; i < points; ++i)
    out += (i ? R"(,{"d":")" : R"({"d":")") + display::ChartTime(1'700'000'000 + std::int64_t{i} * 60) + R"(","k)" +
           std::to_string(i) + R"(":1})";
  return out + "]}";
}

}  // namespace

// The work between a long history's answer and its chart, on a background
// thread: the answer decoded, planned, reduced to a 1920-pixel screen's
// columns and summarised (argument: points a minute apart).
static void BM_GraphDecodeAndPlan(benchmark::State& state) {
  const std::string body = temperatureAnswer(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto g = backend::domoticz::DecodeGraph(body);
    std::vector<display::ChartPlan> plans{
        display::PlanChart(models::GraphKind::Temperature, models::GraphRange::Day, *g, "°C")};
    display::ReduceForDrawing(plans, 1920);
    auto summary = display::ChartSummary(plans.front(), models::GraphRange::Day);
    benchmark::DoNotOptimize(summary);
  }
  state.counters["MB"] = static_cast<double>(body.size()) / 1e6;
}
BENCHMARK(BM_GraphDecodeAndPlan)->Arg(300'000)->Arg(1'800'000)->Unit(benchmark::kMillisecond);

// An answer of N points with a key of their own each, decoded.
static void BM_GraphDecodeDistinctKeys(benchmark::State& state) {
  const std::string body = distinctKeysAnswer(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto g = backend::domoticz::DecodeGraph(body);
    benchmark::DoNotOptimize(g);
  }
}
BENCHMARK(BM_GraphDecodeDistinctKeys)->Arg(5'000)->Unit(benchmark::kMillisecond);

// The UI thread's share of a long history once it is planned: the chart
// built from the reduced plan and painted at 720×400.
static void BM_ChartShowLarge(benchmark::State& state) {
  bench::BenchApp();
  auto g = backend::domoticz::DecodeGraph(temperatureAnswer(static_cast<int>(state.range(0))));
  std::vector<display::ChartPlan> plans{
      display::PlanChart(models::GraphKind::Temperature, models::GraphRange::Day, *g, "°C")};
  display::ReduceForDrawing(plans, 1920);
  const auto shown = std::make_shared<const std::vector<display::ChartPlan>>(std::move(plans));
  widgets::ChartView view;
  view.Widget()->resize(720, 400);
  QImage target(720, 400, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    view.Show(shown, {"Living"}, models::GraphRange::Day);
    QPainter p(&target);
    view.Widget()->render(&p);
  }
  state.counters["drawn"] = static_cast<double>(view.DrawnPoints());
}
BENCHMARK(BM_ChartShowLarge)->Arg(300'000)->Arg(1'800'000)->Unit(benchmark::kMillisecond);
