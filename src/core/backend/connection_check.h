#pragma once

#include <functional>
#include <string>

#include "backend/config/app_config.h"
#include "base/context.h"
#include "base/error.h"

namespace nidora::backend {

// Why a server could not be reached, in the terms a person can act on.
enum class ConnectionProblem {
  None,
  BadAddress,         // the host is not a host name or address
  NoAnswer,           // refused, unreachable, or an unknown name
  TimedOut,           // nothing came back in time
  Certificate,        // HTTPS, and the certificate did not verify (trust it on first use?)
  CertificateChanged, // HTTPS, and not the certificate trusted for this server
  TLSFailed,          // HTTPS could not be set up (often: the port speaks plain HTTP)
  CredentialsNeeded,  // the server wants a login and none was given
  WrongCredentials,   // the login was refused over HTTPS
  PlainHTTPLogin,     // Basic refused over plain HTTP by a server without logincheck
  TwoFactor,          // the user signs in with a second factor
  NotTheServer,       // something answered, but not the kind of server configured
  Other,
};

struct ConnectionCheck {
  ConnectionProblem problem = ConnectionProblem::None;
  base::Error error;  // the technical reason, when there is a problem
  // Certificate, CertificateChanged: the one the server presents (SHA-256,
  // lower-case hex), for the user to trust or not.
  std::string certificate = {};
};

// Connects once to the server `entry` describes at its first address (its
// second one, if any, is left out), with `secondFactorCode` for a user who
// signs in with one, and says how it went. Blocking: background threads
// only. The application gives the settings one for the kinds it speaks.
using ConnectionTester =
    std::function<ConnectionCheck(const config::BackendEntry& entry, const std::string& secondFactorCode,
                                  const base::Context& ctx)>;

}  // namespace nidora::backend
