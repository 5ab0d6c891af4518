/*
 * Runs the update check and the Domoticz connection check against loopback servers and compares
 * what they report with what each answer means. The update tests look at both directions: the
 * exact query and key header that go out, and how status and JSON turn into an Info or an error.
 * The connection test walks a table in which each row sets up a server's behaviour and a matching
 * configuration, then expects one named problem. The time zone is read from the process
 * environment, so changes to it are scoped and undone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "backend/domoticz/connection_check.h"
#include "fake_domoticz.h"
#include "update/update_check.h"

using namespace nidora;
using namespace std::chrono_literals;
using backend::domoticz::ConnectionProblem;
using nidora::testing::FakeDomoticz;
using nidora::testing::fixture;

namespace {

// Sets TZ for one scope.
struct TzGuard {
  // A null value removes TZ for the scope. Guards can be nested, since each one puts back what it
  // found.
  explicit TzGuard(const char* value) {
    // Copied into a string before setenv runs, because the pointer from getenv may no longer be
    // valid after the variable changes.
    if (const char* old = std::getenv("TZ")) saved = old;
    if (value) setenv("TZ", value, 1);
    else unsetenv("TZ");
  }
  ~TzGuard() {
    if (saved) setenv("TZ", saved->c_str(), 1);
    else unsetenv("TZ");
  }
  // Empty means TZ was not set at all, which the destructor restores by unsetting it; a TZ set to
  // "" is kept as that.
  std::optional<std::string> saved;
};

}  // namespace

TEST(UpdateCheck, SendsOnlyVersionPlatformAndTimeZoneWithTheKey) {
  TzGuard tz("Europe/Rome");
  // The parameters are expected in alphabetical order, with the slash of the zone percent-encoded.
  EXPECT_EQ(update::BuildQuery("0.2", true), "manual=true&platform=linux&tz=Europe%2FRome&version=0.2");
  {
    // TZ may carry a leading colon by POSIX convention; it is not part of the zone name and must
    // be dropped.
    TzGuard colon(":America/Argentina/Buenos_Aires");
    EXPECT_EQ(update::Timezone(), "America/Argentina/Buenos_Aires");
  }
  {
    // Only the rejection is checked, not which value is used in its place.
    TzGuard odd("../../etc/passwd");
    EXPECT_NE(update::Timezone(), "../../etc/passwd") << "only a zone name is ever sent";
  }

  FakeDomoticz endpoint;
  std::mutex mu;
  std::string key, path;
  endpoint.on([&](const httplib::Request& req, httplib::Response& res) {
    // The handler runs on a server thread while the test reads key and path on its own, so both
    // sides take the lock.
    std::lock_guard lock(mu);
    key = req.get_header_value("X-Api-Key");
    path = req.path;
    res.set_content(R"({"update_available": false})", "application/json");
  });
  const update::Endpoint at{"http://127.0.0.1:" + std::to_string(endpoint.port()) + "/update-check.php",
                            std::string(48, 'a')};
  // With manual set to false, unlike the BuildQuery call above, so both spellings of the flag are
  // covered. The expected query spells out version=0.2 and has to change together with
  // kCurrentVersion.
  auto info = update::Check(base::Context::Background(), update::kCurrentVersion, false, at);
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ(*info, update::Info{});
  ASSERT_EQ(endpoint.queries().size(), 1u);
  // Europe/Rome again: the inner guards have gone and put the outer value back.
  EXPECT_EQ(endpoint.queries()[0], "manual=false&platform=linux&tz=Europe%2FRome&version=0.2");
  std::lock_guard lock(mu);
  EXPECT_EQ(key, std::string(48, 'a'));
  EXPECT_EQ(path, "/update-check.php");
  EXPECT_EQ(update::DefaultEndpoint().apiKey.size(), 48u);
}

TEST(UpdateCheck, Answers) {
  struct Case {
    int status;
    std::string body;
    update::Info want;
    std::string error;  // empty: success
  };
  // A status other than 200 is reported by its number. Unknown fields are ignored, and a missing
  // date or changelog gives an empty string, but a known field of the wrong type is an error.
  const Case cases[] = {
      {503, "busy", {}, "update check: risposta HTTP 503"},
      {200, R"({"update_available": false, "extra": [1]})", {}, ""},
      {200,
       R"({"update_available": true, "latest_version": "0.3", "release_date": "2026-12-01", "changelog": "Faster"})",
       {true, "0.3", "2026-12-01", "Faster"},
       ""},
      {200, R"({"update_available": true, "latest_version": "0.3"})", {true, "0.3", "", ""}, ""},
      {200, "<html>", {}, "update check: risposta non valida"},
      {200, R"({"update_available": "yes"})", {}, "update check"},
  };
  FakeDomoticz endpoint;
  const update::Endpoint at{"http://127.0.0.1:" + std::to_string(endpoint.port()) + "/u", "k"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    endpoint.answer(c.body, c.status);
    auto info = update::Check(base::Context::Background(), "0.2", true, at);
    if (c.error.empty()) {
      ASSERT_TRUE(info) << info.error().Message();
      EXPECT_EQ(*info, c.want);
    } else {
      ASSERT_FALSE(info);
      // A prefix is enough, so the wrong-type case can expect just "update check" whatever the
      // rest of the message says.
      EXPECT_EQ(info.error().Message().rfind(c.error, 0), 0u) << info.error().Message();
    }
  }
  // Nobody listening: a transport error, returned.
  auto info = update::Check(base::Context::Background(), "0.2", true, {"http://127.0.0.1:1/u", "k"});
  EXPECT_FALSE(info);
}

TEST(ConnectionTest, EachFailureIsNamedForWhatToDoNext) {
  FakeDomoticz http, https(/*tls=*/true);
  struct Case {
    const char* what;
    FakeDomoticz* server;  // null: nobody listens
    bool ssl, skipVerify;
    std::string user;
    int status;
    std::string body;
    ConnectionProblem want;
    // Every Domoticz answers getversion to anyone; a stranger may not.
    bool strangerVersion = false;
  };
  const std::string version = fixture("getversion.json");
  // What getversion returns to a caller who is not signed in: status 200, so the body alone tells
  // it from a successful login.
  const std::string anonymous = fixture("getversion_not_authenticated.json");
  const std::string html401 = fixture("unauthorized_401.html");
  // The same 401 page has several meanings. With a user over HTTPS the credentials are wrong; over
  // plain HTTP, with logincheck refused too, it is PlainHTTPLogin; without a user, credentials are
  // needed; and if getversion itself gets 401, this is not the server.
  const Case cases[] = {
      {"ok", &http, false, false, "", 200, version, ConnectionProblem::None},
      {"ok over HTTPS", &https, true, true, "admin", 200, version, ConnectionProblem::None},
      {"nobody listens", nullptr, false, false, "", 0, "", ConnectionProblem::NoAnswer},
      {"certificate", &https, true, false, "admin", 200, version, ConnectionProblem::Certificate},
      {"HTTPS on an HTTP port", &http, true, true, "admin", 200, version, ConnectionProblem::TLSFailed},
      {"wrong password over HTTPS", &https, true, true, "admin", 401, html401, ConnectionProblem::WrongCredentials},
      {"wrong password, getversion", &https, true, true, "admin", 200, anonymous, ConnectionProblem::WrongCredentials},
      // Basic refused over plain HTTP by a server that has no logincheck
      // either (here every request gets the same answer, so logincheck too).
      {"plain HTTP 401, no logincheck", &http, false, false, "admin", 401, html401, ConnectionProblem::PlainHTTPLogin},
      // logincheck answering OK without a session: not signed in.
      {"plain HTTP, sign-in without a session", &http, false, false, "admin", 200, anonymous,
       ConnectionProblem::WrongCredentials},
      {"login needed", &http, false, false, "", 401, html401, ConnectionProblem::CredentialsNeeded},
      {"a router's page", &http, false, false, "", 200, "<html>router</html>", ConnectionProblem::NotTheServer},
      {"401 even to getversion", &http, false, false, "admin", 401, html401, ConnectionProblem::NotTheServer, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.server)
      c.server->on([&c, anonymous](const httplib::Request& req, httplib::Response& res) {
        // True for rows that give 401 but still answer getversion. In "wrong password over HTTPS",
        // getversion gets 200 with the anonymous body and other requests get 401 with the page.
        // With strangerVersion set, getversion gets the 401 as well. Rows with status 200 send
        // their own body to every request.
        const bool version = req.get_param_value("param") == "getversion" && c.status == 401 && !c.strangerVersion;
        const std::string& body = version ? anonymous : c.body;
        res.status = version ? 200 : c.status;
        // The type follows the body: the HTML cases start with "<", the rest is sent as JSON.
        res.set_content(body, body.starts_with("<") ? "text/html;charset=UTF-8" : "application/json;charset=UTF-8");
      });
    backend::domoticz::Config config;
    config.Host = "127.0.0.1";
    // Rows without a server use port 1, where nothing is expected to listen.
    config.Port = c.server ? c.server->port() : 1;
    config.SSL = c.ssl;
    config.SkipTLSVerify = c.skipVerify;
    config.Username = c.user;
    // Without a user no password is set either, so those rows test a configuration with no login
    // at all.
    config.Password = c.user.empty() ? "" : "pw";
    const auto check = backend::domoticz::TestConnection(config, base::Context::Background());
    EXPECT_EQ(check.problem, c.want) << check.error.Message();
  }

  // A server that never answers: a time-out (here after 300 ms, not 5 s).
  http.on([&](const httplib::Request&, httplib::Response&) { http.hang(); });
  backend::domoticz::Config config;
  config.Host = "127.0.0.1";
  config.Port = http.port();
  const auto check =
      backend::domoticz::TestConnection(config, base::Context::WithTimeout(base::Context::Background(), 300ms));
  EXPECT_EQ(check.problem, ConnectionProblem::TimedOut) << check.error.Message();
  // The sign-in's own refusals (the full exchange is in the provider's tests).
  EXPECT_EQ(backend::domoticz::Classify(config, base::Error::Tagged(backend::domoticz::kBadCredentials, "x")),
            ConnectionProblem::WrongCredentials);
  // Both errors carry the same text "x": the tag alone decides the problem.
  EXPECT_EQ(backend::domoticz::Classify(config, base::Error::Tagged(backend::domoticz::kTwoFactor, "x")),
            ConnectionProblem::TwoFactor);
  // A slash does not belong in a host name, and gives BadAddress, not NoAnswer.
  config.Host = "host/path";
  EXPECT_EQ(backend::domoticz::TestConnection(config, base::Context::Background()).problem,
            ConnectionProblem::BadAddress);
}
