#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace nidora::net {

// Kinds of transport failures, for callers that explain them (base::Error::Is).
inline constexpr std::string_view kTimedOut = "net.timed_out";
inline constexpr std::string_view kNoAnswer = "net.no_answer";  // refused, unreachable, unknown name, cut off
inline constexpr std::string_view kCertificate = "net.certificate";  // the certificate did not verify
inline constexpr std::string_view kTLSFailed = "net.tls_failed";     // no TLS session for another reason
// The server's certificate is not the one trusted for it (a pin): replaced
// on the server, or someone in between.
inline constexpr std::string_view kCertificateChanged = "net.certificate_changed";
// The answer was larger than the request allows.
inline constexpr std::string_view kTooLarge = "net.too_large";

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

// How one request goes.
struct SendOptions {
  // The whole request (connecting, sending, the whole answer) ends here,
  // whatever the context says.
  base::Context::Clock::time_point deadline;
  // The SHA-256 (lower-case hex of the DER certificate) of the one
  // certificate accepted: no authority and no host name check then, and any
  // other certificate is refused before a byte of the request goes out.
  // Empty: the system's authorities and the host name decide.
  std::string pinnedSha256;
  // Answers larger than this end the request with kTooLarge.
  std::size_t maxBodyBytes = std::size_t{64} << 20;
};

// The program's one way to the network: HTTP/1.1 requests (GET, or POST of
// a form) and TLS hand-shakes. The implementation lives with the toolkit;
// the core only asks. Calls block the calling (background) thread and are
// safe from any number of threads at once; a context cancelled or past its
// deadline ends the call at once and the request is abandoned. Redirects are
// not followed, no proxy is used, cookies are the caller's (sent as headers,
// received in Response::setCookies), only http and https are spoken.
class Transport {
 public:
  virtual ~Transport() = default;
  // Any HTTP status is a success here; failures are errors whose text never
  // contains the address's query.
  virtual base::Result<Response> Send(const base::Context& ctx, const Request& request,
                                      const SendOptions& options) = 0;
  // The SHA-256 of the certificate the TLS server at host:port presents,
  // from a hand-shake that is then broken off: nothing is sent.
  virtual base::Result<std::string> PeerCertificateSha256(const base::Context& ctx, const std::string& host,
                                                          int port, base::Context::Clock::time_point deadline) = 0;
  // Closes the connections kept open between requests (a server let go of);
  // returns once they are closed. Requests under way go on.
  virtual void CloseIdleConnections() = 0;
};

// What one asynchronous request or hand-shake ended with, as the engine
// reports it: an answer (any status), or a failure of the kind named, with
// words that never hold the address's query.
struct Outcome {
  bool answered = false;
  Response response;          // answered
  std::string_view kind;      // not answered: one of the kinds above, or empty
  std::string message;        // not answered
  std::string certificate;    // a hand-shake's: the SHA-256 the server presented
};

// The toolkit's side of the transport: requests and hand-shakes started from
// any thread, run on the network thread, each reported once to `done` (on
// the network thread). Abort ends one at once; `done` may still be called.
class Engine {
 public:
  using Done = std::function<void(Outcome)>;
  virtual ~Engine() = default;
  virtual std::uint64_t Start(const Request& request, const std::string& pinnedSha256, std::size_t maxBodyBytes,
                              Done done) = 0;
  virtual std::uint64_t LookAtCertificate(const std::string& host, int port, Done done) = 0;
  virtual void Abort(std::uint64_t id) = 0;
  virtual void CloseIdleConnections(Done done) = 0;
};

// The blocking transport over an engine: the caller waits for the outcome,
// the options' deadline or the context, whichever comes first (a cancel is
// seen within a few milliseconds), and the request is aborted when it stops
// waiting.
std::shared_ptr<Transport> NewEngineTransport(std::shared_ptr<Engine> engine);

// Orderings the transport keeps that ThreadSanitizer cannot see (the toolkit
// hands requests and answers between its threads on queues of its own): what
// the caller did before a request happens before a peer in the same process
// (a test's stand-in) reads it, after HappensAfter(RequestMark()); what the
// peer did before HappensBefore(AnswerMark()) happens before the caller has
// the answer.
const void* RequestMark();
const void* AnswerMark();

// Makes the transport with the first request; on failure it says why in
// `error` and returns null.
using TransportFactory = std::function<std::shared_ptr<Transport>(std::string* error)>;

// Sets how the transport is made (the program at start, tests). The next
// request makes a new one; requests under way finish on the one they have.
void SetTransportFactory(TransportFactory factory);
// The transport, made on first use (thread-safe); null with the reason in
// `error` when it cannot be made.
std::shared_ptr<Transport> CurrentTransport(std::string* error);

}  // namespace nidora::net
