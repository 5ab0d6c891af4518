#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace nidora::net {

// Kinds of transport failures, for callers that explain them (base::Error::Is).
inline constexpr std::string_view kTimedOut = "net.timed_out";
inline constexpr std::string_view kNoAnswer = "net.no_answer";  // refused, unreachable, unknown name, cut off
inline constexpr std::string_view kCertificate = "net.certificate";   // the certificate did not verify
inline constexpr std::string_view kTLSFailed = "net.tls_failed";      // no TLS session for another reason
// The server's certificate is not the one trusted for it (a pin): replaced
// on the server, or someone in between.
inline constexpr std::string_view kCertificateChanged = "net.certificate_changed";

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

struct Request {
  std::string url;
  // Basic authentication is sent only when `useBasicAuth` is set.
  bool useBasicAuth = false;
  std::string username;
  std::string password;
  std::vector<std::string> headers;  // "Name: value"
  // Non-empty: the request is a POST of this application/x-www-form-urlencoded
  // body (values that must stay out of addresses and server logs).
  std::string form;
};

struct Response {
  long status = 0;
  std::string body;
  // The value of every Set-Cookie header, in the order received
  // ("DMZSID=abc; HttpOnly; path=/").
  std::vector<std::string> setCookies;
  // The Content-Type header as sent ("application/json;charset=UTF-8"), or
  // empty.
  std::string contentType;
};

// A blocking HTTP/1.1 client over libcurl (GET, or POST of a form), for background threads. Safe
// for concurrent calls; connections, TLS sessions and name look-ups are kept
// and reused between requests of one client, so a periodic refresh does not
// pay a TLS handshake each time. Proxies from the environment are never used,
// redirects are not followed, only http and https are spoken.
class HttpClient {
 public:
  explicit HttpClient(ClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request, honouring the context's deadline and cancellation
  // while the transfer runs. Any HTTP status is a success here; transport
  // failures are errors whose text never contains the address's query.
  base::Result<Response> Get(const base::Context& ctx, const Request& request);

  const ClientOptions& Options() const { return options_; }
  // Pins the certificate from now on (a certificate learned on first use).
  // Any thread.
  void PinCertificate(std::string sha256);
  std::string PinnedCertificate() const;

 private:
  struct Slot;
  struct Shared;
  std::unique_ptr<Slot> acquire();
  void release(std::unique_ptr<Slot> slot);

  ClientOptions options_;
  mutable std::mutex pinMu_;
  std::string pin_;  // under pinMu_
  std::unique_ptr<Shared> shared_;  // made with the first request
  std::once_flag sharedOnce_;
  std::mutex idleMu_;
  std::vector<std::unique_ptr<Slot>> idle_;
};

// The SHA-256 fingerprint (lower-case hex) of the certificate the HTTPS
// server at `url` presents, read from a TLS handshake that is then broken
// off: nothing of a request is sent. For showing to the user before the
// certificate is trusted.
base::Result<std::string> PeerCertificateSha256(const base::Context& ctx, const std::string& url,
                                                std::chrono::milliseconds timeout);

// "ab:cd:…" in upper case, for people to compare.
std::string FormatFingerprint(std::string_view sha256Hex);

}  // namespace nidora::net
