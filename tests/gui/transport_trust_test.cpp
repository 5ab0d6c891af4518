// One trust path for every request: what reaches a TLS server on the wire
// for each kind of certificate it shows, counted in bytes by the server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "base/base64.h"
#include "net/http_client.h"
#include "net/transport.h"

namespace {

using nidora::base::Context;

// Owns a fresh 2048-bit RSA key, made on construction and freed with the object. Pass it by
// reference: a copy would hold the same pointer and free it a second time.
struct Key {
  EVP_PKEY* k = EVP_RSA_gen(2048);
  ~Key() { EVP_PKEY_free(k); }
};

// Starts as an empty certificate that makeCert fills in. An authority has to be filled before it
// signs another, because its subject name is read as the issuer.
struct Cert {
  X509* x = X509_new();
  ~Cert() { X509_free(x); }
  std::string Pem() const {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, x);
    char* data = nullptr;
    // `data` points into the BIO's own buffer and has no terminator, so the text is copied by
    // length before the BIO is freed.
    const long n = BIO_get_mem_data(b, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(b);
    return out;
  }
  std::string Sha256() const {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    X509_digest(x, EVP_sha256(), md, &n);
    // Lower-case hex of the 32-byte digest, 64 characters, the form in which the cases below hand
    // it over as a pin.
    return QByteArray(reinterpret_cast<const char*>(md), int(n)).toHex().toStdString();
  }
};

// A certificate for `san` ("IP:127.0.0.1", "DNS:other.example"), signed by
// `issuer` (itself when null).
void makeCert(Cert& c, const Key& key, const char* cn, const char* san, const Cert* issuer, const Key* issuerKey,
              bool ca) {
  X509* x = c.x;
  ASN1_INTEGER_set(X509_get_serialNumber(x), ca ? 1 : 2);
  // Valid from an hour ago until a day ahead, so a certificate made this instant is already inside
  // its period.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600 * 24);
  X509_set_pubkey(x, key.k);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  // The subject must be complete by now: a self-signed certificate takes that same name as its
  // issuer.
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer->x) : name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer ? issuer->x : x, x, nullptr, nullptr, 0);
  auto add = [&](int nid, const char* value) {
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    // X509_add_ext stores a copy, so the extension made here is still ours to free.
    X509_add_ext(x, e, -1);
    X509_EXTENSION_free(e);
  };
  // An authority gets no alternative name, so `san` may be null for it; the other kind needs one,
  // which the client's address is matched against.
  if (ca) {
    add(NID_basic_constraints, "critical,CA:TRUE");
    add(NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add(NID_subject_alt_name, san);
    add(NID_ext_key_usage, "serverAuth");
  }
  // Signed last, since the signature covers the names, dates, key and extensions set above; a
  // later change would invalidate it.
  X509_sign(x, issuerKey ? issuerKey->k : key.k, EVP_sha256());
}

// A TLS server on 127.0.0.1 that answers one HTTP request per connection
// and counts the bytes it received after its hand-shakes.
class CountingTlsServer {
 public:
  CountingTlsServer(const Cert& cert, const Key& key) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert.x);
    SSL_CTX_use_PrivateKey(ctx_, key.k);
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    // Bound to port 0, so the system picks a free port, and getsockname reads back which one.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started only when the context and the listening socket are ready, as serve() uses both at
    // once.
    thread_ = std::thread([this] { serve(); });
  }
  ~CountingTlsServer() {
    // The flag comes first, then the join: serve() may still be using the socket and the context,
    // which can go only once it has returned.
    stop_ = true;
    thread_.join();
    ::close(fd_);
    SSL_CTX_free(ctx_);
  }
  int port() const { return port_; }
  long bytes() const { return bytes_.load(); }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The short timeout brings the loop back to `stop_` every 20 ms when nobody connects.
      if (::poll(&p, 1, 20) <= 0) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c);
      // A client that breaks off the hand-shake over the certificate ends up here with nothing
      // counted.
      if (SSL_accept(ssl) == 1) {
        std::string got;
        char buf[4096];
        // The request's head, read until its end (or the client goes).
        while (got.find("\r\n\r\n") == std::string::npos) {
          pollfd q{c, POLLIN, 0};
          // Bytes already decrypted inside the SSL object don't show on the socket, so poll is
          // asked only when none are pending; otherwise it could wait 2 s for data already here.
          if (SSL_pending(ssl) == 0 && ::poll(&q, 1, 2000) <= 0) break;
          const int n = SSL_read(ssl, buf, sizeof buf);
          if (n <= 0) break;
          got.append(buf, std::size_t(n));
          // Counted before the answer is written, so a client holding its answer finds the count
          // above zero.
          bytes_ += n;
        }
        if (!got.empty()) {
          // The body {"status":"OK"} is 15 bytes, matching Content-Length; change both together.
          const std::string answer =
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 15\r\nConnection: close\r\n\r\n"
              "{\"status\":\"OK\"}";
          SSL_write(ssl, answer.data(), int(answer.size()));
        }
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      ::close(c);
    }
  }

  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  // Written by the server's thread while the test reads it from its own.
  std::atomic<long> bytes_{0};
  std::thread thread_;
};

}  // namespace

TEST(TransportTrust, EachCertificateGetsWhatItsTrustAllowsAndNoMore) {
  // An authority of this machine's (as a company's or a home's own), and
  // certificates of three kinds.
  Key caKey, serverKey;
  Cert ca, forHere, forElsewhere, ownMade;
  makeCert(ca, caKey, "Test Authority", nullptr, nullptr, nullptr, /*ca=*/true);
  // The three server certificates share one key, and this one and `ownMade` also share name and
  // address. Only issuer and signature set those two apart, so the last case passes only if the
  // pin covers the whole certificate, not just its key.
  makeCert(forHere, serverKey, "127.0.0.1", "IP:127.0.0.1", &ca, &caKey, false);
  makeCert(forElsewhere, serverKey, "other.example", "DNS:other.example", &ca, &caKey, false);
  makeCert(ownMade, serverKey, "127.0.0.1", "IP:127.0.0.1", nullptr, nullptr, false);
  QSslConfiguration system = QSslConfiguration::defaultConfiguration();
  // Added to the default configuration, which is process-wide, so it has to be set before the
  // clients below connect.
  system.addCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(ca.Pem())));
  QSslConfiguration::setDefaultConfiguration(system);

  struct Case {
    const char* what;
    const Cert* shown;
    std::string pin;
    std::string_view refusedAs;  // empty: answered
  };
  const Case cases[] = {
      {"signed by the authority, for this address", &forHere, "", {}},
      {"signed by the authority, for another host name", &forElsewhere, "", nidora::net::kCertificate},
      {"made by the server itself, not trusted yet", &ownMade, "", nidora::net::kCertificate},
      {"made by the server itself, trusted", &ownMade, ownMade.Sha256(), {}},
      {"another certificate than the one trusted", &ownMade, std::string(64, 'a'), nidora::net::kCertificateChanged},
      // With a pin no authority counts: a certificate it signed is still not
      // the one trusted.
      {"signed by the authority, another one trusted", &forHere, ownMade.Sha256(), nidora::net::kCertificateChanged},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A new server for each case starts its count at zero. Declared before the client, it is also
    // destroyed after it.
    CountingTlsServer server(*k.shown, serverKey);
    nidora::net::ClientOptions options;
    options.pinnedSha256 = k.pin;
    options.timeout = std::chrono::seconds(5);
    nidora::net::HttpClient client(options);
    nidora::net::Request r;
    r.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/json.htm?type=command&param=getversion";
    r.useBasicAuth = true;
    r.username = "admin";
    r.password = "s3cret-pw";
    auto answer = client.Get(Context(), r);
    if (k.refusedAs.empty()) {
      ASSERT_TRUE(answer) << answer.error().Message();
      EXPECT_EQ(answer->status, 200);
      EXPECT_GT(server.bytes(), 0);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_TRUE(answer.error().Is(k.refusedAs)) << answer.error().Message();
      EXPECT_EQ(server.bytes(), 0) << "not a byte of the request (nor its credentials) went out";
    }
  }
  QSslConfiguration::setDefaultConfiguration(QSslConfiguration());
}
