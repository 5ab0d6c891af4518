// The real program's end: told to end by the system (the session ends) or
// its terminal, it ends as when its window is closed, signing out of its
// server first.
#include <gtest/gtest.h>

#include <QProcess>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "fake_domoticz.h"
#include "fake_storage.h"
#include "gui_util.h"
#include "program_run.h"

using nidora::testing::FakeDomoticz;
using nidora::testing::ProgramHome;
using nidora::testing::WaitUntil;

TEST(Program, SignsOutOfItsServerWhenTheSessionOrTheTerminalEndsIt) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(::strsignal(sig));
    // A plain-HTTP server that insists on admin:secret through its sign-in.
    FakeDomoticz server;
    std::mutex mu;
    int signedInRequests = 0;
    std::vector<std::string> signOuts;  // the cookie each logout came with
    server.on([&](const httplib::Request& req, httplib::Response& res) {
      const std::string param = req.get_param_value("param");
      const std::string cookie = req.get_header_value("Cookie");
      std::lock_guard lock(mu);
      if (param == "logincheck" && req.get_param_value("username") == "YWRtaW4=" &&
          req.get_param_value("password") == "5ebe2294ecd0e0f08eab7690d2a6ee69") {  // md5("secret")
        res.set_header("Set-Cookie", "DMZSID=s_t.999; path=/");
        res.set_content(R"({"status":"OK","title":"logincheck","rights":2})", "application/json");
      } else if (param == "dologout") {
        // As Domoticz answers it: no content, the cookie cleared.
        signOuts.push_back(cookie);
        res.status = 204;
        res.set_header("Set-Cookie", "DMZSID=none; HttpOnly; SameSite=strict; Expires=Thu, 01 Jan 1970 00:00:00 GMT");
      } else if (cookie != "DMZSID=s_t.999") {
        if (param == "getversion") res.set_content(R"({"status":"OK","title":"GetVersion"})", "application/json");
        else res.status = 401;
      } else {
        ++signedInRequests;
        res.set_content(param == "getdevices" ? nidora::testing::fixture("getdevices_all.json")
                                              : nidora::testing::fixture("getversion.json"),
                        "application/json");
      }
    });
    ProgramHome home;
    std::string config = nidora::testing::ReadmeExampleConfig("127.0.0.1", server.port());
    config.insert(config.rfind('}'), R"(, "update_check_enabled": false)");
    home.WriteConfig(config);
    auto program = home.Start();
    ASSERT_TRUE(WaitUntil(
        [&] {
          std::lock_guard lock(mu);
          return signedInRequests > 0;
        },
        10000))
        << program->readAllStandardError().toStdString();

    ASSERT_EQ(::kill(static_cast<pid_t>(program->processId()), sig), 0);
    ASSERT_TRUE(program->waitForFinished(5000));
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit) << "ended by the signal itself";
    EXPECT_EQ(program->exitCode(), 0);
    std::lock_guard lock(mu);
    EXPECT_EQ(signOuts, std::vector<std::string>{"DMZSID=s_t.999"}) << "Domoticz's logout, with the session's cookie";
  }
}
