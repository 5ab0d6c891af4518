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
#include "wire_tap.h"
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
// `tapped`: through a tap that counts every byte on the wire.
struct Server {
  explicit Server(int n, bool withSocket = true, bool tapped = false)
      : home(std::make_shared<testing::LiveDomoticz>()) {
    home->Fill(n);
    http.on([h = home](const httplib::Request& req, httplib::Response& res) { h->Handle(req, res); });
    if (withSocket) front = std::make_unique<testing::DomoticzFront>(http.port());
    const int door = front ? front->port() : http.port();
    if (tapped) tap = std::make_unique<testing::WireTap>(door);
    backend::domoticz::Config c;
    c.Host = "127.0.0.1";
    c.Port = tap ? tap->port() : door;
    provider = backend::domoticz::NewProvider(c);
    (void)provider->Connect(base::Context::Background());
  }
  ~Server() {
    provider.reset();
    tap.reset();
    front.reset();
  }
  testing::FakeDomoticz http;
  std::shared_ptr<testing::LiveDomoticz> home;
  std::unique_ptr<testing::DomoticzFront> front;
  std::unique_ptr<testing::WireTap> tap;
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

namespace {
// What came back on a push socket opened through pushSource().
struct PushSocketCounts {
  app::PushSocket* socket = nullptr;  // the one opened
  int pongs = 0, texts = 0;
};

// The program's link to the push socket of `server`'s provider, with its
// socket as the program makes it; `counts` follows it.
app::PushLink::Source pushSource(Server& server, PushSocketCounts& counts) {
  app::PushLink::Source source;
  source.active = [&server]() -> backend::ProviderPtr { return server.provider; };
  source.generation = [] { return std::uint64_t{1}; };
  source.makeSocket = [&counts](app::PushSocketEvents events, QString* why) {
    events.pong = [&counts, pong = std::move(events.pong)] {
      ++counts.pongs;
      if (pong) pong();
    };
    events.text = [&counts, text = std::move(events.text)](const QString& message) {
      ++counts.texts;
      if (text) text(message);
    };
    std::unique_ptr<app::PushSocket> socket = app::NewPushSocket(std::move(events), why);
    counts.socket = socket.get();
    return socket;
  };
  return source;
}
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
// (polling then every 60 s; on the socket the server sends its clock every
// 10 s, as one with a location does, and the program pings every 30 s).
//
// Counted over whole periods, not a wall-clock minute: every tenth check
// reads the whole list, so one period is ten checks (50 s polled, 10 min
// with the socket). The checks of one period, and the socket's frames of
// one period, are run back to back, and what went over the wire is scaled
// to a minute of that pace. Every byte is counted where it passes, by a tap
// between the program and the stand-in: requests and answers with their
// headers, the socket's frames with their headers and masks, the pings and
// their answers. The socket's hand-shake, once per connection, is reported
// on its own.
static void BM_IdleTraffic(benchmark::State& state) {
  bench::BenchApp();
  using Seconds = std::chrono::duration<double>;
  constexpr double kInterval = 5.0;  // seconds between checks, polled
  const double pushedInterval = Seconds(model::DeviceStore::kPushedRefreshInterval).count();
  const double pingEvery = Seconds(app::PushLink::Timing{}.ping).count();
  constexpr double kClockEvery = 10.0;  // the server's
  constexpr int kPeriod = sync::DeviceList::kWholeRefreshEvery;
  const std::string clock = R"({"event":"date_time","ServerTime":"2026-12-15 07:53:10","Sunrise":"07:44","Sunset":"15:27"})";
  for (auto _ : state) {
    Server whole(1000, false, true), polled(1000, false, true), pushed(1000, true, true);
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
      const std::size_t w0 = server.tap->RequestBytes();
      const int r0 = server.home->Requests();
      for (int i = 0; i < kPeriod; ++i) {
        store.Refresh();
        spinUntil([&] { return !store.Busy(); });
      }
      return std::pair<double, double>(static_cast<double>(server.tap->RequestBytes() - w0),
                                       server.home->Requests() - r0);
    };
    const auto [wholeBytes, wholeRequests] = period(whole, true);
    const auto [changeBytes, changeRequests] = period(polled, false);
    const auto [pushedBytes, pushedRequests] = period(pushed, false);

    // The socket of one period with the socket open, opened as the program
    // opens it: the server's clock and the program's pings, each answered.
    PushSocketCounts counts;
    app::PushLink link(pushSource(pushed, counts));
    link.Update();
    spinUntil([&] { return link.IsUp(); });
    const std::size_t handshake = pushed.tap->SocketBytes();
    const double socketPeriod = kPeriod * pushedInterval;
    for (int i = 0; i < static_cast<int>(socketPeriod / pingEvery); ++i) {
      counts.socket->Ping();
      spinUntil([&] { return counts.pongs == i + 1; });
    }
    for (int i = 0; i < static_cast<int>(socketPeriod / kClockEvery); ++i) {
      pushed.front->Push(clock);
      spinUntil([&] { return counts.texts == i + 1; });
    }
    const double socketBytes = static_cast<double>(pushed.tap->SocketBytes() - handshake);

    const double perMinute = 60.0 / (kPeriod * kInterval);
    const double perMinutePushed = 60.0 / socketPeriod;
    state.counters["whole_bytes_per_min"] = wholeBytes * perMinute;
    state.counters["whole_requests_per_min"] = wholeRequests * perMinute;
    state.counters["changes_bytes_per_min"] = changeBytes * perMinute;
    state.counters["changes_requests_per_min"] = changeRequests * perMinute;
    state.counters["push_bytes_per_min"] = (pushedBytes + socketBytes) * perMinutePushed;
    state.counters["push_requests_per_min"] = pushedRequests * perMinutePushed;
    state.counters["push_socket_bytes_per_min"] = socketBytes * perMinutePushed;
    state.counters["push_handshake_bytes"] = static_cast<double>(handshake);
  }
}
BENCHMARK(BM_IdleTraffic)->Iterations(1)->Unit(benchmark::kMillisecond);
