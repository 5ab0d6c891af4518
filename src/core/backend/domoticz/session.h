#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/domoticz/address_choice.h"
#include "backend/domoticz/config.h"
#include "backend/domoticz/link_state.h"
#include "base/error.h"

namespace nidora::backend::domoticz {

// The server refused the sign-in itself (credentials, the second factor).
bool SignInRefused(const base::Error& e);

// How requests are signed in to one server, and when they may go.
//
// Over HTTPS (or plain HTTP where the user allows it) every request carries
// Basic credentials; otherwise the session signs in like the server's own
// web screens (logincheck) and requests carry its cookie, one at a time: the
// server renews the cookie after half its life and ends the session if an
// old one comes back. Nothing of the user's goes to an address that has not
// answered as Domoticz.
//
// The gate holds requests while a connection is being made (they would go
// out with credentials the sign-in is about to replace) and while the
// password is still being read from the keyring.
class Session {
 public:
  using Clock = Context::Clock;

  // Takes the user name, the password, the second-factor code and whether
  // Basic may go over plain HTTP from `config`.
  Session(const Config& config, AddressChoice& addresses, LinkTracker& link);

  // One request to the address in use, signed in as above; a session that
  // ended is signed in again once. A sign-in refused meanwhile turns the
  // link to Refused and ends the session: nothing signs in again until
  // Connect does.
  base::Result<std::string> Send(const Context& ctx, const Query& query, long* httpStatus, const Query* form);
  // logincheck, unless a session is open and `evenIfOpen` is false. The link
  // is left to the caller. The server's answer (it names the user's rights
  // and, for an accepted user, the version), empty when a session was open.
  base::Result<std::string> SignIn(const Context& ctx, bool evenIfOpen);
  // dologout, within kSignOutTimeout; the server forgets an abandoned
  // session by itself.
  void SignOut();

  bool Open() const { return open_.load(); }
  bool HasUser() const { return !username_.empty(); }
  // Whether the password may go out as Basic authentication to `a`: over
  // HTTPS, or where the user said the plain-HTTP server allows it.
  bool BasicAllowed(const Address& a) const { return a.ssl || basicOverHTTP_; }
  // The cookie for the push socket, which must not wait for a request.
  std::string PushCookie() const;
  void SetSecondFactorCode(const std::string& code);

  // The gate. Requests wait (until `until`) for a running connection and
  // for the password; still without it they fail with kPasswordUnavailable.
  base::Result<void> WaitToSend(Clock::time_point until);
  // Connect waits for the password only, and fails with the keyring's
  // error when it could not be read.
  base::Result<void> WaitForPassword(Clock::time_point until);
  void SetConnecting(bool connecting);
  // The keyring's answer: the password, or why there is none (which
  // Connect then fails with). Whoever waits is woken by WakeWaiting, once
  // the link says what the answer means.
  void SetPassword(const std::string& password);
  void PasswordUnavailable(const base::Error& why);
  void WakeWaiting() { gateOpen_.notify_all(); }

 private:
  // Before anything of the user's goes out (credentials, or a form with a
  // code): the address in use (read once, and returned for the request to
  // go to) answered as Domoticz, and where Basic is not allowed a session is
  // open.
  base::Result<Address*> readyForCredentials(const Context& ctx, bool withForm);
  base::Result<std::string> signInLocked(const Context& ctx, Address& a);  // mu_ held
  void takeCookies(const std::vector<std::string>& setCookies);  // mu_ held
  void setCookieLocked(std::string cookie);                       // mu_ held
  void refused(const base::Error& why);
  std::string password() const;

  AddressChoice& addresses_;
  LinkTracker& link_;
  const std::string username_;
  const bool basicOverHTTP_;

  std::mutex mu_;  // one request with the session at a time
  std::atomic<bool> open_{false};
  std::string cookie_;      // "DMZSID=…", under mu_; never logged
  std::string secondCode_;  // under mu_; good for one sign-in
  mutable std::mutex pushCookieMu_;
  std::string pushCookie_;  // under pushCookieMu_

  mutable std::mutex passwordMu_;
  std::string password_;  // under passwordMu_

  std::mutex gateMu_;
  std::condition_variable gateOpen_;
  bool connecting_ = false;                   // under gateMu_
  bool passwordPending_ = false;              // under gateMu_
  std::optional<base::Error> passwordError_;  // under gateMu_: the keyring could not give it
};

}  // namespace nidora::backend::domoticz
