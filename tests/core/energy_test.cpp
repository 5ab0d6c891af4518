// The energy view's figures from a real server's answers: its energy
// dashboard and prices as the provider reads them, its meters' records, and
// what today, this month and this year come to, in kWh, m³ and money, next
// to what the server's own cards and graphs say.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "backend/domoticz/answers.h"
#include "backend/domoticz/convert.h"
#include "backend/domoticz/provider.h"
#include "energy/energy_history.h"
#include "energy/figures.h"
#include "energy/meter_choice.h"
#include "energy/period_totals.h"
#include "energy/power_flow.h"
#include "fake_domoticz.h"
#include "i18n/i18n.h"

using namespace nidora;
using namespace nidora::energy;
using backend::domoticz::DecodeEnergyMeters;
using backend::domoticz::DecodeGraph;
using backend::domoticz::DecodeTariffs;
using backend::domoticz::decodeDeviceList;
using models::Device;
using models::EnergyMeters;
using models::EnergyTariffs;
using models::GraphData;
using nidora::testing::FakeDomoticz;
using nidora::testing::fixture;

namespace {

GraphData graph(const std::string& name) {
  auto g = DecodeGraph(fixture("live/" + name + ".json"));
  EXPECT_TRUE(g) << name << ": " << (g ? "" : g.error().Message());
  return g ? *g : GraphData{};
}

std::vector<Device> devices(const std::string& name) {
  auto list = decodeDeviceList(fixture("live/" + name + ".json"));
  EXPECT_TRUE(list) << name;
  return list ? *list : std::vector<Device>{};
}

DeviceLookup lookupIn(const std::vector<Device>& list) {
  return [&list](const std::string& id) -> const Device* {
    for (const Device& d : list)
      if (d.ID == id) return &d;
    return nullptr;
  };
}

// The recorded home: its meters' records, its energy dashboard, its prices
// and its meters' histories of this month and this year (recorded on
// 2027-01-03), and of December and of all of 2026 and 2025 for the smart
// meter, asked for by name.
struct RecordedHome {
  std::vector<Device> records = devices("g03k_getdevices_multi_rid_dashboard");
  EnergyMeters meters = *DecodeEnergyMeters(fixture("live/g02_getenergydashboarddevices_configured_admin.json"));
  EnergyTariffs tariffs = **DecodeTariffs(fixture("live/g08b_getcosts_p1.json"), "€");
  GraphData gridMonth = graph("g04c_graph_counter_p1_month"), gridYear = graph("g04d_graph_counter_p1_year");
  GraphData gridDecember = graph("g04f_graph_counter_p1_month_actmonth_12_2026");
  GraphData grid2026 = graph("g04e_graph_counter_p1_year_actyear_2026");
  GraphData grid2025 = graph("g04m_graph_counter_p1_year_actyear_2025_empty");
  GraphData solarMonth = graph("g05c_graph_counter_solar_month"), solarYear = graph("g05d_graph_counter_solar_year");
  GraphData gasMonth = graph("g05h_graph_counter_gas_month"), gasYear = graph("g05i_graph_counter_gas_year");
  GraphData waterMonth = graph("g05k_graph_counter_water_month"), waterYear = graph("g05l_graph_counter_water_year");

  PeriodAnswers month() const { return {&gridMonth, true, &solarMonth, &gasMonth, &waterMonth}; }
  PeriodAnswers year() const { return {&gridYear, true, &solarYear, &gasYear, &waterYear}; }
  TodayReadings readings() const { return ReadingsOf(meters, lookupIn(records)); }
};

constexpr CivilDay kToday{2027, 1, 3};

}  // namespace

// ---------------------------------------------------------------- the server

namespace {

class EnergyServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server.on([this](const httplib::Request& req, httplib::Response& res) {
      const std::string param = req.get_param_value("param");
      std::string body;
      if (param == "getversion") body = fixture("getversion.json");
      else if (param == "getauth") body = R"({"status":"OK","title":"GetAuth","user":"","rights":2,"version":"2025.1"})";
      else if (param == "getconfig") body = fixture("live/g07b_getconfig_user.json");
      else if (param == "getenergydashboarddevices") body = dashboard;
      else if (param == "getcosts") body = costs;
      else if (param == "graph") body = fixture("live/g04f_graph_counter_p1_month_actmonth_12_2026.json");
      res.status = body.empty() ? 404 : status;
      res.set_content(body, "application/json");
    });
    p = backend::domoticz::NewProvider(server.config());
    ASSERT_TRUE(p->Connect(ctx));
    server.clear();
  }

  FakeDomoticz server;
  base::Context ctx;
  std::shared_ptr<backend::domoticz::DomoticzProvider> p;
  std::string dashboard = fixture("live/g02_getenergydashboarddevices_configured_admin.json");
  std::string costs = fixture("live/g08b_getcosts_p1.json");
  int status = 200;
};

}  // namespace

TEST_F(EnergyServer, TheMetersOfItsEnergyDashboard) {
  auto meters = p->GetEnergyMeters(ctx);
  ASSERT_TRUE(meters) << meters.error().Message();
  EXPECT_EQ(*meters, (EnergyMeters{"29", "57", "58", "59", "30", "31", "23"}));
  EXPECT_EQ(server.queries(), std::vector<std::string>{"param=getenergydashboarddevices&type=command"});

  // Not set up: every idx 0. A server before the dashboard answers ERR: none
  // either, and no error.
  for (const std::string& body : {fixture("live/g01_getenergydashboarddevices_unconfigured_admin.json"),
                                  std::string(R"({"status":"ERR"})"),
                                  std::string(R"({"status":"OK","title":"GetEnergyDashboardDevices"})")}) {
    dashboard = body;
    auto none = p->GetEnergyMeters(ctx);
    ASSERT_TRUE(none) << body;
    EXPECT_TRUE(none->Empty()) << body;
  }
  // An answer that is not one, or none at all, is an error.
  dashboard = R"({"status":"OK","result":{"ESettings":[1,2]}})";
  EXPECT_FALSE(p->GetEnergyMeters(ctx));
  status = 500;
  EXPECT_FALSE(p->GetEnergyMeters(ctx));
}

TEST_F(EnergyServer, ItsPricesInItsCurrency) {
  auto tariffs = p->GetEnergyTariffs(ctx, "29");
  ASSERT_TRUE(tariffs) << tariffs.error().Message();
  ASSERT_TRUE(tariffs->has_value());
  // Kept by the server as ten thousandths, its currency from getconfig.
  EXPECT_EQ(**tariffs, (EnergyTariffs{0.25, 0.22, 0.08, 0.08, 1.20, 1.05, "€"}));
  EXPECT_EQ(server.queries(), std::vector<std::string>{"idx=29&param=getcosts&type=command"});

  // A meter the server does not know (ERR), a server that keeps no prices
  // (every one 0): figures without costs, and no error.
  for (const std::string& body : {fixture("live/g08f_getcosts_unknown_idx.json"),
                                  std::string(R"({"CostEnergy":0,"CostEnergyT2":0,"CostEnergyR1":0,"CostEnergyR2":0,)"
                                              R"("CostGas":0,"CostWater":0,"status":"OK","title":"GetCosts"})")}) {
    costs = body;
    auto none = p->GetEnergyTariffs(ctx, "29");
    ASSERT_TRUE(none) << body;
    EXPECT_FALSE(none->has_value()) << body;
  }
  // Without a meter nothing is asked.
  server.clear();
  auto noMeter = p->GetEnergyTariffs(ctx, "");
  ASSERT_TRUE(noMeter);
  EXPECT_FALSE(noMeter->has_value());
  EXPECT_TRUE(server.queries().empty());
}

// A month or a year named outright, in the server's calendar, whatever this
// computer's clock says.
TEST_F(EnergyServer, AnEarlierPeriodIsAskedForByName) {
  using models::GraphKind;
  using models::GraphRange;
  const std::pair<models::GraphQuery, std::string> cases[] = {
      {{GraphKind::P1, GraphRange::Month, 0, false, 2026, 12},
       "actmonth=12&actyear=2026&idx=29&param=graph&range=month&sensor=counter&type=command"},
      {{GraphKind::P1, GraphRange::Year, 3, false, 2025, 0},
       "actyear=2025&idx=29&param=graph&range=year&sensor=counter&type=command"},
      {{GraphKind::P1, GraphRange::Month, 0, false}, "idx=29&param=graph&range=month&sensor=counter&type=command"},
  };
  for (const auto& [query, want] : cases) {
    server.clear();
    auto g = p->GetGraph(ctx, "29", query);
    ASSERT_TRUE(g) << want;
    EXPECT_EQ(server.queries(), std::vector<std::string>{want});
  }
}

// ---------------------------------------------------------------- the records

TEST(EnergyRecords, WhatTheMetersSay) {
  const auto list = devices("g03k_getdevices_multi_rid_dashboard");
  const auto find = lookupIn(list);
  const auto meta = [&](const char* id, models::MetaKey key) {
    const Device* d = find(id);
    const models::Value* v = d ? d->Meta(key) : nullptr;
    return v && v->AsNumber() ? *v->AsNumber() : std::nan("");
  };
  // The smart meter: drawing nothing, returning 1673 W; today 3.037 kWh
  // drawn and 0.262 returned; its totals per tariff ("Data", in Wh).
  ASSERT_NE(find("29"), nullptr);
  EXPECT_EQ(find("29")->MetaText(models::kMetaMeter), models::kMeterElectricity);
  // Its reading is the power that flows, below zero while it is given back
  // (as the server's card shows it); the flow draws nothing from the grid.
  EXPECT_EQ(find("29")->Value, models::Value::Float(-1673));
  EXPECT_EQ(meta("29", models::kMetaPowerReturn), 1673);
  EXPECT_DOUBLE_EQ(meta("29", models::kMetaToday), 3.037);
  EXPECT_DOUBLE_EQ(meta("29", models::kMetaTodayReturn), 0.262);
  EXPECT_DOUBLE_EQ(meta("29", models::kMetaTotalImportT1), 5383.115);
  EXPECT_DOUBLE_EQ(meta("29", models::kMetaTotalImportT2), 6476.075);
  EXPECT_DOUBLE_EQ(meta("29", models::kMetaTotalExportT1), 1091.031);
  EXPECT_DOUBLE_EQ(meta("29", models::kMetaTotalExportT2), 2545.156);
  // The panels produce (meter type 4); gas and water count m³.
  EXPECT_EQ(find("57")->MetaText(models::kMetaMeter), models::kMeterGenerated);
  EXPECT_EQ(find("57")->Value, models::Value::Float(2370));
  EXPECT_DOUBLE_EQ(meta("57", models::kMetaToday), 2.375);
  EXPECT_EQ(find("30")->MetaText(models::kMetaMeter), models::kMeterGas);
  EXPECT_DOUBLE_EQ(meta("30", models::kMetaToday), 1.632);
  EXPECT_EQ(find("31")->MetaText(models::kMetaMeter), models::kMeterWater);
  EXPECT_DOUBLE_EQ(meta("31", models::kMetaToday), 0.9);
  EXPECT_EQ(find("58")->MetaText(models::kMetaMeter), models::kMeterPower);
  EXPECT_EQ(find("58")->Value, models::Value::Float(351));
  EXPECT_EQ(NumberIn(find("59")->Value), 25.3);
  for (const char* id : {"23", "59"}) EXPECT_EQ(find(id)->Meta(models::kMetaMeter), nullptr) << id;
  // A plain electricity meter counts nothing back.
  const auto plain = devices("g03h_getdevices_rid_27_power_kwh");
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].MetaText(models::kMetaMeter), models::kMeterElectricity);
  EXPECT_EQ(plain[0].Meta(models::kMetaTodayReturn), nullptr);
  EXPECT_EQ(plain[0].Meta(models::kMetaPowerReturn), nullptr);
  EXPECT_EQ(*plain[0].Meta(models::kMetaToday), models::Value::Float(1.965));
}

// ---------------------------------------------------------------- the figures

// Every figure of today, yesterday, this month and this year, and of
// periods asked for by name, as the server's own answers give them: its
// cards (getdevices) for today, its graph rows for the days before; rows
// outside the period (the day after an earlier period that the server adds)
// left out.
TEST(EnergyFigures, AsTheServersAnswersGiveThem) {
  const RecordedHome home;
  ASSERT_EQ(LastDay(home.gridMonth), kToday) << "the server's today";
  const TodayReadings now = home.readings();
  struct Case {
    const char* what;
    Figures figures;
    Costs costs;
    // kWh, m³; NaN: not there.
    double importT1, importT2, exportTotal, solar, gas, water;
    double importCost, exportCredit, gasCost, waterCost, net;
  };
  const auto at = [&](Period period, PeriodAnswers answers) { return TotalsOf(period, kToday, answers, now); };
  const auto costed = [&](const Figures& f) { return CostsOf(f, home.tariffs); };
  const double none = std::nan("");
  const Figures today = at(Period::Of(PeriodKind::Day, kToday), home.month());
  const Figures yesterday = at(Period::Of(PeriodKind::Day, {2027, 1, 2}), home.month());
  const Figures month = at(Period::Of(PeriodKind::Month, kToday), home.month());
  const Figures year = at(Period::Of(PeriodKind::Year, kToday), home.year());
  const Figures december = at({PeriodKind::Month, 2026, 12, 1}, {&home.gridDecember, true, nullptr, nullptr, nullptr});
  const Figures all2026 = at({PeriodKind::Year, 2026, 1, 1}, {&home.grid2026, true, &home.solarYear, &home.gasYear, &home.waterYear});
  const Figures all2025 = at({PeriodKind::Year, 2025, 1, 1}, {&home.grid2025, true, nullptr, nullptr, nullptr});
  const Case cases[] = {
      // Today: the drawn tariffs are the meter's totals now less those at
      // the start of the day (5383.115 − 5380.078); the rest as the cards
      // say (solar 2.375, where the graph's row still says 2.180; gas 1.632).
      {"today", today, costed(today), 3.037, 0, 0.262, 2.375, 1.632, 0.900,
       3.037 * 0.25, 0.262 * 0.08, 1.632 * 1.20, 0.900 * 1.05, 3.037 * 0.25 - 0.262 * 0.08 + 1.632 * 1.20 + 0.900 * 1.05},
      {"yesterday", yesterday, costed(yesterday), 8.389, 0, 4.654, 16.237, 4.17, 1.95,
       8.389 * 0.25, 4.654 * 0.08, 4.17 * 1.20, 1.95 * 1.05, 8.389 * 0.25 - 4.654 * 0.08 + 4.17 * 1.20 + 1.95 * 1.05},
      // January 2027: the 1st and the 2nd from the graph, today from the cards.
      {"this month", month, costed(month), 2.732 + 8.389 + 3.037, 5.587, 4.644 + 4.654 + 0.262,
       17.658 + 16.237 + 2.375, 4.17 + 4.17 + 1.632, 1.95 + 1.95 + 0.9,
       (2.732 + 8.389 + 3.037) * 0.25 + 5.587 * 0.22, (4.644 + 4.654 + 0.262) * 0.08, 9.972 * 1.20, 4.8 * 1.05,
       (2.732 + 8.389 + 3.037) * 0.25 + 5.587 * 0.22 - 9.56 * 0.08 + 9.972 * 1.20 + 4.8 * 1.05},
      // The year's answer holds the last 61 days: 2027 is those three days.
      {"this year", year, costed(year), 14.158, 5.587, 9.56, 36.27, 9.972, 4.8,
       14.158 * 0.25 + 5.587 * 0.22, 9.56 * 0.08, 9.972 * 1.20, 4.8 * 1.05,
       14.158 * 0.25 + 5.587 * 0.22 - 9.56 * 0.08 + 9.972 * 1.20 + 4.8 * 1.05},
      // December 2026 asked by name ends with a row of 2027-01-01 (8.210 kWh
      // drawn): not December's.
      {"December 2026", december, costed(december), 128.406, 129.13, 37.198 + 106.771, none, none, none,
       128.406 * 0.25 + 129.13 * 0.22, 143.969 * 0.08, none, none, 128.406 * 0.25 + 129.13 * 0.22 - 143.969 * 0.08},
      // 2026 by name: 58 days from 2026-11-04, without the two rows dated 2027-01-01.
      {"2026", all2026, costed(all2026), 245.93, 236.464, 74.189 + 195.495, 743.052, 241.86, 113.1,
       245.93 * 0.25 + 236.464 * 0.22, 269.684 * 0.08, 241.86 * 1.20, 113.1 * 1.05,
       245.93 * 0.25 + 236.464 * 0.22 - 269.684 * 0.08 + 241.86 * 1.20 + 113.1 * 1.05},
      // 2025, which the server has nothing of: its one row is of 2026-01-01.
      {"2025", all2025, costed(all2025), none, none, none, none, none, none, none, none, none, none, none},
  };
  const auto expect = [](const char* what, const char* figure, const std::optional<double>& got, double want) {
    if (std::isnan(want)) {
      EXPECT_FALSE(got.has_value()) << what << ": " << figure << " = " << got.value_or(0);
    } else {
      ASSERT_TRUE(got.has_value()) << what << ": " << figure;
      EXPECT_NEAR(*got, want, 1e-9) << what << ": " << figure;
    }
  };
  for (const Case& c : cases) {
    expect(c.what, "import T1", c.figures.importT1, c.importT1);
    expect(c.what, "import T2", c.figures.importT2, c.importT2);
    expect(c.what, "import", c.figures.import, std::isnan(c.importT1) ? c.importT1 : c.importT1 + c.importT2);
    expect(c.what, "export", c.figures.exportTotal, c.exportTotal);
    expect(c.what, "solar", c.figures.solar, c.solar);
    expect(c.what, "gas", c.figures.gas, c.gas);
    expect(c.what, "water", c.figures.water, c.water);
    expect(c.what, "import cost", c.costs.import, c.importCost);
    expect(c.what, "export credit", c.costs.exportCredit, c.exportCredit);
    expect(c.what, "solar value", c.costs.solar, std::isnan(c.solar) ? c.solar : c.solar * 0.25);
    expect(c.what, "gas cost", c.costs.gas, c.gasCost);
    expect(c.what, "water cost", c.costs.water, c.waterCost);
    expect(c.what, "balance", c.costs.net, c.net);
  }
  // What the panels gave the home, and the home's share not from the grid.
  ASSERT_TRUE(month.selfConsumed && month.selfSufficiency);
  EXPECT_NEAR(*month.selfConsumed, 36.27 - 9.56, 1e-9);
  EXPECT_NEAR(*month.selfSufficiency, (36.27 - 9.56) / (19.745 + 36.27 - 9.56), 1e-9);
  EXPECT_FALSE(december.selfConsumed) << "no panels' answer: nothing to say";
}

// Today follows the meter as the server pushes it; before the month's
// answer is read, the cards give today's totals but not the tariffs.
TEST(EnergyFigures, TodayFollowsTheRecords) {
  RecordedHome home;
  const Period today = Period::Of(PeriodKind::Day, kToday);
  Device& grid = *std::find_if(home.records.begin(), home.records.end(), [](const Device& d) { return d.ID == "29"; });
  grid.SetMeta(models::kMetaTotalImportT1, models::Value::Float(5383.215));
  grid.SetMeta(models::kMetaToday, models::Value::Float(3.137));
  Figures f = TotalsOf(today, kToday, home.month(), home.readings());
  ASSERT_TRUE(f.importT1);
  EXPECT_NEAR(*f.importT1, 3.137, 1e-9);
  EXPECT_NEAR(*f.import, 3.137, 1e-9);

  // Without the meter's totals, today's row splits the day only while it
  // agrees with the card: here the card is ahead of it.
  for (auto key : {models::kMetaTotalImportT1, models::kMetaTotalImportT2, models::kMetaTotalExportT1,
                   models::kMetaTotalExportT2})
    grid.Metadata->Erase(key);
  f = TotalsOf(today, kToday, home.month(), home.readings());
  EXPECT_NEAR(f.import.value_or(0), 3.137, 1e-9);
  EXPECT_FALSE(f.importT1) << "the row's split is of 3.037 kWh";
  grid.SetMeta(models::kMetaToday, models::Value::Float(3.037));
  f = TotalsOf(today, kToday, home.month(), home.readings());
  EXPECT_NEAR(f.importT1.value_or(0), 3.037, 1e-9) << "the row agrees with the card";
  grid.SetMeta(models::kMetaToday, models::Value::Float(3.137));

  PeriodAnswers notYet;  // a smart meter whose history is not read yet
  notYet.gridTwoTariffs = true;
  f = TotalsOf(today, kToday, notYet, home.readings());
  EXPECT_NEAR(f.import.value_or(0), 3.137, 1e-9);
  EXPECT_NEAR(f.exportTotal.value_or(0), 0.262, 1e-9);
  EXPECT_NEAR(f.solar.value_or(0), 2.375, 1e-9);
  EXPECT_FALSE(f.importT1 || f.importT2) << "the split is not known yet";
  // Priced by tariff, what was drawn has no cost yet; with one price it has.
  EXPECT_FALSE(CostsOf(f, home.tariffs).import);
  EXPECT_NEAR(CostsOf(f, {0.25, 0.25, 0.08, 0.08, 1.2, 1.05, "€"}).import.value_or(0), 3.137 * 0.25, 1e-9);
}

// A plain electricity meter as the grid: all of it drawn in one tariff,
// nothing returned, and no share of the panels' energy to speak of.
TEST(EnergyFigures, APlainMeterAsTheGrid) {
  const auto plain = devices("g03h_getdevices_rid_27_power_kwh");
  const GraphData month = graph("d03_graph_counter_kwh_month");  // another server's, of 2026-11-15 to 12-15
  const CivilDay today = *LastDay(month);
  ASSERT_EQ(today, (CivilDay{2026, 12, 15}));
  EnergyMeters meters;
  meters.Grid = plain[0].ID;
  const TodayReadings now = ReadingsOf(meters, lookupIn(plain));
  const Figures f = TotalsOf(Period::Of(PeriodKind::Month, today), today, {&month, false, nullptr, nullptr, nullptr}, now);
  // 14 days of the graph (117.108 kWh with today's 2.126) and the card's 1.965.
  EXPECT_NEAR(f.import.value_or(0), 117.108 - 2.126 + 1.965, 1e-9);
  EXPECT_EQ(f.importT1, f.import);
  EXPECT_FALSE(f.importT2 || f.exportTotal || f.selfSufficiency);
  const Costs c = CostsOf(f, {0.25, 0.22, 0.08, 0.08, 1.2, 1.05, "€"});
  EXPECT_NEAR(c.import.value_or(0), *f.import * 0.25, 1e-9);
  EXPECT_FALSE(c.exportCredit);
  // Its flow: what it draws, nothing going back.
  const PowerFlow flow = FlowOf(meters, lookupIn(plain));
  EXPECT_EQ(flow.gridImport, 227);
  EXPECT_FALSE(flow.gridExport);
  EXPECT_EQ(flow.home, 227);
}

// The year before of a period under way stops at the same day.
TEST(EnergyFigures, AYearBeforeUpToTheSameDay) {
  GraphData january2026;
  models::GraphColumn v;
  for (int day = 1; day <= 31; ++day) {
    january2026.times.push_back(SecondsOf({2026, 1, day}));
    v.points.push_back(static_cast<std::uint32_t>(day - 1));
    v.values.push_back(1);
  }
  january2026.columns.emplace_back("v", v);
  const PeriodAnswers before{nullptr, false, &january2026, nullptr, nullptr};
  const struct {
    Period period;
    double solar;
  } cases[] = {
      {Period::Of(PeriodKind::Month, kToday), 3},           // 1 to 3 January
      {Period::Of(PeriodKind::Year, kToday), 3},            // the year to 3 January
      {Period::Of(PeriodKind::Day, kToday), 1},             // 3 January 2026
      {Period::Of(PeriodKind::Month, {2027, 1, 31}), 3},    // asked on the 3rd: not the 31 days
  };
  for (const auto& c : cases) EXPECT_EQ(YearBeforeTotals(c.period, kToday, before).solar, c.solar) << c.period.day;
  // A period that is over: the whole of it a year before.
  EXPECT_EQ(YearBeforeTotals(Period::Of(PeriodKind::Month, {2027, 1, 1}), {2027, 2, 5}, before).solar, 31);
}

// ---------------------------------------------------------------- periods

TEST(EnergyPeriods, WhatIsAskedAndWhereTheArrowsGo) {
  using models::GraphKind;
  using models::GraphRange;
  struct Case {
    Period period;
    GraphRange range;
    int year, month;  // 0: the server's current period
  };
  const Case cases[] = {
      {Period::Of(PeriodKind::Day, kToday), GraphRange::Month, 0, 0},
      {Period::Of(PeriodKind::Day, {2026, 12, 31}), GraphRange::Month, 2026, 12},
      {Period::Of(PeriodKind::Month, kToday), GraphRange::Month, 0, 0},
      {Period::Of(PeriodKind::Month, {2026, 1, 3}), GraphRange::Month, 2026, 1},
      {Period::Of(PeriodKind::Year, kToday), GraphRange::Year, 0, 0},
      {Period::Of(PeriodKind::Year, {2026, 5, 5}), GraphRange::Year, 2026, 0},
  };
  for (const Case& c : cases) {
    const auto q = QueryFor(c.period, GraphKind::P1, kToday);
    EXPECT_EQ(q.kind, GraphKind::P1);
    EXPECT_EQ(q.range, c.range) << c.period.year << "-" << c.period.month << "-" << c.period.day;
    EXPECT_EQ(q.year, c.year) << c.period.year << "-" << c.period.month;
    EXPECT_EQ(q.month, c.month) << c.period.year << "-" << c.period.month;
  }
  EXPECT_EQ(Period::Of(PeriodKind::Month, kToday).Step(-1), (Period{PeriodKind::Month, 2026, 12, 1}));
  EXPECT_EQ(Period::Of(PeriodKind::Month, {2026, 12, 9}).Step(1), (Period{PeriodKind::Month, 2027, 1, 1}));
  EXPECT_EQ(Period::Of(PeriodKind::Day, {2028, 3, 1}).Step(-1), (Period{PeriodKind::Day, 2028, 2, 29}));
  EXPECT_EQ(Period::Of(PeriodKind::Day, {2027, 1, 1}).Step(-1), (Period{PeriodKind::Day, 2026, 12, 31}));
  EXPECT_EQ(Period::Of(PeriodKind::Day, {2028, 2, 29}).YearBefore(), (Period{PeriodKind::Day, 2027, 2, 28}));
  EXPECT_EQ(Period::Of(PeriodKind::Year, kToday).YearBefore(), (Period{PeriodKind::Year, 2026, 1, 1}));
  EXPECT_TRUE(Period::Of(PeriodKind::Year, kToday).Contains({2027, 12, 31}));
  EXPECT_FALSE(Period::Of(PeriodKind::Month, kToday).Contains({2027, 2, 1}));
  EXPECT_EQ(DayOf(SecondsOf({2027, 1, 3}) + 86399), kToday);
}

// ---------------------------------------------------------------- meters

TEST(EnergyMeterChoice, ThePickTheServersOwnElseTheSmartMeter) {
  const RecordedHome home;
  EnergyMeters picked;
  picked.Grid = "27";
  struct Case {
    const char* what;
    std::optional<EnergyMeters> picked, server;
    std::vector<Device> devices;
    EnergyMeters want;
    MeterSource source;
  };
  std::vector<Device> plainHome = devices("g03h_getdevices_rid_27_power_kwh");
  plainHome.push_back(*lookupIn(home.records)("31"));
  const Case cases[] = {
      {"picked", picked, home.meters, home.records, picked, MeterSource::User},
      {"the server's", std::nullopt, home.meters, home.records, home.meters, MeterSource::Server},
      // None set up (or not said yet): the smart meter, the gas and water
      // meters; panels and battery only the server can name.
      {"none set up", std::nullopt, EnergyMeters{}, home.records, {"29", "", "", "", "30", "31", ""}, MeterSource::Automatic},
      {"not said yet", std::nullopt, std::nullopt, home.records, {"29", "", "", "", "30", "31", ""}, MeterSource::Automatic},
      // No smart meter: a plain electricity meter is the grid.
      {"a plain meter", std::nullopt, EnergyMeters{}, plainHome, {"27", "", "", "", "", "31", ""}, MeterSource::Automatic},
  };
  for (const Case& c : cases) {
    const MeterChoice choice = ChooseMeters(c.picked, c.server, c.devices);
    EXPECT_EQ(choice.meters, c.want) << c.what;
    EXPECT_EQ(choice.source, c.source) << c.what;
  }
  // What each part can be.
  const auto fits = [&](Role role) {
    std::vector<std::string> ids;
    for (const Device& d : home.records)
      if (Fits(d, role)) ids.push_back(d.ID);
    return ids;
  };
  EXPECT_EQ(fits(Role::Grid), std::vector<std::string>{"29"});
  EXPECT_EQ(fits(Role::Solar), std::vector<std::string>{"57"});
  EXPECT_EQ(fits(Role::Battery), std::vector<std::string>{"58"});
  EXPECT_EQ(fits(Role::BatteryCharge), std::vector<std::string>{"59"});
  EXPECT_EQ(fits(Role::Gas), std::vector<std::string>{"30"});
  EXPECT_EQ(fits(Role::Water), std::vector<std::string>{"31"});
}

// ---------------------------------------------------------------- now

TEST(EnergyFlow, FromTheRecordsAndInWords) {
  i18n::SetLanguage("en");
  const RecordedHome home;
  // The recorded moment: 1673 W going back while the panels give 2370 W
  // and 351 W charge the battery: the home uses 346 W, all from the panels.
  const PowerFlow now = FlowOf(home.meters, lookupIn(home.records));
  EXPECT_EQ(now.gridImport, 0);
  EXPECT_EQ(now.gridExport, 1673);
  EXPECT_EQ(now.solar, 2370);
  EXPECT_EQ(now.battery, 351);
  EXPECT_EQ(now.batteryCharge, 25.3);
  EXPECT_DOUBLE_EQ(now.home, 346);
  EXPECT_DOUBLE_EQ(now.fromSolar, 346);
  EXPECT_DOUBLE_EQ(now.fromGrid, 0);
  EXPECT_EQ(now.outside, 3.3);
  EXPECT_EQ(FlowText(now),
            "Home uses 346 W: 0 W from the grid, 346 W from the panels; 1,673 W back to the grid; battery charging 351 W, 25 %");

  struct Case {
    const char* lang;
    std::optional<double> in, out, sun, battery, charge;
    double home, fromGrid, fromSolar, fromBattery;
    const char* text;
    bool homeKnown = true;
  };
  const Case cases[] = {
      {"en", 380, 0, 860, 0, 64, 1240, 380, 860, 0,
       "Home uses 1,240 W: 380 W from the grid, 860 W from the panels; battery charging 0 W, 64 %"},
      // The battery gives: the home takes it before the grid.
      {"en", 200, 0, std::nullopt, -850, 40, 1050, 200, 0, 850,
       "Home uses 1,050 W: 200 W from the grid, 850 W from the battery; battery discharging 850 W, 40 %"},
      {"it", 380, 0, 860, std::nullopt, std::nullopt, 1240, 380, 860, 0,
       "La casa usa 1.240 W: 380 W dalla rete, 860 W dai pannelli"},
      // Meters read a moment apart that do not add up: never below nothing.
      {"en", 0, 900, 500, std::nullopt, std::nullopt, 0, 0, 0, 0, "Home uses 0 W: 0 W from the grid, 0 W from the panels; 900 W back to the grid"},
      // Power goes back with no panels' meter: from a producer the meters
      // do not cover, so what the home uses is not known (not 0 W).
      {"en", 0, 1673, std::nullopt, std::nullopt, std::nullopt, 0, 0, 0, 0,
       "What the home uses is not known: power goes back to the grid, but no meter says what the panels produce; "
       "1,673 W back to the grid",
       false},
      {"it", 0, 400, std::nullopt, 300, 80, 0, 0, 0, 0,
       "Il consumo della casa non è noto: si immette in rete, ma nessun contatore dice quanto producono i pannelli; "
       "400 W immessi in rete; batteria in carica 300 W, 80 %",
       false},
      // What the battery gives may be what goes back.
      {"en", 0, 300, std::nullopt, -500, 50, 200, 0, 0, 200,
       "Home uses 200 W: 0 W from the grid, 200 W from the battery; 300 W back to the grid; battery discharging 500 W, "
       "50 %"},
  };
  for (const Case& c : cases) {
    i18n::SetLanguage(c.lang);
    std::vector<Device> list;
    EnergyMeters meters;
    const auto add = [&](const char* id, std::string& role, const std::optional<double>& watts, const char* unit) {
      if (!watts) return;
      Device d;
      d.ID = id;
      d.Value = models::Value::Float(*watts);
      d.Unit = unit;
      list.push_back(d);
      role = id;
    };
    add("g", meters.Grid, c.in, "W");
    if (!list.empty() && c.out) list.back().SetMeta(models::kMetaPowerReturn, models::Value::Float(*c.out));
    add("s", meters.Solar, c.sun, "W");
    add("b", meters.Battery, c.battery, "W");
    add("c", meters.BatteryCharge, c.charge, "%");
    const PowerFlow f = FlowOf(meters, lookupIn(list));
    EXPECT_DOUBLE_EQ(f.home, c.home) << c.text;
    EXPECT_DOUBLE_EQ(f.fromGrid, c.fromGrid) << c.text;
    EXPECT_DOUBLE_EQ(f.fromSolar, c.fromSolar) << c.text;
    EXPECT_DOUBLE_EQ(f.fromBattery, c.fromBattery) << c.text;
    EXPECT_EQ(f.homeKnown, c.homeKnown) << c.text;
    EXPECT_EQ(FlowText(f), c.text);
  }
  i18n::SetLanguage("en");
  EXPECT_EQ(FlowText(FlowOf({}, lookupIn(home.records))), i18n::T("energy.flow.none"));
}

TEST(EnergyFigures, WrittenInTheLanguageOfTheInterface) {
  struct Case {
    const char* lang;
    std::string got, want;
  };
  i18n::SetLanguage("en");
  const std::vector<Case> english = {
      {"en", Watts(1240.4), "1,240 W"},       {"en", KilowattHours(19.745), "19.75 kWh"},
      {"en", CubicMetres(0.9), "0.900 m³"},   {"en", Percent(57.49), "57 %"},
      {"en", Money(21.01024, "€"), "€21.01"}, {"en", Money(-0.02096, "€"), "\u2212€0.02"},
      {"en", Money(-0.001, "€"), "€0.00"},    {"en", Money(1234.5, "CHF"), "CHF 1,234.50"},
      {"en", Money(3, ""), "3.00"},           {"en", Number(-0.0004, 3), "0.000"},
  };
  i18n::SetLanguage("it");
  const std::vector<Case> italian = {
      {"it", Watts(1240.4), "1.240 W"}, {"it", KilowattHours(19.745), "19,75 kWh"}, {"it", Money(21.01024, "€"), "21,01 €"},
      {"it", Money(-1234.5, "€"), "\u22121.234,50 €"},
  };
  // The other languages: their own decimal point, groups and place of the currency.
  const auto in = [](const char* lang, auto write) {
    i18n::SetLanguage(lang);
    return write();
  };
  const std::vector<Case> others = {
      {"nl", in("nl", [] { return Money(-1234.5, "€"); }), "\u2212€ 1.234,50"},
      {"nl", in("nl", [] { return KilowattHours(19.745); }), "19,75 kWh"},
      {"de", in("de", [] { return Money(1234.5, "€"); }), "1.234,50 €"},
      {"de", in("de", [] { return Watts(2400); }), "2.400 W"},
      {"fr", in("fr", [] { return Money(1234.5, "€"); }), "1\u202f234,50 €"},
      {"fr", in("fr", [] { return CubicMetres(0.9); }), "0,900 m³"},
  };
  i18n::SetLanguage("en");
  for (const auto* list : {&english, &italian, &others})
    for (const Case& c : *list) EXPECT_EQ(c.got, c.want) << c.lang;
}

// ---------------------------------------------------------------- history

TEST(EnergyHistory, BarsOfAMonthAndAYearAndTheirCSV) {
  i18n::SetLanguage("en");
  const RecordedHome home;
  const Period month = Period::Of(PeriodKind::Month, kToday);
  const auto days = DailyFigures(month, kToday, home.month(), home.readings());
  const auto bars = HistoryOf(month, days);
  ASSERT_EQ(bars.size(), 3u);
  const display::ChartPlan plan = PlanHistory(month, bars);
  ASSERT_EQ(plan.plots.size(), 4u);
  const auto& [t1, t2, back, solar] = std::tie(plan.plots[0], plan.plots[1], plan.plots[2], plan.plots[3]);
  EXPECT_EQ(t1.label, "Drawn, tariff 1");
  EXPECT_EQ(t2.label, "Drawn, tariff 2");
  EXPECT_EQ(t1.x, (std::vector<std::int64_t>{SecondsOf({2027, 1, 1}), SecondsOf({2027, 1, 2}), SecondsOf(kToday)}));
  // Tariff 2 stacked on tariff 1, the returns below zero, the panels beside.
  EXPECT_NEAR(t2.low[0], 2.732, 1e-9);
  EXPECT_NEAR(t2.y[0], 2.732 + 5.587, 1e-9);
  EXPECT_NEAR(back.y[1], -4.654, 1e-9);
  EXPECT_NEAR(solar.y[2], 2.375, 1e-9);
  EXPECT_EQ(solar.barSlot, 1);
  EXPECT_EQ(solar.barSlots, 2);
  EXPECT_EQ(t1.barSlot, 0);
  EXPECT_EQ(plan.total, "Drawn in all: 19.75 kWh");
  // The whole month on the time axis, its days still to come too.
  EXPECT_EQ(plan.from, SecondsOf({2027, 1, 1}));
  EXPECT_EQ(plan.to, SecondsOf({2027, 2, 1}));

  // A year: one bar a month (58 days of 2026 make November and December).
  const Period y2026{PeriodKind::Year, 2026, 1, 1};
  const auto months = HistoryOf(y2026, DailyFigures(y2026, kToday, {&home.grid2026, true, nullptr, nullptr, nullptr}, {}));
  ASSERT_EQ(months.size(), 2u);
  EXPECT_EQ(months[1].start, (CivilDay{2026, 12, 1}));
  EXPECT_TRUE(months[1].wholeMonth);
  EXPECT_NEAR(months[1].figures.importT1.value_or(0), 128.406, 1e-9);
  // The year before's drawn totals under this year's months.
  const display::ChartPlan before = PlanYearBefore(months);
  ASSERT_EQ(before.plots.size(), 1u);
  EXPECT_EQ(before.plots[0].x[1], SecondsOf({2027, 12, 1}));
  EXPECT_NEAR(before.plots[0].y[1], 128.406 + 129.13, 1e-9);

  const std::string csv = HistoryCSV(bars, Totals(days), home.tariffs);
  // Headers with commas are quoted.
  EXPECT_EQ(csv.substr(0, csv.find('\n') + 1),
            "Date,\"Drawn, tariff 1 (kWh)\",\"Drawn, tariff 2 (kWh)\",Drawn from the grid (kWh),Returned to the grid "
            "(kWh),Produced by the panels (kWh),Solar used at home (kWh),Gas (m³),Water (m³),Self-sufficiency (%),"
            "Balance (€)\n");
  EXPECT_NE(csv.find("\n2027-01-03,3.037,0.000,3.037,0.262,2.375,2.113,1.632,0.900,"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\nTotal,14.158,5.587,19.745,9.560,36.270,26.710,9.972,4.800,57.5,21.01\n"), std::string::npos)
      << csv;
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 5);
}
