/*
 * Sends one server's requests, and reads a server's certificate, through the transport the program
 * shares. Both calls check the context first, then get the current transport and hand it one end
 * time worked out from the limit and the context. The pin is the only state that changes after
 * construction; its mutex lets one thread replace it while others send.
 */
#include "net/http_client.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/printf.h"

namespace nidora::net {

using base::Error;
using base::Fail;
using Clock = base::Context::Clock;

namespace {

// The address without its query: the query can carry a PIN's digest, which
// must never reach an error text.
std::string withoutQuery(const std::string& url) {
  const auto q = url.find('?');
  return q == std::string::npos ? url : url.substr(0, q);
}

// The end of a call: its own limit, or the context's deadline when sooner.
Clock::time_point deadlineOf(const base::Context& ctx, std::chrono::milliseconds limit) {
  // With a limit of 10 s and a context that ends in 3 s, the call ends in 3 s; a context without a
  // deadline leaves the 10 s.
  const auto own = Clock::now() + limit;
  const auto theirs = ctx.Deadline();
  return theirs ? std::min(own, *theirs) : own;
}

std::shared_ptr<Transport> transport(std::string* error) { return CurrentTransport(error); }

}  // namespace

std::string FormatFingerprint(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i < hex.size(); ++i) {
    if (i > 0 && i % 2 == 0) out.push_back(':');
    // "ab12cd" becomes "AB:12:CD". The cast to unsigned char is needed because toupper is
    // undefined for negative char values.
    out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i]))));
  }
  return out;
}

base::Result<std::string> PeerCertificateSha256(const base::Context& ctx, const std::string& url,
                                                std::chrono::milliseconds timeout) {
  if (auto err = ctx.Err()) return Fail(*err);
  // "https://host:port/…", the host in brackets when it is an IPv6 address.
  constexpr std::string_view kScheme = "https://";
  if (!url.starts_with(kScheme)) return Fail("certificato di " + withoutQuery(url) + " non letto: non è HTTPS");
  std::string_view rest = std::string_view(url).substr(kScheme.size());
  rest = rest.substr(0, rest.find('/'));
  const auto colon = rest.rfind(':');
  int port = 443;
  std::string_view host = rest;
  // "[::1]:8443" splits at its last colon into "[::1]" and 8443. In "[::1]" alone a "]" follows
  // the last colon, so that colon belongs to the address and the port stays 443.
  if (colon != std::string_view::npos && rest.find(']', colon) == std::string_view::npos) {
    host = rest.substr(0, colon);
    const std::string_view digits = rest.substr(colon + 1);
    if (std::from_chars(digits.data(), digits.data() + digits.size(), port).ec != std::errc())
      return Fail("certificato di " + withoutQuery(url) + " non letto: porta non valida");
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string why;
  auto t = transport(&why);
  if (!t) return Fail(why);
  auto seen = t->PeerCertificateSha256(ctx, std::string(host), port, deadlineOf(ctx, timeout));
  if (!seen) return Fail(Error::WithPrefix("certificato di " + withoutQuery(url) + " non letto: ", seen.error()));
  return seen;
}

void HttpClient::PinCertificate(std::string sha256) {
  std::lock_guard lock(pinMu_);
  pin_ = std::move(sha256);
}

std::string HttpClient::PinnedCertificate() const {
  std::lock_guard lock(pinMu_);
  return pin_;
}

// Requests read pin_, not the options: after PinCertificate, Options() still shows the fingerprint
// given here.
HttpClient::HttpClient(ClientOptions options) : options_(options), pin_(options.pinnedSha256) {
  // Every request has a limit.
  if (options_.timeout <= std::chrono::milliseconds::zero()) options_.timeout = ClientOptions{}.timeout;
}

base::Result<Response> HttpClient::Get(const base::Context& ctx, const Request& request) {
  if (auto err = ctx.Err()) return Fail(*err);
  std::string why;
  auto t = transport(&why);
  if (!t) return Fail(std::string(request.form.empty() ? "GET " : "POST ") + withoutQuery(request.url) + ": " + why);
  SendOptions options;
  options.deadline = deadlineOf(ctx, options_.timeout);
  // A copy taken under the lock: a pin set later counts from the next request on, and this one
  // keeps the pin it started with.
  options.pinnedSha256 = PinnedCertificate();
  options.maxBodyBytes = options_.maxBodyBytes;
  return t->Send(ctx, request, options);
}

}  // namespace nidora::net
