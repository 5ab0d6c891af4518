#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/domoticz/config.h"
#include "backend/domoticz/link_state.h"
#include "base/error.h"
#include "net/http_client.h"

namespace nidora::backend::domoticz {

// One way to reach the server: the home address or the remote one.
struct Address {
  std::string origin;    // "scheme://host:port"
  std::string base;      // origin + "/json.htm?"
  std::string hostPort;  // "host:port" as configured, for messages
  std::optional<base::Error> error;  // the host or port is not usable
  std::unique_ptr<net::HttpClient> client;
  bool ssl = false;
  // This address answered getversion as a Domoticz server, and every answer
  // since was one of a Domoticz server: only then does anything of the
  // user's (cookie, Basic credentials, sign-in, codes) go there. Any other
  // answer clears it until getversion, asked with nothing of the user's,
  // sets it again.
  std::atomic<bool> verified{false};
  // Set to skip verification by an older version, without a certificate
  // trusted yet: the first one seen is pinned.
  bool learnPin = false;
  bool remote = false;
};

// What signs one request in: nothing (the default), the session cookie, or
// Basic credentials.
struct Signing {
  const std::string* cookie = nullptr;  // set: the session's (empty before the sign-in has one)
  std::string username;                 // set without a cookie: Basic authentication
  std::string password;

  static Signing Cookie(const std::string& cookie) {
    Signing s;
    s.cookie = &cookie;
    return s;
  }
};

// One request of "/json.htm" to `a`. Status 200 and no refusal in the answer
// required: a 401/403 in JSON that leaves the session alone is a matter of
// the user's rights (kNotAllowed), any other 401 a refused sign-in
// (kLoginRefused). `setCookies` receives the cookies the server set.
//
// Anything of the user's (a cookie, Basic credentials, a form) goes only to
// an address that is verified; without, the request fails unsent
// (kNotDomoticz). An answer that no Domoticz server gives (a 200 that is not
// a JSON object with a "status", a web page, a foreign JSON; a 401 or other
// status that is not the server's JSON) clears `a.verified`: a 200 of that
// kind fails with kNotDomoticz.
base::Result<std::string> Exchange(Address& a, const Context& ctx, const Query& query, const Signing& signing,
                                   long* httpStatus, std::vector<std::string>* setCookies, const Query* form);

// Which of the server's addresses is used: the home one, or the remote one
// when home does not answer as Domoticz within kLocalProbeTimeout. An
// address gets credentials only once it answered as Domoticz; a certificate
// it presents that is not trusted is handed to the link for the user.
class AddressChoice {
 public:
  AddressChoice(const Config& config, LinkTracker& link);

  Address& Current() { return useRemote_.load() ? remote_ : home_; }
  const Address& Current() const { return useRemote_.load() ? remote_ : home_; }
  bool HasRemote() const { return hasRemote_; }
  bool UsingRemote() const { return useRemote_.load(); }
  // The time a request gets.
  std::chrono::milliseconds Timeout() const { return home_.client->Options().timeout; }

  // At every connection: neither address is trusted to be the server any
  // more (the network may have changed), and with a remote address the
  // home one is probed to choose.
  void Choose(const Context& ctx);
  // While on the remote address: back to the home one once it answers
  // again. True when it switched.
  bool Recheck(const Context& ctx);

  // getversion without credentials: the answer of a Domoticz server (a JSON
  // object with "status" "OK") marks `a` as verified; anything else (a
  // router's page, a captive portal, another web server) is an error and
  // gets nothing more.
  base::Result<std::string> Probe(const Context& ctx, Address& a);
  // A request to `a` failed over its certificate: remembered for the link
  // (with the certificate the server presents, read without sending
  // anything), so the user can be asked whether to trust it.
  void CertificateRefused(const Context& ctx, const Address& a, const base::Error& why);

  // The addresses' part of the link: remote in use, the pinned certificates.
  void Describe(LinkStatus& s) const;

 private:
  void setUp(Address& a, std::int64_t timeoutSec, bool ssl, const std::string& host, std::int64_t port,
             bool skipTLSVerify, const std::string& trusted);
  bool homeAnswers(const Context& ctx);

  LinkTracker& link_;
  Address home_;
  Address remote_;
  bool hasRemote_ = false;
  std::atomic<bool> useRemote_{false};
};

}  // namespace nidora::backend::domoticz
