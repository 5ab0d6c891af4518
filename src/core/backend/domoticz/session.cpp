#include "backend/domoticz/session.h"

#include "backend/domoticz/answers.h"
#include "base/base64.h"
#include "base/json.h"
#include "crypto/crypto.h"

namespace nidora::backend::domoticz {

using base::Error;
using base::Fail;
using base::Result;
namespace json = base::json;

bool SignInRefused(const Error& e) { return e.Is(kLoginRefused) || e.Is(kBadCredentials) || e.Is(kTwoFactor); }

Session::Session(const Config& config, AddressChoice& addresses, LinkTracker& link)
    : addresses_(addresses),
      link_(link),
      username_(config.Username),
      basicOverHTTP_(config.BasicOverHTTP),
      secondCode_(config.SecondFactorCode),
      password_(config.Password),
      passwordPending_(config.PasswordPending) {}

std::string Session::password() const {
  std::lock_guard lock(passwordMu_);
  return password_;
}

Result<std::string> Session::Send(const Context& ctx, const Query& query, long* httpStatus, const Query* form) {
  // The address is chosen once per request: the one that was verified is
  // the one the request goes to.
  auto ready = readyForCredentials(ctx, form != nullptr);
  if (!ready) return Fail(ready.error());
  Address& a = **ready;
  if (!open_.load()) {
    // With no session, Basic goes out only to an address that answered as
    // Domoticz, and over plain HTTP only where the user said the server
    // allows it; without, nothing of the user's.
    Signing basic;
    if (HasUser() && a.verified.load() && BasicAllowed(a)) {
      basic.username = username_;
      basic.password = password();
    }
    auto r = Exchange(a, ctx, query, basic, httpStatus, nullptr, form);
    // A 401 is the server's refusal, or something else at the address now:
    // getversion tells which.
    if (!r && r.error().Is(kLoginRefused) && !a.verified.load())
      if (auto probed = addresses_.Probe(ctx, a); !probed) return Fail(probed.error());
    return r;
  }
  // With a session no Basic authentication goes out: a plain-HTTP server
  // refuses the whole request when it sees one.
  std::lock_guard lock(mu_);
  std::vector<std::string> cookies;
  auto r = Exchange(a, ctx, query, Signing::Cookie(cookie_), httpStatus, &cookies, form);
  takeCookies(cookies);
  if (!r && r.error().Is(kLoginRefused) && open_.load()) {
    // The session ended (expired, ended by the server, or unknown to a
    // server whose database was replaced), or something else answers at the
    // address now: it proves it is the server, with nothing of the user's,
    // before the sign-in goes there.
    if (auto probed = addresses_.Probe(ctx, a); !probed) return Fail(probed.error());
    if (auto again = signInLocked(ctx, a); again) {
      cookies.clear();
      r = Exchange(a, ctx, query, Signing::Cookie(cookie_), httpStatus, &cookies, form);
      takeCookies(cookies);
    } else if (SignInRefused(again.error())) {
      refused(again.error());
      r = Fail(again.error());
    }
  }
  return r;
}

Result<Address*> Session::readyForCredentials(const Context& ctx, bool withForm) {
  Address& a = addresses_.Current();
  // An address whose last answer was not the server's gets nothing of the
  // user's (a form holds a passcode or a PIN's digest) before it answers
  // getversion as Domoticz again.
  if ((HasUser() || withForm) && !a.verified.load()) {
    if (auto probed = addresses_.Probe(ctx, a); !probed) return Fail(probed.error());
  }
  if (!HasUser() || BasicAllowed(a) || open_.load()) return &a;
  // Plain HTTP without Basic: the session comes first, as the server's own
  // web screens do it.
  std::lock_guard lock(mu_);
  if (open_.load()) return &a;
  if (auto signedIn = signInLocked(ctx, a); !signedIn) {
    if (SignInRefused(signedIn.error())) refused(signedIn.error());
    return Fail(signedIn.error());
  }
  return &a;
}

Result<std::string> Session::SignIn(const Context& ctx, bool evenIfOpen) {
  std::lock_guard lock(mu_);
  // A request may have signed in meanwhile: one session is enough.
  if (open_.load() && !evenIfOpen) return std::string();
  Address& a = addresses_.Current();
  // A session the server no longer knows is signed in again: the address
  // in use proves it is the server first.
  if (!a.verified.load()) {
    if (auto probed = addresses_.Probe(ctx, a); !probed) return Fail(probed.error());
  }
  return signInLocked(ctx, a);
}

void Session::refused(const Error& why) {
  open_ = false;
  link_.Set(LinkState::Refused, why);
}

void Session::takeCookies(const std::vector<std::string>& setCookies) {
  for (const std::string& c : setCookies) {
    if (!c.starts_with("DMZSID=")) continue;
    const std::string value = c.substr(0, c.find(';'));
    setCookieLocked(value == "DMZSID=none" ? std::string() : value);
  }
}

void Session::setCookieLocked(std::string cookie) {
  cookie_ = std::move(cookie);
  std::lock_guard lock(pushCookieMu_);
  pushCookie_ = cookie_;
}

std::string Session::PushCookie() const {
  std::lock_guard lock(pushCookieMu_);
  return pushCookie_;
}

Result<std::string> Session::signInLocked(const Context& ctx, Address& a) {
  // "param=logincheck" must be in the address (the server issues the cookie
  // only then); the credentials go in a form body, as the web screens send
  // them, and so stay out of proxy and server access logs.
  const Query q{{"type", "command"}, {"param", "logincheck"}};
  auto hashed = crypto::Md5Hex(password());
  if (!hashed) return Fail(hashed.error());
  Query form{{"username", base::Base64Encode(username_)},
             {"password", *hashed},
             // A short session (10 minutes), renewed by the server while
             // requests come: nothing is left open for a month.
             {"rememberme", "false"}};
  if (!secondCode_.empty()) form["2fatotp"] = secondCode_;
  std::vector<std::string> cookies;
  // Whatever the sign-in's answer, the session before it is over.
  setCookieLocked({});
  open_ = false;
  auto body = Exchange(a, ctx, q, Signing::Cookie(cookie_), nullptr, &cookies, &form);
  if (!body) {
    // {"status":"ERR"}: the server knows logincheck and refused these
    // credentials (or the code); anything else (an older server) says
    // nothing about them.
    if (body.error().Is(kRefusedAnswer)) {
      if (!secondCode_.empty())
        return Fail(Error::Tagged(kTwoFactor, "il server non ha accettato il codice di verifica"));
      return Fail(Error::Tagged(kBadCredentials, "il server non ha accettato nome utente e password"));
    }
    return Fail(body.error());
  }
  bool twoFactor = false, ok = false;
  ForEachTextMember(*body, [&](std::string_view key, std::string_view v) {
    if (json::KeyIs(key, "require2fa") && v == "true") twoFactor = true;
    if (json::KeyIs(key, "status") && v == "OK") ok = true;
  });
  if (twoFactor)
    return Fail(Error::Tagged(kTwoFactor, "l'utente accede con un secondo fattore: serve il codice dell'app di "
                                          "autenticazione"));
  takeCookies(cookies);
  if (!ok || cookie_.empty())
    return Fail(Error::Tagged(kBadCredentials, "il server non ha accettato nome utente e password"));
  secondCode_.clear();  // good once
  open_ = true;
  return std::move(*body);
}

void Session::SignOut() {
  if (!open_.exchange(false)) return;
  // Ends the session on the server too.
  std::lock_guard lock(mu_);
  std::vector<std::string> cookies;
  (void)Exchange(addresses_.Current(), Context::WithTimeout(Context::Background(), kSignOutTimeout),
                 {{"type", "command"}, {"param", "dologout"}}, Signing::Cookie(cookie_), nullptr, &cookies, nullptr);
  setCookieLocked({});
}

void Session::SetSecondFactorCode(const std::string& code) {
  std::lock_guard lock(mu_);
  secondCode_ = code;
}

Result<void> Session::WaitToSend(Clock::time_point until) {
  std::unique_lock wait(gateMu_);
  gateOpen_.wait_until(wait, until, [this] { return !connecting_ && !passwordPending_; });
  if (passwordPending_)
    return Fail(Error::Tagged(kPasswordUnavailable, "password non ancora letta dal portachiavi, richiesta non inviata"));
  return {};
}

Result<void> Session::WaitForPassword(Clock::time_point until) {
  std::unique_lock wait(gateMu_);
  gateOpen_.wait_until(wait, until, [this] { return !passwordPending_; });
  if (passwordPending_) return Fail(Error::Tagged(kPasswordUnavailable, "password non ancora letta dal portachiavi"));
  if (passwordError_) return Fail(*passwordError_);
  return {};
}

void Session::SetConnecting(bool connecting) {
  {
    std::lock_guard lock(gateMu_);
    connecting_ = connecting;
  }
  if (!connecting) gateOpen_.notify_all();
}

void Session::SetPassword(const std::string& pw) {
  {
    std::lock_guard lock(passwordMu_);
    password_ = pw;
  }
  {
    std::lock_guard lock(gateMu_);
    passwordPending_ = false;
    passwordError_.reset();
  }
}

void Session::PasswordUnavailable(const Error& why) {
  {
    std::lock_guard lock(gateMu_);
    passwordPending_ = false;
    passwordError_ = why;
  }
}

}  // namespace nidora::backend::domoticz
