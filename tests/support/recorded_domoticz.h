#pragma once

#include <httplib.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <simdjson.h>
#include <string>
#include <vector>

#include "fake_domoticz.h"

namespace nidora::testing {

// The request line a probe of the real server sent ("GET /json.htm?… HTTP/1.1"
// in <name>.http.txt under live/), its query pairs decoded.
inline std::map<std::string, std::string> probeQuery(const std::string& name) {
  const std::string text = fixture("live/" + name + ".http.txt");
  const auto get = text.find("/json.htm?");
  const auto end = text.find(" HTTP/", get);
  httplib::Params params;
  httplib::detail::parse_query_text(text.substr(get + 10, end - get - 10), params);
  return {params.begin(), params.end()};
}

// The query pairs of a request as it went over the wire, decoded.
inline std::map<std::string, std::string> sentQuery(const std::string& raw) {
  httplib::Params params;
  httplib::detail::parse_query_text(raw, params);
  return {params.begin(), params.end()};
}

// A Domoticz 2025.1 stand-in for timers, user variables and the server's
// log, answering as the recorded server did (live/h*, i*, j*, g00*):
//
// - users sign in through logincheck with the recorded answer of their
//   rights (2 administrator, 1 user, 0 viewer); every reading is open to
//   all of them, and every change of a timer or a variable by anyone but an
//   administrator is refused with HTTP 403 {"status":"ERR"};
// - timers are listed with the recorded lists (device 1: h03, dimmer 2: h03b,
//   RGBW lamp 18: h03c, scene 1: h09e, thermostat 26: h10e, none elsewhere);
// - the user variables start as the server's three (i01) and change with
//   each add, update and delete; the value is decoded a second time after
//   the address's own decoding, as that server does (i03h);
// - the log holds lines with the second they were written (the server's
//   clock is UTC): getlog answers those of the level asked for (all, or
//   exactly one) after "lastlogtime", with the newest line's second.
//
// `answerNext` replaces the answer to the next request with a given param
// (a refusal of the server's). Thread-safe: the server answers on its own
// threads.
class RecordedDomoticz {
 public:
  explicit RecordedDomoticz(FakeDomoticz& server) : server_(server) {
    variables_ = {{"1", "AwayCount", "0", "3", "2027-01-03 09:56:38"},
                  {"2", "HouseMode", "2", "Home", "2027-01-03 09:56:38"},
                  {"3", "ComfortTemp", "1", "21.5", "2027-01-03 09:56:38"}};
    AppendLog(fixture("live/j01b_getlog_loglevel_all.json"));
    server_.on([this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
  }

  void SetRights(int rights) {
    std::lock_guard lock(mu_);
    rights_ = rights;
  }
  // The configuration that signs in as the user of those rights.
  backend::domoticz::Config Config() const {
    backend::domoticz::Config c = server_.config();
    std::lock_guard lock(mu_);
    c.Username = rights_ == 2 ? "admin" : rights_ == 1 ? "user" : "viewer";
    c.Password = c.Username;
    return c;
  }
  void answerNext(const std::string& param, std::string body, int status = 200) {
    std::lock_guard lock(mu_);
    next_[param] = {status, std::move(body)};
  }
  // The lines of a recorded getlog answer, added to the server's log.
  void AppendLog(const std::string& answer) {
    simdjson::dom::parser parser;
    simdjson::dom::element root = parser.parse(answer);
    simdjson::dom::array lines;
    if (root["result"].get(lines)) return;
    std::lock_guard lock(mu_);
    for (simdjson::dom::element l : lines) {
      const std::string text(l["message"].get_string().value());
      const auto level = l["level"].get_int64().value();
      if (std::any_of(log_.begin(), log_.end(), [&](const Line& x) { return x.text == text; })) continue;
      log_.push_back({secondOf(text), level, text});
    }
  }
  // The variables as the server keeps them: idx, name, type, value.
  std::vector<std::vector<std::string>> Variables() const {
    std::lock_guard lock(mu_);
    std::vector<std::vector<std::string>> out;
    for (const auto& v : variables_) out.push_back({v.idx, v.name, v.type, v.value});
    return out;
  }
  // A variable added on the server (name, type "0"…"4", value); its idx.
  std::string AddVariable(const std::string& name, const std::string& type, const std::string& value) {
    std::lock_guard lock(mu_);
    variables_.push_back({std::to_string(++lastIdx_), name, type, value, "2027-01-03 10:21:35"});
    return variables_.back().idx;
  }
  void SetVariable(const std::string& idx, const std::string& value) {
    std::lock_guard lock(mu_);
    for (auto& v : variables_)
      if (v.idx == idx) {
        v.value = value;
        v.lastUpdate = "2027-01-03 11:00:00";
      }
  }

 private:
  struct Variable {
    std::string idx, name, type, value, lastUpdate;
  };
  struct Line {
    std::int64_t second;
    std::int64_t level;
    std::string text;
  };

  static std::int64_t secondOf(const std::string& text) {
    std::tm tm{};
    if (!strptime(text.substr(0, 19).c_str(), "%Y-%m-%d %H:%M:%S", &tm)) return 0;
    return static_cast<std::int64_t>(timegm(&tm));
  }
  static std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }
  static bool isChange(const std::string& p) {
    for (const char* verb : {"add", "update", "delete", "enable", "disable", "clear"})
      if (p.starts_with(verb) && (p.find("timer") != std::string::npos || p.find("uservariable") != std::string::npos))
        return true;
    return false;
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    const std::string p = req.get_param_value("param");
    const auto reply = [&](const std::string& body, int status = 200) {
      res.status = status;
      res.set_content(body, "application/json;charset=UTF-8");
    };
    if (p == "logincheck") {
      res.set_header("Set-Cookie", "DMZSID=recorded" + std::to_string(rights_) + "; HttpOnly; SameSite=strict");
      reply(fixture(rights_ == 2 ? "live/g00_login_admin.json"
                    : rights_ == 1 ? "live/g00b_login_user.json"
                                   : "live/g00c_login_viewer.json"));
      return;
    }
    if (p == "getversion") return reply(fixture("getversion.json"));
    if (p == "getdevices") return reply(fixture("getdevices_all.json"));
    if (auto it = next_.find(p); it != next_.end()) {
      auto [status, body] = it->second;
      next_.erase(it);
      return reply(body, status);
    }
    if (isChange(p) && rights_ < 2)
      return reply(fixture(p.find("timer") != std::string::npos ? "live/h08b_addtimer_user_forbidden.json"
                                                                 : "live/i07_adduservariable_user_forbidden.json"),
                   403);
    const std::string idx = req.get_param_value("idx");
    if (p == "gettimers" || p == "getscenetimers" || p == "getsetpointtimers") {
      if (!req.has_param("idx")) return reply(fixture("live/h01b_gettimers_noidx.json"));
      const std::map<std::pair<std::string, std::string>, std::string> lists = {
          {{"gettimers", "1"}, "live/h03_gettimers_light_all_types.json"},
          {{"gettimers", "2"}, "live/h03b_gettimers_dimmer.json"},
          {{"gettimers", "18"}, "live/h03c_gettimers_rgbw_color.json"},
          {{"getscenetimers", "1"}, "live/h09e_getscenetimers_scene.json"},
          {{"getsetpointtimers", "26"}, "live/h10e_getsetpointtimers.json"},
      };
      auto it = lists.find({p, idx});
      return reply(fixture(it != lists.end() ? it->second : "live/h01_gettimers_light_none.json"));
    }
    if (p == "getuservariables" || p == "getuservariable") {
      std::string out = "{\n\t\"result\" : \n\t[";
      bool any = false;
      for (const auto& v : variables_) {
        if (p == "getuservariable" && v.idx != idx) continue;
        out += std::string(any ? "," : "") + "\n\t\t{\"LastUpdate\" : " + quoted(v.lastUpdate) +
               ", \"Name\" : " + quoted(v.name) + ", \"Type\" : " + quoted(v.type) + ", \"Value\" : " +
               quoted(v.value) + ", \"idx\" : " + quoted(v.idx) + "}";
        any = true;
      }
      if (!any) return reply(fixture("live/i02b_getuservariable_unknown_idx.json"));
      return reply(out + "\n\t],\n\t\"status\" : \"OK\",\n\t\"title\" : \"GetUserVariables\"\n}");
    }
    if (p == "adduservariable") {
      const std::string value = httplib::detail::decode_url(req.get_param_value("vvalue"), false);
      variables_.push_back({std::to_string(++lastIdx_), req.get_param_value("vname"), req.get_param_value("vtype"),
                            value, "2027-01-03 10:21:35"});
      return reply(fixture("live/i03_adduservariable_integer.json"));
    }
    if (p == "updateuservariable") {
      for (auto& v : variables_) {
        if (v.idx != idx) continue;
        v.name = req.get_param_value("vname");
        v.type = req.get_param_value("vtype");
        v.value = httplib::detail::decode_url(req.get_param_value("vvalue"), false);
        v.lastUpdate = "2027-01-03 10:30:00";
        return reply(fixture("live/i05_updateuservariable_integer.json"));
      }
      return reply(fixture("live/i05f_updateuservariable_unknown_idx.json"));
    }
    if (p == "deleteuservariable") {
      std::erase_if(variables_, [&](const Variable& v) { return v.idx == idx; });
      return reply(fixture("live/i08_deleteuservariable.json"));
    }
    if (p == "getlog") {
      const std::int64_t after = req.has_param("lastlogtime") ? std::stoll(req.get_param_value("lastlogtime")) : 0;
      const std::int64_t level = req.has_param("loglevel") ? std::stoll(req.get_param_value("loglevel")) : 1;
      std::string out;
      std::int64_t newest = 0;
      for (const Line& l : log_) {
        if (l.second <= after || (level != 268435455 && level != l.level)) continue;
        out += std::string(out.empty() ? "" : ",") + "{\"level\" : " + std::to_string(l.level) +
               ", \"message\" : " + quoted(l.text) + "}";
        newest = std::max(newest, l.second);
      }
      if (out.empty()) return reply(fixture("live/j03b_getlog_lastlogtime_followup_nothing_new.json"));
      return reply("{\"LastLogTime\" : \"" + std::to_string(newest) + "\", \"result\" : [" + out +
                   "], \"status\" : \"OK\", \"title\" : \"GetLog\"}");
    }
    // Timer changes and the rest: what the server answers them.
    reply(R"({"status":"OK","title":")" + p + "\"}");
  }

  FakeDomoticz& server_;
  mutable std::mutex mu_;
  int rights_ = 2;
  int lastIdx_ = 3;
  std::vector<Variable> variables_;
  std::vector<Line> log_;
  std::map<std::string, std::pair<int, std::string>> next_;
};

}  // namespace nidora::testing
