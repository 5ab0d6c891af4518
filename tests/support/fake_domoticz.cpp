/*
 * Runs a real HTTP or HTTPS server on the loopback address for tests, with its listening loop on a
 * separate thread. The constructor sets up the certificate if TLS is wanted, registers one handler
 * for all GET and POST paths, binds, and returns once the server is running. Each request is
 * recorded under `mu_`, which the test thread also takes to change the handler or read the
 * records. The destructor releases hanging handlers before it stops the server and joins its
 * thread.
 */
#include "fake_domoticz.h"

#include "base/sync_annotations.h"
#include "net/transport.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <random>

namespace nidora::testing {

void makeSelfSignedCert(const std::string& certPath, const std::string& keyPath) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* x = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  // Valid from an hour ago until a day from now, so a small clock difference does not make it "not
  // yet valid".
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600 * 24);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  // A client that connects by IP address matches it against an IP entry here, not against the
  // common name.
  X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
  X509_add_ext(x, san, -1);
  X509_EXTENSION_free(san);
  // Signing comes last because the signature covers the fields and the extension set above.
  X509_sign(x, key, EVP_sha256());
  FILE* f = std::fopen(certPath.c_str(), "wb");
  PEM_write_X509(f, x);
  std::fclose(f);
  f = std::fopen(keyPath.c_str(), "wb");
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(x);
  EVP_PKEY_free(key);
}

bool InstallTestTransport();
namespace {
// Requests go through the program's transport module from the first test on.
[[maybe_unused]] const bool kTransportInstalled = InstallTestTransport();
}  // namespace

FakeDomoticz::FakeDomoticz(bool tls, int port) {
  if (tls) {
    std::random_device rd;
    certDir_ = (std::filesystem::temp_directory_path() / ("nidora-tls-" + std::to_string(rd()))).string();
    std::filesystem::create_directories(certDir_);
    makeSelfSignedCert(certDir_ + "/cert.pem", certDir_ + "/key.pem");
    if (FILE* f = std::fopen((certDir_ + "/cert.pem").c_str(), "rb")) {
      X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
      std::fclose(f);
      unsigned char md[EVP_MAX_MD_SIZE];
      unsigned int n = 0;
      if (x && X509_digest(x, EVP_sha256(), md, &n) == 1) {
        static const char* hex = "0123456789abcdef";
        for (unsigned int i = 0; i < n; ++i) {
          // High half first: byte 0xA7 becomes "a7", so the 32 bytes of a SHA-256 give 64
          // characters.
          certSha256_.push_back(hex[md[i] >> 4]);
          certSha256_.push_back(hex[md[i] & 0xF]);
        }
      }
      X509_free(x);
    }
    server_ = std::make_unique<httplib::SSLServer>((certDir_ + "/cert.pem").c_str(), (certDir_ + "/key.pem").c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  server_->set_keep_alive_max_count(1000);
  server_->set_tcp_nodelay(true);
  // Every path: Domoticz answers on /json.htm, the update endpoint elsewhere.
  const auto serve = [this](const httplib::Request& req, httplib::Response& res) {
    base::HappensAfter(net::RequestMark());
    Handler h;
    {
      std::lock_guard lock(mu_);
      Seen s;
      s.path = req.path;
      // For "/json.htm?a=1" the query is "a=1"; it stays undecoded so tests can check the exact
      // encoding.
      const auto q = req.target.find('?');
      s.query = q == std::string::npos ? "" : req.target.substr(q + 1);
      s.authorization = req.get_header_value("Authorization");
      s.cookie = req.get_header_value("Cookie");
      s.connection = req.get_header_value("Connection");
      s.remotePort = req.remote_port;
      s.method = req.method;
      s.body = req.body;
      seen_.push_back(s);
      // Copied so that it runs after `mu_` is released: a handler may then hang, or call `seen()`
      // or `on()`, without a deadlock.
      h = handler_;
    }
    if (h) h(req, res);
    else res.set_content(R"({"status":"OK"})", "application/json");
    base::HappensBefore(net::AnswerMark());
  };
  server_->Get(".*", serve);
  server_->Post(".*", serve);  // a form body's fields are in req.params too
  if (port != 0) {
    // The same port again (a server that comes back after a restart).
    port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
  } else {
    port_ = server_->bind_to_any_port("127.0.0.1");
  }
  // The port is already bound here, so `port_` is settled before the thread starts.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeDomoticz::~FakeDomoticz() {
  {
    // Changing the flag under the lock keeps a handler from missing the wake-up between testing it
    // and going to sleep.
    std::lock_guard lock(hangMu_);
    stopping_ = true;
  }
  hangCv_.notify_all();
  // What the handlers did so far is done before this stand-in goes.
  base::HappensAfter(net::AnswerMark());
  // The program's transport keeps connections open between requests; the
  // server's threads would wait out its keep-alive time on them.
  if (auto transport = net::CurrentTransport(nullptr)) transport->CloseIdleConnections();
  server_->stop();
  thread_.join();
  // Empty without TLS; otherwise the certificate and key paths given out end with this object.
  if (!certDir_.empty()) std::filesystem::remove_all(certDir_);
}

}  // namespace nidora::testing
