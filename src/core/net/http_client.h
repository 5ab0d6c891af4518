#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "net/transport.h"

namespace nidora::net {

struct ClientOptions {
  // Whole-request limit: connecting, sending and reading the whole answer.
  std::chrono::milliseconds timeout{10'000};
  // The SHA-256 fingerprint (lower-case hex of the DER certificate) of the
  // one certificate accepted for the server, trusted by the user: no chain
  // or host name check then, and any other certificate is refused before a
  // byte of the request goes out. Empty: the system's authorities decide.
  std::string pinnedSha256;
  // Answers larger than this are cut off with an error instead of filling
  // memory (a wrong port, a broken server streaming without end).
  std::size_t maxBodyBytes = std::size_t{64} << 20;
};

// The requests of one server (or endpoint) through the program's transport,
// with that server's time limit and trusted certificate. Safe for
// concurrent calls; connections are kept and reused by the transport, so a
// periodic refresh does not pay a TLS hand-shake each time.
class HttpClient {
 public:
  explicit HttpClient(ClientOptions options = {});
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request within the client's time limit, shortened to the
  // context's deadline, and ends it at once when the context is cancelled.
  // Any HTTP status is a success here; transport failures are errors whose
  // text never contains the address's query.
  base::Result<Response> Get(const base::Context& ctx, const Request& request);

  const ClientOptions& Options() const { return options_; }
  // Pins the certificate from now on (a certificate learned on first use).
  // Any thread.
  void PinCertificate(std::string sha256);
  std::string PinnedCertificate() const;

 private:
  ClientOptions options_;
  mutable std::mutex pinMu_;
  std::string pin_;  // under pinMu_
};

// The SHA-256 fingerprint (lower-case hex) of the certificate the HTTPS
// server at `url` ("https://host:port/…") presents, read from a TLS
// hand-shake that is then broken off: nothing of a request is sent. For
// showing to the user before the certificate is trusted.
base::Result<std::string> PeerCertificateSha256(const base::Context& ctx, const std::string& url,
                                                std::chrono::milliseconds timeout);

// "ab:cd:…" in upper case, for people to compare.
std::string FormatFingerprint(std::string_view sha256Hex);

}  // namespace nidora::net
