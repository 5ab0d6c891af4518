#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "backend/provider.h"

namespace nidora::backend::domoticz {

// A second way to reach the same server (from outside the home).
struct RemoteAddress {
  std::string Host;
  std::int64_t Port = 0;
  bool SSL = false;
  bool SkipTLSVerify = false;  // as SkipTLSVerify below
  std::string TrustedCertificate = {};
};

// Connection settings of one Domoticz server.
struct Config {
  std::string Host;
  std::int64_t Port = 0;
  std::string Username;  // empty: no authentication
  std::string Password;
  bool SSL = false;
  // Set by older versions to accept any certificate: the certificate the
  // server presents at the first connection is trusted from then on, and
  // only that one (LinkStatus says which, for the configuration to keep).
  bool SkipTLSVerify = false;
  // HTTPS: the SHA-256 (lower-case hex) of the one certificate accepted, as
  // the user trusted it on first use; empty: the system's authorities decide.
  std::string TrustedCertificate;
  std::int64_t Timeout = 0;  // seconds per request; 0 means 10, at most 300
  // Plain HTTP only: the user said the server accepts Basic authentication
  // there (its "AllowPlainBasicAuth"), so the password may travel readable
  // in every request. Off: plain HTTP signs in with logincheck and a session.
  bool BasicOverHTTP = false;
  // Used when the address above does not answer within kLocalProbeTimeout.
  std::optional<RemoteAddress> Remote;
  // A user with two-factor sign-in: the code of the authenticator app for
  // the next sign-in. Memory only.
  std::string SecondFactorCode;
  // The password is still being read from the keyring: requests wait for
  // SetPassword (within their deadlines) instead of going out without it.
  bool PasswordPending = false;
};

// Kinds of failures the server's answers mean (base::Error::Is).
inline constexpr std::string_view kLoginRefused = "domoticz.login_refused";
inline constexpr std::string_view kNotDomoticz = backend::kNotTheServer;
inline constexpr std::string_view kBadAddress = "domoticz.bad_address";
inline constexpr std::string_view kWrongCode = backend::kWrongCode;  // a protected device's passcode
inline constexpr std::string_view kTwoFactor = backend::kTwoFactor;
inline constexpr std::string_view kRefusedAnswer = backend::kRefused;  // {"status":"ERR"} with any message
inline constexpr std::string_view kBadCredentials = "domoticz.bad_credentials";  // the sign-in itself was refused
inline constexpr std::string_view kNotAllowed = backend::kNotAllowed;  // the user's rights do not cover it
inline constexpr std::string_view kOffline = backend::kOffline;  // refused without sending: the server is away
inline constexpr std::string_view kSignedOut = backend::kSignedOut;  // refused without sending: sign-in refused

// How long the sign-out at the end of a session may take (at exit, after a
// connection test): the server forgets an abandoned session by itself.
inline constexpr std::chrono::milliseconds kSignOutTimeout{400};

// How long the first (home) address gets to answer before the remote one is
// used.
inline constexpr std::chrono::milliseconds kLocalProbeTimeout{1500};

// Rights of a Domoticz user ("rights" of getauth).
inline constexpr int kRightsViewer = 0;
inline constexpr int kRightsUser = 1;
inline constexpr int kRightsAdmin = 2;

inline constexpr std::int64_t kDefaultTimeoutSec = 10;
inline constexpr std::int64_t kMaxTimeoutSec = 300;

// Query pairs of one request, kept sorted by key.
using Query = std::map<std::string, std::string>;

// Form encoding with sorted keys: letters, digits and "-_.~" as they are, a
// blank as "+", every other byte as %XX (upper-case hex).
std::string EncodeQuery(const Query& query);

}  // namespace nidora::backend::domoticz
