/*
 * Builds connection settings from a configured server and tries them out with a short-lived
 * provider. TestEntry narrows the settings to the first address and hands them to TestConnection,
 * which connects, reads the link's state, disconnects and passes a failure to Classify to be
 * named.
 */
#include "backend/domoticz/connection_check.h"

#include <chrono>

#include "net/http_client.h"

namespace nidora::backend::domoticz {

Config ConfigFor(const config::BackendEntry& e) {
  Config c;
  c.Host = e.Host;
  c.Port = e.Port;
  c.Username = e.Username;
  c.Password = e.Password;
  c.SSL = e.SSL;
  c.SkipTLSVerify = e.SkipTLSVerify;
  c.TrustedCertificate = e.TrustedCertificate;
  c.Timeout = e.Timeout;  // the provider turns 0 into 10
  c.BasicOverHTTP = e.BasicOverHTTP;
  c.PasswordPending = e.PasswordPending;
  if (!e.RemoteHost.empty())
    c.Remote = RemoteAddress{e.RemoteHost, e.RemotePort, e.RemoteSSL, e.RemoteSkipTLSVerify, e.RemoteTrustedCertificate};
  return c;
}

// The first kind that matches decides, so the order of the tests is part of the result. A kind not
// listed here ends as Other.
ConnectionProblem Classify(const Config& config, const base::Error& error) {
  if (error.Is(kBadAddress)) return ConnectionProblem::BadAddress;
  if (error.Is(net::kTimedOut)) return ConnectionProblem::TimedOut;
  if (error.Is(net::kNoAnswer)) return ConnectionProblem::NoAnswer;
  if (error.Is(net::kCertificateChanged)) return ConnectionProblem::CertificateChanged;
  if (error.Is(net::kCertificate)) return ConnectionProblem::Certificate;
  if (error.Is(net::kTLSFailed)) return ConnectionProblem::TLSFailed;
  if (error.Is(kNotDomoticz)) return ConnectionProblem::NotTheServer;
  if (error.Is(kBadCredentials)) return ConnectionProblem::WrongCredentials;
  if (error.Is(kTwoFactor)) return ConnectionProblem::TwoFactor;
  if (error.Is(kLoginRefused)) {
    // A refused login means different things depending on the settings: no user name asks for one,
    // HTTPS blames the credentials, and plain HTTP is reported as a problem of its own.
    if (config.Username.empty()) return ConnectionProblem::CredentialsNeeded;
    return config.SSL ? ConnectionProblem::WrongCredentials : ConnectionProblem::PlainHTTPLogin;
  }
  return ConnectionProblem::Other;
}

ConnectionCheck TestConnection(Config config, const base::Context& ctx) {
  constexpr std::int64_t kTestSeconds = 5;
  // The setting limits each request, while the context below limits the whole attempt, which may
  // take several requests.
  config.Timeout = kTestSeconds;
  auto provider = NewProvider(config);
  const auto limited = base::Context::WithTimeout(ctx, std::chrono::seconds(kTestSeconds));
  auto connected = provider->Connect(limited);
  // The link is read before Disconnect, so that it still describes the attempt just made.
  const LinkStatus link = provider->Link();
  // A session opened for the test is closed again: the server would keep it.
  (void)provider->Disconnect();
  if (connected) return {};
  ConnectionCheck check{Classify(config, connected.error()), connected.error()};
  if (link.UntrustedCertificate) check.certificate = link.UntrustedCertificate->Sha256;
  return check;
}

ConnectionCheck TestEntry(const config::BackendEntry& entry, const std::string& secondFactorCode,
                          const base::Context& ctx) {
  Config config = ConfigFor(entry);
  // With a remote address left in, an answer from there could hide that the first address does not
  // work.
  config.Remote.reset();
  config.SecondFactorCode = secondFactorCode;
  return TestConnection(std::move(config), ctx);
}

}  // namespace nidora::backend::domoticz
