#pragma once

#include "backend/config/app_config.h"
#include "backend/domoticz/provider.h"
#include "base/context.h"
#include "base/error.h"

namespace nidora::backend::domoticz {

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
  NotDomoticz,        // something answered, but not Domoticz
  Other,
};

struct ConnectionCheck {
  ConnectionProblem problem = ConnectionProblem::None;
  base::Error error;  // the technical reason, when there is a problem
  // Certificate, CertificateChanged: the one the server presents (SHA-256,
  // lower-case hex), for the user to trust or not.
  std::string certificate = {};
};

// The connection settings of a configured server.
Config ConfigFor(const config::BackendEntry& entry);

// What `error`, returned by a provider made from `config`, means.
ConnectionProblem Classify(const Config& config, const base::Error& error);

// Connects once to the server of `config` with a 5 s limit and says how it
// went. The provider made for it is dropped afterwards.
ConnectionCheck TestConnection(Config config, const base::Context& ctx);

}  // namespace nidora::backend::domoticz
