#pragma once

#include <httplib.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace nidora::testing {

// The device list of a Domoticz server that changes while a test runs, told
// the way a 2025 server tells it: every getdevices answer carries "ActTime"
// (the server's clock), and with "lastupdate=<an earlier ActTime>" only the
// records changed at or after that second come back, with no "result" at all
// when nothing changed. Switches and temperature sensors in the server's own
// record shape (about 1 KB each). Thread-safe: the HTTP server answers on its
// own threads.
class LiveDomoticz {
 public:
  struct Record {
    int idx = 0;
    std::string name;
    bool sensor = false;  // a temperature sensor; else an On/Off switch
    bool on = false;      // switch state
    double temp = 20.0;   // sensor reading
    bool favorite = true;
    std::int64_t changedAt = 0;  // the server's clock at the last change
  };

  LiveDomoticz() = default;

  // `n` devices: every fourth one a temperature sensor, the others switches.
  void Fill(int n, bool favorites = true) {
    std::lock_guard lock(mu_);
    records_.clear();
    for (int i = 1; i <= n; ++i) {
      Record r;
      r.idx = i;
      r.sensor = i % 4 == 0;
      r.name = (r.sensor ? "Sensor " : "Switch ") + std::to_string(i);
      r.favorite = favorites;
      r.changedAt = clock_;
      records_.push_back(std::move(r));
    }
  }
  void Add(Record r) {
    std::lock_guard lock(mu_);
    r.changedAt = ++clock_;
    records_.push_back(std::move(r));
  }
  void Remove(int idx) {
    std::lock_guard lock(mu_);
    std::erase_if(records_, [&](const Record& r) { return r.idx == idx; });
  }
  // Changes a switch's state (or a sensor's reading) as if done elsewhere;
  // returns the push the server would send for it.
  std::string Switch(int idx, bool on) {
    std::lock_guard lock(mu_);
    for (Record& r : records_)
      if (r.idx == idx) {
        r.on = on;
        r.temp += 0.5;
        r.changedAt = ++clock_;
        return pushLocked(r);
      }
    return {};
  }

  // The answer to one /json.htm request.
  void Handle(const httplib::Request& req, httplib::Response& res) {
    const std::string param = req.get_param_value("param");
    std::string body;
    if (param == "getversion") {
      body = R"({"status":"OK","title":"GetVersion","version":"2025.1","build_time":"2025-01-01","app_version":"2025.1"})";
    } else if (param == "getauth") {
      body = R"({"status":"OK","title":"GetAuth","user":"","rights":2,"version":"2025.1"})";
    } else if (param == "getdevices") {
      std::lock_guard lock(mu_);
      ++requests_;
      ++clock_;  // one answer a second: a change after it has a later time
      const bool partial = req.has_param("lastupdate");
      if (partial) ++partialRequests_;
      const std::int64_t since = partial ? std::stoll(req.get_param_value("lastupdate")) : 0;
      const bool favorites = req.get_param_value("favorite") == "1";
      std::vector<const Record*> chosen;
      for (const Record& r : records_)
        if ((!partial || r.changedAt >= since) && (!favorites || r.favorite)) chosen.push_back(&r);
      body = answerLocked(chosen, partial && chosen.empty());
      bytes_ += body.size();
    } else {
      body = R"({"status":"OK","title":"x"})";
    }
    res.set_content(body, "application/json;charset=UTF-8");
  }

  int Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  int PartialRequests() {
    std::lock_guard lock(mu_);
    return partialRequests_;
  }
  std::size_t BytesSent() {
    std::lock_guard lock(mu_);
    return bytes_;
  }
  // The whole list's answer as the server writes it.
  std::string WholeAnswer() {
    std::lock_guard lock(mu_);
    std::vector<const Record*> all;
    for (const Record& r : records_) all.push_back(&r);
    return answerLocked(all, false);
  }

 private:
  static std::string record(const Record& r) {
    const std::string idx = std::to_string(r.idx);
    const std::string common =
        R"("AddjMulti":1.0,"AddjMulti2":1.0,"AddjValue":0.0,"AddjValue2":0.0,"BatteryLevel":255,"CustomImage":0,)"
        R"("Description":"","Favorite":)" + std::string(r.favorite ? "1" : "0") +
        R"(,"HardwareDisabled":false,"HardwareID":2,"HardwareName":"Dummy",)"
        R"j("HardwareType":"Dummy (Does nothing, use for virtual switches only)","HardwareTypeVal":15,)j"
        R"("HaveTimeout":false,"ID":"0001)" + idx + R"(","LastUpdate":"2026-12-15 07:50:)" +
        (r.changedAt % 60 < 10 ? "0" : "") + std::to_string(r.changedAt % 60) + R"(","Name":")" + r.name +
        R"(","Notifications":"false","PlanID":"0","PlanIDs":[0],"Protected":false,"ShowNotifications":true,)"
        R"("SignalLevel":"-","Timers":"false","Unit":1,"Used":1,"XOffset":"0","YOffset":"0","idx":")" + idx + "\"";
    if (r.sensor) {
      char temp[32];
      std::snprintf(temp, sizeof temp, "%.1f", r.temp);
      return "{" + common + R"(,"Data":")" + temp + R"( C","SubType":"LaCrosse TX3","Temp":)" + temp +
             R"(,"Type":"Temp","TypeImg":"temperature","trend":1})";
    }
    const std::string state = r.on ? "On" : "Off";
    return "{" + common + R"(,"Data":")" + state +
           R"(","DimmerType":"none","HaveDimmer":true,"HaveGroupCmd":true,"Image":"Light","IsSubDevice":false,)"
           R"("Level":0,"LevelInt":0,"MaxDimLevel":100,"Status":")" + state +
           R"(","StrParam1":"","StrParam2":"","SubType":"Switch","SwitchType":"On/Off","SwitchTypeVal":0,)"
           R"("Type":"Light/Switch","TypeImg":"lightbulb","UsedByCamera":false})";
  }
  std::string answerLocked(const std::vector<const Record*>& list, bool nothingChanged) {
    std::string body = R"({"ActTime":)" + std::to_string(clock_) + R"(,"app_version":"2025.1",)";
    if (!nothingChanged) {
      body += R"("result":[)";
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) body += ',';
        body += record(*list[i]);
      }
      body += "],";
    }
    body += R"("status":"OK","title":"Devices"})";
    return body;
  }
  // {"event":"response","request":"device_request","data":"<the answer as text>"}
  std::string pushLocked(const Record& r) {
    const std::string answer = answerLocked({&r}, false);
    std::string quoted;
    for (char c : answer) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    return R"({"data":")" + quoted + R"(","event":"response","request":"device_request","requestid":-1})";
  }

  std::mutex mu_;
  std::vector<Record> records_;
  std::int64_t clock_ = 1797321139;
  int requests_ = 0, partialRequests_ = 0;
  std::size_t bytes_ = 0;
};

}  // namespace nidora::testing
