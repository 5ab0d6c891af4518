// Live updates against a loopback stand-in of a 2025 Domoticz server: what a
// refresh of only the changes costs beside a whole one, how long a pushed
// change takes to reach the screen, and the traffic of an idle minute.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QThread>
#include <QTimer>
#include <algorithm>

#include "app/push_link.h"
#include "backend/domoticz/provider.h"
#include "backend/service.h"
#include "bench_app.h"
#include "domoticz_front.h"
#include "fake_domoticz.h"
#include "live_domoticz.h"
#include "model/device_store.h"
#include "pages/device_category_page.h"
#include "sync/device_list.h"
#include "widgets/device_card.h"
#include "widgets/wrapping_grid.h"

using namespace nidora;
using models::Device;

namespace {

// A stand-in with `n` devices and the program's provider connected to it:
// through the front that adds the push socket, or (`withSocket` false)
// straight to the HTTP server, as a server without the socket would answer.
struct Server {
  explicit Server(int n, bool withSocket = true) : home(std::make_shared<testing::LiveDomoticz>()) {
    home->Fill(n);
    http.on([h = home](const httplib::Request& req, httplib::Response& res) { h->Handle(req, res); });
    if (withSocket) front = std::make_unique<testing::DomoticzFront>(http.port());
    backend::domoticz::Config c;
    c.Host = "127.0.0.1";
    c.Port = front ? front->port() : http.port();
    provider = backend::domoticz::NewProvider(c);
    (void)provider->Connect(base::Context::Background());
  }
  ~Server() {
    provider.reset();
    front.reset();
  }
  testing::FakeDomoticz http;
  std::shared_ptr<testing::LiveDomoticz> home;
  std::unique_ptr<testing::DomoticzFront> front;
  std::shared_ptr<backend::domoticz::DomoticzProvider> provider;
};

void spinUntil(const std::function<bool()>& done) {
  while (!done()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::usleep(100);
  }
}

// One refresh of a 1000-device page after three devices changed on the
// server: fetch, decode and merge into the page. `changesOnly` asks with the
// last answer's "ActTime" (lastupdate); otherwise the whole list comes, as
// every refresh did before.
void refreshBench(benchmark::State& state, bool changesOnly) {
  bench::BenchApp();
  const int n = static_cast<int>(state.range(0));
  Server server(n, /*withSocket=*/false);
  auto service = std::make_shared<backend::Service>(std::make_shared<backend::Manager>());
  auto first = server.provider->GetDeviceChanges(base::Context::Background(), backend::DeviceScope::All, 0);
  if (!first) {
    state.SkipWithError(first.error().Message().c_str());
    return;
  }
  std::int64_t mark = first->Mark;
  auto page = bench::LoadedPage(service, first->Devices, /*visible=*/false);
  std::size_t bytes = 0, records = 0;
  int flip = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int k = 0; k < 3; ++k) (void)server.home->Switch(1 + (flip * 7 + k * 331) % n, flip % 2 == 0);
    ++flip;
    const std::size_t sent = server.home->BytesSent();
    state.ResumeTiming();
    auto changes = server.provider->GetDeviceChanges(base::Context::Background(), backend::DeviceScope::All,
                                                     changesOnly ? mark : 0);
    if (!changes) {
      state.SkipWithError(changes.error().Message().c_str());
      return;
    }
    mark = changes->Mark;
    records += changes->Devices.size();
    page->MergeFetched(std::move(changes->Devices), /*onlyChanged=*/!changes->Complete);
    state.PauseTiming();
    bytes += server.home->BytesSent() - sent;
    state.ResumeTiming();
  }
  const auto it = static_cast<double>(state.iterations());
  state.counters["bytes_per_refresh"] = static_cast<double>(bytes) / it;
  state.counters["records_per_refresh"] = static_cast<double>(records) / it;
}

}  // namespace

static void BM_FullRefresh(benchmark::State& state) { refreshBench(state, false); }
static void BM_IncrementalRefresh(benchmark::State& state) { refreshBench(state, true); }
BENCHMARK(BM_FullRefresh)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IncrementalRefresh)->Arg(1000)->Unit(benchmark::kMillisecond);

namespace {
// Notes when a widget paints.
class PaintWatch : public QObject {
 public:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint) painted = true;
    return QObject::eventFilter(o, e);
  }
  bool painted = false;
};
}  // namespace

// From the stand-in sending a device push to the repaint of that device's
// card on a shown page: the socket, both parses, the merge and the paint.
// Each iteration's time is one push's latency.
static void BM_PushLatency(benchmark::State& state) {
  bench::BenchApp();
  widgets::SetCardSize(108);
  Server server(100);
  auto service = std::make_shared<backend::Service>(std::make_shared<backend::Manager>());
  auto first = server.provider->GetDevices(base::Context::Background());
  if (!first) {
    state.SkipWithError(first.error().Message().c_str());
    return;
  }
  auto page = bench::LoadedPage(service, *first, /*visible=*/true);
  const std::uint64_t generation = service->ProviderGeneration();
  app::PushLink::Source source;
  source.active = [&]() -> backend::ProviderPtr { return server.provider; };
  source.generation = [generation] { return generation; };
  app::PushLink link(std::move(source));
  QObject::connect(&link, &app::PushLink::devicesPushed,
                   [&](const std::vector<Device>& d, quint64 g) { page->ApplyPushed(d, g); });
  link.Update();
  spinUntil([&] { return link.IsUp(); });
  QCoreApplication::processEvents();
  PaintWatch watch;
  auto* card = page.page->Grid()->CellFor(2);  // device "3", on screen
  card->installEventFilter(&watch);
  std::vector<double> ms;
  bool on = true;
  for (auto _ : state) {
    watch.painted = false;
    const std::string push = server.home->Switch(3, on);
    on = !on;
    QElapsedTimer t;
    t.start();
    server.front->Push(push);
    spinUntil([&] { return watch.painted; });
    const double s = static_cast<double>(t.nsecsElapsed()) / 1e9;
    ms.push_back(s * 1000);
    state.SetIterationTime(s);
  }
  card->removeEventFilter(&watch);
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
  }
}
BENCHMARK(BM_PushLatency)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

// The traffic of a shown 1000-device page with nothing changing on the
// server, per minute, at the 5 s interval: the whole list every time (as
// before), only the changes, and only the changes with the push socket open
// (polling then every 60 s, and the server sends its clock every 10 s on
// the socket, as one with a location does).
//
// Counted over whole periods, not a wall-clock minute: every tenth check
// reads the whole list, so one period is ten checks (50 s polled, 10 min
// with the socket). The checks of one period are run back to back and what
// went over the wire (request and answer, headers included; for the socket
// each frame with its 2-byte header) is scaled to a minute of that pace.
static void BM_IdleTraffic(benchmark::State& state) {
  bench::BenchApp();
  constexpr double kInterval = 5.0, kPushedInterval = 60.0;  // seconds between checks
  constexpr int kPeriod = sync::DeviceList::kWholeRefreshEvery;
  for (auto _ : state) {
    Server whole(1000, false), polled(1000, false);
    // One period of checks through a store of `provider`; its wire bytes and
    // requests.
    const auto period = [](Server& server, bool alwaysWhole) {
      auto manager = std::make_shared<backend::Manager>();
      (void)manager->RegisterProvider("dz", server.provider);
      (void)manager->SetActiveProvider("dz");
      model::DeviceStore store(std::make_shared<backend::Service>(manager, std::chrono::hours(1)));
      if (alwaysWhole)
        store.SetFetch([p = server.provider](const base::Context& ctx) { return p->GetDevices(ctx); });
      store.EnsureLoaded();
      spinUntil([&] { return !store.Busy() && !store.Devices().empty(); });
      const std::size_t w0 = server.home->WireBytes();
      const int r0 = server.home->Requests();
      for (int i = 0; i < kPeriod; ++i) {
        store.Refresh();
        spinUntil([&] { return !store.Busy(); });
      }
      return std::pair<double, double>(static_cast<double>(server.home->WireBytes() - w0),
                                       server.home->Requests() - r0);
    };
    const auto [wholeBytes, wholeRequests] = period(whole, true);
    const auto [changeBytes, changeRequests] = period(polled, false);
    const double perMinute = 60.0 / (kPeriod * kInterval);
    const double perMinutePushed = 60.0 / (kPeriod * kPushedInterval);
    const std::string clock = R"({"event":"date_time","ServerTime":"2026-12-15 07:53:10","Sunrise":"07:44","Sunset":"15:27"})";
    const double socketPerMinute = 6.0 * static_cast<double>(clock.size() + 2);
    state.counters["whole_bytes_per_min"] = wholeBytes * perMinute;
    state.counters["whole_requests_per_min"] = wholeRequests * perMinute;
    state.counters["changes_bytes_per_min"] = changeBytes * perMinute;
    state.counters["changes_requests_per_min"] = changeRequests * perMinute;
    state.counters["push_bytes_per_min"] = changeBytes * perMinutePushed + socketPerMinute;
    state.counters["push_requests_per_min"] = changeRequests * perMinutePushed;
  }
}
BENCHMARK(BM_IdleTraffic)->Iterations(1)->Unit(benchmark::kMillisecond);
