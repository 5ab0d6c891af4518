#pragma once

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <string>

#include "base/json_writer.h"
#include "fake_domoticz.h"

namespace nidora::testing {

// The Domoticz server the live/g* answers were recorded from (2025.1, its
// clock at 2027-01-03): a P1 meter with two tariffs and return (29), gas
// (30), water (31), solar panels (57), a home battery (58) and its charge
// (59), an outside thermometer (23); its energy dashboard set up or not,
// its prices set or not; its meters' histories of this month and this year
// and of the periods recorded by name, and for any other period what the
// server answers for a period it has nothing of. The smart meter's record
// changes as it would elsewhere (ChangeGrid), with the push the server
// sends for it. Thread-safe: the HTTP server answers on its own threads.
class EnergyDomoticz {
 public:
  // Set before the first request.
  bool configured = true;  // the energy dashboard set up (else every idx 0)
  bool tariffs = true;     // prices set (else all 0)
  std::string devices = "live/g03k_getdevices_multi_rid_dashboard.json";
  // Histories by "idx|range|actyear|actmonth" (empty: the current period).
  std::map<std::string, std::string> graphs = {
      {"29|month||", "live/g04c_graph_counter_p1_month.json"},
      {"29|year||", "live/g04d_graph_counter_p1_year.json"},
      {"29|month|2026|12", "live/g04f_graph_counter_p1_month_actmonth_12_2026.json"},
      {"29|month|2027|1", "live/g04g_graph_counter_p1_month_actmonth_1_2027.json"},
      {"29|year|2026|", "live/g04e_graph_counter_p1_year_actyear_2026.json"},
      {"57|month||", "live/g05c_graph_counter_solar_month.json"},
      {"57|year||", "live/g05d_graph_counter_solar_year.json"},
      {"30|month||", "live/g05h_graph_counter_gas_month.json"},
      {"30|year||", "live/g05i_graph_counter_gas_year.json"},
      {"31|month||", "live/g05k_graph_counter_water_month.json"},
      {"31|year||", "live/g05l_graph_counter_water_year.json"},
  };

  void Handle(const httplib::Request& req, httplib::Response& res) {
    const std::string param = req.get_param_value("param");
    std::string body;
    if (param == "getversion") {
      body = fixture("getversion.json");
    } else if (param == "getauth") {
      body = R"({"status":"OK","title":"GetAuth","user":"","rights":2,"version":"2025.1"})";
    } else if (param == "getconfig") {
      body = fixture("live/g07b_getconfig_user.json");
    } else if (param == "getdevices") {
      std::lock_guard lock(mu_);
      body = list();
    } else if (param == "getenergydashboarddevices") {
      body = fixture(configured ? "live/g02_getenergydashboarddevices_configured_admin.json"
                                : "live/g01_getenergydashboarddevices_unconfigured_admin.json");
    } else if (param == "getcosts") {
      const std::string idx = req.get_param_value("idx");
      if (idx.empty() || idx == "999") body = fixture("live/g08f_getcosts_unknown_idx.json");
      else if (tariffs) body = fixture("live/g08b_getcosts_p1.json");
      else
        body = R"({"CostEnergy":0,"CostEnergyR1":0,"CostEnergyR2":0,"CostEnergyT2":0,"CostGas":0,"CostWater":0,)"
               R"("DividerEnergy":1000.0,"DividerWater":100.0,"status":"OK","title":"GetCosts"})";
    } else if (param == "graph") {
      ++graphRequests_;
      const std::string key = req.get_param_value("idx") + "|" + req.get_param_value("range") + "|" +
                              req.get_param_value("actyear") + "|" + req.get_param_value("actmonth");
      const auto it = graphs.find(key);
      // A period without data: the server's answer without points.
      body = it != graphs.end() ? fixture(it->second) : R"({"status":"OK","title":"Graph counter"})";
    } else {
      body = R"({"status":"ERR"})";
    }
    res.set_content(body, "application/json;charset=UTF-8");
  }

  // The smart meter as read elsewhere: `drawn` and `returned` W now, today
  // `todayKWh` drawn, all of it in tariff 1 (its total `totalT1KWh`).
  // Returns the push the server sends.
  std::string ChangeGrid(int drawn, int returned, double todayKWh, double totalT1KWh) {
    std::lock_guard lock(mu_);
    edits_ = {
        {"\"0 Watt\"", "\"" + std::to_string(drawn) + " Watt\""},
        {"\"1673 Watt\"", "\"" + std::to_string(returned) + " Watt\""},
        {"\"3.037 kWh\"", "\"" + format(todayKWh) + " kWh\""},
        {"\"5383115;", "\"" + std::to_string(static_cast<long long>(totalT1KWh * 1000 + 0.5)) + ";"},
    };
    std::string push = R"({"event":"response","request":"device_request","data":)";
    base::json::AppendString(push, list());
    return push + "}";
  }

  int GraphRequests() const { return graphRequests_; }

 private:
  static std::string format(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    return buf;
  }
  std::string list() const {
    std::string text = fixture(devices);
    for (const auto& [from, to] : edits_)
      if (auto at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  }

  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> edits_;
  std::atomic<int> graphRequests_{0};
};

}  // namespace nidora::testing
