#include "net/http_client.h"

#include <cctype>


#include <algorithm>
#include <array>
#include <mutex>

#include "base/base64.h"
#include "base/printf.h"
#include "crypto/openssl_api.h"
#include "net/curl_api.h"

namespace nidora::net {

using base::Error;
using base::Fail;

namespace {

// What a failed transfer means to someone who has to fix it.
std::string_view failureKind(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return kTimedOut;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_GOT_NOTHING:  // the server closed the connection without an answer
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return kNoAnswer;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return kCertificate;
    case CURLE_SSL_CONNECT_ERROR:
      return kTLSFailed;
    default:
      return {};
  }
}

constexpr std::size_t kMaxIdleSlots = 8;
// How often a running transfer looks at its context. Cancellation (a dialog
// closed while loading) therefore takes effect within this delay.
constexpr int kPollMs = 25;
// simdjson reads up to this many bytes past the end of its input.
constexpr std::size_t kParsePadding = 64;

// libcurl, once a caller made sure it is loaded (Curl() not null).
const CurlApi& C() { return *Curl(); }

// The address without its query: the query can carry a PIN's digest, which
// must never reach an error text.
std::string withoutQuery(const std::string& url) {
  const auto q = url.find('?');
  return q == std::string::npos ? url : url.substr(0, q);
}

}  // namespace

// Name look-ups, TLS sessions and open connections shared by all handles of
// one client.
struct HttpClient::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Shared() {
    share = C().share_init();
    if (share == nullptr) return;
    // Without its locks a share must not be used from several threads: any
    // refused option leaves each request on its own connections instead.
    const bool ok = C().share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock) == CURLSHE_OK &&
                    C().share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock) == CURLSHE_OK &&
                    C().share_setopt(share, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
                    C().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
                    C().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK &&
                    C().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK;
    if (!ok) {
      C().share_cleanup(share);
      share = nullptr;
    }
  }
  ~Shared() {
    if (share != nullptr) C().share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Shared*>(self)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

// One transfer at a time: an easy handle driven by its own multi handle, so
// the transfer can be abandoned as soon as the context is done.
struct HttpClient::Slot {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  ~Slot() {
    if (multi) C().multi_cleanup(multi);
    if (easy) C().easy_cleanup(easy);
  }
};

namespace {

struct Sink {
  std::string* body;
  std::size_t limit;
  bool tooLarge = false;
};

size_t writeBody(char* data, size_t size, size_t count, void* userdata) {
  auto* sink = static_cast<Sink*>(userdata);
  const size_t n = size * count;
  if (sink->body->size() + n > sink->limit) {
    sink->tooLarge = true;
    return 0;  // makes curl stop with a write error
  }
  // Keep spare room at the end: JSON parsing then works on the body in
  // place instead of copying it into a padded buffer.
  std::string& body = *sink->body;
  if (body.capacity() < body.size() + n + kParsePadding) body.reserve(std::max(body.capacity() * 2, body.size() + n + kParsePadding));
  body.append(data, n);
  return n;
}

// Keeps the Set-Cookie headers of the answer (the last response's only:
// curl reports headers of every response of the transfer).
size_t readHeader(char* data, size_t size, size_t count, void* userdata) {
  auto* cookies = static_cast<std::vector<std::string>*>(userdata);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) cookies->clear();
  constexpr std::string_view kName = "set-cookie:";
  if (line.size() > kName.size()) {
    bool match = true;
    for (std::size_t i = 0; i < kName.size() && match; ++i)
      match = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i]))) == kName[i];
    if (match) {
      line.remove_prefix(kName.size());
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) line.remove_suffix(1);
      if (cookies->size() < 32) cookies->emplace_back(line);
    }
  }
  return n;
}

// What the certificate check of one transfer saw.
struct CertificateCheck {
  std::string pin;        // the accepted fingerprint; empty: only look
  std::string seen;       // the fingerprint the server presented
  bool mismatch = false;  // a pin, and another certificate
};

std::string hexOf(const unsigned char* bytes, unsigned int n) {
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(bytes), n));
}

// Replaces the chain and host name checks of a connection: the server's own
// certificate must be the pinned one. With no pin it only records what it
// saw and stops the handshake.
int checkCertificate(X509_STORE_CTX* store, void* arg) {
  auto* check = static_cast<CertificateCheck*>(arg);
  // Loaded already: installCertificateCheck found it.
  const crypto::OpenSslApi& o = *crypto::OpenSsl();
  X509* leaf = o.StoreLeaf(store);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (leaf == nullptr || o.CertDigest(leaf, o.Sha256(), md, &n) != 1) return 0;
  check->seen = hexOf(md, n);
  if (check->pin.empty()) return 0;
  if (check->seen == check->pin) return 1;
  check->mismatch = true;
  return 0;
}

CURLcode installCertificateCheck(CURL*, void* sslCtx, void* arg) {
  // Without OpenSSL the certificate cannot be checked: no connection.
  const crypto::OpenSslApi* o = crypto::OpenSsl();
  if (o == nullptr) return CURLE_FAILED_INIT;
  o->SetVerifyCallback(static_cast<SSL_CTX*>(sslCtx), &checkCertificate, arg);
  return CURLE_OK;
}

}  // namespace

std::string FormatFingerprint(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i < hex.size(); ++i) {
    if (i > 0 && i % 2 == 0) out.push_back(':');
    out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i]))));
  }
  return out;
}

base::Result<std::string> PeerCertificateSha256(const base::Context& ctx, const std::string& url,
                                                std::chrono::milliseconds timeout) {
  if (auto err = ctx.Err()) return Fail(*err);
  if (Curl() == nullptr) return Fail(CurlLoadError());
  if (auto remaining = ctx.Remaining())
    timeout = std::min(timeout, std::chrono::duration_cast<std::chrono::milliseconds>(*remaining));
  CURL* h = C().easy_init();
  if (h == nullptr) return Fail("impossibile inizializzare il client HTTP");
  CertificateCheck check;  // no pin: look, then break off
  C().easy_setopt(h, CURLOPT_URL, url.c_str());
  C().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  C().easy_setopt(h, CURLOPT_PROXY, "");
  C().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  C().easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);  // never a request, whatever happens
  C().easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, timeout.count())));
  C().easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  C().easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  C().easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &installCertificateCheck);
  C().easy_setopt(h, CURLOPT_SSL_CTX_DATA, static_cast<void*>(&check));
  const CURLcode rc = C().easy_perform(h);
  C().easy_cleanup(h);
  if (!check.seen.empty()) return check.seen;
  return Fail(Error::Tagged(failureKind(rc), "certificato di " + withoutQuery(url) + " non letto: " +
                                                 std::string(C().easy_strerror(rc))));
}

void HttpClient::PinCertificate(std::string sha256) {
  std::lock_guard lock(pinMu_);
  pin_ = std::move(sha256);
}

std::string HttpClient::PinnedCertificate() const {
  std::lock_guard lock(pinMu_);
  return pin_;
}

HttpClient::HttpClient(ClientOptions options) : options_(options), pin_(options.pinnedSha256) {
  // libcurl reads 0 as "no limit": a request must always have one.
  if (options_.timeout <= std::chrono::milliseconds::zero()) options_.timeout = ClientOptions{}.timeout;
  // libcurl and the share come with the first request.
}

HttpClient::~HttpClient() {
  // Handles go before the share they use.
  idle_.clear();
}

std::unique_ptr<HttpClient::Slot> HttpClient::acquire() {
  {
    std::lock_guard lock(idleMu_);
    if (!idle_.empty()) {
      auto s = std::move(idle_.back());
      idle_.pop_back();
      return s;
    }
  }
  if (Curl() == nullptr) return nullptr;
  std::call_once(sharedOnce_, [this] { shared_ = std::make_unique<Shared>(); });
  auto s = std::make_unique<Slot>();
  s->easy = C().easy_init();
  s->multi = C().multi_init();
  if (s->easy == nullptr || s->multi == nullptr) return nullptr;
  return s;
}

void HttpClient::release(std::unique_ptr<Slot> slot) {
  std::lock_guard lock(idleMu_);
  if (idle_.size() < kMaxIdleSlots) idle_.push_back(std::move(slot));
}

base::Result<Response> HttpClient::Get(const base::Context& ctx, const Request& request) {
  if (auto err = ctx.Err()) return Fail(*err);
  auto slot = acquire();
  if (!slot) {
    if (Curl() == nullptr) return Fail(CurlLoadError());
    return Fail("impossibile inizializzare il client HTTP");
  }
  CURL* h = slot->easy;
  C().easy_reset(h);

  Response response;
  Sink sink{&response.body, options_.maxBodyBytes};
  char errbuf[CURL_ERROR_SIZE] = {0};

  // The request's own limit, shortened to the context's deadline.
  auto limit = options_.timeout;
  bool deadlineFirst = false;
  if (auto remaining = ctx.Remaining()) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*remaining);
    if (ms < limit) {
      limit = std::max(ms, std::chrono::milliseconds(1));
      deadlineFirst = true;
    }
  }

  // Every option is checked: an option libcurl refuses (a time limit out of
  // range, a protocol it was built without) must not leave a request running
  // with libcurl's defaults, which have no time limit at all.
  CURLcode setRc = CURLE_OK;
  CURLoption failedOpt{};
  const auto set = [&](CURLoption opt, auto value) {
    if (setRc != CURLE_OK) return;
    setRc = C().easy_setopt(h, opt, value);
    if (setRc != CURLE_OK) failedOpt = opt;
  };
  set(CURLOPT_URL, request.url.c_str());
  if (request.form.empty()) {
    set(CURLOPT_HTTPGET, 1L);
  } else {
    set(CURLOPT_POSTFIELDSIZE, static_cast<long>(request.form.size()));
    set(CURLOPT_POSTFIELDS, request.form.c_str());
  }
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_PROXY, "");  // never a proxy from the environment
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  if (shared_->share != nullptr) set(CURLOPT_SHARE, shared_->share);
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_WRITEFUNCTION, &writeBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&sink));
  set(CURLOPT_HEADERFUNCTION, &readHeader);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&response.setCookies));
  set(CURLOPT_ERRORBUFFER, static_cast<char*>(errbuf));
  // A pinned certificate: exactly that one, checked before the request goes.
  CertificateCheck check;
  check.pin = PinnedCertificate();
  if (!check.pin.empty()) {
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 0L);
    set(CURLOPT_SSL_CTX_FUNCTION, &installCertificateCheck);
    set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(&check));
  }
  if (request.useBasicAuth) {
    set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    set(CURLOPT_USERNAME, request.username.c_str());
    set(CURLOPT_PASSWORD, request.password.c_str());
  }
  curl_slist* headers = nullptr;
  for (const auto& hd : request.headers) headers = C().slist_append(headers, hd.c_str());
  if (headers) set(CURLOPT_HTTPHEADER, headers);
  if (setRc != CURLE_OK) {
    C().easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    C().slist_free_all(headers);
    release(std::move(slot));
    return Fail(base::Sprintf("GET %s: opzione %d rifiutata da libcurl: %s", withoutQuery(request.url),
                              static_cast<int>(failedOpt), std::string(C().easy_strerror(setRc))));
  }

  C().multi_add_handle(slot->multi, h);
  bool cancelled = false;
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (C().multi_perform(slot->multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = C().multi_info_read(slot->multi, &left))
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      break;
    }
    if (ctx.Done()) {
      cancelled = true;
      break;
    }
    C().multi_poll(slot->multi, nullptr, 0, kPollMs, nullptr);
  }
  C().multi_remove_handle(slot->multi, h);
  C().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  if (char* type = nullptr; C().easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr)
    response.contentType = type;
  C().easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  C().slist_free_all(headers);
  release(std::move(slot));

  const std::string where = withoutQuery(request.url);
  if (cancelled) {
    const Error why = *ctx.Err();
    return Fail(why.Message() == base::Context::kDeadlineExceeded ? Error::Tagged(kTimedOut, why.Message()) : why);
  }
  if (sink.tooLarge)
    return Fail(base::Sprintf("risposta di %s troppo grande: oltre %d MiB", where,
                              static_cast<long long>(options_.maxBodyBytes >> 20)));
  if (result != CURLE_OK) {
    if (check.mismatch)
      return Fail(Error::Tagged(kCertificateChanged, "GET " + where + ": il certificato del server non è quello "
                                                     "accettato (SHA-256 " + check.seen + ")"));
    if (result == CURLE_OPERATION_TIMEDOUT && deadlineFirst)
      return Fail(Error::Tagged(kTimedOut, base::Context::kDeadlineExceeded));
    const std::string reason = errbuf[0] != '\0' ? std::string(errbuf) : std::string(C().easy_strerror(result));
    return Fail(Error::Tagged(failureKind(result), "GET " + where + ": " + reason));
  }
  return response;
}

}  // namespace nidora::net
