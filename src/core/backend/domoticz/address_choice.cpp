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

namespace {
Error notTheServer(const Address& a) {
  return Error::Tagged(kNotDomoticz,
                       Sprintf("%s non ha risposto come un server Domoticz: controllare indirizzo e porta", a.hostPort));
}
}  // namespace

Result<std::string> Exchange(Address& a, const Context& ctx, const Query& query, const Signing& signing,
                             long* httpStatus, std::vector<std::string>* setCookies, const Query* form) {
  if (a.error) return Fail(*a.error);
  const bool cookie = signing.cookie && !signing.cookie->empty();
  const bool basic = !signing.cookie && !signing.username.empty();
  // The last line of defence: whatever led here, nothing of the user's goes
  // to an address whose last answer was not the server's.
  if ((cookie || basic || form) && !a.verified.load())
    return Fail(Error::Tagged(kNotDomoticz, Sprintf("%s non ha risposto come un server Domoticz: richiesta non inviata",
                                                    a.hostPort)));
  net::Request req;
  req.url = a.base + EncodeQuery(query);
  if (form) req.form = EncodeQuery(*form);
  // The server keeps a connection open only when asked to.
  req.headers.push_back("Connection: Keep-Alive");
  if (cookie) {
    req.headers.push_back("Cookie: " + *signing.cookie);
  } else if (basic) {
    req.useBasicAuth = true;
    req.username = signing.username;
    req.password = signing.password;
  }
  auto resp = a.client->Get(ctx, req);
  if (!resp) return Fail(resp.error());
  if (setCookies) *setCookies = std::move(resp->setCookies);
  if (httpStatus) *httpStatus = resp->status;
  // Every answer of the server's to "/json.htm" is a JSON object with a
  // "status", but for the sign-out's empty 204. Anything else (a hotel's
  // portal, another host after a network change, the server's own 401 page
  // for a session it no longer knows) has to prove it is the server again.
  std::optional<AnswerStatus> answer;
  if (resp->status != 204) {
    answer = ReadAnswerStatus(resp->body);
    if (!answer || answer->status.empty()) {
      answer.reset();
      a.verified = false;
    }
  }
  // A refusal in JSON that leaves the session alone is about the user's
  // rights (a viewer switching a light gets 401 {"status":"ERROR"}); a
  // session that ended answers in HTML and clears the cookie.
  const bool cleared = setCookies && std::any_of(setCookies->begin(), setCookies->end(), [](const std::string& c) {
                         return c.starts_with("DMZSID=none");
                       });
  if ((resp->status == 401 || resp->status == 403) && answer && !cleared)
    return Fail(Error::Tagged(kNotAllowed, "operazione non consentita a questo utente"));
  if (resp->status == 401) return Fail(Error::Tagged(kLoginRefused, Sprintf("errore HTTP %d da Domoticz", resp->status)));
  if (resp->status != 200)
    return Fail(Error::Tagged(backend::kHttpError, Sprintf("errore HTTP %d da Domoticz", resp->status)));
  if (!answer) return Fail(notTheServer(a));
  if (auto refused = AnswerRefusal(*answer)) return Fail(std::move(*refused));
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
  // A host that would change the request's target never reaches the transport:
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
  long answered = 0;
  auto body = Exchange(a, ctx, {{"type", "command"}, {"param", "getversion"}}, Signing{}, &answered, nullptr, nullptr);
  if (!body) {
    a.verified = false;
    if (CertificateProblem(body.error())) CertificateRefused(ctx, a, body.error());
    // Any answer but the one every Domoticz server gives everybody (a 401,
    // a redirect, an error page) is something else at the address; no
    // answer at all is told as it is.
    if (answered != 0) return Fail(notTheServer(a));
    return Fail(body.error());
  }
  const auto status = ReadAnswerStatus(*body);
  if (!status || status->status != "OK") {
    a.verified = false;
    return Fail(notTheServer(a));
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
