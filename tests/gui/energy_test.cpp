// The energy page as a person meets it, against a stand-in of the server
// the live/g* answers were recorded from: what the store holds in the first
// frame, the server's set-up and prices and its meters' histories a moment
// later, a push, the server without an energy set-up, without prices, with
// a grid meter that returns nothing, and the demo.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "app/application.h"
#include "app/push_link.h"
#include "backend/config/app_config.h"
#include "backend/config/app_storage.h"
#include "backend/manager.h"
#include "controllable_provider.h"
#include "domoticz_front.h"
#include "energy/figures.h"
#include "energy_domoticz.h"
#include "fake_domoticz.h"
#include "gui_util.h"
#include "i18n/i18n.h"
#include "model/device_store.h"
#include "pages/energy_meters_dialog.h"
#include "pages/energy_page.h"
#include "tasks/tasks.h"
#include "widgets/chart_dialog.h"
#include "widgets/energy_flow.h"

using namespace nidora;
using nidora::testing::WaitUntil;
using pages::EnergyPage;

namespace {

std::string storageRoot() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath("com.nidora.app").toStdString();
}

class FileStorage : public backend::config::AppStorage {
 public:
  std::string RootPath() const override {
    QDir().mkpath(QString::fromStdString(storageRoot()));
    return storageRoot();
  }
  std::string UniqueID() const override { return "com.nidora.app"; }
  std::string GetPreference(const std::string&) const override { return {}; }
  void SetPreference(const std::string&, const std::string&) override {}
  void RemovePreference(const std::string&) override {}
};

std::string configText() {
  QFile f(QDir(QString::fromStdString(storageRoot())).filePath("config.json"));
  return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

// The program against the stand-in, on a server id of the test's own (what
// the program remembers of a server stays with its id).
class EnergyApp : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::SetLanguage("en");
    std::filesystem::remove(backend::config::ConfigPath(files));
    http.on([this](const httplib::Request& req, httplib::Response& res) { home.Handle(req, res); });
    front = std::make_unique<nidora::testing::DomoticzFront>(http.port());
  }
  void TearDown() override {
    app.reset();
    tasks::WaitForBackgroundTasks(20000);
    front.reset();
    std::filesystem::remove(backend::config::ConfigPath(files));
  }
  // Started on `server`'s devices, the home page shown and the push socket
  // open.
  void start(const std::string& server) {
    backend::config::AppConfig c = backend::config::DefaultConfig();
    backend::config::BackendEntry e;
    e.ID = server;
    e.Name = "Casa";
    e.Type = "domoticz";
    e.Enabled = e.IsActive = true;
    e.Host = "127.0.0.1";
    e.Port = front->port();
    c.Backends = {e};
    c.UpdateCheckEnabled = false;
    ASSERT_TRUE(c.Save(files));
    app = app::Application::New({});
    app->Window()->resize(1000, 700);
    app->Window()->show();
    app->Navigation().Show("home");
    auto& store = app->Store();
    ASSERT_TRUE(WaitUntil([&] { return store.State() == model::DeviceStore::Status::Ready && !store.Devices().empty(); },
                          10000));
  }
  std::shared_ptr<EnergyPage> page() { return std::dynamic_pointer_cast<EnergyPage>(app->Navigation().PageByID("energy")); }
  // Once the set-up, the prices and the period's histories are read.
  bool settled(EnergyPage& p) {
    return WaitUntil([&] { return p.Meters().source != energy::MeterSource::Automatic || p.ServerHasNone(); }, 10000) &&
           WaitUntil([&] { return !p.Loading(); }, 10000);
  }

  FileStorage files;
  nidora::testing::FakeDomoticz http;
  nidora::testing::EnergyDomoticz home;
  std::unique_ptr<nidora::testing::DomoticzFront> front;
  std::unique_ptr<app::Application> app;
};

}  // namespace

// Opened, the page shows at once what the store holds (no answer of the
// server awaited); the server's energy dashboard, prices and histories
// follow; a push moves the flow and today's figures without a request; and
// the next start shows the server's set-up in its first frame.
TEST_F(EnergyApp, TheStoresRecordsAtOnceThenTheServersFiguresThenPushes) {
  start("energy_first_frame");
  ASSERT_TRUE(WaitUntil([&] { return app->Servers().Pushes().IsUp(); }, 10000));
  app->Navigation().Show("energy");
  auto p = page();
  ASSERT_TRUE(p);
  // The first frame, before any answer: the grid, gas and water from the
  // records (the panels and the battery only the server's set-up names).
  EXPECT_TRUE(p->ShowingFigures());
  EXPECT_EQ(p->Flow().gridExport, 1673);
  EXPECT_EQ(p->Flow().gridImport, 0);
  EXPECT_EQ(p->AmountText("import").toStdString(), "3.04 kWh");
  EXPECT_EQ(p->AmountText("export").toStdString(), "0.26 kWh");
  EXPECT_EQ(p->AmountText("gas").toStdString(), "1.632 m³");
  EXPECT_EQ(p->AmountText("water").toStdString(), "0.900 m³");
  EXPECT_TRUE(p->Plans().empty()) << "nothing of the server's histories yet";
  EXPECT_FALSE(p->Tariffs());

  ASSERT_TRUE(settled(*p));
  EXPECT_EQ(p->Meters().source, energy::MeterSource::Server);
  EXPECT_EQ(p->Meters().meters, (models::EnergyMeters{"29", "57", "58", "59", "30", "31", "23"}));
  EXPECT_TRUE(p->Error().empty()) << p->Error();
  EXPECT_TRUE(p->Hint()->isHidden()) << "the server has its own set-up";
  // 1673 W go back while the panels give 2370 W and 351 W charge the battery.
  EXPECT_EQ(p->Flow().solar, 2370);
  EXPECT_EQ(p->Flow().battery, 351);
  EXPECT_DOUBLE_EQ(p->Flow().home, 346);
  EXPECT_EQ(p->FlowView()->accessibleDescription().toStdString(),
            "Home uses 346 W: 0 W from the grid, 346 W from the panels; 1,673 W back to the grid; battery charging "
            "351 W, 25 %");
  // Today, by tariff and with its costs.
  const std::pair<const char*, std::string> today[] = {
      {"import_t1", "3.04 kWh"}, {"import_t2", "0.00 kWh"}, {"solar", "2.38 kWh"}, {"self_consumed", "2.11 kWh"}};
  for (const auto& [figure, text] : today) EXPECT_EQ(p->AmountText(figure).toStdString(), text) << figure;
  EXPECT_EQ(p->CostText("import").toStdString(), "€0.76");
  EXPECT_EQ(p->CostText("export").toStdString(), "\u2212€0.02");
  EXPECT_EQ(p->CostText("net").toStdString(), "€3.64");
  ASSERT_FALSE(p->Plans().empty());

  // This month: the first two days from the graph, today from the records.
  p->SetPeriodKind(energy::PeriodKind::Month);
  ASSERT_TRUE(WaitUntil([&] { return !p->Loading(); }));
  const std::pair<const char*, std::string> month[] = {
      {"import", "19.75 kWh"},   {"import_t1", "14.16 kWh"}, {"import_t2", "5.59 kWh"}, {"export", "9.56 kWh"},
      {"solar", "36.27 kWh"},    {"self_consumed", "26.71 kWh"}, {"self_sufficiency", "57 %"},
      {"gas", "9.972 m³"},       {"water", "4.800 m³"}};
  for (const auto& [figure, text] : month) EXPECT_EQ(p->AmountText(figure).toStdString(), text) << figure;
  EXPECT_EQ(p->CostText("net").toStdString(), "€21.01");
  // Its figures as CSV: a row a day and the total.
  QTemporaryDir dir;
  const QString csvPath = dir.filePath("energy.csv");
  std::string why;
  ASSERT_TRUE(p->ExportCSV(csvPath, &why)) << why;
  QFile csv(csvPath);
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  const std::string written = csv.readAll().toStdString();
  EXPECT_NE(written.find("\n2027-01-02,8.389,0.000,8.389,4.654,16.237,"), std::string::npos) << written;
  EXPECT_NE(written.find("\nTotal,14.158,5.587,19.745,9.560,36.270,26.710,9.972,4.800,57.5,21.01\n"), std::string::npos)
      << written;

  // The meter changes elsewhere: drawing 500 W, 0.1 kWh more today.
  const int asked = home.GraphRequests();
  front->Push(home.ChangeGrid(500, 0, 3.137, 5383.215));
  ASSERT_TRUE(WaitUntil([&] { return p->Flow().gridImport == 500.0; }, 3000));
  EXPECT_EQ(p->Flow().gridExport, 0);
  EXPECT_DOUBLE_EQ(p->Flow().home, 500 + 2370 - 351);
  // The panels' 2370 W go to the home first; the grid gives the rest.
  EXPECT_TRUE(p->FlowView()->accessibleDescription().startsWith("Home uses 2,519 W: 149 W from the grid, 2,370 W"))
      << p->FlowView()->accessibleDescription().toStdString();
  EXPECT_EQ(p->AmountText("import_t1").toStdString(), "14.26 kWh");
  EXPECT_EQ(p->AmountText("import").toStdString(), "19.85 kWh");
  EXPECT_EQ(home.GraphRequests(), asked) << "a push asks nothing";

  // The next start shows the server's set-up in its first frame.
  app.reset();
  ASSERT_TRUE(tasks::WaitForBackgroundTasks(20000));
  app = app::Application::New({});
  app->Window()->resize(1000, 700);
  app->Window()->show();
  app->Navigation().Show("home");
  ASSERT_TRUE(WaitUntil([&] { return !app->Store().Devices().empty(); }, 10000));
  app->Navigation().Show("energy");
  EXPECT_EQ(page()->Meters().meters.Solar, "57");
  EXPECT_EQ(page()->Flow().battery, 351);
  EXPECT_DOUBLE_EQ(page()->Flow().home, 500 + 2370 - 351);
}

namespace {

// The server's answers as recorded, read here on their own: what its cards
// and its graphs say, and its prices.
QJsonObject answer(const std::string& name) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(nidora::testing::fixture("live/" + name + ".json"))).object();
}
// A number as the server writes it: "3.037 kWh", "0.900 m3", "5.587".
double numberIn(const QJsonValue& v) { return v.toString().split(' ').front().toDouble(); }
QJsonObject recordOf(const std::string& idx) {
  for (const QJsonValue& r : answer("g03k_getdevices_multi_rid_dashboard")["result"].toArray())
    if (r["idx"].toString().toStdString() == idx) return r.toObject();
  ADD_FAILURE() << "no record " << idx;
  return {};
}

// Energy drawn and returned by tariff, produced, gas and water: kWh, m³.
struct Amounts {
  double importT1 = 0, importT2 = 0, exportT1 = 0, exportT2 = 0, solar = 0, gas = 0, water = 0;
};

// Today as the server's cards say it: the smart meter's totals now ("Data":
// drawn T1; drawn T2; returned T1; returned T2 in Wh) less its counters at
// the start of the day (c1…c4 of today's row of its month); the others'
// "CounterToday".
Amounts todayOnTheCards(const QJsonObject& todaysRow) {
  const QStringList totals = recordOf("29")["Data"].toString().split(';');
  Amounts a;
  a.importT1 = totals[0].toDouble() / 1000 - numberIn(todaysRow["c1"]);
  a.exportT1 = totals[2].toDouble() / 1000 - numberIn(todaysRow["c2"]);
  a.importT2 = totals[1].toDouble() / 1000 - numberIn(todaysRow["c3"]);
  a.exportT2 = totals[3].toDouble() / 1000 - numberIn(todaysRow["c4"]);
  a.solar = numberIn(recordOf("57")["CounterToday"]);
  a.gas = numberIn(recordOf("30")["CounterToday"]);
  a.water = numberIn(recordOf("31")["CounterToday"]);
  return a;
}

// This month: the rows of the month's graphs dated in it before today,
// and today from the cards.
Amounts thisMonth(const std::string& today, const Amounts& onTheCards) {
  Amounts a = onTheCards;
  const std::string month = today.substr(0, 8);  // "2027-01-"
  const auto rows = [&](const std::string& name, const std::function<void(const QJsonObject&)>& add) {
    for (const QJsonValue& r : answer(name)["result"].toArray()) {
      const std::string day = r["d"].toString().toStdString();
      if (day.starts_with(month) && day < today) add(r.toObject());
    }
  };
  rows("g04c_graph_counter_p1_month", [&](const QJsonObject& r) {
    a.importT1 += numberIn(r["v1"]);
    a.importT2 += numberIn(r["v2"]);
    a.exportT1 += numberIn(r["r1"]);
    a.exportT2 += numberIn(r["r2"]);
  });
  rows("g05c_graph_counter_solar_month", [&](const QJsonObject& r) { a.solar += numberIn(r["v"]); });
  rows("g05h_graph_counter_gas_month", [&](const QJsonObject& r) { a.gas += numberIn(r["v"]); });
  rows("g05k_graph_counter_water_month", [&](const QJsonObject& r) { a.water += numberIn(r["v"]); });
  return a;
}

}  // namespace

// Every figure of today and of this month, by tariff and with its cost, is
// what the server's own answers give: its cards for today, its graphs'
// rows of the month for the days before, its prices (getcosts, in units of
// 1/10000) and its currency.
TEST_F(EnergyApp, TodayAndThisMonthAreWhatTheServersAnswersSay) {
  start("energy_figures");
  app->Navigation().Show("energy");
  auto p = page();
  ASSERT_TRUE(p && settled(*p));
  ASSERT_TRUE(p->Tariffs());
  EXPECT_TRUE(p->Error().empty()) << p->Error();

  const QJsonArray gridMonth = answer("g04c_graph_counter_p1_month")["result"].toArray();
  const QJsonObject todaysRow = gridMonth.last().toObject();
  const std::string today = todaysRow["d"].toString().toStdString();
  ASSERT_EQ(p->Today(), (energy::CivilDay{std::stoi(today.substr(0, 4)), std::stoi(today.substr(5, 2)),
                                          std::stoi(today.substr(8, 2))}));
  const QJsonObject costs = answer("g08b_getcosts_p1");
  const auto price = [&](const char* key) { return costs[key].toDouble() / 10000; };
  const std::string currency = answer("g07b_getconfig_user")["CurrencySign"].toString().toStdString();
  ASSERT_EQ(currency, "€");

  const Amounts onTheCards = todayOnTheCards(todaysRow);
  const std::pair<energy::PeriodKind, Amounts> periods[] = {
      {energy::PeriodKind::Day, onTheCards},
      {energy::PeriodKind::Month, thisMonth(today, onTheCards)},
  };
  for (const auto& [kind, want] : periods) {
    p->SetPeriodKind(kind);
    ASSERT_TRUE(WaitUntil([&] { return !p->Loading(); }, 10000));
    const char* period = kind == energy::PeriodKind::Day ? "today" : "this month";
    const double imported = want.importT1 + want.importT2, exported = want.exportT1 + want.exportT2;
    const double selfConsumed = want.solar - exported;
    const double importCost = want.importT1 * price("CostEnergy") + want.importT2 * price("CostEnergyT2");
    const double exportCredit = want.exportT1 * price("CostEnergyR1") + want.exportT2 * price("CostEnergyR2");
    const double gasCost = want.gas * price("CostGas"), waterCost = want.water * price("CostWater");
    struct Row {
      const char* figure;
      std::optional<double> got;
      double amount;
      std::string text;
      std::optional<double> cost;  // nullopt: the row has none
    };
    const energy::Figures& f = p->Figures();
    const Row rows[] = {
        {"import", f.import, imported, energy::KilowattHours(imported), importCost},
        {"import_t1", f.importT1, want.importT1, energy::KilowattHours(want.importT1),
         want.importT1 * price("CostEnergy")},
        {"import_t2", f.importT2, want.importT2, energy::KilowattHours(want.importT2),
         want.importT2 * price("CostEnergyT2")},
        {"export", f.exportTotal, exported, energy::KilowattHours(exported), -exportCredit},
        {"solar", f.solar, want.solar, energy::KilowattHours(want.solar), want.solar * price("CostEnergy")},
        {"self_consumed", f.selfConsumed, selfConsumed, energy::KilowattHours(selfConsumed), std::nullopt},
        {"self_sufficiency", f.selfSufficiency, selfConsumed / (imported + selfConsumed),
         energy::Percent(100 * selfConsumed / (imported + selfConsumed)), std::nullopt},
        {"gas", f.gas, want.gas, energy::CubicMetres(want.gas), gasCost},
        {"water", f.water, want.water, energy::CubicMetres(want.water), waterCost},
    };
    for (const Row& r : rows) {
      ASSERT_TRUE(r.got.has_value()) << period << ": " << r.figure;
      EXPECT_NEAR(*r.got, r.amount, 1e-9) << period << ": " << r.figure;
      EXPECT_EQ(p->AmountText(r.figure).toStdString(), r.text) << period << ": " << r.figure;
      EXPECT_EQ(p->CostText(r.figure).toStdString(), r.cost ? energy::Money(*r.cost, currency) : "")
          << period << ": " << r.figure;
    }
    EXPECT_EQ(p->CostText("net").toStdString(),
              energy::Money(importCost - exportCredit + gasCost + waterCost, currency))
        << period;
  }
}

// What a server does not have is left out of the page, without an error:
// an energy set-up of its own (its smart meter, gas and water instead, and
// a line on adding the panels and the battery in Domoticz), prices (the
// figures without costs), a grid meter that counts returns (what it draws,
// in one tariff).
TEST_F(EnergyApp, WhatTheServerDoesNotHaveIsLeftOut) {
  struct Case {
    const char* server;
    bool configured, tariffs, plainGrid;
    // What the page then shows.
    bool hint, costs, solar, exported, tariffRows;
  };
  const Case cases[] = {
      {"energy_no_setup", false, true, false, true, true, false, true, true},
      {"energy_no_prices", true, false, false, false, false, true, true, true},
      {"energy_no_return", false, true, true, true, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    if (app) {
      app.reset();
      ASSERT_TRUE(tasks::WaitForBackgroundTasks(20000));
    }
    home.configured = c.configured;
    home.tariffs = c.tariffs;
    home.devices = c.plainGrid ? "live/g03h_getdevices_rid_27_power_kwh.json" : "live/g03k_getdevices_multi_rid_dashboard.json";
    home.graphs["27|month||"] = "live/d03_graph_counter_kwh_month.json";
    start(c.server);
    app->Navigation().Show("energy");
    auto p = page();
    ASSERT_TRUE(p && settled(*p));
    EXPECT_TRUE(p->ShowingFigures());
    EXPECT_TRUE(p->Error().empty()) << p->Error();
    EXPECT_TRUE(p->Status()->isHidden()) << p->Status()->text().toStdString();
    EXPECT_EQ(!p->Hint()->isHidden(), c.hint);
    EXPECT_TRUE(p->RowShown("import"));
    EXPECT_EQ(!p->CostText("import").isEmpty(), c.costs);
    EXPECT_EQ(p->RowShown("net"), c.costs);
    EXPECT_EQ(!p->CostsNote()->isHidden(), c.costs);
    if (c.costs) {
      EXPECT_EQ(p->CostsNote()->text().toStdString(), i18n::T(c.solar ? "energy.costs.note" : "energy.costs.note_plain"))
          << "the panels' price said only beside the panels";
    }
    EXPECT_EQ(p->RowShown("solar"), c.solar);
    EXPECT_EQ(p->RowShown("self_sufficiency"), c.solar);
    EXPECT_EQ(p->Flow().solar.has_value(), c.solar);
    EXPECT_EQ(p->Flow().battery.has_value(), c.solar);
    EXPECT_EQ(p->RowShown("export"), c.exported);
    EXPECT_EQ(p->Flow().gridExport.has_value(), c.exported);
    // Power going back with no panels' meter: what the home uses is not known.
    EXPECT_EQ(p->Flow().homeKnown, c.solar || !c.exported);
    EXPECT_EQ(p->FlowView()->accessibleDescription().startsWith("What the home uses is not known"), !p->Flow().homeKnown);
    EXPECT_EQ(p->RowShown("import_t1"), c.tariffRows);
    EXPECT_EQ(p->RowShown("gas"), !c.plainGrid);
    if (!c.plainGrid) {
      EXPECT_FALSE(p->Plans().empty()) << "the history of what there is";
    }
  }
}

// A server whose energy dashboard is not set up and that keeps no prices:
// its smart meter, gas and water, a line on how to add the rest in
// Domoticz, the figures without costs, and no error. A meter picked on the
// page is kept for the server; its own choice comes back on request.
TEST_F(EnergyApp, NoEnergySetUpAndNoPrices) {
  home.configured = false;
  home.tariffs = false;
  start("energy_unconfigured");
  app->Navigation().Show("energy");
  auto p = page();
  ASSERT_TRUE(p && settled(*p));
  EXPECT_TRUE(p->ServerHasNone());
  EXPECT_EQ(p->Meters().source, energy::MeterSource::Automatic);
  EXPECT_EQ(p->Meters().meters, (models::EnergyMeters{"29", "", "", "", "30", "31", ""}));
  EXPECT_FALSE(p->Hint()->isHidden());
  EXPECT_EQ(p->Hint()->text().toStdString(), i18n::T("energy.hint"));
  EXPECT_FALSE(p->Flow().solar || p->Flow().battery);
  EXPECT_TRUE(p->Error().empty()) << p->Error();
  EXPECT_TRUE(p->Status()->isHidden()) << p->Status()->text().toStdString();
  EXPECT_FALSE(p->Tariffs());
  EXPECT_EQ(p->AmountText("import_t1").toStdString(), "3.04 kWh");
  for (const char* figure : {"import", "import_t1", "export", "gas"}) EXPECT_TRUE(p->CostText(figure).isEmpty()) << figure;
  EXPECT_FALSE(p->RowShown("net")) << "no balance without prices";
  EXPECT_FALSE(p->RowShown("solar"));

  // The panels picked on the page: kept for this server in config.json.
  p->OpenMeterPicker();
  pages::EnergyMetersDialog* dialog = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    dialog = app->Window()->findChild<pages::EnergyMetersDialog*>("energyMetersDialog");
    return dialog != nullptr;
  }));
  QComboBox* solar = dialog->Box(energy::Role::Solar);
  ASSERT_NE(solar, nullptr);
  ASSERT_GE(solar->findData(QStringLiteral("57")), 0);
  solar->setCurrentIndex(solar->findData(QStringLiteral("57")));
  dialog->findChild<QPushButton*>("energyMetersSave")->click();
  EXPECT_EQ(p->Meters().source, energy::MeterSource::User);
  EXPECT_EQ(p->Meters().meters.Solar, "57");
  EXPECT_EQ(p->Flow().solar, 2370);
  ASSERT_TRUE(tasks::WaitForInOrder(5000));
  EXPECT_NE(configText().find("\"energy_unconfigured\": {\n      \"grid\": \"29\",\n      \"solar\": \"57\""),
            std::string::npos)
      << configText();
  ASSERT_TRUE(WaitUntil([&] { return !p->Loading(); }));
  EXPECT_TRUE(p->RowShown("solar"));

  // Back to the server's choice: the pick leaves the file.
  p->OpenMeterPicker();
  ASSERT_TRUE(WaitUntil([&] {
    dialog = app->Window()->findChild<pages::EnergyMetersDialog*>("energyMetersDialog");
    return dialog != nullptr && dialog->isVisible();
  }));
  dialog->findChild<QPushButton*>("energyMetersServer")->click();
  EXPECT_EQ(p->Meters().source, energy::MeterSource::Automatic);
  ASSERT_TRUE(tasks::WaitForInOrder(5000));
  EXPECT_EQ(configText().find("\"energy\""), std::string::npos) << configText();
}

// A plain electricity meter as the grid: what it draws, in one tariff;
// nothing about returns, and no error.
TEST_F(EnergyApp, AGridMeterThatReturnsNothing) {
  home.configured = false;
  home.devices = "live/g03h_getdevices_rid_27_power_kwh.json";
  home.graphs["27|month||"] = "live/d03_graph_counter_kwh_month.json";
  start("energy_plain_meter");
  app->Navigation().Show("energy");
  auto p = page();
  ASSERT_TRUE(p && settled(*p));
  EXPECT_EQ(p->Meters().meters.Grid, "27");
  EXPECT_EQ(p->Flow().gridImport, 227);
  EXPECT_FALSE(p->Flow().gridExport);
  EXPECT_DOUBLE_EQ(p->Flow().home, 227);
  EXPECT_TRUE(p->Error().empty()) << p->Error();
  EXPECT_TRUE(p->RowShown("import"));
  for (const char* figure : {"import_t1", "import_t2", "export", "self_consumed", "self_sufficiency", "gas"})
    EXPECT_FALSE(p->RowShown(figure)) << figure;
  EXPECT_EQ(p->CostText("import").toStdString(), "€0.49") << "1.965 kWh today at 0.25";
  EXPECT_FALSE(p->FlowView()->accessibleDescription().contains("back to the grid"));
}

// The demo has an energy set-up of its own, with prices and histories.
TEST(EnergyDemo, TheDemoHomesEnergy) {
  i18n::SetLanguage("en");
  FileStorage files;
  std::filesystem::remove(backend::config::ConfigPath(files));
  auto app = app::Application::New({});
  app->Window()->resize(1000, 700);
  app->Window()->show();
  app->Navigation().Show("energy");
  auto p = std::dynamic_pointer_cast<EnergyPage>(app->Navigation().PageByID("energy"));
  ASSERT_TRUE(p);
  ASSERT_TRUE(WaitUntil([&] { return p->Meters().source == energy::MeterSource::Server && !p->Loading(); }, 10000));
  EXPECT_TRUE(p->Error().empty()) << p->Error();
  EXPECT_EQ(p->Flow().gridExport, 1100);
  EXPECT_DOUBLE_EQ(p->Flow().home, 700);
  EXPECT_FALSE(p->CostText("net").isEmpty());
  EXPECT_FALSE(p->Plans().empty());
  EXPECT_TRUE(p->ShowingFigures());

  // On a narrow window the history's five series are named in full, on as
  // many lines as they need, under the chart (whose own legend, one line,
  // would cut each name short).
  app->Window()->resize(420, 800);
  QLabel* legend = p->ChartLegend();
  ASSERT_TRUE(WaitUntil([&] { return legend->isVisible() && legend->width() < 420; }));
  ASSERT_TRUE(WaitUntil([&] { return legend->height() >= legend->heightForWidth(legend->width()); }));
  EXPECT_FALSE(p->Chart()->LegendShown());
  ASSERT_EQ(p->Chart()->Legend().size(), 5u);
  for (const auto& entry : p->Chart()->Legend()) {
    QString name = entry.name;
    EXPECT_TRUE(legend->text().contains(name.replace(' ', "&nbsp;"))) << entry.name.toStdString();
    EXPECT_TRUE(legend->text().contains(entry.colour.name())) << entry.name.toStdString();
  }
  EXPECT_GT(legend->heightForWidth(legend->width()), legend->fontMetrics().height() * 3 / 2) << "more than one line";
  app.reset();
  tasks::WaitForBackgroundTasks(20000);
}

namespace {

models::Device smartMeter() {
  models::Device d;
  d.ID = "g";
  d.Name = "Meter";
  d.Type = std::string(models::kTypeEnergyMeter);
  d.Value = models::Value::Float(300);
  d.Unit = "W";
  d.SetMeta(models::kMetaMeter, models::Value::Text(models::kMeterElectricity));
  d.SetMeta(models::kMetaPowerReturn, models::Value::Float(0));
  d.SetMeta(models::kMetaToday, models::Value::Float(2));
  d.SetMeta(models::kMetaTodayReturn, models::Value::Float(0));
  d.SetMeta(models::kMetaGraph, models::Value::Text("p1"));
  return d;
}

// A month of `perDay` kWh drawn in tariff 1 on each of its days up to
// `last`.
models::GraphData monthOf(energy::CivilDay last, double perDay) {
  models::GraphData g;
  models::GraphColumn v1;
  for (int day = 1; day <= last.day; ++day) {
    g.times.push_back(energy::SecondsOf({last.year, last.month, day}));
    v1.points.push_back(static_cast<std::uint32_t>(day - 1));
    v1.values.push_back(perDay);
  }
  g.columns.emplace_back("v1", v1);
  return g;
}

// What a server answers for a month's history: the current one up to
// `today`, one named outright whole; `perDay` kWh each day.
base::Result<models::GraphData> monthAnswer(const models::GraphQuery& q, energy::CivilDay today, double perDay) {
  if (q.range != models::GraphRange::Month) return models::GraphData{};
  if (q.year == 0) return monthOf(today, perDay);
  return monthOf({q.year, q.month, QDate(q.year, q.month, 1).daysInMonth()}, perDay);
}

}  // namespace

// The histories are read off the UI thread, which goes on showing the
// store's figures meanwhile; what is read from a server the program has
// left (the user switched while it was asked) is dropped, also for the
// period when it is shown again, and the new server is asked.
TEST(EnergyReading, OffTheUiThreadAndForTheServerTheRecordsCameFrom) {
  i18n::SetLanguage("en");
  auto oldServer = std::make_shared<nidora::testing::ControllableProvider>();
  auto newServer = std::make_shared<nidora::testing::ControllableProvider>();
  oldServer->SetDevices({smartMeter()});
  newServer->SetDevices({smartMeter()});
  const energy::CivilDay today = energy::LocalToday();
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> oldCalls{0};
  std::atomic<bool> onUiThread{false};
  // The old server says 100 kWh a day, once let go; the new one 1.
  oldServer->graph = [&](const std::string&, const models::GraphQuery& q) -> base::Result<models::GraphData> {
    onUiThread = onUiThread || QThread::currentThread() == qApp->thread();
    ++oldCalls;
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return open; });
    return monthAnswer(q, today, 100);
  };
  newServer->graph = [&](const std::string&, const models::GraphQuery& q) -> base::Result<models::GraphData> {
    onUiThread = onUiThread || QThread::currentThread() == qApp->thread();
    return monthAnswer(q, today, 1);
  };
  auto manager = std::make_shared<backend::Manager>();
  ASSERT_TRUE(manager->RegisterProvider("old", oldServer));
  ASSERT_TRUE(manager->RegisterProvider("new", newServer));
  ASSERT_TRUE(manager->SetActiveProvider("old"));
  auto service = std::make_shared<backend::Service>(manager, std::chrono::hours(1));
  model::DeviceStore store(service);
  QMainWindow window;
  store.SetWindow(&window);
  store.EnsureLoaded();
  ASSERT_TRUE(WaitUntil([&] { return !store.Devices().empty(); }));
  auto page = pages::NewEnergyPage(&store, {});
  window.setCentralWidget(page->Content());
  window.resize(800, 900);
  window.show();
  page->OnShow();
  // Last month: every one of its days from the server's answer.
  page->SetPeriodKind(energy::PeriodKind::Month);
  page->Step(-1);
  const energy::Period lastMonth = page->ShownPeriod();
  ASSERT_NE(lastMonth, energy::Period::Of(energy::PeriodKind::Month, today));
  const int days = QDate(lastMonth.year, lastMonth.month, 1).daysInMonth();
  ASSERT_TRUE(WaitUntil([&] { return oldCalls.load() > 0; }));
  // Waiting for the server: the store's meter is on screen.
  EXPECT_TRUE(page->Loading());
  EXPECT_TRUE(page->ShowingFigures());

  // Meanwhile the user switches to the other server.
  const std::uint64_t before = store.Generation();
  ASSERT_TRUE(manager->SetActiveProvider("new"));
  store.Reload();
  ASSERT_TRUE(WaitUntil([&] { return !store.Devices().empty() && store.Generation() != before; }));
  {
    std::lock_guard lock(mu);
    open = true;
  }
  cv.notify_all();
  ASSERT_TRUE(WaitUntil([&] { return !page->Loading() && !page->Plans().empty(); }, 10000));
  ASSERT_TRUE(tasks::WaitForBackgroundTasks(10000));
  ASSERT_TRUE(nidora::testing::Settle());
  EXPECT_FALSE(onUiThread.load());
  EXPECT_EQ(page->ShownPeriod(), lastMonth);
  EXPECT_NEAR(page->Figures().import.value_or(0), days * 1.0, 1e-9) << "the new server's month";
  // Back to this month and to last month again: what is kept is the new
  // server's.
  page->Step(1);
  page->Step(-1);
  ASSERT_TRUE(WaitUntil([&] { return !page->Loading(); }, 10000));
  EXPECT_NEAR(page->Figures().import.value_or(0), days * 1.0, 1e-9);
  page->OnHide();
  page.reset();
  ASSERT_TRUE(nidora::testing::Settle());
}
