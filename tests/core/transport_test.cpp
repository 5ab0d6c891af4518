// The transport on the wire: what it sends and keeps, against real loopback
// servers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "fake_domoticz.h"
#include "net/http_client.h"

using namespace std::chrono_literals;
using nidora::base::Context;
using nidora::net::HttpClient;
using nidora::net::Request;
using nidora::testing::FakeDomoticz;

namespace {

Request get(const FakeDomoticz& server, bool tls = false) {
  Request r;
  r.url = std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(server.port()) +
          "/json.htm?type=command&param=getversion";
  return r;
}

}  // namespace

TEST(Transport, StraightToTheServerWithTheCallersCookiesAndNoRedirect) {
  // Proxies named by the environment are never used: requests go straight
  // to the server (these point at nothing, and would fail every request).
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    setenv(name, "http://127.0.0.1:1", 1);
  FakeDomoticz server;
  server.on([](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("param") == "move") {
      res.status = 302;
      res.set_header("Location", "/json.htm?type=command&param=moved");
      return;
    }
    // Two cookies, as a server that renews a session and sets another.
    res.set_header("Set-Cookie", "DMZSID=s_t.999; HttpOnly; path=/");
    res.set_header("Set-Cookie", "other=1; path=/");
    res.set_content(R"({"status":"OK"})", "application/json;charset=UTF-8");
  });
  HttpClient client;
  Request r = get(server);
  r.headers = {"Cookie: DMZSID=mine"};
  auto first = client.Get(Context(), r);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->contentType, "application/json;charset=UTF-8");
  EXPECT_EQ(first->setCookies, (std::vector<std::string>{"DMZSID=s_t.999; HttpOnly; path=/", "other=1; path=/"}));
  // The next request carries only what the caller gives: nothing kept in a
  // jar of the transport's own.
  r.headers.clear();
  ASSERT_TRUE(client.Get(Context(), r));
  // A redirect is an answer, not followed.
  Request move = get(server);
  move.url = move.url.substr(0, move.url.find('?')) + "?type=command&param=move";
  auto moved = client.Get(Context(), move);
  ASSERT_TRUE(moved) << moved.error().Message();
  EXPECT_EQ(moved->status, 302);
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 3u) << "the redirect's target was never asked";
  EXPECT_EQ(seen[0].cookie, "DMZSID=mine");
  EXPECT_EQ(seen[1].cookie, "");
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    unsetenv(name);
}

TEST(Transport, APinChangedWhileAConnectionIsKeptIsCheckedOnANewHandshake) {
  // A connection kept open after a good request was checked against the pin
  // of then: a request with another pin makes a hand-shake of its own.
  FakeDomoticz server(/*tls=*/true);
  server.answer(R"({"status":"OK"})");
  nidora::net::ClientOptions options;
  options.pinnedSha256 = server.certificateSha256();
  HttpClient client(options);
  ASSERT_TRUE(client.Get(Context(), get(server, true)));
  ASSERT_TRUE(client.Get(Context(), get(server, true)));
  ASSERT_EQ(server.seen().size(), 2u);
  EXPECT_EQ(server.seen()[0].remotePort, server.seen()[1].remotePort) << "the connection is kept";

  client.PinCertificate(std::string(64, '0'));
  auto refused = client.Get(Context(), get(server, true));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(nidora::net::kCertificateChanged)) << refused.error().Message();
  EXPECT_EQ(server.seen().size(), 2u) << "nothing went over the connection kept from before";

  // Another client of the same server with another pin, while the first
  // one's connection is kept: checked as well.
  client.PinCertificate(server.certificateSha256());
  ASSERT_TRUE(client.Get(Context(), get(server, true)));
  EXPECT_NE(server.seen().back().remotePort, server.seen()[0].remotePort) << "a new hand-shake";
  nidora::net::ClientOptions other;
  other.pinnedSha256 = std::string(64, 'f');
  auto stranger = HttpClient(other).Get(Context(), get(server, true));
  ASSERT_FALSE(stranger);
  EXPECT_TRUE(stranger.error().Is(nidora::net::kCertificateChanged)) << stranger.error().Message();
  EXPECT_EQ(server.seen().size(), 3u);
}
