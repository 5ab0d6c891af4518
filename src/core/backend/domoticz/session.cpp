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
  if (auto ready = readyForCredentials(ctx); !ready) return Fail(ready.error());
  if (!open_.load()) {
    // With no session, Basic goes out only to an address that answered as
    // Domoticz, and over plain HTTP only where the user said the server
    // allows it; without, nothing of the user's.
    const Address& a = addresses_.Current();
    Signing basic;
    if (HasUser() && a.verified.load() && BasicAllowed(a)) {
      basic.username = username_;
      basic.password = password();
    }
    return Exchange(a, ctx, query, basic, httpStatus, nullptr, form);
  }
  // With a session no Basic authentication goes out: a plain-HTTP server
  // refuses the whole request when it sees one.
  std::lock_guard lock(mu_);
  std::vector<std::string> cookies;
  auto r = Exchange(addresses_.Current(), ctx, query, Signing::Cookie(cookie_), httpStatus, &cookies, form);
  takeCookies(cookies);
  if (!r && r.error().Is(kLoginRefused) && open_.load()) {
    // The session ended (expired, or ended by the server): sign in once more.
    if (auto again = signInLocked(ctx); again) {
      cookies.clear();
      r = Exchange(addresses_.Current(), ctx, query, Signing::Cookie(cookie_), httpStatus, &cookies, form);
      takeCookies(cookies);
    } else if (SignInRefused(again.error())) {
      refused(again.error());
      r = Fail(again.error());
    }
  }
  return r;
}

Result<void> Session::readyForCredentials(const Context& ctx) {
  if (!HasUser()) return {};
  Address& a = addresses_.Current();
  if (!a.verified.load()) {
    if (auto probed = addresses_.Probe(ctx, a); !probed) return Fail(probed.error());
  }
  if (BasicAllowed(a) || open_.load()) return {};
  // Plain HTTP without Basic: the session comes first, as the server's own
  // web screens do it.
  std::lock_guard lock(mu_);
  if (open_.load()) return {};
  if (auto signedIn = signInLocked(ctx); !signedIn) {
    if (SignInRefused(signedIn.error())) refused(signedIn.error());
    return Fail(signedIn.error());
  }
  return {};
}

Result<std::string> Session::SignIn(const Context& ctx, bool evenIfOpen) {
  std::lock_guard lock(mu_);
  // A request may have signed in meanwhile: one session is enough.
  if (open_.load() && !evenIfOpen) return std::string();
  return signInLocked(ctx);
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

Result<std::string> Session::signInLocked(const Context& ctx) {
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
  setCookieLocked({});
  auto body = Exchange(addresses_.Current(), ctx, q, Signing::Cookie(cookie_), nullptr, &cookies, &form);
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
