// A loopback stand-in of a Domoticz 2025 server with many devices, for
// measuring the whole program (memory, start-up, traffic) and for looking
// at it: JSON requests with "lastupdate" and the push socket on one port.
//   nidora_standin --devices 10000 [--port 8080] [--churn-ms 2000] [--no-push]
//   nidora_standin --energy set-up|none|no-prices [--port 8080] [--churn-ms 2000] [--no-push]
// prints "port <n>" once it listens; --churn-ms switches one device that
// often and pushes the change; --no-push refuses the socket (404), as a
// server without it does, or one behind a proxy that passes no websockets:
// the program then polls at its interval. --energy serves the recorded home
// of the live/g* answers instead (its energy dashboard set up, not set up,
// or without prices); --churn-ms then changes its smart meter's reading.
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <string>

#include "domoticz_front.h"
#include "energy_domoticz.h"
#include "fake_domoticz.h"
#include "live_domoticz.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int devices = 1000, port = 0, churnMs = 0;
  bool push = true;
  std::string energy;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    const bool hasValue = i + 1 < argc;
    if (flag == "--no-push") push = false;
    else if (flag == "--energy" && hasValue) energy = argv[++i];
    else if (flag == "--devices" && hasValue) devices = std::atoi(argv[++i]);
    else if (flag == "--port" && hasValue) port = std::atoi(argv[++i]);
    else if (flag == "--churn-ms" && hasValue) churnMs = std::atoi(argv[++i]);
    else {
      std::fprintf(stderr, "usage: nidora_standin --devices N | --energy set-up|none|no-prices [--port P] "
                           "[--churn-ms MS] [--no-push]\n");
      return 2;
    }
  }
  if (!energy.empty()) {
    auto recorded = std::make_shared<nidora::testing::EnergyDomoticz>();
    recorded->configured = energy != "none";
    recorded->tariffs = energy != "no-prices";
    nidora::testing::FakeDomoticz http;
    http.on([recorded](const httplib::Request& req, httplib::Response& res) { recorded->Handle(req, res); });
    nidora::testing::DomoticzFront front(http.port(), port);
    if (!push) front.RefuseUpgrades(true);
    std::printf("port %d\n", front.port());
    std::fflush(stdout);
    QTimer churn;
    int step = 0;
    if (churnMs > 0) {
      QObject::connect(&churn, &QTimer::timeout, [&] {
        ++step;
        front.Push(recorded->ChangeGrid(step % 2 ? 420 : 0, step % 2 ? 0 : 1673, 3.037 + step * 0.01, 5383.115 + step * 0.01));
      });
      churn.start(churnMs);
    }
    return app.exec();
  }
  auto home = std::make_shared<nidora::testing::LiveDomoticz>();
  home->Fill(devices);
  nidora::testing::FakeDomoticz http;
  http.on([home](const httplib::Request& req, httplib::Response& res) { home->Handle(req, res); });
  nidora::testing::DomoticzFront front(http.port(), port);
  if (!push) front.RefuseUpgrades(true);
  std::printf("port %d\n", front.port());
  std::fflush(stdout);
  QTimer churn;
  int next = 0;
  if (churnMs > 0) {
    QObject::connect(&churn, &QTimer::timeout, [&] {
      const int idx = 1 + (next++ % devices);
      front.Push(home->Switch(idx, next % 2 == 0));
    });
    churn.start(churnMs);
  }
  return app.exec();
}
