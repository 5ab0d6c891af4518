#include "backend/domoticz/address_choice.h"

#include <algorithm>

#include "backend/domoticz/answers.h"
#include "base/diag.h"
#include "base/printf.h"
#include "net/form.h"
#include "net/host.h"

namespace nidora::backend::domoticz {

using base::Error;
using base::Fail;
using base::Result;
using base::Sprintf;

std::string EncodeQuery(const Query& query) { return net::EncodeForm(query); }

Result<std::string> Exchange(const Address& a, const Context& ctx, const Query& query, const Signing& signing,
                             long* httpStatus, std::vector<std::string>* setCookies, const Query* form) {
  if (a.error) return Fail(*a.error);
  net::Request req;
  req.url = a.base + EncodeQuery(query);
  if (form) req.form = EncodeQuery(*form);
  // The server keeps a connection open only when asked to.
  req.headers.push_back("Connection: Keep-Alive");
  if (signing.cookie) {
    if (!signing.cookie->empty()) req.headers.push_back("Cookie: " + *signing.cookie);
  } else if (!signing.username.empty()) {
    req.useBasicAuth = true;
    req.username = signing.username;
    req.password = signing.password;
  }
  auto resp = a.client->Get(ctx, req);
  if (!resp) return Fail(resp.error());
  // A refusal in JSON that leaves the session alone is about the user's
  // rights (a viewer switching a light gets 401 {"status":"ERROR"}); a
  // session that ended answers in HTML and clears the cookie.
  const bool refusedInJSON =
      (resp->status == 401 || resp->status == 403) && resp->contentType.find("json") != std::string::npos &&
      std::none_of(resp->setCookies.begin(), resp->setCookies.end(),
                   [](const std::string& c) { return c.starts_with("DMZSID=none"); });
  if (setCookies) *setCookies = std::move(resp->setCookies);
  if (httpStatus) *httpStatus = resp->status;
  if (refusedInJSON) return Fail(Error::Tagged(kNotAllowed, "operazione non consentita a questo utente"));
  if (resp->status == 401) return Fail(Error::Tagged(kLoginRefused, Sprintf("errore HTTP %d da Domoticz", resp->status)));
  if (resp->status != 200) return Fail(Sprintf("errore HTTP %d da Domoticz", resp->status));
  if (auto refused = AnswerRefusal(resp->body)) return Fail(std::move(*refused));
  return std::move(resp->body);
}

AddressChoice::AddressChoice(const Config& config, LinkTracker& link) : link_(link) {
  setUp(home_, config.Timeout, config.SSL, config.Host, config.Port, config.SkipTLSVerify, config.TrustedCertificate);
  if (config.Remote && !config.Remote->Host.empty()) {
    hasRemote_ = true;
    remote_.remote = true;
    const RemoteAddress& r = *config.Remote;
    setUp(remote_, config.Timeout, r.SSL, r.Host, r.Port, r.SkipTLSVerify, r.TrustedCertificate);
  }
}

void AddressChoice::setUp(Address& a, std::int64_t timeoutSec, bool ssl, const std::string& host, std::int64_t port,
                          bool skipTLSVerify, const std::string& trusted) {
  a.hostPort = Sprintf("%s:%d", host, port);
  a.ssl = ssl;
  // A host that would change the request's target never reaches libcurl:
  // every request then fails with the reason.
  if (auto origin = net::Origin(ssl, host, port)) {
    a.origin = *origin;
    a.base = *origin + "/json.htm?";
  } else {
    a.error = Error::Tagged(kBadAddress, origin.error().Message());
  }
  net::ClientOptions opts;
  opts.timeout = std::chrono::seconds(timeoutSec);
  if (ssl) opts.pinnedSha256 = trusted;
  a.learnPin = ssl && trusted.empty() && skipTLSVerify;
  a.client = std::make_unique<net::HttpClient>(opts);
}

void AddressChoice::Choose(const Context& ctx) {
  home_.verified = false;
  remote_.verified = false;
  link_.ClearUntrusted();
  if (hasRemote_) useRemote_ = !homeAnswers(ctx) && !remote_.error;
}

bool AddressChoice::Recheck(const Context& ctx) {
  if (!hasRemote_ || !useRemote_.load()) return false;
  if (!homeAnswers(ctx)) return false;
  useRemote_ = false;
  return true;
}

bool AddressChoice::homeAnswers(const Context& ctx) {
  if (home_.error) return false;
  // Whether the home network reaches the server, and only the server: a
  // hotel's router or a captive portal at the same address and port answers
  // too, and must get no credentials.
  return Probe(Context::WithTimeout(ctx, kLocalProbeTimeout), home_).has_value();
}

Result<std::string> AddressChoice::Probe(const Context& ctx, Address& a) {
  if (a.learnPin && a.client->PinnedCertificate().empty() && !a.error) {
    // Set by an older version to accept any certificate: the one presented
    // now is the one accepted from now on.
    auto seen = net::PeerCertificateSha256(ctx, a.origin + "/", Timeout());
    if (!seen) return Fail(seen.error());
    a.client->PinCertificate(*seen);
    base::Diag("Certificato di " + a.hostPort + " accettato alla prima connessione (SHA-256 " + *seen + ")");
  }
  // No cookie, no Basic: nothing of the user's.
  auto body = Exchange(a, ctx, {{"type", "command"}, {"param", "getversion"}}, Signing{}, nullptr, nullptr, nullptr);
  if (!body) {
    a.verified = false;
    if (CertificateProblem(body.error())) CertificateRefused(ctx, a, body.error());
    return Fail(body.error());
  }
  const auto status = ReadAnswerStatus(*body);
  if (!status || status->status != "OK") {
    a.verified = false;
    return Fail(Error::Tagged(kNotDomoticz, Sprintf("%s non ha risposto come un server Domoticz: controllare "
                                                    "indirizzo e porta",
                                                    a.hostPort)));
  }
  a.verified = true;
  return body;
}

void AddressChoice::CertificateRefused(const Context& ctx, const Address& a, const Error& why) {
  LinkStatus::Certificate c;
  c.Address = a.hostPort;
  c.Remote = a.remote;
  c.Changed = why.Is(net::kCertificateChanged);
  // What the server presents, read from a handshake that is broken off.
  if (auto seen = net::PeerCertificateSha256(ctx, a.origin + "/", Timeout())) c.Sha256 = *seen;
  link_.SetUntrusted(std::move(c));
}

void AddressChoice::Describe(LinkStatus& s) const {
  s.HasRemote = hasRemote_;
  s.Remote = useRemote_.load();
  if (home_.ssl) s.PinnedHome = home_.client->PinnedCertificate();
  if (hasRemote_ && remote_.ssl) s.PinnedRemote = remote_.client->PinnedCertificate();
}

}  // namespace nidora::backend::domoticz
