// Benchmarks of the provider layer. Run with scripts/bench.
#include <benchmark/benchmark.h>

#include "backend/mock/mock_provider.h"
#include "backend/service.h"

using namespace nidora::backend;

namespace {

ManagerPtr demoManager() {
  auto m = std::make_shared<Manager>();
  auto demo = std::make_shared<mock::MockProvider>();
  (void)demo->Connect(Context());
  (void)m->RegisterProvider("mock", demo);
  (void)m->SetActiveProvider("mock");
  return m;
}

}  // namespace

// One fetch of the 36 demo devices through service, manager and provider:
// what a refresh of the dashboard costs without a network.
static void BM_ServiceGetDevicesDemo(benchmark::State& state) {
  Service s(demoManager());
  Context ctx;
  for (auto _ : state) {
    auto r = s.GetDevices(ctx);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ServiceGetDevicesDemo);

static void BM_ServiceDevicesByCategory(benchmark::State& state) {
  Service s(demoManager());
  Context ctx;
  for (auto _ : state) {
    auto r = s.GetDevicesByCategory(ctx, "weather");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ServiceDevicesByCategory);
