#include <gtest/gtest.h>

#include <ctime>
#include <future>
#include <thread>
#include <mutex>

#include "backend/domoticz/connection_check.h"
#include "backend/domoticz/command_query.h"
#include "backend/domoticz/provider.h"
#include "display/state_text.h"
#include "base/base64.h"
#include "base/diag.h"
#include "base/json_writer.h"
#include "crypto/crypto.h"
#include "fake_domoticz.h"
#include "net/host.h"

using namespace std::chrono_literals;
using namespace nidora::backend::domoticz;
using namespace nidora::models;
using nidora::backend::LinkState;
using nidora::backend::LinkStatus;
using nidora::base::Context;
using nidora::testing::FakeDomoticz;
using nidora::testing::fixture;

namespace {

// Serves tests that look at the request and not at the answer: a status of OK is enough for such a
// call to succeed.
const std::string kOK = R"({"status":"OK","title":"x"})";
// Loaded while the file's static objects are initialised, so fixture() has to work before the
// tests start. Connect accepts this body as coming from a Domoticz that has let the caller in;
// getversion_not_authenticated.json plays the opposite case.
const std::string kVersion = fixture("getversion.json");

// GoogleTest builds a new object of this class for each TEST_F, so recorded requests and scripted
// answers do not leak from one test into the next.
class DomoticzTest : public ::testing::Test {
 protected:
  // As a fixture member it outlives the test body's locals. State that a handler captures by
  // reference, such as a local SessionServer, is therefore destroyed before the server; declare it
  // ahead of the provider, so that it is still alive for whatever the provider sends.
  FakeDomoticz server;
  // Carries no deadline, so a request made with it is bounded by the client's own timeout. Tests
  // that need a shorter limit or a cancellation derive a new context from this one.
  Context ctx;
  std::shared_ptr<DomoticzProvider> provider(Config c) { return NewProvider(std::move(c)); }
  std::shared_ptr<DomoticzProvider> provider() { return NewProvider(server.config()); }

  // Answers requests by their "param" value (or "type" when there is none).
  void route(std::map<std::string, std::pair<int, std::string>> answers) {
    // The table is captured by value because the handler stays installed after route() has
    // returned and its parameter is gone. A later route() or answer() call takes the place of this
    // handler.
    server.on([answers](const httplib::Request& req, httplib::Response& res) {
      // For param=getscenes&type=command the key is "getscenes"; for the bare type=scenes it is
      // "scenes". This lets the modern and the older scene request have separate entries in one
      // table.
      const std::string key = req.has_param("param") ? req.get_param_value("param") : req.get_param_value("type");
      auto it = answers.find(key);
      if (it == answers.end()) {
        // A request missing from the table gets a 404 with an empty body. Tests rely on that to
        // play a server that does not know a command, for instance in the GetGroups fallback.
        res.status = 404;
        return;
      }
      res.status = it->second.first;
      res.set_content(it->second.second, "application/json");
    });
  }
};

}  // namespace

// Pins three text conversions that the other tests build on. Query keys come out sorted, so type
// and param given in that order are written param first; a space becomes a plus sign, and UTF-8
// letters are escaped byte by byte, è giving %C3%A8.
TEST(DomoticzEncoding, QueryAndValues) {
  EXPECT_EQ(EncodeQuery({{"type", "command"}, {"param", "getversion"}}), "param=getversion&type=command");
  EXPECT_EQ(EncodeQuery({{"order", "[Order]"}, {"switchcmd", "Set Level"}, {"v", "a&b=c/d~e_f.g-h"}, {"u", "è"}}),
            "order=%5BOrder%5D&switchcmd=Set+Level&u=%C3%A8&v=a%26b%3Dc%2Fd~e_f.g-h");
  EXPECT_EQ(EncodeQuery({}), "");

  // The samples bracket the switch to exponent form: 999999 stays plain and 1e6 does not, 0.0001
  // stays plain and 0.00001 does not. Digits are not cut to six as a plain %g would do, so
  // 1234567.5 keeps its last 5 and 123456.789 is written whole. An unset value prints as nothing.
  const std::pair<Value, std::string> values[] = {
      {Value::Float(21.0), "21"},       {Value::Float(21.5), "21.5"},     {Value::Float(0.1), "0.1"},
      {Value::Float(1e6), "1e+06"},     {Value::Float(1234567.5), "1.2345675e+06"},
      {Value::Float(999999), "999999"}, {Value::Float(0.0001), "0.0001"}, {Value::Float(0.00001), "1e-05"},
      {Value::Float(-2.5), "-2.5"},     {Value::Float(0), "0"},           {Value::Float(123456.789), "123456.789"},
      {Value::Int(-50), "-50"},         {Value::Text("Set"), "Set"},      {Value::Bool(true), "true"},
      {Value(), ""},
  };
  for (const auto& [v, want] : values) EXPECT_EQ(printValue(v), want);

  // An empty PIN stays empty instead of turning into the digest of zero bytes. The disarm command
  // without a PIN depends on this: it sends a seccode field with nothing after the equals sign.
  EXPECT_EQ(md5Pin("").value(), "");
  EXPECT_EQ(md5Pin("1234").value(), "81dc9bdb52d04dc20036dbd8313ed055");
}

TEST_F(DomoticzTest, ConnectSpeaksTheWireFormat) {
  // One body answers all three questions of Connect, so getauth and getconfig also receive the
  // version answer here. Neither that nor the missing rights and units in it stops the connection.
  server.answer(kVersion);
  Config c = server.config();
  // A password alone must not trigger a sign-in. With no user name the provider behaves as for an
  // open server, which the empty authorization header below confirms.
  c.Password = "only-a-password";
  auto p = provider(c);
  ASSERT_TRUE(p->Connect(ctx));
  EXPECT_TRUE(p->IsConnected());
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 3u) << "the version, the user's rights, then the server's units";
  EXPECT_EQ(seen[0].path, "/json.htm");
  EXPECT_EQ(seen[0].query, "param=getversion&type=command");
  EXPECT_EQ(seen[1].query, "param=getauth&type=command");
  EXPECT_EQ(seen[2].query, "param=getconfig&type=command");
  EXPECT_EQ(seen[0].authorization, "") << "no credentials without a user name";
  EXPECT_EQ(seen[0].connection, "Keep-Alive");

  // Basic authentication where the user said the plain-HTTP server takes
  // it, after the server answered as Domoticz to a question without it.
  c.Username = "admin";
  c.Password = "s3cret";
  c.BasicOverHTTP = true;
  // Empties the record, so that index 0 below is the first question of the new provider and not
  // one left from the first connection.
  server.clear();
  ASSERT_TRUE(provider(c)->Connect(ctx));
  EXPECT_EQ(server.seen()[0].authorization, "");
  // The header carries user name and password joined by a colon. It appears from the second
  // request on, once the getversion answer has shown that a Domoticz is there.
  EXPECT_EQ(server.seen()[1].authorization, "Basic " + nidora::base::Base64Encode("admin:s3cret"));

  EXPECT_TRUE(p->Disconnect());
  EXPECT_FALSE(p->IsConnected());
  EXPECT_EQ(p->GetName(), "Domoticz");
  EXPECT_EQ(p->RequestTimeout(), 10s) << "a timeout of 0 means 10 s";
}

TEST_F(DomoticzTest, ConnectFailures) {
  // getversion answers everyone with JSON: any other answer to it (a 401, an
  // error page, a refusal, a router's page) is something else at the
  // address, and not blamed on the credentials.
  const std::pair<int, std::string> strangers[] = {
      {401, fixture("unauthorized_401.html")}, {500, "oops"},  {200, R"({"status":"ERR"})"},
      {200, "<html><body>Router login</body></html>"},          {200, "[1,2]"},
  };
  auto p = provider();
  for (const auto& [status, body] : strangers) {
    SCOPED_TRACE(body);
    server.answer(kVersion);
    ASSERT_TRUE(p->Connect(ctx));
    server.answer(body, status);
    auto r = p->Connect(ctx);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(kNotDomoticz)) << r.error().Message();
    EXPECT_EQ(r.error().Message().rfind("connessione a Domoticz fallita: ", 0), 0u) << r.error().Message();
    EXPECT_NE(r.error().Message().find("non ha risposto come un server Domoticz"), std::string::npos)
        << r.error().Message();
    EXPECT_EQ(r.error().Message().find("credenziali"), std::string::npos);
    ASSERT_NE(r.error().Cause(), nullptr) << "the cause stays reachable";
    EXPECT_FALSE(p->IsConnected());
  }
  // getversion answers everyone; without "version" the server wants a login.
  server.answer(fixture("getversion_not_authenticated.json"));
  auto r = p->Connect(ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kLoginRefused));
  EXPECT_NE(r.error().Message().find("nome utente e password"), std::string::npos) << r.error().Message();
  EXPECT_FALSE(p->IsConnected());
}

TEST_F(DomoticzTest, AnswerChecks) {
  struct Case {
    int status;
    std::string body;
    bool ok;
    std::string want;
  };
  const Case cases[] = {
      {200, R"({"status":"OK"})", true, ""},
      // Every answer of the server's is a JSON object with a "status".
      {200, "not json at all", false, "non ha risposto come un server Domoticz"},
      {200, "", false, "non ha risposto come un server Domoticz"},
      {200, R"({"result":[]})", false, "non ha risposto come un server Domoticz"},
      {200, R"({"status":"ERR"})", false, "domoticz ha risposto con ERR"},
      {200, fixture("setsecstatus_wrongcode.json"), false, "domoticz ha risposto con ERR: WRONG CODE"},
      {200, fixture("switchlight_on_temp_sensor.json"), false,
       "domoticz ha risposto con ERR: Error sending switch command, check device/hardware (idx=21) !"},
      {200, R"({"status":"OK","message":"ERR is only a word here"})", true, ""},
      {500, R"({"status":"OK"})", false, "errore HTTP 500 da Domoticz"},
      {404, "", false, "errore HTTP 404 da Domoticz"},
  };
  auto p = provider();
  for (const auto& c : cases) {
    server.answer(c.body, c.status);
    long status = 0;
    auto r = p->makeRequest(ctx, {{"type", "command"}}, &status);
    EXPECT_EQ(status, c.status);
    ASSERT_EQ(r.has_value(), c.ok) << c.body;
    if (c.ok) EXPECT_EQ(*r, c.body);
    else EXPECT_NE(r.error().Message().find(c.want), std::string::npos) << r.error().Message();
  }
}

TEST_F(DomoticzTest, BrokenAnswersEndWithAnError) {
  auto p = provider();
  // A connection closed in the middle of the answer.
  server.on([](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100000, "application/json", [](size_t, size_t, httplib::DataSink& sink) {
      sink.write(R"({"status":"OK","result":[)", 26);
      return false;
    });
  });
  auto r = p->GetDevices(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message().find("?"), std::string::npos) << "no query in error texts: " << r.error().Message();

  // A truncated body that arrived whole is no answer of the server's.
  server.answer(R"({"status":"OK","result":[{"idx":"1","Name":"x")");
  r = p->GetDevices(ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kNotDomoticz)) << r.error().Message();
  // A whole answer with a member of the wrong kind.
  server.answer(R"({"status":"OK","result":{"idx":"1"}})");
  r = p->GetDevices(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message().rfind("errore parsing risposta Domoticz: ", 0), 0u) << r.error().Message();

  // Nobody listening.
  Config closed = server.config();
  closed.Port = 1;
  auto refused = provider(closed)->Connect(ctx);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message().rfind("connessione a Domoticz fallita: GET http://127.0.0.1:1/json.htm", 0), 0u)
      << refused.error().Message();
}

TEST_F(DomoticzTest, SilentServerEndsPromptly) {
  server.on([&](const httplib::Request&, httplib::Response&) { server.hang(); });
  auto p = provider();

  // The context's deadline.
  auto start = std::chrono::steady_clock::now();
  auto r = p->GetDevices(Context::WithTimeout(ctx, 300ms));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "context deadline exceeded");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

  // Cancellation from another thread while the request waits.
  Context cancellable = Context::WithCancel(ctx);
  start = std::chrono::steady_clock::now();
  auto pending = std::async(std::launch::async, [&] { return p->GetDevices(cancellable); });
  std::this_thread::sleep_for(100ms);
  cancellable.Cancel();
  ASSERT_EQ(pending.wait_for(2s), std::future_status::ready);
  r = pending.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "context canceled");

  // The client's own limit.
  Config c = server.config();
  c.Timeout = 1;
  start = std::chrono::steady_clock::now();
  r = provider(c)->GetDevices(ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(nidora::net::kTimedOut)) << r.error().Message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);

  // What was given up on leaves nothing behind: the next request is answered.
  server.answer(fixture("getdevices_all.json"));
  auto next = p->GetDevices(ctx);
  ASSERT_TRUE(next) << next.error().Message();
  EXPECT_EQ(next->size(), 60u);
}

TEST(HttpClient, EndlessAnswerIsCutOff) {
  FakeDomoticz server;
  server.on([](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
      // A broken server streaming without end, at a network's pace.
      static const std::string chunk(4096, 'x');
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      return sink.write(chunk.data(), chunk.size());  // never ends
    });
  });
  nidora::net::ClientOptions opts;
  opts.maxBodyBytes = 1 << 20;
  nidora::net::HttpClient client(opts);
  nidora::net::Request req;
  req.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/json.htm?seccode=abc";
  auto r = client.Get(Context::WithTimeout(Context(), 10s), req);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find("troppo grande"), std::string::npos) << r.error().Message();
  EXPECT_EQ(r.error().Message().find("seccode"), std::string::npos);
}

// Counts connections by the port on the client's side, which stays the same as long as one TCP
// connection is kept. No Connect is needed first: without a user name, GetDevices goes out
// directly.
TEST_F(DomoticzTest, ConnectionsAreReused) {
  server.answer(fixture("getdevices_all.json"));
  auto p = provider();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(p->GetDevices(ctx));
  std::set<int> ports;
  for (const auto& s : server.seen()) ports.insert(s.remotePort);
  EXPECT_EQ(ports.size(), 1u) << "five requests, one connection";
}

TEST(DomoticzTLS, ACertificateThatDoesNotVerifyIsTrustedOnlyByItsFingerprint) {
  // Held by pointer so that it can be destroyed halfway through the test, which frees its port for
  // a second server at the same address.
  std::unique_ptr<FakeDomoticz> server = std::make_unique<FakeDomoticz>(/*tls=*/true);
  server->answer(kVersion);
  Context ctx;
  Config c = server->config(/*ssl=*/true);
  c.Username = "u";
  c.Password = "p";

  // First contact: refused, nothing sent, and the certificate it presents
  // is there for the user to compare and trust.
  auto strict = NewProvider(c);
  auto refused = strict->Connect(ctx);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(nidora::net::kCertificate)) << refused.error().Message();
  EXPECT_NE(refused.error().Message().find("https://127.0.0.1"), std::string::npos) << refused.error().Message();
  EXPECT_TRUE(server->seen().empty()) << "nothing is sent over an unverified connection";
  LinkStatus link = strict->Link();
  EXPECT_EQ(link.State, LinkState::Refused);
  ASSERT_TRUE(link.UntrustedCertificate);
  // The refusal hands over the fingerprint of the certificate that was presented, which is what a
  // user compares before trusting it. Changed stays false because no earlier certificate was known
  // for this address.
  EXPECT_EQ(link.UntrustedCertificate->Sha256, server->certificateSha256());
  EXPECT_FALSE(link.UntrustedCertificate->Changed);
  // A connection test for the same configuration must come to the same verdict and report the same
  // fingerprint, so that a settings screen and a running provider agree.
  const auto check = TestConnection(c, ctx);
  EXPECT_EQ(check.problem, ConnectionProblem::Certificate);
  EXPECT_EQ(check.certificate, server->certificateSha256());

  // Trusted: exactly that certificate, the TLS connection kept.
  c.TrustedCertificate = server->certificateSha256();
  // The fingerprint belongs to the configuration, so trusting the certificate means making a new
  // provider. The strict one made above is not changed by the assignment to c.
  auto pinned = NewProvider(c);
  ASSERT_TRUE(pinned->Connect(ctx));
  EXPECT_EQ(pinned->Link().PinnedHome, server->certificateSha256());
  EXPECT_EQ(pinned->Push()->CertificateSha256, server->certificateSha256()) << "the push socket accepts only it too";
  server->answer(fixture("getdevices_all.json"));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pinned->GetDevices(ctx));
  std::set<int> ports;
  // The record spans the questions of Connect as well as the three fetches; the refused attempts
  // before left nothing in it. One port for all of these means that the handshake was done once.
  for (const auto& s : server->seen()) ports.insert(s.remotePort);
  EXPECT_EQ(ports.size(), 1u) << "the TLS connection is kept";
  EXPECT_EQ(server->seen()[0].authorization, "") << "first: is it Domoticz?";
  // Over HTTPS Basic authentication is used without BasicOverHTTP being set, but again not before
  // the first question has been answered.
  EXPECT_EQ(server->seen()[1].authorization, "Basic dTpw");

  // Another certificate at the same address (replaced, or someone in
  // between): refused before anything is sent, said as a change.
  const int port = server->port();
  server.reset();
  FakeDomoticz impostor(/*tls=*/true, port);
  impostor.answer(kVersion);
  // Closing the first server also ended the kept connection, so this fetch needs a new handshake.
  // That is when the fingerprint is compared again.
  auto r = pinned->GetDevices(ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(nidora::net::kCertificateChanged)) << r.error().Message();
  link = pinned->Link();
  EXPECT_EQ(link.State, LinkState::Refused) << "nothing more goes out until the user decides";
  ASSERT_TRUE(link.UntrustedCertificate);
  EXPECT_TRUE(link.UntrustedCertificate->Changed);
  EXPECT_EQ(link.UntrustedCertificate->Sha256, impostor.certificateSha256());
  // Connect does not get past the mismatch either. Reconnecting is no way to accept a new
  // certificate; the fingerprint in the configuration has to change.
  EXPECT_FALSE(pinned->Connect(ctx));
  EXPECT_EQ(TestConnection(c, ctx).problem, ConnectionProblem::CertificateChanged);
  EXPECT_TRUE(impostor.seen().empty()) << "not even the question whether it is Domoticz";
}

TEST(DomoticzTLS, TheOldSkipVerificationSwitchTrustsTheCertificateOfTheNextConnection) {
  auto server = std::make_unique<FakeDomoticz>(/*tls=*/true);
  server->answer(kVersion);
  Context ctx;
  Config c = server->config(/*ssl=*/true);
  c.SkipTLSVerify = true;  // from an older version's config.json
  auto p = NewProvider(c);
  // No fingerprint is configured, so the certificate met here is accepted and remembered. Link()
  // then reports it as PinnedHome, where it can be read and saved.
  ASSERT_TRUE(p->Connect(ctx));
  EXPECT_EQ(p->Link().PinnedHome, server->certificateSha256()) << "kept for the configuration";
  // From then on, only that certificate.
  const int port = server->port();
  server.reset();
  FakeDomoticz impostor(/*tls=*/true, port);
  impostor.answer(kVersion);
  // SkipTLSVerify is still true in this provider's configuration, yet the fetch is refused. Once a
  // certificate has been pinned, the fingerprint counts and the switch no longer lets another one
  // in.
  auto r = p->GetDevices(ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(nidora::net::kCertificateChanged)) << r.error().Message();
  EXPECT_TRUE(impostor.seen().empty());
}

// Pins the exact device queries and the filters applied to the answers. The server returns the
// same 60 entries whatever is asked, so a shorter list can come from nowhere but the provider's
// own filtering.
TEST_F(DomoticzTest, DeviceRequests) {
  server.answer(fixture("getdevices_all.json"));
  auto p = provider();
  auto all = p->GetDevices(ctx);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 60u);
  EXPECT_EQ(server.queries().back(), "filter=all&order=%5BOrder%5D&param=getdevices&plan=0&type=command&used=true");

  // Favourites differ from the full list by the one extra field favorite=1; picking them out is
  // left to the server. The number of devices is therefore not checked here, as the scripted
  // answer ignores the field.
  ASSERT_TRUE(p->GetFavoriteDevices(ctx));
  EXPECT_EQ(server.queries().back(),
            "favorite=1&filter=all&order=%5BOrder%5D&param=getdevices&plan=0&type=command&used=true");

  // The room is compared as text, "0" included, and is not treated as "no room given". Scenes are
  // missing from the result because they carry no room value to match.
  auto room = p->GetDevicesByRoom(ctx, "0");
  ASSERT_TRUE(room);
  for (const auto& d : *room) EXPECT_EQ(d.Room, "0");
  EXPECT_FALSE(room->empty());
  EXPECT_LT(room->size(), all->size()) << "scenes have no room";
  auto lights = p->GetDevicesByType(ctx, "light");
  ASSERT_TRUE(lights);
  // The list must not be empty, or the loop after it would pass without having checked a single
  // device.
  ASSERT_FALSE(lights->empty());
  for (const auto& d : *lights) EXPECT_EQ(d.Type, "light");
}

TEST_F(DomoticzTest, GetDeviceTellsScenesFromDevices) {
  server.answer(fixture("getdevices_filter_all_rid_1.json"));
  auto p = provider();
  auto dev = p->GetDevice(ctx, "1");
  ASSERT_TRUE(dev) << dev.error().Message();
  EXPECT_EQ(dev->Name, "Living Lamp");
  EXPECT_EQ(server.queries().back(), "param=getdevices&rid=1&type=command");

  // A scene or group is read from the scenes' answer, never as the device
  // of its idx.
  auto scene = p->GetDevice(ctx, "scene:1");
  ASSERT_TRUE(scene);
  EXPECT_EQ(scene->Name, "Evening Scene");
  EXPECT_EQ(scene->ID, "scene:1");
  EXPECT_EQ(server.queries().back(), "param=getscenes&rid=1&type=command");
  server.answer(R"({"status":"OK","result":[{"idx":"2","Name":"Dimmer","Type":"Light/Switch","Status":"On"}]})");
  EXPECT_FALSE(p->GetDevice(ctx, "scene:2")) << "a device's record is not the group's";

  server.answer(R"({"status":"OK","result":[]})");
  EXPECT_EQ(p->GetDevice(ctx, "42").error().Message(), "dispositivo 42 non trovato");
  server.answer(R"({"status":"OK"})");
  EXPECT_EQ(p->GetDevice(ctx, "42").error().Message(), "dispositivo 42 non trovato");
  server.answer(R"({"status":"OK","result":[{"idx":"42","Favorite":"1"}]})");
  auto bad = p->GetDevice(ctx, "42");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message().rfind("errore parsing risposta: ", 0), 0u) << "no leniency for one device";
}

TEST_F(DomoticzTest, CommandsOnTheWire) {
  server.answer(kOK);
  auto p = provider();
  auto withPin = [](std::string action, std::string pin) {
    DeviceCommand c{"", std::move(action), Value(), Metadata()};
    c.Params->Set(kParamPin, Value::Text(std::move(pin)));
    return c;
  };
  auto withCode = [](std::string id, std::string action, std::string code) {
    DeviceCommand c{std::move(id), std::move(action), Value(), Metadata()};
    c.Params->Set(kParamPasscode, Value::Text(std::move(code)));
    return c;
  };
  // Codes (a protected device's passcode, the PIN's digest) go in a POSTed
  // form: reverse proxies and access logs keep addresses.
  struct Case {
    DeviceCommand cmd;
    std::string query;
    std::string form = {};
  };
  const std::string md5 = nidora::crypto::Md5Hex("1234").value();
  const Case cases[] = {
      {{"12", "on", Value(), std::nullopt}, "idx=12&param=switchlight&switchcmd=On&type=command"},
      {{"12", "off", Value(), std::nullopt}, "idx=12&param=switchlight&switchcmd=Off&type=command"},
      {{"12", "toggle", Value(), std::nullopt}, "idx=12&param=switchlight&switchcmd=Toggle&type=command"},
      {{"12", "on", Value::Int(50), std::nullopt},
       "idx=12&level=50&param=switchlight&switchcmd=Set+Level&type=command"},
      {{"12", "set_level", Value(), std::nullopt}, "idx=12&param=switchlight&switchcmd=Set+Level&type=command"},
      {{"12", "set_level", Value::Float(33.5), std::nullopt},
       "idx=12&level=33.5&param=switchlight&switchcmd=Set+Level&type=command"},
      {{"7", "set_setpoint", Value::Float(21.5), std::nullopt},
       "idx=7&param=setsetpoint&setpoint=21.5&type=command"},
      {{"9", "open", Value(), std::nullopt}, "idx=9&param=switchlight&switchcmd=Open&type=command"},
      {{"9", "close", Value(), std::nullopt}, "idx=9&param=switchlight&switchcmd=Close&type=command"},
      {{"9", "stop", Value(), std::nullopt}, "idx=9&param=switchlight&switchcmd=Stop&type=command"},
      {{"7", "set_value", Value::Int(3), std::nullopt},
       "idx=7&level=3&param=switchlight&switchcmd=Set+Level&type=command"},
      {{"9", "Stop", Value(), std::nullopt}, "idx=9&param=switchlight&switchcmd=Stop&type=command"},
      {{"3", "scene_on", Value(), std::nullopt}, "idx=3&param=switchscene&switchcmd=On&type=command"},
      {{"3", "scene_off", Value(), std::nullopt}, "idx=3&param=switchscene&switchcmd=Off&type=command"},
      {{"scene:3", "on", Value(), std::nullopt}, "idx=3&param=switchscene&switchcmd=On&type=command"},
      {{"scene:3", "off", Value(), std::nullopt}, "idx=3&param=switchscene&switchcmd=Off&type=command"},
      {{"scene:3", "toggle", Value(), std::nullopt}, "idx=3&param=switchscene&switchcmd=Toggle&type=command"},
      {{"scene:3", "scene_on", Value(), std::nullopt}, "idx=3&param=switchscene&switchcmd=On&type=command"},
      {{"panel", "alarm_disarm", Value(), std::nullopt}, "param=setsecstatus&secstatus=0&type=command", "seccode="},
      {withPin("alarm_arm_away", "1234"), "param=setsecstatus&secstatus=2&type=command", "seccode=" + md5},
      {withPin("alarm_arm_home", "1234"), "param=setsecstatus&secstatus=1&type=command", "seccode=" + md5},
      {withCode("11", "on", "5678"), "idx=11&param=switchlight&switchcmd=On&type=command", "passcode=5678"},
      {withCode("scene:2", "off", "5678"), "idx=2&param=switchscene&switchcmd=Off&type=command", "passcode=5678"},
  };
  for (const auto& c : cases) {
    const std::size_t sent = server.seen().size();
    ASSERT_TRUE(p->SendCommand(ctx, c.cmd)) << c.cmd.Action;
    // The command's own request: an arm command is followed by a read of
    // the security status (its exit delay).
    auto seen = server.seen();
    ASSERT_GT(seen.size(), sent);
    if (seen.back().query == "param=getsecstatus&type=command") seen.pop_back();
    const auto last = seen.back();
    EXPECT_EQ(last.query, c.query) << c.cmd.DeviceID << " " << c.cmd.Action;
    EXPECT_EQ(last.body, c.form) << c.cmd.DeviceID << " " << c.cmd.Action;
    EXPECT_EQ(last.method, c.form.empty() ? "GET" : "POST");
  }
  const auto before = server.seen().size();
  EXPECT_FALSE(p->SendCommand(ctx, {"scene:3", "set_level", Value::Int(5), std::nullopt}));
  EXPECT_EQ(server.seen().size(), before) << "no device request for a scene id";

  ASSERT_TRUE(p->SetFavorite(ctx, "12", false));
  EXPECT_EQ(server.queries().back(), "idx=12&isfavorite=0&param=makefavorite&type=command");
  ASSERT_TRUE(p->SetFavorite(ctx, "12", true));
  EXPECT_EQ(server.queries().back(), "idx=12&isfavorite=1&param=makefavorite&type=command");
  ASSERT_TRUE(p->SetFavorite(ctx, "scene:2", true));
  EXPECT_EQ(server.queries().back(), "idx=2&isfavorite=1&param=makescenefavorite&type=command");

  // A refused PIN reaches the caller with the server's reason.
  server.answer(fixture("setsecstatus_wrongcode.json"));
  auto wrong = p->SendCommand(ctx, withPin("alarm_disarm", "0000"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Message(), "domoticz ha risposto con ERR: WRONG CODE");
  EXPECT_EQ(wrong.error().Message().find(nidora::crypto::Md5Hex("0000").value()), std::string::npos);
}

TEST_F(DomoticzTest, HistoryWithTextLogFallback) {
  auto p = provider();
  route({{"getlightlog", {200, fixture("getlightlog_1.json")}}});
  auto light = p->GetDeviceHistory(ctx, "1", 0);
  ASSERT_TRUE(light);
  ASSERT_FALSE(light->empty());
  EXPECT_EQ((*light)[0].Value, "On");
  EXPECT_EQ(server.queries(), std::vector<std::string>{"idx=1&param=getlightlog&type=command"});

  // Empty light log: the text log is asked; its answer is the result.
  server.clear();
  route({{"getlightlog", {200, R"({"status":"OK","result":[]})"}}, {"gettextlog", {200, fixture("gettextlog_46.json")}}});
  auto text = p->GetDeviceHistory(ctx, "46", 2);
  ASSERT_TRUE(text);
  ASSERT_EQ(text->size(), 2u) << "count caps the events";
  EXPECT_EQ((*text)[0].Value, "Second text: washing machine done");
  EXPECT_EQ(server.queries().back(), "idx=46&param=gettextlog&type=command");

  // A failing light log falls back too; only the text log's error is returned.
  route({{"getlightlog", {200, R"({"status":"ERR"})"}}, {"gettextlog", {500, ""}}});
  EXPECT_EQ(p->GetDeviceHistory(ctx, "46", 5).error().Message(), "errore HTTP 500 da Domoticz");
  route({{"getlightlog", {200, R"({"status":"OK"})"}}, {"gettextlog", {200, R"({"status":"OK","result":[]})"}}});
  auto none = p->GetDeviceHistory(ctx, "46", 5);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // Dates that do not parse are unknown; Data is kept as sent.
  route({{"getlightlog", {200, R"({"status":"OK","result":[{"Date":"ieri","Data":"On"},{"Date":"2024-01-02 03:04:05","Data":"Off"}]})"}}});
  auto odd = p->GetDeviceHistory(ctx, "2", 10);
  ASSERT_TRUE(odd);
  ASSERT_EQ(odd->size(), 2u);
  EXPECT_TRUE((*odd)[0].Date.IsZero());
  EXPECT_FALSE((*odd)[1].Date.IsZero());
  route({{"getlightlog", {200, R"({"status":"OK","result":"garbage"})"}},
         {"gettextlog", {200, R"({"status":"OK","result":"garbage"})"}}});
  EXPECT_EQ(p->GetDeviceHistory(ctx, "2", 10).error().Message().rfind("errore parsing log: ", 0), 0u);

  // 350 entries, 200 asked: the first 200 in the server's order.
  std::string big = R"({"status":"OK","result":[)";
  for (int i = 0; i < 350; ++i) big += (i ? "," : "") + std::string(R"({"Date":"2024-01-02 03:04:05","Data":")") + std::to_string(i) + "\"}";
  route({{"getlightlog", {200, big + "]}"}}});
  auto many = p->GetDeviceHistory(ctx, "2", 200);
  ASSERT_EQ(many->size(), 200u);
  EXPECT_EQ(many->back().Value, "199");

  // A scene's history comes from its own log.
  server.clear();
  route({{"getscenelog", {200, fixture("getscenelog_1.json")}}});
  auto scene = p->GetDeviceHistory(ctx, "scene:1", 10);
  ASSERT_TRUE(scene);
  EXPECT_EQ(scene->size(), 2u);
  EXPECT_EQ(server.queries(), std::vector<std::string>{"idx=1&param=getscenelog&type=command"});
}

TEST_F(DomoticzTest, ScenesWithFallbackForOlderServers) {
  auto p = provider();
  route({{"getscenes", {200, fixture("getscenes.json")}}});
  auto groups = p->GetGroups(ctx);
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->size(), 2u);
  EXPECT_EQ((*groups)[0].ID, "1");
  EXPECT_EQ((*groups)[0].Name, "Evening Scene");
  EXPECT_EQ((*groups)[0].Icon, "📦");
  EXPECT_TRUE((*groups)[0].Devices.empty());
  EXPECT_EQ(server.queries(), std::vector<std::string>{"param=getscenes&type=command"});

  server.clear();
  route({{"scenes", {200, R"({"status":"OK","result":[{"idx":"5","Name":"Old","Type":"Scene"}]})"}}});
  groups = p->GetGroups(ctx);
  ASSERT_TRUE(groups);
  EXPECT_EQ(groups->at(0).Name, "Old");
  EXPECT_EQ(server.queries(), (std::vector<std::string>{"param=getscenes&type=command", "type=scenes"}));

  server.clear();
  route({{"getscenes", {500, ""}}, {"scenes", {200, "{}"}}});
  EXPECT_EQ(p->GetGroups(ctx).error().Message(), "errore HTTP 500 da Domoticz");
  EXPECT_EQ(server.queries().size(), 1u) << "only a 404 falls back";
  route({{"getscenes", {200, R"({"status":"OK","result":[{"idx":5}]})"}}});
  EXPECT_EQ(p->GetGroups(ctx).error().Message().rfind("errore parsing risposta: ", 0), 0u);
}

// The rooms as the server lists them: its order, hidden plans left out,
// an answer without rooms an empty list, a broken one an error.
TEST_F(DomoticzTest, RoomsInTheServersOrderWithoutHiddenOnes) {
  auto p = provider();
  // The second captured answer also lists hidden plans. Both must lead to the same two rooms, so
  // it is the provider that leaves the hidden ones out.
  for (const char* file : {"live/e01_getplans.json", "live/e01b_getplans_displayhidden.json"}) {
    server.clear();
    route({{"getplans", {200, fixture(file)}}});
    auto rooms = p->GetRooms(ctx);
    ASSERT_TRUE(rooms) << file;
    EXPECT_EQ(*rooms, (std::vector<nidora::models::Room>{{"2", "Living Room"}, {"3", "Bedroom"}})) << file;
    EXPECT_EQ(server.queries(), std::vector<std::string>{"param=getplans&type=command"});
  }
  route({{"getplans", {200, R"({"status":"OK","title":"getplans"})"}}});
  auto none = p->GetRooms(ctx);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Unlike the answer without a result, a record with idx as a number is an error. Treating it as
  // "no rooms" would make a broken answer look like an empty house.
  route({{"getplans", {200, R"({"status":"OK","result":[{"idx":2,"Name":"Living"}]})"}}});
  EXPECT_FALSE(p->GetRooms(ctx));
  route({{"getplans", {500, ""}}});
  EXPECT_EQ(p->GetRooms(ctx).error().Message(), "errore HTTP 500 da Domoticz");
}

// The graph request of each kind and range: the sensor the server files
// it under, method=1 for a meter's power samples, an earlier month or year
// named as the server's screens name it.
TEST_F(DomoticzTest, GraphRequests) {
  using nidora::models::GraphKind;
  using nidora::models::GraphQuery;
  using nidora::models::GraphRange;
  auto p = provider();
  // The provider takes the current month and year from the clock itself, so the expected text has
  // to be worked out from the same local time and cannot be a constant.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, so a tm_year of 126 with a tm_mon of 2 means March
  // 2026.
  const int year = local.tm_year + 1900, month = local.tm_mon + 1;
  // One month before January is December of the year before: in January 2026 this gives
  // actmonth=12 with actyear=2025, in March 2026 actmonth=2 with actyear=2026. Month 0 must not be
  // sent.
  const std::string lastMonth = month == 1 ? "actmonth=12&actyear=" + std::to_string(year - 1)
                                           : "actmonth=" + std::to_string(month - 1) + "&actyear=" + std::to_string(year);
  struct Case {
    GraphQuery query;
    std::string want;
  };
  // The third value counts periods back: one year back sends actyear with last year's number, and
  // a current period sends neither field. The three weeks back of the week case leave no trace in
  // the query. method=1 appears for energy by day with the last flag set, while the same flag on a
  // temperature adds nothing.
  const Case cases[] = {
      {{GraphKind::Temperature, GraphRange::Day, 0, true}, "idx=13&param=graph&range=day&sensor=temp&type=command"},
      {{GraphKind::Temperature, GraphRange::Year, 1, false},
       "actyear=" + std::to_string(year - 1) + "&idx=13&param=graph&range=year&sensor=temp&type=command"},
      {{GraphKind::Energy, GraphRange::Day, 0, true}, "idx=13&method=1&param=graph&range=day&sensor=counter&type=command"},
      {{GraphKind::Energy, GraphRange::Week, 3, false}, "idx=13&param=graph&range=week&sensor=counter&type=command"},
      {{GraphKind::Counter, GraphRange::Month, 1, false},
       lastMonth + "&idx=13&param=graph&range=month&sensor=counter&type=command"},
      {{GraphKind::Percentage, GraphRange::Month, 0, false},
       "idx=13&param=graph&range=month&sensor=Percentage&type=command"},
  };
  for (const Case& c : cases) {
    server.clear();
    route({{"graph", {200, fixture("live/d02_graph_temp_day.json")}}});
    auto g = p->GetGraph(ctx, "13", c.query);
    ASSERT_TRUE(g) << c.want;
    // The same captured answer is served for each kind, so the 300 points check the parsing and
    // not the choice of sensor. That choice is checked by the query on the next line.
    EXPECT_EQ(g->times.size(), 300u);
    EXPECT_EQ(server.queries(), std::vector<std::string>{c.want});
  }
  route({{"graph", {200, R"({"status":"ERR"})"}}});
  EXPECT_FALSE(p->GetGraph(ctx, "13", {GraphKind::Temperature, GraphRange::Day, 0, false}));
  server.clear();
  // Scenes and the kind None have nothing to plot. Both are refused without a request, which the
  // empty record confirms.
  EXPECT_FALSE(p->GetGraph(ctx, "scene:1", {GraphKind::Temperature, GraphRange::Day, 0, false}));
  EXPECT_FALSE(p->GetGraph(ctx, "13", {GraphKind::None, GraphRange::Day, 0, false}));
  EXPECT_TRUE(server.queries().empty()) << "nothing asked for what has no chart";
}

TEST_F(DomoticzTest, UserVariables) {
  auto p = provider();
  std::vector<std::string> lines;
  std::mutex mu;
  auto previous = nidora::base::SetDiagSink([&](std::string_view l) {
    std::lock_guard lock(mu);
    lines.emplace_back(l);
  });

  route({{"getuservariables", {200, fixture("getuservariables.json")}}});
  auto vars = p->GetUserVariables(ctx);
  ASSERT_TRUE(vars);
  ASSERT_EQ(vars->size(), 5u);
  EXPECT_EQ((*vars)[2].Name, "StringVar");
  EXPECT_EQ((*vars)[2].Type, kUserVarString);
  EXPECT_EQ((*vars)[4].Type, kUserVarTime);
  EXPECT_EQ((*vars)[0].LastUpdate.GetZone(), Time::Zone::Local);
  EXPECT_TRUE(lines.empty());

  route({{"getuservariable",
          {200, R"({"status":"OK","result":[{"idx":"9","Name":"V","Type":"x\u001b[2J","Value":"1","LastUpdate":"later\r\nWARN: x"}]})"}}});
  auto odd = p->GetUserVariable(ctx, "9");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->Type, 0);
  EXPECT_TRUE(odd->LastUpdate.IsZero());
  // The server's text is quoted with its control characters escaped: it
  // can neither drive the terminal nor forge a line of its own.
  EXPECT_EQ(lines, (std::vector<std::string>{R"(WARN: tipo variabile utente non numerico, idx=9 type=x\x1b[2J)",
                                             R"(WARN: LastUpdate variabile utente non parsabile, idx=9 valore=later\x0d\x0aWARN: x)"}));
  nidora::base::SetDiagSink(previous);
  EXPECT_EQ(server.queries().back(), "idx=9&param=getuservariable&type=command");

  route({{"getuservariable", {200, R"({"status":"OK","result":[]})"}}});
  EXPECT_EQ(p->GetUserVariable(ctx, "9").error().Message(), "variabile 9 non trovata");
  route({{"getuservariable", {200, R"({"status":"OK","result":"nope"})"}}, {"getuservariables", {500, ""}}});
  EXPECT_EQ(p->GetUserVariable(ctx, "9").error().Message().rfind("getuservariable 9: parsing JSON: ", 0), 0u);
  EXPECT_EQ(p->GetUserVariables(ctx).error().Message(), "getuservariables: errore HTTP 500 da Domoticz");

  server.answer(kOK);
  UserVariable v{"4", "Nome Var", kUserVarFloat, "3.5", {}};
  ASSERT_TRUE(p->SetUserVariable(ctx, v));
  EXPECT_EQ(server.queries().back(), "idx=4&param=updateuservariable&type=command&vname=Nome+Var&vtype=1&vvalue=3.5");
  ASSERT_TRUE(p->AddUserVariable(ctx, v));
  EXPECT_EQ(server.queries().back(), "param=adduservariable&type=command&vname=Nome+Var&vtype=1&vvalue=3.5");
  ASSERT_TRUE(p->DeleteUserVariable(ctx, "4"));
  EXPECT_EQ(server.queries().back(), "idx=4&param=deleteuservariable&type=command");
  server.answer(R"({"status":"ERR"})");
  EXPECT_EQ(p->AddUserVariable(ctx, v).error().Message(), "adduservariable Nome Var: domoticz ha risposto con ERR");
  EXPECT_EQ(p->DeleteUserVariable(ctx, "4").error().Message(), "deleteuservariable 4: domoticz ha risposto con ERR");
  EXPECT_EQ(p->SetUserVariable(ctx, v).error().Message(), "updateuservariable 4: domoticz ha risposto con ERR");
}

TEST(DomoticzAddress, HostsAreValidatedBeforeAnyRequest) {
  struct Case {
    std::string host;
    std::int64_t port;
    std::string origin;  // empty: refused
  };
  // Spaces around a host are trimmed and an IPv6 address gets its brackets if they are missing.
  // The percent sign of a zone is escaped, so fe80::1%eth0 becomes [fe80::1%25eth0]. Refused are
  // characters that would end or move the host part of an address, a port inside the host field,
  // an octet above 255, and ports outside 1 to 65535.
  const Case cases[] = {
      {"192.168.1.10", 8080, "http://192.168.1.10:8080"},
      {" domoticz.local ", 80, "http://domoticz.local:80"},
      {"my_pi", 8080, "http://my_pi:8080"},
      {"::1", 8080, "http://[::1]:8080"},
      {"[fe80::1]", 8443, "http://[fe80::1]:8443"},
      {"fe80::1%eth0", 8080, "http://[fe80::1%25eth0]:8080"},
      {"evil.com#", 8080, ""},
      {"evil.com/x?", 8080, ""},
      {"user@evil.com", 8080, ""},
      {"http://casa", 8080, ""},
      {"casa:8080", 8080, ""},
      {"192.168.1.300", 8080, ""},
      {"", 8080, ""},
      {"casa", 0, ""},
      {"casa", 70000, ""},
      {"[::1", 8080, ""},
      {"a b", 8080, ""},
  };
  for (const auto& c : cases) {
    auto o = nidora::net::Origin(false, c.host, c.port);
    if (c.origin.empty()) {
      EXPECT_FALSE(o) << c.host << " → " << (o ? *o : "");
    } else {
      ASSERT_TRUE(o) << c.host << ": " << o.error().Message();
      EXPECT_EQ(*o, c.origin);
    }
  }

  // A provider with such a host fails every call with the reason, and sends
  // nothing anywhere.
  FakeDomoticz server;
  server.answer(kVersion);
  Config cfg = server.config();
  // Pasted into an address unchecked, this host would push the port and path behind the # sign,
  // where they are not sent, and the request would still reach the running server. The empty
  // record at the end shows that the host was refused first.
  cfg.Host = "127.0.0.1:" + std::to_string(server.port()) + "/#";
  auto p = NewProvider(cfg);
  auto r = p->Connect(Context());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find("indirizzo del server non valido"), std::string::npos) << r.error().Message();
  EXPECT_TRUE(server.seen().empty());

  // An IPv6 literal is accepted and goes to the network (nobody listens on
  // ::1 here, so the connection itself is what fails).
  Config v6 = server.config();
  v6.Host = "::1";
  // The 2 s limit keeps the test short should the attempt hang instead of being refused.
  auto r6 = NewProvider(v6)->Connect(Context::WithTimeout(Context(), 2s));
  ASSERT_FALSE(r6);
  EXPECT_NE(r6.error().Message().find("GET http://[::1]:"), std::string::npos) << r6.error().Message();
}

TEST(DomoticzAddress, RequestTimesAreAlwaysBounded) {
  const std::pair<std::int64_t, std::chrono::milliseconds> cases[] = {
      {0, 10s}, {-5, 10s}, {20, 20s}, {9223372036854775807LL, 300s}, {301, 300s}};
  for (const auto& [timeout, want] : cases) {
    Config c;
    c.Host = "127.0.0.1";
    c.Port = 1;
    c.Timeout = timeout;
    EXPECT_EQ(NewProvider(c)->RequestTimeout(), want) << timeout;
  }
  nidora::net::ClientOptions none;
  none.timeout = std::chrono::milliseconds(0);
  EXPECT_EQ(nidora::net::HttpClient(none).Options().timeout, 10s) << "every request has a limit";
}

// Armed with its exit delay, a security panel goes on saying "Normal" until
// the delay is over (the server's security status changes at once): it
// reads as arming meanwhile, whichever way its record comes, and as the
// server words it once the server reports it armed or it is disarmed.
TEST_F(DomoticzTest, APanelArmedWithAnExitDelayIsArmingUntilTheServerReportsItArmed) {
  std::mutex mu;
  std::string panel = fixture("live/b16b_secpanel_device_immediately.json");
  std::string secstatus = fixture("live/b16d_getsecstatus.json");
  server.on([&](const httplib::Request& req, httplib::Response& res) {
    const std::string param = req.get_param_value("param");
    std::lock_guard lock(mu);
    const std::string body = param == "getversion"     ? kVersion
                             : param == "getsecstatus" ? secstatus
                             : param == "getdevices"   ? panel
                                                       : kOK;
    res.set_content(body, "application/json");
  });
  const auto set = [&](std::string& what, const std::string& to) {
    std::lock_guard lock(mu);
    what = to;
  };
  auto p = provider();
  const auto state = [&] {
    auto d = p->GetDevice(ctx, "24");
    EXPECT_TRUE(d) << (d ? "" : d.error().Message());
    return d ? nidora::display::AlarmStatusText(*d) : std::string();
  };
  DeviceCommand arm{"24", std::string(kActionAlarmArmAway), Value(), Metadata()};
  arm.Params->Set(kParamPin, Value::Text("1234"));
  DeviceCommand disarm{"24", std::string(kActionAlarmDisarm), Value(), Metadata()};
  disarm.Params->Set(kParamPin, Value::Text("1234"));

  EXPECT_EQ(state(), "Disarmed");
  ASSERT_TRUE(p->SendCommand(ctx, arm));
  EXPECT_EQ(server.queries().back(), "param=getsecstatus&type=command") << "the delay is the server's";
  auto read = p->GetDevice(ctx, "24");
  ASSERT_TRUE(read);
  EXPECT_TRUE(nidora::display::AlarmArming(*read));
  EXPECT_EQ(nidora::display::AlarmStatusText(*read), "Arming — Away…");
  const Value* until = read->Meta(kMetaAlarmPendingUntil);
  ASSERT_TRUE(until && until->AsInt());
  const std::int64_t now = std::time(nullptr);
  EXPECT_GE(*until->AsInt(), now + 28);
  EXPECT_LE(*until->AsInt(), now + 30);
  // The whole list and a pushed record say the same.
  auto all = p->GetDevices(ctx);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ(nidora::display::AlarmStatusText(all->front()), "Arming — Away…");
  std::string push = R"({"event":"response","request":"device_request","data":)";
  nidora::base::json::AppendString(push, fixture("live/b16b_secpanel_device_immediately.json"));
  auto pushed = p->DecodePush(push + "}");
  ASSERT_TRUE(pushed && pushed->size() == 1u);
  EXPECT_EQ(nidora::display::AlarmStatusText(pushed->front()), "Arming — Away…");
  // Once the delay is over the server reports it armed; the arming is over.
  set(panel, fixture("live/b16c_secpanel_device_after_delay.json"));
  EXPECT_EQ(state(), "Armed — Away");
  set(panel, fixture("live/b16b_secpanel_device_immediately.json"));
  EXPECT_EQ(state(), "Disarmed") << "a later Normal is a disarmed panel";

  // Disarmed during the delay: disarmed at once.
  ASSERT_TRUE(p->SendCommand(ctx, arm));
  EXPECT_EQ(state(), "Arming — Away…");
  ASSERT_TRUE(p->SendCommand(ctx, disarm));
  EXPECT_EQ(state(), "Disarmed");
  // A server that arms without a delay.
  set(secstatus, R"({"secondelay":0,"secstatus":2,"status":"OK","title":"GetSecStatus"})");
  ASSERT_TRUE(p->SendCommand(ctx, arm));
  EXPECT_EQ(state(), "Disarmed") << "what the server reports";
  // A record that was arming when it was kept, read after the delay.
  read->SetMeta(kMetaAlarmPendingUntil, Value::Int(now - 1));
  EXPECT_FALSE(nidora::display::AlarmArming(*read));
  EXPECT_EQ(nidora::display::AlarmStatusText(*read), "Disarmed");
}

TEST_F(DomoticzTest, ReadingsFollowTheServersUnits) {
  auto wind = [](const std::vector<Device>& list) {
    for (const auto& d : list)
      if (d.Name == "Wind") return nidora::display::DeviceStateText(d);
    return std::string();
  };
  struct Case {
    int configStatus;
    std::string config;
    std::string want;
  };
  const Case cases[] = {
      {200, R"({"status":"OK","TempSign":"F","WindSign":"km/h","WindScale":3.6})", "2.5 km/h NE  gust 4 km/h"},
      {404, "", "2.5 m/s NE  gust 4 m/s"},                                      // an older server: the defaults
      {200, R"({"status":"OK","TempSign":"K","WindSign":""})", "2.5 m/s NE  gust 4 m/s"},  // nothing usable
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    route({{"getversion", {200, kVersion}},
           {"getconfig", {c.configStatus, c.config}},
           {"getdevices", {200, fixture("getdevices_all.json")}}});
    auto p = provider();
    ASSERT_TRUE(p->Connect(ctx)) << "getconfig never fails a connection";
    auto list = p->GetDevices(ctx);
    ASSERT_TRUE(list) << list.error().Message();
    EXPECT_EQ(wind(*list), c.want);
  }
}

namespace {
// A plain-HTTP Domoticz 2025 with default settings: Basic authentication is
// refused; logincheck issues a session cookie, renewed after a few requests;
// an old cookie replayed after the renewal ends the session.
struct SessionServer {
  std::mutex mu;
  std::string current, old;  // cookies: valid now, and the one just renewed
  int served = 0, logins = 0, logouts = 0;
  std::vector<std::string> cookiesSeen;
  bool twoFactor = false;
  bool expireNext = false;
  int rights = 2;  // 0 viewer, 1 user, 2 admin
  std::string password = "s3cret-pw";
  static void unauthorized(httplib::Response& res) {
    res.status = 401;
    res.set_header("Set-Cookie", "DMZSID=none; HttpOnly; SameSite=strict; Expires=Thu, 01 Jan 1970 00:00:00 GMT");
    res.set_content(fixture("unauthorized_401.html"), "text/html;charset=UTF-8");
  }
  void handle(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    const std::string param = req.get_param_value("param");
    const std::string cookie = req.get_header_value("Cookie");
    cookiesSeen.push_back(cookie);
    if (req.has_header("Authorization")) {
      res.status = 401;
      res.set_content(fixture("unauthorized_401.html"), "text/html");
      return;
    }
    if (param == "logincheck") {
      if (twoFactor && req.get_param_value("2fatotp") != "123456") {
        res.set_content(req.has_param("2fatotp") ? R"({"status":"ERR"})" : R"({"status":"OK","require2fa":"true"})",
                        "application/json");
        return;
      }
      if (req.get_param_value("username") != nidora::base::Base64Encode("admin") ||
          req.get_param_value("password") != nidora::crypto::Md5Hex(password).value()) {
        res.set_content(R"({"status":"ERR","title":"logincheck"})", "application/json");
        return;
      }
      ++logins;
      current = "DMZSID=s" + std::to_string(logins) + "_t1.999";
      res.set_header("Set-Cookie", current + "; HttpOnly; SameSite=strict; path=/");
      res.set_content(R"({"status":"OK","title":"logincheck","user":"admin","rights":)" + std::to_string(rights) +
                          R"(,"version":"2025.1"})",
                      "application/json");
      return;
    }
    if (!old.empty() && cookie == old) {  // replay after renewal: the session is gone
      current.clear();
      unauthorized(res);
      return;
    }
    if (expireNext) {
      expireNext = false;
      current.clear();
    }
    if (current.empty() || cookie != current) {
      // What answers everyone answers a session it does not know as it
      // answers a stranger.
      if (param == "getversion") res.set_content(fixture("getversion_not_authenticated.json"), "application/json");
      else if (param == "getauth") res.set_content(fixture("live/a02_getauth_noauth_http.json"), "application/json");
      else unauthorized(res);
      return;
    }
    if (rights == 0 && (param == "switchlight" || param == "switchscene")) {  // a viewer's refusals
      res.status = 401;
      res.set_content(R"({"status":"ERROR"})", "application/json;charset=UTF-8");
      return;
    }
    if (rights == 0 && param == "setsetpoint") {
      res.set_content(R"({"status":"ERR"})", "application/json;charset=UTF-8");
      return;
    }
    if (param == "getauth") {
      res.set_content(R"({"status":"OK","title":"GetAuth","user":"u","rights":)" + std::to_string(rights) +
                          R"(,"version":"2025.1"})",
                      "application/json");
      return;
    }
    if (param == "dologout") {
      ++logouts;
      res.status = 204;
      res.set_header("Set-Cookie", "DMZSID=none; path=/");
      current.clear();
      return;
    }
    if (++served == 3) {  // half the lifetime: a new token for the same session
      old = current;
      current = current.substr(0, current.find("_t")) + "_t2.999";
      res.set_header("Set-Cookie", current + "; HttpOnly; path=/");
    }
    res.set_content(param == "getversion"   ? fixture("getversion.json")
                    : param == "getdevices" ? fixture("getdevices_all.json")
                                            : R"({"status":"OK"})",
                    "application/json");
  }
};
}  // namespace

// The fixture's server answers as `dz`; the configuration signs in to it as
// its administrator.
static Config servedBy(FakeDomoticz& server, SessionServer& dz) {
  server.on([&dz](const httplib::Request& req, httplib::Response& res) { dz.handle(req, res); });
  Config c = server.config();
  c.Username = "admin";
  c.Password = "s3cret-pw";
  return c;
}

TEST_F(DomoticzTest, PlainHTTPSignsInLikeTheWebScreensAndKeepsTheSession) {
  SessionServer dz;
  Config c = servedBy(server, dz);
  auto p = provider(c);
  ASSERT_TRUE(p->Connect(ctx));
  EXPECT_EQ(dz.logins, 1);
  // The credentials go in a POSTed form, never in an address (which proxies
  // and the server's access log keep).
  for (const auto& seen : server.seen()) {
    // Looks through every recorded address, not just that of the sign-in: the digest must not
    // appear in any of them.
    EXPECT_EQ(seen.query.find(nidora::crypto::Md5Hex("s3cret-pw").value()), std::string::npos) << seen.query;
    if (seen.query.find("logincheck") == std::string::npos) continue;
    EXPECT_EQ(seen.method, "POST");
    EXPECT_NE(seen.body.find("password=" + nidora::crypto::Md5Hex("s3cret-pw").value()), std::string::npos) << seen.body;
    // A short session, renewed by the server while requests come; never a
    // month-long one for a cookie kept only in memory.
    EXPECT_NE(seen.body.find("rememberme=false"), std::string::npos) << seen.body;
  }
  {
    std::lock_guard lock(dz.mu);
    EXPECT_EQ(dz.cookiesSeen.back(), "DMZSID=s1_t1.999") << "the server's units, asked with the session";
  }
  // Around the renewal every request carries the newest cookie: the old one
  // would end the session (the server then answers 401 to everything).
  for (int i = 0; i < 6; ++i) {
    // The renewal falls inside these six fetches, on the second. If a later one still sent the
    // first cookie, the server would drop the session and logins would rise above 1.
    auto list = p->GetDevices(ctx);
    ASSERT_TRUE(list) << i << ": " << list.error().Message();
    EXPECT_EQ(list->size(), 60u);
  }
  EXPECT_EQ(dz.logins, 1) << "never signed in again: the renewed cookie was used";
  {
    std::lock_guard lock(dz.mu);
    EXPECT_EQ(dz.cookiesSeen.back(), "DMZSID=s1_t2.999");
  }
  // A session that expired: one 401, one sign-in, the request goes through.
  dz.expireNext = true;
  // The caller sees a plain success. Behind it are the 401, a second logincheck and the repeated
  // request, which now carries the cookie of session 2.
  ASSERT_TRUE(p->GetDevices(ctx));
  EXPECT_EQ(dz.logins, 2);
  // Dropping the provider signs out, and so does a connection test.
  ASSERT_TRUE(p->Disconnect());
  EXPECT_EQ(dz.logouts, 1);
  // The test signs in with a session of its own and logs out again, which is why the count of
  // logouts goes from 1 to 2.
  EXPECT_EQ(TestConnection(c, ctx).problem, ConnectionProblem::None);
  EXPECT_EQ(dz.logouts, 2) << "the test's session is closed, not left for the server to expire";

  // Refusals: a wrong password, and a user with a second factor.
  c.Password = "wrong";
  auto wrong = provider(c);
  auto refused = wrong->Connect(ctx);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(kBadCredentials)) << refused.error().Message();
  // After a refusal the provider stops by itself: the fetch below fails with kSignedOut and is not
  // sent. Trying the same password with each refresh could not succeed.
  EXPECT_EQ(wrong->Link().State, LinkState::Refused);
  // Refused credentials are not sent again with every refresh.
  server.clear();
  auto list = wrong->GetDevices(ctx);
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().Is(kSignedOut)) << list.error().Message();
  EXPECT_TRUE(server.seen().empty());
  c.Password = "s3cret-pw";
  dz.twoFactor = true;
  auto twoFactor = provider(c)->Connect(ctx);
  ASSERT_FALSE(twoFactor);
  EXPECT_TRUE(twoFactor.error().Is(kTwoFactor)) << twoFactor.error().Message();
  // The code of the authenticator app goes with the sign-in; a wrong one is
  // still the second factor's fault, not the password's.
  c.SecondFactorCode = "000000";
  auto wrongCode = provider(c)->Connect(ctx);
  ASSERT_FALSE(wrongCode);
  EXPECT_TRUE(wrongCode.error().Is(kTwoFactor)) << wrongCode.error().Message();
  c.SecondFactorCode = "123456";
  auto withCode = provider(c);
  ASSERT_TRUE(withCode->Connect(ctx));
  EXPECT_EQ(withCode->Link().State, LinkState::Connected);
  // The texts end up on screens and in logs, so the password, its digest and the session cookie
  // are all looked for in them.
  for (const auto& e : {refused.error(), twoFactor.error()}) {
    EXPECT_EQ(e.Message().find("s3cret-pw"), std::string::npos);
    EXPECT_EQ(e.Message().find(nidora::crypto::Md5Hex("s3cret-pw").value()), std::string::npos);
    EXPECT_EQ(e.Message().find("DMZSID"), std::string::npos);
  }
}

TEST_F(DomoticzTest, ASignInRefusedDuringARequestStopsSigningIn) {
  // The session ends, and signing in again is refused: the password was
  // changed on the server, or a second factor was turned on.
  struct Case {
    const char* what;
    std::function<void(SessionServer&)> change;
    std::string_view kind;
  };
  const Case cases[] = {
      {"password changed", [](SessionServer& dz) { dz.password = "changed-on-the-server"; }, kBadCredentials},
      {"second factor on", [](SessionServer& dz) { dz.twoFactor = true; }, kTwoFactor},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    SessionServer dz;
    const Config c = servedBy(server, dz);
    auto p = provider(c);
    // The connection has to stand first. The case under test is a refusal in the middle of normal
    // work, not one during the first sign-in.
    ASSERT_TRUE(p->Connect(ctx));
    {
      // The new setting and the end of the session are put in place under one lock, so no request
      // can meet one without the other.
      std::lock_guard lock(dz.mu);
      k.change(dz);
      dz.expireNext = true;
    }
    // The fetch gets a 401, tries to sign in again and is refused. It must return that failure and
    // also move the link to Refused, with the tag that tells a changed password from a missing
    // code.
    auto r = p->GetDevices(ctx);
    ASSERT_FALSE(r);
    const LinkStatus link = p->Link();
    EXPECT_EQ(link.State, LinkState::Refused) << "the header must not say Connected";
    EXPECT_TRUE(link.Reason.Is(k.kind)) << link.Reason.Message();
    // No sign-in with every refresh: nothing goes out until Connect runs.
    const int logins = dz.logins;
    server.clear();
    auto again = p->GetDevices(ctx);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().Is(kSignedOut)) << again.error().Message();
    EXPECT_TRUE(server.seen().empty());
    // The counter rises on successful sign-ins only, so the empty record checked just before is
    // the stronger proof: not even an attempt was made.
    EXPECT_EQ(dz.logins, logins);
  }
}

TEST_F(DomoticzTest, CredentialsGoOnlyToADomoticzAndBasicOnlyWhereItIsSafe) {
  // What each way of reaching a server sends: nothing of the user's before
  // the server answered as Domoticz, and Basic authentication over plain
  // HTTP only where the user said the server allows it.
  FakeDomoticz tls(/*tls=*/true);
  struct Case {
    const char* what;
    FakeDomoticz* at;
    bool ssl, basicOverHTTP;
    bool connects;
    bool basic;   // Basic authentication went out (after the first question)
    bool signIn;  // logincheck went out
    // The round trips of a connection: the sign-in's answer, or getauth's,
    // says both whether the user is in and with which rights.
    std::vector<std::string> params;
  };
  const Case cases[] = {
      {"plain HTTP, default server", &server, false, false, true, false, true,
       {"getversion", "logincheck", "getconfig"}},
      {"plain HTTP, Basic allowed by the user", &server, false, true, true, true, false,
       {"getversion", "getauth", "getconfig"}},
      {"HTTPS", &tls, true, false, true, true, false, {"getversion", "getauth", "getconfig"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The first two rows share one server, so the questions of the row before have to go before
    // the new ones are compared.
    k.at->clear();
    // Basic is taken where it is allowed; logincheck always works.
    k.at->on([](const httplib::Request& req, httplib::Response& res) {
      const std::string param = req.get_param_value("param");
      if (param == "logincheck") {  // as a 2025 server answers it
        res.set_header("Set-Cookie", "DMZSID=s_t.999; path=/");
        res.set_content(R"({"status":"OK","title":"logincheck","user":"admin","rights":2,"version":"2025.1"})",
                        "application/json");
        return;
      }
      // Either proof is accepted, the header or the cookie. The server does not force a way of
      // signing in, so the choice seen in the record is the provider's own.
      const bool signedIn = req.has_header("Authorization") || req.get_header_value("Cookie") == "DMZSID=s_t.999";
      if (param == "getauth" && signedIn)
        res.set_content(R"({"status":"OK","title":"GetAuth","user":"admin","rights":2,"version":"2025.1"})",
                        "application/json");
      else res.set_content(signedIn ? kVersion : fixture("getversion_not_authenticated.json"), "application/json");
    });
    Config c = k.at->config(k.ssl);
    // The certificate of the fake server would not verify. The switch is set for the HTTPS row
    // alone and lets that connection through without a fingerprint.
    c.SkipTLSVerify = k.ssl;
    c.Username = "admin";
    c.Password = "pw";
    c.BasicOverHTTP = k.basicOverHTTP;
    auto p = provider(c);
    EXPECT_EQ(p->Connect(ctx).has_value(), k.connects);
    const auto seen = k.at->seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].authorization, "");
    EXPECT_EQ(seen[0].body, "") << "the first question carries nothing of the user's";
    bool basic = false, signIn = false;
    for (const auto& s : seen) {
      basic |= !s.authorization.empty();
      signIn |= s.query.find("logincheck") != std::string::npos;
    }
    EXPECT_EQ(basic, k.basic);
    EXPECT_EQ(signIn, k.signIn);
    std::vector<std::string> params;
    // Turns param=logincheck&type=command into logincheck: cut at the first &, then skip the six
    // characters of "param=". This works because the keys are sorted and param comes first in
    // these three questions.
    for (const auto& s : seen) params.push_back(s.query.substr(0, s.query.find('&')).substr(6));
    EXPECT_EQ(params, k.params);
  }

  // Something else at the address (a captive portal, a router, a server
  // that wants a login of its own): it gets no credentials at all.
  const std::pair<int, std::string> impostors[] = {
      {200, "<html>Welcome to the hotel network</html>"},
      {401, fixture("unauthorized_401.html")},
      {200, R"({"error":"unknown"})"},
      {302, ""},
  };
  for (const auto& [status, body] : impostors) {
    SCOPED_TRACE(body);
    server.clear();
    server.answer(body, status);
    Config c = server.config();
    c.Username = "admin";
    c.Password = "pw";
    // Allowing Basic over plain HTTP must make no difference here. The permission is for a
    // Domoticz, and none of these answers shows that one is there.
    for (bool basicOverHTTP : {false, true}) {
      c.BasicOverHTTP = basicOverHTTP;
      auto p = provider(c);
      EXPECT_FALSE(p->Connect(ctx));
      // A fetch after the failed connection is tried as well, because it could be a second way for
      // the credentials to get out.
      EXPECT_FALSE(p->GetDevices(ctx));
    }
    for (const auto& s : server.seen()) {
      EXPECT_EQ(s.authorization, "");
      EXPECT_EQ(s.body, "");
      EXPECT_EQ(s.query.find("logincheck"), std::string::npos);
    }
  }
}

TEST_F(DomoticzTest, SomethingElseAnsweringAfterTheSignInGetsNothingOfTheUsers) {
  // A good session over plain HTTP; then the same address answers as
  // something else (a hotel's portal, another host after a network change).
  // The request that meets it could not know; from then on nothing of the
  // user's goes there, and the link says what answers, until getversion,
  // asked with nothing of the user's, finds the server again.
  struct Stranger {
    const char* what;
    int status;
    std::string body;
  };
  const Stranger strangers[] = {
      {"a portal's page", 200, "<html><body>Welcome to the hotel network</body></html>"},
      {"a foreign JSON", 200, R"({"error":"unknown endpoint"})"},
      {"a 401 of its own", 401, fixture("unauthorized_401.html")},
  };
  for (const bool basicOverHTTP : {false, true}) {
    for (const Stranger& k : strangers) {
      SCOPED_TRACE(std::string(k.what) + (basicOverHTTP ? ", Basic over HTTP" : ", session"));
      std::atomic<bool> stranger{false};
      SessionServer dz;
      server.on([&](const httplib::Request& req, httplib::Response& res) {
        if (stranger) {
          res.status = k.status;
          res.set_content(k.body, k.body.starts_with("<") ? "text/html" : "application/json");
          return;
        }
        if (basicOverHTTP && req.has_header("Authorization")) {  // a server that allows it
          if (req.get_header_value("Authorization") != "Basic " + nidora::base::Base64Encode("admin:s3cret-pw")) {
            SessionServer::unauthorized(res);
            return;
          }
          const std::string param = req.get_param_value("param");
          res.set_content(param == "getdevices" ? fixture("getdevices_all.json")
                          : param == "getauth" ? R"({"status":"OK","title":"GetAuth","user":"admin","rights":2,"version":"2025.1"})"
                                               : kVersion,
                          "application/json");
          return;
        }
        dz.handle(req, res);
      });
      Config c = server.config();
      c.Username = "admin";
      c.Password = "s3cret-pw";
      c.BasicOverHTTP = basicOverHTTP;
      auto p = provider(c);
      ASSERT_TRUE(p->Connect(ctx));
      ASSERT_TRUE(p->GetDevices(ctx));
      ASSERT_TRUE(p->Push()) << "connected: the socket is offered";

      stranger = true;
      server.clear();
      auto met = p->GetDevices(ctx);
      ASSERT_FALSE(met);
      EXPECT_TRUE(met.error().Is(kNotDomoticz)) << met.error().Message();
      const LinkStatus link = p->Link();
      EXPECT_EQ(link.State, LinkState::Offline) << "not 'Connected' over the old cards";
      EXPECT_TRUE(link.Reason.Is(kNotDomoticz)) << link.Reason.Message();
      EXPECT_FALSE(p->Push()) << "the socket's hand-shake would carry the cookie";
      // What follows: refreshes, a protected device's command, reconnects.
      EXPECT_FALSE(p->GetDevices(ctx));
      DeviceCommand protectedOn{"7", "on", Value(), Metadata()};
      protectedOn.Params->Set(kParamPasscode, Value::Text("1234"));
      EXPECT_FALSE(p->SendCommand(ctx, protectedOn));
      for (int i = 0; i < 3; ++i) EXPECT_FALSE(p->Connect(ctx));
      EXPECT_EQ(p->Link().State, LinkState::Offline);
      EXPECT_TRUE(p->Link().Reason.Is(kNotDomoticz)) << p->Link().Reason.Message();
      const auto seen = server.seen();
      ASSERT_FALSE(seen.empty());
      EXPECT_NE(seen[0].query.find("param=getdevices"), std::string::npos) << "the request that met it";
      for (std::size_t i = 1; i < seen.size(); ++i) {
        SCOPED_TRACE(seen[i].query);
        EXPECT_EQ(seen[i].query, "param=getversion&type=command") << "only the question that answers everyone";
        EXPECT_EQ(seen[i].cookie, "");
        EXPECT_EQ(seen[i].authorization, "");
        EXPECT_EQ(seen[i].body, "");
      }

      // The server is back at its address: verified again, then signed in.
      stranger = false;
      ASSERT_TRUE(p->Connect(ctx));
      EXPECT_EQ(p->Link().State, LinkState::Connected);
      ASSERT_TRUE(p->GetDevices(ctx));
      const auto back = server.seen().back();
      EXPECT_TRUE(!back.cookie.empty() || !back.authorization.empty()) << "the session goes on";
    }
  }
}

TEST_F(DomoticzTest, ASessionTheServerNoLongerKnowsIsSignedInAgainByItself) {
  // The server went away; when it answers again its sessions may be gone
  // (a database restored or replaced, a short session that ran out
  // meanwhile): it then answers the old cookie as it answers a stranger.
  // That is no refusal: the program signs in again, once. Only a refused
  // sign-in is a refusal; a restart that kept the session needs none.
  struct Case {
    const char* what;
    std::function<void(SessionServer&)> whileAway;
    LinkState want;
    int logins;  // after the reconnect
  };
  const Case cases[] = {
      {"restart that kept the sessions", [](SessionServer&) {}, LinkState::Connected, 1},
      {"sessions forgotten", [](SessionServer& dz) { dz.current.clear(); }, LinkState::Connected, 2},
      {"sessions forgotten, password changed",
       [](SessionServer& dz) {
         dz.current.clear();
         dz.password = "changed-on-the-server";
       },
       LinkState::Refused, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    SessionServer dz;
    std::atomic<bool> away{false};
    // A stand-in of each case's own: the request left hanging ends with it.
    FakeDomoticz here;
    here.on([&](const httplib::Request& req, httplib::Response& res) {
      if (away) {
        res.status = 503;  // never read: the request has given up by then
        here.hang();
        return;
      }
      dz.handle(req, res);
    });
    Config c = here.config();
    c.Username = "admin";
    c.Password = "s3cret-pw";
    auto p = provider(c);
    ASSERT_TRUE(p->Connect(ctx));
    away = true;
    ASSERT_FALSE(p->GetDevices(Context::WithTimeout(ctx, 100ms)));
    ASSERT_EQ(p->Link().State, LinkState::Offline);
    {
      std::lock_guard lock(dz.mu);
      k.whileAway(dz);
    }
    away = false;
    auto r = p->Connect(ctx);
    EXPECT_EQ(r.has_value(), k.want == LinkState::Connected) << (r ? "" : r.error().Message());
    EXPECT_EQ(p->Link().State, k.want) << p->Link().Reason.Message();
    EXPECT_EQ(dz.logins, k.logins);
    if (k.want == LinkState::Refused) {
      EXPECT_TRUE(p->Link().Reason.Is(kBadCredentials)) << p->Link().Reason.Message();
      continue;
    }
    auto list = p->GetDevices(ctx);
    ASSERT_TRUE(list) << list.error().Message();
    EXPECT_EQ(dz.logins, k.logins) << "the new session serves the requests that follow";
  }
}

TEST_F(DomoticzTest, AHomeAddressThatIsNotTheServerFallsToTheRemoteOne) {
  // Abroad, something answers at the home address and port (a hotel's
  // router): the remote address is used and the stranger gets nothing.
  SessionServer dz;
  FakeDomoticz remote;
  remote.on([&dz](const httplib::Request& req, httplib::Response& res) { dz.handle(req, res); });
  // The answer comes quickly and with status 200, so it is its content and not a timeout that
  // rules the home address out.
  server.answer("<html>Hotel login</html>");
  Config c = server.config();
  c.Username = "admin";
  c.Password = "s3cret-pw";
  c.Remote = RemoteAddress{"127.0.0.1", remote.port(), false, false};
  auto p = provider(c);
  ASSERT_TRUE(p->Connect(ctx));
  EXPECT_TRUE(p->Link().Remote);
  ASSERT_TRUE(p->GetDevices(ctx));
  // Asks at the home address again, which still shows the login page. The check must leave the
  // working remote connection as it is, which the fetch after it confirms.
  p->RecheckAddress(ctx);
  EXPECT_TRUE(p->Link().Remote) << "the impostor is no reason to go back";
  ASSERT_TRUE(p->GetDevices(ctx));
  ASSERT_FALSE(server.seen().empty());
  for (const auto& s : server.seen()) {
    EXPECT_EQ(s.authorization, "");
    EXPECT_EQ(s.body, "");
    // Whatever was sent to the home address was this one question. No device request and no
    // sign-in went there, neither before nor after the recheck.
    EXPECT_EQ(s.query, "param=getversion&type=command");
  }
}

TEST_F(DomoticzTest, APasswordStillInTheKeyringHoldsRequestsBack) {
  // Made at start-up before the keyring answered: nothing goes out without
  // the password, and a keyring that gives none is said as such.
  SessionServer dz;
  Config c = servedBy(server, dz);
  // The flag, and not the empty password, marks the wait. The state says so from the start, before
  // a call has been made.
  c.PasswordPending = true;
  c.Password.clear();
  auto p = provider(c);
  EXPECT_EQ(p->Link().State, LinkState::WaitingForPassword);
  // The fetch waits for the password until its 50 ms are over. It then names the missing password
  // as the reason and not the deadline, which would point to the network.
  auto early = p->GetDevices(Context::WithTimeout(ctx, 50ms));
  ASSERT_FALSE(early);
  EXPECT_TRUE(early.error().Is(nidora::backend::kPasswordUnavailable)) << early.error().Message();
  EXPECT_TRUE(server.seen().empty());

  // A fetch waiting while the password arrives goes out with it.
  auto waiting = std::async(std::launch::async, [&] { return p->GetDevices(ctx); });
  // Lets the fetch reach its wait before the password is set, so that it has to be woken up and
  // does not simply find the password there.
  std::this_thread::sleep_for(50ms);
  p->SetPassword(std::string("s3cret-pw"));
  auto list = waiting.get();
  ASSERT_TRUE(list) << list.error().Message();
  // The fetch above has already signed in for itself. Connect takes over that session, which keeps
  // the count of sign-ins at 1.
  ASSERT_TRUE(p->Connect(ctx));
  EXPECT_EQ(dz.logins, 1) << "one session for the fetch and the connection";

  // The keyring could not give it: refused at once, nothing sent, until a
  // later read brings it.
  c.PasswordPending = true;
  auto locked = provider(c);
  // SetPassword takes either a password or an error. The error ends the wait at once, so later
  // calls fail without waiting for a deadline.
  locked->SetPassword(std::unexpected(nidora::base::Error("il portachiavi non ha risposto in tempo")));
  EXPECT_EQ(locked->Link().State, LinkState::Refused);
  EXPECT_TRUE(locked->Link().Reason.Is(nidora::backend::kPasswordUnavailable));
  server.clear();
  EXPECT_FALSE(locked->Connect(ctx));
  EXPECT_FALSE(locked->GetDevices(ctx));
  EXPECT_TRUE(server.seen().empty());
  locked->SetPassword(std::string("s3cret-pw"));
  // The refusal is lifted as soon as the password comes, but the link is not connected by that
  // alone; Connect still has to run.
  EXPECT_EQ(locked->Link().State, LinkState::Connecting);
  EXPECT_TRUE(locked->Connect(ctx));
}

namespace {
// Whether `server` gets a request with `param` within 5 s (it notes each
// request as it arrives, before answering).
bool seenSoon(FakeDomoticz& server, const std::string& param) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& q : server.queries())
      if (q.find("param=" + param) != std::string::npos) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}
}  // namespace

TEST_F(DomoticzTest, ARequestMadeDuringTheSignInWaitsForTheSession) {
  SessionServer dz;
  const Config c = servedBy(server, dz);
  // A slow server: the sign-in takes a while.
  server.on([&dz](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("param") == "logincheck") std::this_thread::sleep_for(300ms);
    dz.handle(req, res);
  });
  auto p = provider(c);
  auto connecting = std::async(std::launch::async, [&] { return p->Connect(ctx); });
  // The sign-in is under way (the server has it and is slow to answer).
  ASSERT_TRUE(seenSoon(server, "logincheck"));
  // Sent now, the request would have no cookie and get a 401, which could start a second sign-in.
  // It has to wait for the one in progress, and the single login counted below shows that it did.
  auto list = p->GetDevices(ctx);  // a page's first fetch at start-up
  ASSERT_TRUE(connecting.get());
  ASSERT_TRUE(list) << list.error().Message();
  EXPECT_EQ(dz.logins, 1);
  for (const auto& seen : server.seen()) EXPECT_EQ(seen.authorization, "") << "no Basic over plain HTTP";
}

TEST_F(DomoticzTest, ARequestWaitingForAReconnectGoesOutOnceItIsConnected) {
  // Offline, then back: a request made while the reconnect runs waits for
  // it and is sent, not refused as still offline.
  std::atomic<bool> away{false};
  server.on([&](const httplib::Request& req, httplib::Response& res) {
    if (away) server.hang();
    // Slows the first question of Connect, so that there is time to make a request while the
    // reconnect is still running.
    if (req.get_param_value("param") == "getversion") std::this_thread::sleep_for(50ms);
    res.set_content(req.get_param_value("param") == "getdevices" ? fixture("getdevices_all.json") : kVersion,
                    "application/json");
  });
  auto p = provider();
  ASSERT_TRUE(p->Connect(ctx));
  for (int round = 0; round < 5; ++round) {  // each leaves one answer hanging: fewer than the server's threads
    SCOPED_TRACE(round);
    away = true;
    // The unanswered request runs out of time, and that moves a connected link to Offline. Each
    // round needs this starting point.
    ASSERT_FALSE(p->GetDevices(Context::WithTimeout(ctx, 100ms)));
    ASSERT_EQ(p->Link().State, LinkState::Offline);
    away = false;
    // Without this, seenSoon would find the getversion of an earlier connection and return before
    // the reconnect had begun.
    server.clear();
    auto connecting = std::async(std::launch::async, [&] { return p->Connect(ctx); });
    ASSERT_TRUE(seenSoon(server, "getversion"));  // the reconnect is under way
    // Offline is still the last settled state at this moment. The fetch must wait for the outcome
    // of the reconnect and then go out, instead of being turned down on the strength of the old
    // state.
    auto list = p->GetDevices(ctx);
    ASSERT_TRUE(connecting.get());
    EXPECT_TRUE(list) << list.error().Message();
  }
}

TEST_F(DomoticzTest, AViewerSeesDevicesReadOnlyAndARefusalIsAboutRightsNotSignIn) {
  SessionServer dz;
  dz.rights = 0;
  const Config c = servedBy(server, dz);
  auto p = provider(c);
  ASSERT_TRUE(p->Connect(ctx));
  EXPECT_TRUE(p->Link().ReadOnly);
  auto list = p->GetDevices(ctx);
  ASSERT_TRUE(list);
  // The flag on a device comes from the user's rights, with the alarm panel as the exception.
  // Comparing the two booleans for equality checks both directions: the panel must not be marked,
  // and the rest must be.
  for (const auto& d : *list)
    EXPECT_EQ(d.ReadOnly, d.Type != nidora::models::kTypeAlarmPanel) << d.Name << ": a viewer may arm the panel";

  struct Case {
    const char* what;
    nidora::models::DeviceCommand cmd;
  };
  const Case cases[] = {
      {"switchlight: 401 in JSON", {"1", std::string(nidora::models::kActionOn), {}, std::nullopt}},
      {"switchscene: 401 in JSON", {"scene_2", std::string(nidora::models::kActionOn), {}, std::nullopt}},
      {"setsetpoint: 200 ERR", {"15", std::string(nidora::models::kActionSetSetpoint), Value::Float(21), std::nullopt}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto r = p->SendCommand(ctx, k.cmd);
    ASSERT_FALSE(r);
    // The two shapes of refusal have to end in the same tag. It must not be kLoginRefused, because
    // signing in again would bring the same rights and the same answer.
    EXPECT_TRUE(r.error().Is(kNotAllowed)) << r.error().Message();
    EXPECT_FALSE(r.error().Is(kLoginRefused));
  }
  EXPECT_EQ(dz.logins, 1) << "a refusal of rights never signs in again";
  EXPECT_TRUE(p->GetDevices(ctx)) << "the session is still good";

  // An administrator's devices are not read-only.
  dz.rights = 2;
  auto admin = provider(c);
  ASSERT_TRUE(admin->Connect(ctx));
  EXPECT_FALSE(admin->Link().ReadOnly);
  auto all = admin->GetDevices(ctx);
  ASSERT_TRUE(all);
  EXPECT_TRUE(std::none_of(all->begin(), all->end(), [](const auto& d) { return d.ReadOnly; }));
}

TEST_F(DomoticzTest, AServerThatStopsAnsweringIsOfflineAndRefusedAtOnceUntilItIsBack) {
  std::atomic<bool> away{false};
  server.on([&](const httplib::Request& req, httplib::Response& res) {
    if (away) server.hang();
    res.set_content(req.get_param_value("param") == "getdevices" ? fixture("getdevices_all.json") : kVersion,
                    "application/json");
  });
  auto p = provider();
  // Every listener hears every change; one that left hears no more.
  std::atomic<int> changes{0}, others{0}, gone{0};
  // Listeners are registered before Connect, so that the first change of state is heard as well.
  // The third is removed as soon as it is added, by the handle that Connect returned for it, and
  // its counter must stay at 0.
  p->LinkChanged().Connect([&] { ++changes; });
  p->LinkChanged().Connect([&] { ++others; });
  p->LinkChanged().Disconnect(p->LinkChanged().Connect([&] { ++gone; }));
  EXPECT_EQ(p->Link().State, LinkState::Connecting);
  ASSERT_TRUE(p->Connect(ctx));
  EXPECT_EQ(p->Link().State, LinkState::Connected);
  // Checked loosely, as at least one. Later checks compare against this number, so they do not
  // depend on how many steps a connection announces.
  const int afterConnect = changes;
  EXPECT_GE(afterConnect, 1);

  away = true;
  const auto before = std::chrono::system_clock::now();
  auto r = p->GetDevices(Context::WithTimeout(ctx, 300ms));
  ASSERT_FALSE(r);
  LinkStatus link = p->Link();
  EXPECT_EQ(link.State, LinkState::Offline);
  EXPECT_GE(link.Since, before - 1s);
  EXPECT_FALSE(p->IsConnected());
  EXPECT_GT(changes, afterConnect);
  EXPECT_EQ(others.load(), changes.load());
  EXPECT_EQ(gone.load(), 0);

  // While offline nothing goes out: a command fails at once, and says why.
  server.clear();
  const auto start = std::chrono::steady_clock::now();
  auto cmd = p->SendCommand(ctx, {"1", std::string(nidora::models::kActionOn), {}, std::nullopt});
  ASSERT_FALSE(cmd);
  EXPECT_TRUE(cmd.error().Is(kOffline)) << cmd.error().Message();
  // A request that went to the silent server would take far longer than 100 ms. Together with the
  // empty record this shows that the command was refused locally.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_TRUE(server.seen().empty());

  // A reconnect attempt that fails keeps "offline since" as it was.
  ASSERT_FALSE(p->Connect(Context::WithTimeout(ctx, 300ms)));
  EXPECT_EQ(p->Link().State, LinkState::Offline);
  EXPECT_EQ(p->Link().Since, link.Since);

  away = false;
  ASSERT_TRUE(p->Connect(ctx));
  EXPECT_EQ(p->Link().State, LinkState::Connected);
  EXPECT_TRUE(p->GetDevices(ctx));
}

TEST_F(DomoticzTest, ADeadHomeAddressFallsBackToTheRemoteOneAndComesBack) {
  FakeDomoticz remote;
  remote.answer(kVersion);
  std::atomic<bool> homeDead{true};
  server.on([&](const httplib::Request&, httplib::Response& res) {
    // A refused connection would fail at once and hide the matter under test. Silence forces the
    // provider to limit how long it waits at home before it turns to the remote address.
    if (homeDead) server.hang();  // a black hole: no refusal, no answer
    res.set_content(kVersion, "application/json");
  });
  Config c = server.config();
  c.Remote = RemoteAddress{"127.0.0.1", remote.port(), false, false};
  auto p = provider(c);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(p->Connect(ctx));
  const auto took = std::chrono::steady_clock::now() - start;
  // With 1.5 s spent at home, half a second remains for the remote server. Waiting for the usual
  // 10 s limit would fail this check.
  EXPECT_LT(took, 2s) << "the home address gets 1.5 s";
  LinkStatus link = p->Link();
  EXPECT_TRUE(link.HasRemote);
  EXPECT_TRUE(link.Remote);
  remote.clear();
  (void)p->GetDevices(ctx);
  EXPECT_FALSE(remote.seen().empty()) << "requests go to the remote address";

  // Still away: the remote address stays.
  p->RecheckAddress(ctx);
  EXPECT_TRUE(p->Link().Remote);
  // Back home: the home address again.
  homeDead = false;
  // The switch back happens during the recheck and not by itself during fetches. The provider
  // keeps using the remote address until the home one has answered.
  p->RecheckAddress(ctx);
  EXPECT_FALSE(p->Link().Remote);
  // Both records are emptied, so that the two checks after the fetch speak about that fetch alone
  // and not about the recheck.
  server.clear();
  remote.clear();
  (void)p->GetDevices(ctx);
  EXPECT_FALSE(server.seen().empty());
  EXPECT_TRUE(remote.seen().empty());

  // Without a remote address nothing is probed twice.
  EXPECT_FALSE(provider(server.config())->Link().HasRemote);
}

// ---------------------------------------------------------------- live updates

TEST_F(DomoticzTest, ARefreshAsksOnlyForWhatChangedSinceTheLastAnswer) {
  // The captured answers: the whole list (ActTime 1797309513), then what
  // changed after it (two records, ActTime 1797321142), then nothing (no
  // "result" at all).
  server.on([](const httplib::Request& req, httplib::Response& res) {
    // Each answer is tied to the mark that should lead to it. A lost or altered mark gets the ERR
    // body, so the next call fails instead of passing with the wrong list.
    const std::string since = req.get_param_value("lastupdate");
    std::string body = since.empty()              ? fixture("getdevices_all.json")
                       : since == "1797309513"    ? fixture("getdevices_lastupdate_changes.json")
                       : since == "1797321142"    ? fixture("getdevices_lastupdate_nochange.json")
                                                  : R"({"status":"ERR"})";
    if (req.get_param_value("param") == "getversion") body = kVersion;
    res.set_content(body, "application/json");
  });
  auto p = provider();
  using nidora::backend::DeviceScope;

  // A mark of 0 asks for the whole list, with no lastupdate in the query. Complete tells the
  // caller that devices missing from this answer are gone; a partial answer does not allow that
  // conclusion.
  auto full = p->GetDeviceChanges(ctx, DeviceScope::All, 0);
  ASSERT_TRUE(full) << full.error().Message();
  EXPECT_TRUE(full->Complete);
  EXPECT_EQ(full->Mark, 1797309513);
  EXPECT_EQ(full->Devices.size(), 60u);

  auto changed = p->GetDeviceChanges(ctx, DeviceScope::All, full->Mark);
  ASSERT_TRUE(changed) << changed.error().Message();
  EXPECT_FALSE(changed->Complete);
  EXPECT_EQ(changed->Mark, 1797321142);
  ASSERT_EQ(changed->Devices.size(), 2u);
  EXPECT_EQ(changed->Devices[0].ID, "1");
  EXPECT_EQ(changed->Devices[0].Status, kStatusOn);
  EXPECT_EQ(changed->Devices[1].Name, "Living Temp");

  // An answer with no result field means that nothing changed and is not an error. The mark stays
  // at 1797321142 and can be used for the next question.
  auto nothing = p->GetDeviceChanges(ctx, DeviceScope::Favorites, changed->Mark);
  ASSERT_TRUE(nothing) << nothing.error().Message();
  EXPECT_FALSE(nothing->Complete);
  EXPECT_TRUE(nothing->Devices.empty());
  EXPECT_EQ(nothing->Mark, 1797321142);

  const auto q = server.queries();
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[0].find("lastupdate"), std::string::npos);
  EXPECT_NE(q[1].find("lastupdate=1797309513"), std::string::npos) << q[1];
  EXPECT_NE(q[1].find("filter=all"), std::string::npos) << "scenes and groups come with the devices";
  EXPECT_NE(q[2].find("favorite=1"), std::string::npos) << q[2];
}

TEST_F(DomoticzTest, AnAnswerWithoutAUsableClockGivesNoMark) {
  // Every later refresh is then a whole one.
  for (const std::string body : {R"({"status":"OK","result":[]})", R"({"status":"OK","ActTime":"soon","result":[]})",
                                 R"({"status":"OK","ActTime":-5})"}) {
    server.answer(body);
    // The clock is missing, is a word, or is negative. In all three cases the mark falls back to
    // 0, the value that asks for a whole list, and the call itself still succeeds.
    auto r = provider()->GetDeviceChanges(ctx, nidora::backend::DeviceScope::All, 0);
    ASSERT_TRUE(r) << body;
    EXPECT_EQ(r->Mark, 0) << body;
  }
}

TEST(DomoticzPush, MessagesAreDecodedLikeAnswers) {
  // Decoding needs no server: an empty configuration is enough, since DecodePush works on the text
  // it is given.
  auto p = NewProvider(Config{});
  struct Case {
    std::string name, message;
    int devices;  // -1: an error
    std::string firstID;
  };
  // The data field of a push is itself JSON, written as text inside the outer message. A refusal
  // can hide in there, so the inner status has to be checked and not just the outer event.
  const std::string wrapped = [] {
    // An answer with status ERR, carried as the push's text.
    return std::string(R"({"event":"response","request":"device_request","requestid":-1,)"
                       R"("data":"{\"status\":\"ERR\",\"message\":\"nope\"}"})");
  }();
  // Messages that carry no device news, such as log lines, the clock and answers to requests of
  // another kind, give an empty list and no error. Text that cannot be read, inside or outside, is
  // an error. A pushed group gets the same "scene:" prefix as in a device list.
  const Case cases[] = {
      {"device push", fixture("push_device_request.json"), 1, "2"},
      {"group push", fixture("push_scene_request.json"), 1, "scene:2"},
      {"log line", fixture("push_log.json"), 0, ""},
      {"clock", R"({"event":"date_time","ServerTime":"2026-12-15 07:53:10"})", 0, ""},
      {"answer to a request of our own",
       R"({"event":"response","request":"request","requestid":7,"data":"{\"result\":[{\"idx\":\"9\"}]}"})", 0, ""},
      {"refusal inside", wrapped, -1, ""},
      {"data not JSON", R"({"event":"response","request":"device_request","data":"{nope"})", -1, ""},
      {"result not a list", R"({"event":"response","request":"device_request","data":"{\"result\":\"x\"}"})", -1, ""},
      {"message not JSON", "<html>", -1, ""},
      {"message not an object", "[1,2]", -1, ""},
  };
  for (const Case& c : cases) {
    auto r = p->DecodePush(c.message);
    if (c.devices < 0) {
      EXPECT_FALSE(r) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().Message();
    ASSERT_EQ(static_cast<int>(r->size()), c.devices) << c.name;
    if (c.devices > 0) {
      EXPECT_EQ(r->front().ID, c.firstID) << c.name;
    }
  }
  auto dimmer = p->DecodePush(fixture("push_device_request.json"));
  ASSERT_TRUE(dimmer);
  EXPECT_EQ(dimmer->front().Name, "Dimmer");
  EXPECT_EQ(dimmer->front().Type, kTypeDimmer);
}

TEST_F(DomoticzTest, ThePushChannelIsTheServersOwnSocketWithTheSession) {
  SessionServer dz;
  Config c = servedBy(server, dz);
  auto p = provider(c);
  // The address is known from the start, but without a session the socket has nothing to sign in
  // with, so no channel is offered yet.
  EXPECT_FALSE(p->Push()) << "nothing to open before the sign-in";
  ASSERT_TRUE(p->Connect(ctx));
  auto push = p->Push();
  ASSERT_TRUE(push);
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(push->Url, "ws://127.0.0.1:" + std::to_string(server.port()) + "/json");
  EXPECT_EQ(push->Origin, origin);
  EXPECT_EQ(push->Protocol, "domoticz");
  {
    std::lock_guard lock(dz.mu);
    // The cookie is compared with the one the server holds at this moment. The channel must
    // present the session in use, not open one of its own.
    EXPECT_EQ(push->Cookie, dz.current);
  }
  ASSERT_TRUE(p->Disconnect());
  EXPECT_FALSE(p->Push());

  Config tls = c;
  tls.SSL = true;
  tls.SkipTLSVerify = true;
  auto secure = NewProvider(tls);
  // Not connected: nothing yet; the address alone decides the scheme.
  EXPECT_FALSE(secure->Push());
}

// The link tells its listeners once per real change, keeps the moment the
// server went away over later failed retries, ignores a lost answer before
// the first connection, and shows an untrusted certificate only while the
// refusal is about it.
TEST(DomoticzLink, ChangesAreAnnouncedOnceAndOfflineKeepsItsStart) {
  using nidora::base::Error;
  // A plain counter will do, since the tracker calls its listener from the thread that changes the
  // state and this test has just one.
  int changes = 0;
  LinkTracker link(LinkState::Connecting, [&] { ++changes; });
  const Error away = Error::Tagged(nidora::net::kNoAnswer, "no answer");

  link.MarkOffline(away);
  EXPECT_EQ(link.State(), LinkState::Connecting) << "before a connection, Connect decides";
  EXPECT_EQ(changes, 0);

  EXPECT_TRUE(link.Set(LinkState::Connected));
  // Setting the same state again returns false and does not call the listener, so the counter
  // stays at 1.
  EXPECT_FALSE(link.Set(LinkState::Connected));
  EXPECT_EQ(changes, 1);

  link.MarkOffline(away);
  const auto since = link.Status().Since;
  EXPECT_EQ(link.State(), LinkState::Offline);
  // Makes sure that the clock has moved on. A start time wrongly taken again would otherwise be
  // equal to the first by chance.
  std::this_thread::sleep_for(2ms);
  // Counts as a change although the state is the same, because the reason is a new one. This is
  // the third announcement, after Connected and the first Offline.
  EXPECT_TRUE(link.Set(LinkState::Offline, Error::Tagged(nidora::net::kTimedOut, "retry timed out")));
  EXPECT_EQ(link.Status().Since, since) << "a failed retry is not a new start";
  EXPECT_EQ(changes, 3);

  LinkStatus::Certificate presented;
  presented.Sha256 = "ab";
  // The certificate is stored now and shown later: Status() gives it out while the link is refused
  // for a reason tagged as a certificate matter. The same stored value is thus hidden after the
  // first Set and visible after the second.
  link.SetUntrusted(presented);
  link.Set(LinkState::Refused, Error::Tagged(kBadCredentials, "refused"));
  EXPECT_FALSE(link.Status().UntrustedCertificate) << "a refused password is not about the certificate";
  link.Set(LinkState::Refused, Error::Tagged(nidora::net::kCertificate, "not trusted"));
  ASSERT_TRUE(link.Status().UntrustedCertificate);
  EXPECT_EQ(link.Status().UntrustedCertificate->Sha256, "ab");
  link.ClearUntrusted();
  EXPECT_FALSE(link.Status().UntrustedCertificate);
}
