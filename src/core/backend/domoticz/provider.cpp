#include "backend/domoticz/provider.h"

#include "backend/domoticz/answers.h"
#include "backend/domoticz/command_query.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "backend/domoticz/convert.h"
#include "base/diag.h"
#include "base/json.h"
#include "base/printf.h"
#include "base/base64.h"
#include "crypto/crypto.h"
#include "net/host.h"
#include "net/form.h"

namespace nidora::backend::domoticz {

using base::Error;
using base::Fail;
using base::Sprintf;
namespace dom = simdjson::dom;
namespace json = base::json;
namespace m = models;

// ---------------------------------------------------------------- encoding

std::string EncodeQuery(const Query& query) { return net::EncodeForm(query); }

namespace {

// The shortest digits of `v` that read back as `v`, in the printf %g layout
// with the exponent form used below 1e-4 and from 1e6 upward.
std::string formatFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));  // "-d.ddde+XX"
  const bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  const auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exp = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  std::string out = negative ? "-" : "";
  if (exp < -4 || exp >= 6) {
    out.push_back(digits[0]);
    if (digits.size() > 1) out.append(".").append(digits.substr(1));
    out.push_back('e');
    out.push_back(exp < 0 ? '-' : '+');
    const int a = exp < 0 ? -exp : exp;
    if (a < 10) out.push_back('0');
    out += std::to_string(a);
    return out;
  }
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
    return out;
  }
  const auto intDigits = static_cast<std::size_t>(exp + 1);
  if (digits.size() <= intDigits) {
    out += digits;
    out.append(intDigits - digits.size(), '0');
  } else {
    out += digits.substr(0, intDigits);
    out.push_back('.');
    out += digits.substr(intDigits);
  }
  return out;
}

}  // namespace

std::string printValue(const m::Value& v) {
  if (const auto* i = v.AsInt()) return std::to_string(*i);
  if (const auto* d = v.AsFloat()) return formatFloat(*d);
  if (const auto* s = v.AsText()) return *s;
  if (const auto* b = v.AsBool()) return *b ? "true" : "false";
  if (const auto* l = v.AsList()) return models::ListText(*l);
  return "";
}

std::string md5Pin(const std::string& pin) { return pin.empty() ? std::string() : crypto::Md5Hex(pin); }

// ---------------------------------------------------------------- provider

DomoticzProvider::DomoticzProvider(Config config) : config_(std::move(config)) {
  if (config_.PasswordPending) {
    passwordPending_ = true;
    link_.State = LinkState::WaitingForPassword;
  }
  // 0 (or a nonsense negative value) means the default; anything else is kept
  // within what a person could mean.
  config_.Timeout = config_.Timeout <= 0 ? kDefaultTimeoutSec : std::min(config_.Timeout, kMaxTimeoutSec);
  setUpAddress(local_, config_.SSL, config_.Host, config_.Port, config_.SkipTLSVerify, config_.TrustedCertificate);
  if (config_.Remote && config_.Remote->Host.empty()) config_.Remote.reset();
  if (config_.Remote) {
    remote_.remote = true;
    setUpAddress(remote_, config_.Remote->SSL, config_.Remote->Host, config_.Remote->Port,
                 config_.Remote->SkipTLSVerify, config_.Remote->TrustedCertificate);
  }
}

DomoticzProvider::~DomoticzProvider() = default;

void DomoticzProvider::setUpAddress(Address& a, bool ssl, const std::string& host, std::int64_t port,
                                    bool skipTLSVerify, const std::string& trusted) {
  a.hostPort = Sprintf("%s:%d", host, port);
  a.ssl = ssl;
  // A host that would change the request's target never reaches libcurl:
  // every request then fails with the reason.
  if (auto origin = net::Origin(ssl, host, port)) {
    a.origin = *origin;
    a.base = *origin + "/json.htm?";
  }
  else a.error = Error::Tagged(kBadAddress, origin.error().Message());
  net::ClientOptions opts;
  opts.timeout = std::chrono::seconds(config_.Timeout);
  if (ssl) opts.pinnedSha256 = trusted;
  a.learnPin = ssl && trusted.empty() && skipTLSVerify;
  a.client = std::make_unique<net::HttpClient>(opts);
}

void DomoticzProvider::certificateRefused(const Context& ctx, const Address& a, const Error& why) {
  LinkStatus::Certificate c;
  c.Address = a.hostPort;
  c.Remote = a.remote;
  c.Changed = why.Is(net::kCertificateChanged);
  // What the server presents, read from a handshake that is broken off.
  if (auto seen = net::PeerCertificateSha256(ctx, a.origin + "/", RequestTimeout())) c.Sha256 = *seen;
  std::lock_guard lock(linkMu_);
  untrusted_ = std::move(c);
}

std::shared_ptr<DomoticzProvider> NewProvider(Config config) {
  return std::make_shared<DomoticzProvider>(std::move(config));
}

namespace {

// The "status" and "message" members of an answer, when it is a JSON object.
struct AnswerStatus {
  std::string status;
  std::string message;
};

// Calls `each(key, value)` for every member of the answer's top-level
// object; false when the answer is no JSON object.
template <typename Fn>
bool forEachMember(const std::string& body, Fn&& each) {
  json::ParserLease parser;
  std::string repaired;
  auto root = json::ParseLenient(*parser, body, repaired);
  if (!root || root->type() != dom::element_type::OBJECT) return false;
  const dom::object obj = root->get_object().value_unsafe();
  for (const auto field : obj) each(field.key, field.value);
  return true;
}

// The same for the text members only.
template <typename Fn>
bool forEachTextMember(const std::string& body, Fn&& each) {
  return forEachMember(body, [&](std::string_view key, dom::element value) {
    if (value.type() == dom::element_type::STRING) each(key, value.get_string().value_unsafe());
  });
}

std::optional<AnswerStatus> answerStatus(const std::string& body) {
  AnswerStatus s;
  const bool object = forEachTextMember(body, [&](std::string_view key, std::string_view value) {
    if (json::KeyIs(key, "status")) s.status = value;
    else if (json::KeyIs(key, "message")) s.message = value;
  });
  if (!object) return std::nullopt;
  return s;
}

// Failures come with status 200 and "status": "ERR" or "ERROR". A large
// device list only needs the full parse when the marker occurs at all.
std::optional<Error> answerRefusal(const std::string& body) {
  if (body.find("ERR") == std::string::npos) return std::nullopt;
  const auto st = answerStatus(body);
  if (!st || (st->status != "ERR" && st->status != "ERROR")) return std::nullopt;
  if (st->message == "WRONG CODE") return Error::Tagged(kWrongCode, "domoticz ha risposto con ERR: WRONG CODE");
  if (st->message.empty()) return Error::Tagged(kRefusedAnswer, "domoticz ha risposto con ERR");
  return Error::Tagged(kRefusedAnswer, "domoticz ha risposto con ERR: " + st->message);
}

}  // namespace

namespace {

// A request that got no answer at all: the server (or the way to it) is away.
bool serverAway(const Error& e) { return e.Is(net::kNoAnswer) || e.Is(net::kTimedOut); }

bool signInRefused(const Error& e) {
  return e.Is(kLoginRefused) || e.Is(kBadCredentials) || e.Is(kTwoFactor);
}

// The server's certificate is not one to trust (yet): the user decides.
bool certificateProblem(const Error& e) { return e.Is(net::kCertificate) || e.Is(net::kCertificateChanged); }

}  // namespace

Result<std::string> DomoticzProvider::send(const Context& ctx, const Query& query, long* httpStatus,
                                           const std::string* cookie, std::vector<std::string>* setCookies,
                                           const Query* form) {
  return sendTo(address(), ctx, query, httpStatus, cookie, setCookies, form);
}

Result<std::string> DomoticzProvider::sendTo(const Address& a, const Context& ctx, const Query& query,
                                             long* httpStatus, const std::string* cookie,
                                             std::vector<std::string>* setCookies, const Query* form) {
  if (a.error) return Fail(*a.error);
  net::Request req;
  req.url = a.base + EncodeQuery(query);
  if (form) req.form = EncodeQuery(*form);
  // The server keeps a connection open only when asked to.
  req.headers.push_back("Connection: Keep-Alive");
  // With a session (or while signing in) no Basic authentication goes out:
  // a plain-HTTP server refuses the whole request when it sees one. Nor
  // does it go to an address that has not answered as Domoticz, or over
  // plain HTTP unless the user said the server allows it.
  if (cookie) {
    if (!cookie->empty()) req.headers.push_back("Cookie: " + *cookie);
  } else if (!config_.Username.empty() && a.verified.load() && basicAllowed(a)) {
    req.useBasicAuth = true;
    req.username = config_.Username;
    req.password = password();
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
  if (auto refused = answerRefusal(resp->body)) return Fail(std::move(*refused));
  return std::move(resp->body);
}

Result<std::string> DomoticzProvider::makeRequest(const Context& ctx, const Query& query, long* httpStatus,
                                                  const Query* form) {
  return request(ctx, query, httpStatus, /*probe=*/false, form);
}

Result<void> DomoticzProvider::readyForCredentials(const Context& ctx) {
  if (config_.Username.empty()) return {};
  Address& a = address();
  if (!a.verified.load()) {
    if (auto probed = probeDomoticz(ctx, a); !probed) return Fail(probed.error());
  }
  if (basicAllowed(a) || session_.load()) return {};
  // Plain HTTP without Basic: the session comes first, as the server's own
  // web screens do it.
  std::lock_guard lock(sessionMu_);
  if (session_.load()) return {};
  if (auto signedIn = signInLocked(ctx); !signedIn) {
    if (signInRefused(signedIn.error())) sessionRefused(signedIn.error());
    return Fail(signedIn.error());
  }
  return {};
}

Result<std::string> DomoticzProvider::request(const Context& ctx, const Query& query, long* httpStatus, bool probe,
                                              const Query* form) {
  if (!probe) {
    // A page's first fetch at start-up: after the sign-in it goes out with
    // the session, not with Basic credentials a plain-HTTP server refuses.
    const auto until = ctx.Deadline().value_or(Context::Clock::now() + RequestTimeout());
    {
      std::unique_lock wait(connectingMu_);
      connectDone_.wait_until(wait, until, [this] { return !connecting_ && !passwordPending_; });
      if (passwordPending_)
        return Fail(Error::Tagged(kPasswordUnavailable, "password non ancora letta dal portachiavi, richiesta non inviata"));
    }
    // Nothing goes out while the server is away (a command must not wait
    // for a time-out, nor arrive minutes later), nor while it refuses the
    // sign-in (it counts failed sign-ins): Connect tries again.
    const LinkStatus link = Link();
    if (link.State == LinkState::Offline)
      return Fail(Error::Wrap("server non raggiungibile, richiesta non inviata: %w",
                              Error::Tagged(kOffline, link.Reason.Message())));
    if (link.State == LinkState::Refused)
      return Fail(Error::Wrap("accesso rifiutato, richiesta non inviata: %w",
                              Error::Tagged(kSignedOut, link.Reason.Message())));
  }
  Result<std::string> r;
  if (auto ready = readyForCredentials(ctx); !ready) {
    r = Fail(ready.error());
  } else if (!session_.load()) {
    r = send(ctx, query, httpStatus, nullptr, nullptr, form);
  } else {
    std::lock_guard lock(sessionMu_);
    std::vector<std::string> cookies;
    r = send(ctx, query, httpStatus, &cookie_, &cookies, form);
    takeCookies(cookies);
    if (!r && r.error().Is(kLoginRefused) && session_.load()) {
      // The session ended (expired, or ended by the server): sign in once more.
      if (auto again = signInLocked(ctx); again) {
        cookies.clear();
        r = send(ctx, query, httpStatus, &cookie_, &cookies, form);
        takeCookies(cookies);
      } else if (signInRefused(again.error())) {
        sessionRefused(again.error());
        r = Fail(again.error());
      }
    }
  }
  // (A request the caller cancelled fails without a kind and says nothing.)
  if (!r && !probe && serverAway(r.error())) markOffline(r.error());
  if (!r && !probe && r.error().Is(net::kCertificateChanged)) {
    // Another certificate while connected: nothing more goes out until the
    // user decides.
    certificateRefused(ctx, address(), r.error());
    setLink(LinkState::Refused, r.error());
  }
  return r;
}

void DomoticzProvider::sessionRefused(const Error& why) {
  session_ = false;
  setLink(LinkState::Refused, why);
}

void DomoticzProvider::takeCookies(const std::vector<std::string>& setCookies) {
  for (const std::string& c : setCookies) {
    if (!c.starts_with("DMZSID=")) continue;
    const std::string value = c.substr(0, c.find(';'));
    setCookieLocked(value == "DMZSID=none" ? std::string() : value);
  }
}

void DomoticzProvider::setCookieLocked(std::string cookie) {
  cookie_ = std::move(cookie);
  std::lock_guard lock(pushCookieMu_);
  pushCookie_ = cookie_;
}

Result<void> DomoticzProvider::signInLocked(const Context& ctx) {
  // "param=logincheck" must be in the address (the server issues the cookie
  // only then); the credentials go in a form body, as the web screens send
  // them, and so stay out of proxy and server access logs.
  const Query q{{"type", "command"}, {"param", "logincheck"}};
  Query form{{"username", base::Base64Encode(config_.Username)},
             {"password", crypto::Md5Hex(password())},
             // A short session (10 minutes), renewed by the server while
             // requests come: nothing is left open for a month.
             {"rememberme", "false"}};
  if (!config_.SecondFactorCode.empty()) form["2fatotp"] = config_.SecondFactorCode;
  std::vector<std::string> cookies;
  setCookieLocked({});
  auto body = send(ctx, q, nullptr, &cookie_, &cookies, &form);
  if (!body) {
    // {"status":"ERR"}: the server knows logincheck and refused these
    // credentials (or the code); anything else (an older server) says
    // nothing about them.
    if (body.error().Is(kRefusedAnswer)) {
      if (!config_.SecondFactorCode.empty())
        return Fail(Error::Tagged(kTwoFactor, "il server non ha accettato il codice di verifica"));
      return Fail(Error::Tagged(kBadCredentials, "il server non ha accettato nome utente e password"));
    }
    return Fail(body.error());
  }
  bool twoFactor = false, ok = false;
  forEachTextMember(*body, [&](std::string_view key, std::string_view v) {
    if (json::KeyIs(key, "require2fa") && v == "true") twoFactor = true;
    if (json::KeyIs(key, "status") && v == "OK") ok = true;
  });
  if (twoFactor)
    return Fail(Error::Tagged(kTwoFactor, "l'utente accede con un secondo fattore: serve il codice dell'app di "
                                          "autenticazione"));
  takeCookies(cookies);
  if (!ok || cookie_.empty())
    return Fail(Error::Tagged(kBadCredentials, "il server non ha accettato nome utente e password"));
  config_.SecondFactorCode.clear();  // good once
  session_ = true;
  return {};
}

Result<void> DomoticzProvider::checkVersion(const Context& ctx) {
  auto body = request(ctx, {{"type", "command"}, {"param", "getversion"}}, nullptr, /*probe=*/true);
  if (!body) return Fail(Error::Wrap("connessione a Domoticz fallita: %w", body.error()));
  return versionIn(*body);
}

Result<void> DomoticzProvider::versionIn(const std::string& body) const {
  // getversion answers everyone; only an accepted caller gets "version".
  bool hasVersion = false;
  forEachMember(body, [&](std::string_view key, dom::element) { hasVersion |= json::KeyIs(key, "version"); });
  if (!hasVersion) {
    return Fail(Error::Wrap(
        "connessione a Domoticz fallita: %w",
        Error::Tagged(kLoginRefused,
                      config_.Username.empty()
                          ? "il server chiede nome utente e password"
                          : "il server non ha accettato le credenziali (su HTTP semplice Domoticz rifiuta "
                            "l'autenticazione Basic se non è consentita nelle sue impostazioni; con HTTPS funziona)")));
  }
  return {};
}

Result<std::string> DomoticzProvider::probeDomoticz(const Context& ctx, Address& a) {
  if (a.learnPin && a.client->PinnedCertificate().empty() && !a.error) {
    // Set by an older version to accept any certificate: the one presented
    // now is the one accepted from now on.
    auto seen = net::PeerCertificateSha256(ctx, a.origin + "/", RequestTimeout());
    if (!seen) return Fail(seen.error());
    a.client->PinCertificate(*seen);
    base::Diag("Certificato di " + a.hostPort + " accettato alla prima connessione (SHA-256 " + *seen + ")");
  }
  const std::string none;  // no cookie, no Basic: nothing of the user's
  auto body = sendTo(a, ctx, {{"type", "command"}, {"param", "getversion"}}, nullptr, &none, nullptr, nullptr);
  if (!body) {
    a.verified = false;
    if (body.error().Is(net::kCertificate) || body.error().Is(net::kCertificateChanged))
      certificateRefused(ctx, a, body.error());
    return Fail(body.error());
  }
  const auto status = answerStatus(*body);
  if (!status || status->status != "OK") {
    a.verified = false;
    return Fail(Error::Tagged(kNotDomoticz, Sprintf("%s non ha risposto come un server Domoticz: controllare "
                                                    "indirizzo e porta",
                                                    a.hostPort)));
  }
  a.verified = true;
  return body;
}

bool DomoticzProvider::localAnswers(const Context& ctx) {
  if (local_.error) return false;
  // Whether the home network reaches the server, and only the server: a
  // hotel's router or a captive portal at the same address and port answers
  // too, and must get no credentials.
  return probeDomoticz(Context::WithTimeout(ctx, kLocalProbeTimeout), local_).has_value();
}

Result<void> DomoticzProvider::Connect(const Context& ctx) {
  std::lock_guard one(connectMu_);
  {
    // Without its password a connection would only be refused (and counted
    // by the server as a failed sign-in).
    std::unique_lock wait(connectingMu_);
    const auto until = ctx.Deadline().value_or(Context::Clock::now() + RequestTimeout());
    connectDone_.wait_until(wait, until, [this] { return !passwordPending_; });
    if (passwordPending_)
      return Fail(Error::Tagged(kPasswordUnavailable, "password non ancora letta dal portachiavi"));
    if (passwordError_) return Fail(*passwordError_);
  }
  setConnecting(true);
  auto r = connect(ctx);
  // The state is settled before the requests waiting for it go: they would
  // otherwise be refused as still offline or signed out.
  if (r) setLink(LinkState::Connected);
  else if (signInRefused(r.error()) || certificateProblem(r.error())) setLink(LinkState::Refused, r.error());
  else if (Link().State != LinkState::Offline) setLink(LinkState::Offline, r.error());
  setConnecting(false);
  return r;
}

void DomoticzProvider::setConnecting(bool connecting) {
  {
    std::lock_guard lock(connectingMu_);
    connecting_ = connecting;
  }
  if (!connecting) connectDone_.notify_all();
}

Result<void> DomoticzProvider::connect(const Context& ctx) {
  if (Link().State != LinkState::Offline) setLink(LinkState::Connecting);
  // Every connection asks again who answers: the network may have changed.
  local_.verified = false;
  remote_.verified = false;
  {
    std::lock_guard lock(linkMu_);
    untrusted_.reset();
  }
  if (config_.Remote) useRemote_ = !localAnswers(ctx) && !remote_.error;
  // Nothing of the user's goes out before the server answered as Domoticz.
  std::string probeAnswer;
  if (!address().verified.load()) {
    auto probed = probeDomoticz(ctx, address());
    if (!probed) return Fail(Error::Wrap("connessione a Domoticz fallita: %w", probed.error()));
    probeAnswer = std::move(*probed);
  }
  if (!config_.Username.empty() && !session_.load() && !basicAllowed(address())) {
    // Plain HTTP: sign in as the server's own web screens do.
    setLink(LinkState::SigningIn);
    std::unique_lock lock(sessionMu_);
    // A request may have signed in meanwhile: one session is enough.
    Result<void> signedIn = session_.load() ? Result<void>() : signInLocked(ctx);
    lock.unlock();
    if (!signedIn) {
      if (signInRefused(signedIn.error()) || serverAway(signedIn.error()))
        return Fail(Error::Wrap("connessione a Domoticz fallita: %w", signedIn.error()));
      // A server without the sign-in of its web screens (an old version)
      // takes only Basic authentication, which plain HTTP would expose.
      return Fail(Error::Wrap(
          "connessione a Domoticz fallita: %w",
          Error::Tagged(kLoginRefused, "il server non offre l'accesso con sessione su HTTP semplice: usare HTTPS, "
                                       "oppure consentire l'autenticazione Basic su HTTP per questo server")));
    }
  }
  // Without a user name the probe's answer already says whether the server
  // lets everyone in (a trusted network): only then does it carry "version".
  auto checked = config_.Username.empty() && !probeAnswer.empty() ? versionIn(probeAnswer) : checkVersion(ctx);
  if (!checked && checked.error().Is(kLoginRefused) && !config_.Username.empty() && !session_.load()) {
    // Basic refused (a server that allows only its sign-in): sign in as its
    // own web screens do.
    if (Link().State != LinkState::Offline) setLink(LinkState::SigningIn);
    std::unique_lock lock(sessionMu_);
    auto signedIn = signInLocked(ctx);
    lock.unlock();
    if (signedIn) checked = checkVersion(ctx);
    else if (signInRefused(signedIn.error()) || serverAway(signedIn.error())) checked = Fail(signedIn.error());
  }
  if (!checked) return checked;
  readRights(ctx);
  readUnits(ctx);
  return {};
}

void DomoticzProvider::readRights(const Context& ctx) {
  // A server that does not say leaves every control usable: the server still
  // refuses what the user may not do.
  bool viewer = false;
  if (auto body = request(ctx, {{"type", "command"}, {"param", "getauth"}}, nullptr, /*probe=*/true)) {
    forEachMember(*body, [&](std::string_view key, dom::element value) {
      if (json::KeyIs(key, "rights")) viewer = value.is_int64() && value.get_int64().value_unsafe() == kRightsViewer;
    });
  }
  readOnly_ = viewer;
}

void DomoticzProvider::readUnits(const Context& ctx) {
  // Older servers or a refused request leave the defaults (°C, m/s).
  ServerUnits read;
  if (auto body = request(ctx, {{"type", "command"}, {"param", "getconfig"}}, nullptr, /*probe=*/true)) {
    forEachTextMember(*body, [&](std::string_view key, std::string_view v) {
      if (json::KeyIs(key, "tempsign") && (v == "C" || v == "F")) read.Temperature = std::string("°") + std::string(v);
      else if (json::KeyIs(key, "windsign") && !v.empty() && v.size() <= 16) read.Wind = std::string(v);
    });
  }
  std::lock_guard lock(unitsMu_);
  units_ = std::move(read);
}

ServerUnits DomoticzProvider::units() const {
  std::lock_guard lock(unitsMu_);
  return units_;
}

Result<void> DomoticzProvider::Disconnect() {
  setLink(LinkState::Connecting);
  if (session_.exchange(false)) {
    // Ends the session on the server too.
    std::lock_guard lock(sessionMu_);
    std::vector<std::string> cookies;
    (void)send(Context::WithTimeout(Context::Background(), kSignOutTimeout),
               {{"type", "command"}, {"param", "dologout"}}, nullptr, &cookie_, &cookies);
    setCookieLocked({});
  }
  return {};
}

// ---------------------------------------------------------------- link state

bool DomoticzProvider::IsConnected() const {
  std::lock_guard lock(linkMu_);
  return link_.State == LinkState::Connected;
}

LinkStatus DomoticzProvider::Link() const {
  LinkStatus s;
  {
    std::lock_guard lock(linkMu_);
    s = link_;
    if (s.State == LinkState::Refused && certificateProblem(s.Reason)) s.UntrustedCertificate = untrusted_;
  }
  s.HasRemote = config_.Remote.has_value();
  s.Remote = useRemote_.load();
  s.ReadOnly = readOnly_.load();
  if (local_.ssl) s.PinnedHome = local_.client->PinnedCertificate();
  if (config_.Remote && remote_.ssl) s.PinnedRemote = remote_.client->PinnedCertificate();
  return s;
}

void DomoticzProvider::setLink(LinkState state, Error reason) {
  {
    std::lock_guard lock(linkMu_);
    if (link_.State == state && link_.Reason == reason) return;
    // "Offline since" is when the server went away, not the last failed retry.
    if (state == LinkState::Offline && link_.State != LinkState::Offline)
      link_.Since = std::chrono::system_clock::now();
    link_.State = state;
    link_.Reason = std::move(reason);
  }
  notifyLink();
}

void DomoticzProvider::markOffline(const Error& why) {
  {
    std::lock_guard lock(linkMu_);
    // Only a server that was there can go away; before that, Connect
    // decides.
    if (link_.State != LinkState::Connected) return;
  }
  setLink(LinkState::Offline, why);
}

void DomoticzProvider::notifyLink() { LinkChanged().Emit(); }

void DomoticzProvider::SetPassword(const Result<std::string>& pw) {
  if (pw) {
    {
      std::lock_guard lock(credentialsMu_);
      config_.Password = *pw;
    }
    {
      std::lock_guard lock(connectingMu_);
      passwordPending_ = false;
      passwordError_.reset();
    }
    const LinkStatus now = Link();
    if (now.State == LinkState::WaitingForPassword ||
        (now.State == LinkState::Refused && now.Reason.Is(kPasswordUnavailable)))
      setLink(LinkState::Connecting);
  } else {
    const Error why = Error::Wrap("password non disponibile: %w", Error::Tagged(kPasswordUnavailable, pw.error().Message()));
    {
      std::lock_guard lock(connectingMu_);
      passwordPending_ = false;
      passwordError_ = why;
    }
    setLink(LinkState::Refused, why);
  }
  connectDone_.notify_all();
}

void DomoticzProvider::SetSecondFactorCode(const std::string& code) {
  std::lock_guard lock(sessionMu_);
  config_.SecondFactorCode = code;
}

void DomoticzProvider::RecheckAddress(const Context& ctx) {
  if (!config_.Remote || !useRemote_.load()) return;
  if (!localAnswers(ctx)) return;
  // Back home: the session lives in the server's database, so the cookie
  // goes on working on the home address.
  useRemote_ = false;
  notifyLink();
}

// ---------------------------------------------------------------- devices

namespace {
Query devicesQuery() {
  return {{"type", "command"}, {"param", "getdevices"}, {"filter", "all"},
          {"used", "true"},    {"order", "[Order]"},    {"plan", "0"}};
}
}  // namespace

Result<DeviceListAnswer> DomoticzProvider::fetchDeviceAnswer(const Context& ctx, const Query& query) {
  auto body = makeRequest(ctx, query);
  if (!body) return Fail(body.error());
  auto answer = decodeDeviceAnswer(*body, units());
  if (answer) markRights(answer->Devices);
  return answer;
}

Result<std::vector<Device>> DomoticzProvider::fetchDevices(const Context& ctx, const Query& query) {
  auto answer = fetchDeviceAnswer(ctx, query);
  if (!answer) return Fail(answer.error());
  return std::move(answer->Devices);
}

Result<DeviceChanges> DomoticzProvider::GetDeviceChanges(const Context& ctx, DeviceScope scope, std::int64_t since) {
  // filter=all lists scenes and groups too, so they come with the same
  // "lastupdate" answer. The server compares whole seconds (LastUpdate at
  // or after the mark): a change in the mark's own second comes twice,
  // never not at all.
  Query q = devicesQuery();
  if (scope == DeviceScope::Favorites) q["favorite"] = "1";
  if (since > 0) q["lastupdate"] = std::to_string(since);
  auto answer = fetchDeviceAnswer(ctx, q);
  if (!answer) return Fail(answer.error());
  DeviceChanges out;
  out.Devices = std::move(answer->Devices);
  out.Complete = since <= 0;
  out.Mark = answer->ActTime;
  return out;
}

std::optional<PushEndpoint> DomoticzProvider::Push() const {
  if (Link().State != LinkState::Connected) return std::nullopt;
  const Address& a = address();
  if (a.error || a.origin.empty()) return std::nullopt;
  PushEndpoint p;
  // The web screens' socket: "/json" on the same host and port, with their
  // sub-protocol and an Origin, both of which the server insists on. Only
  // the session cookie signs it in (the server ignores Basic credentials
  // there); without one the server still pushes device changes.
  p.Origin = a.origin;
  p.Url = (a.origin.starts_with("https:") ? "wss" : "ws") + a.origin.substr(a.origin.find(':')) + "/json";
  p.Protocol = "domoticz";
  if (a.ssl) p.CertificateSha256 = a.client->PinnedCertificate();
  if (session_.load()) {
    std::lock_guard lock(pushCookieMu_);
    p.Cookie = pushCookie_;
  }
  return p;
}

Result<std::vector<Device>> DomoticzProvider::DecodePush(std::string_view message) const {
  // {"event":"response","request":"device_request","data":"<a getdevices
  // answer as a JSON text>"}; "scene_request" carries a getscenes answer.
  // Everything else (the clock, log lines, notifications) holds no device.
  std::string event, request, data;
  bool hasData = false;
  const bool object = forEachTextMember(std::string(message), [&](std::string_view key, std::string_view v) {
    if (key == "event") event = v;
    else if (key == "request") request = v;
    else if (key == "data") {
      data = v;
      hasData = true;
    }
  });
  if (!object) return Fail(Error("errore parsing messaggio Domoticz: non è un oggetto JSON"));
  if (event != "response" || (request != "device_request" && request != "scene_request") || !hasData)
    return std::vector<Device>{};
  if (auto refused = answerRefusal(data)) return Fail(std::move(*refused));
  auto answer = decodeDeviceAnswer(data, units());
  if (!answer) return Fail(answer.error());
  markRights(answer->Devices);
  return std::move(answer->Devices);
}

void DomoticzProvider::markRights(Device& d) const {
  // A viewer may still arm and disarm the security panel.
  d.ReadOnly = readOnly_.load() && d.Type != m::kTypeAlarmPanel;
}

void DomoticzProvider::markRights(std::vector<Device>& list) const {
  if (!readOnly_.load()) return;
  for (Device& d : list) markRights(d);
}

Result<std::vector<Device>> DomoticzProvider::GetDevices(const Context& ctx) {
  return fetchDevices(ctx, devicesQuery());
}

Result<std::vector<Device>> DomoticzProvider::GetFavoriteDevices(const Context& ctx) {
  Query q = devicesQuery();
  q["favorite"] = "1";
  return fetchDevices(ctx, q);
}

Result<std::vector<Device>> DomoticzProvider::GetDevicesByRoom(const Context& ctx, const std::string& room) {
  auto all = GetDevices(ctx);
  if (all) std::erase_if(*all, [&](const Device& d) { return d.Room != room; });
  return all;
}

Result<std::vector<Device>> DomoticzProvider::GetDevicesByType(const Context& ctx, const DeviceType& type) {
  auto all = GetDevices(ctx);
  if (all) std::erase_if(*all, [&](const Device& d) { return d.Type != type; });
  return all;
}

Result<Device> DomoticzProvider::GetDevice(const Context& ctx, const std::string& id) {
  // Scenes and groups are listed only with filter=all, where their idx can
  // equal a device's: the answer is searched for the record of the right kind.
  const bool scene = isSceneID(id);
  Query q{{"type", "command"}, {"param", "getdevices"}, {"rid", std::string(sceneIdx(id))}};
  if (scene) q["filter"] = "all";
  auto body = makeRequest(ctx, q);
  if (!body) return Fail(body.error());

  json::ParserLease parser;
  std::string repaired;
  auto root = json::ParseLenient(*parser, *body, repaired);
  auto parseError = [](const Error& e) { return Fail(Error::Wrap("errore parsing risposta: %w", e)); };
  if (!root) return parseError(root.error());
  auto result = resultArray(*root, "DomoticzDevicesResponse");
  if (!result) return parseError(result.error());
  std::vector<DomoticzDevice> records;
  if (*result) {
    for (const dom::element item : **result) {
      auto rec = decodeDevice(item);
      if (!rec) return parseError(rec.error());
      records.push_back(*rec);
    }
  }
  // The first record of the kind asked for (device, or scene/group).
  for (const auto& rec : records) {
    Device d = convertToDevice(rec, units());
    markRights(d);
    if (isSceneID(d.ID) == scene) return d;
  }
  return Fail(Sprintf("dispositivo %s non trovato", id));
}

// ---------------------------------------------------------------- commands

Result<void> DomoticzProvider::SendCommand(const Context& ctx, const DeviceCommand& cmd) {
  auto r = sendCommand(ctx, cmd);
  // A viewer's set-point comes back as a bare {"status":"ERR"} with HTTP 200.
  if (!r && readOnly_.load() && r.error().Is(kRefusedAnswer) && !r.error().Is(kWrongCode))
    return Fail(Error::Tagged(kNotAllowed, "operazione non consentita a questo utente"));
  return r;
}

Result<void> DomoticzProvider::sendCommand(const Context& ctx, const DeviceCommand& cmd) {
  auto request = RequestFor(cmd);
  if (!request) return Fail(request.error());
  auto r = makeRequest(ctx, request->query, nullptr, request->form.empty() ? nullptr : &request->form);
  if (!r) return Fail(r.error());
  return {};
}

Result<void> DomoticzProvider::SetFavorite(const Context& ctx, const std::string& id, bool favorite) {
  const bool scene = isSceneID(id);
  auto r = makeRequest(ctx, {{"type", "command"},
                             {"param", scene ? "makescenefavorite" : "makefavorite"},
                             {"idx", std::string(sceneIdx(id))},
                             {"isfavorite", favorite ? "1" : "0"}});
  if (!r) return Fail(r.error());
  return {};
}

// ---------------------------------------------------------------- history

Result<std::vector<DeviceEvent>> DomoticzProvider::fetchLog(const Context& ctx, const std::string& idx,
                                                            std::string_view param, int count) {
  auto body = makeRequest(ctx, {{"type", "command"}, {"param", std::string(param)}, {"idx", idx}});
  if (!body) return Fail(body.error());
  auto events = DecodeLog(*body, count);
  if (!events) return Fail(Error::Wrap("errore parsing log: %w", events.error()));
  return events;
}

Result<std::vector<DeviceEvent>> DomoticzProvider::GetDeviceHistory(const Context& ctx, const std::string& id,
                                                                    int count) {
  if (count <= 0) count = 100;
  if (isSceneID(id)) return fetchLog(ctx, std::string(sceneIdx(id)), "getscenelog", count);
  auto light = fetchLog(ctx, id, "getlightlog", count);
  if (light && !light->empty()) return light;
  return fetchLog(ctx, id, "gettextlog", count);
}

// ---------------------------------------------------------------- scenes

Result<std::vector<DeviceGroup>> DomoticzProvider::GetGroups(const Context& ctx) {
  long status = 0;
  auto body = makeRequest(ctx, {{"type", "command"}, {"param", "getscenes"}}, &status);
  // Servers before 2023 only know the older request.
  if (!body && status == 404) body = makeRequest(ctx, {{"type", "scenes"}});
  if (!body) return Fail(body.error());
  auto groups = DecodeScenes(*body);
  if (!groups) return Fail(Error::Wrap("errore parsing risposta: %w", groups.error()));
  return groups;
}

// ---------------------------------------------------------------- user variables

Result<std::vector<UserVariable>> DomoticzProvider::GetUserVariables(const Context& ctx) {
  auto body = makeRequest(ctx, {{"type", "command"}, {"param", "getuservariables"}});
  if (!body) return Fail(Error::Wrap("getuservariables: %w", body.error()));
  auto vars = DecodeUserVariables(*body);
  if (!vars) return Fail(Error::Wrap("getuservariables: parsing JSON: %w", vars.error()));
  return vars;
}

Result<UserVariable> DomoticzProvider::GetUserVariable(const Context& ctx, const std::string& id) {
  auto body = makeRequest(ctx, {{"type", "command"}, {"param", "getuservariable"}, {"idx", id}});
  if (!body) return Fail(Error::WithPrefix("getuservariable " + id + ": ", body.error()));
  auto vars = DecodeUserVariables(*body);
  if (!vars) return Fail(Error::WithPrefix("getuservariable " + id + ": parsing JSON: ", vars.error()));
  if (vars->empty()) return Fail(Sprintf("variabile %s non trovata", id));
  return std::move(vars->front());
}

Result<void> DomoticzProvider::SetUserVariable(const Context& ctx, const UserVariable& v) {
  auto r = makeRequest(ctx, {{"type", "command"},
                             {"param", "updateuservariable"},
                             {"idx", v.ID},
                             {"vname", v.Name},
                             {"vtype", std::to_string(v.Type)},
                             {"vvalue", v.Value}});
  if (!r) return Fail(Error::WithPrefix("updateuservariable " + v.ID + ": ", r.error()));
  return {};
}

Result<void> DomoticzProvider::AddUserVariable(const Context& ctx, const UserVariable& v) {
  auto r = makeRequest(ctx, {{"type", "command"},
                             {"param", "saveuservariable"},
                             {"vname", v.Name},
                             {"vtype", std::to_string(v.Type)},
                             {"vvalue", v.Value}});
  if (!r) return Fail(Error::WithPrefix("saveuservariable " + v.Name + ": ", r.error()));
  return {};
}

Result<void> DomoticzProvider::DeleteUserVariable(const Context& ctx, const std::string& id) {
  auto r = makeRequest(ctx, {{"type", "command"}, {"param", "deleteuservariable"}, {"idx", id}});
  if (!r) return Fail(Error::WithPrefix("deleteuservariable " + id + ": ", r.error()));
  return {};
}

}  // namespace nidora::backend::domoticz
