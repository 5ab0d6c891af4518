#pragma once

#include <httplib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backend/domoticz/provider.h"

namespace nidora::testing {

// Reads a captured answer of the real Domoticz server.
inline std::string fixture(const std::string& name) {
  std::ifstream in(std::string(NIDORA_FIXTURES_DIR) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes a self-signed certificate for 127.0.0.1 and its key into `dir`.
void makeSelfSignedCert(const std::string& certPath, const std::string& keyPath);

// A real HTTP(S) server on 127.0.0.1 standing in for Domoticz. It records
// every request and answers with the handler the test sets.
class FakeDomoticz {
 public:
  struct Seen {
    std::string path;
    std::string query;  // the raw query string as sent
    std::string authorization;
    std::string cookie;
    std::string connection;
    int remotePort = 0;
    std::string method;  // "GET", "POST"
    std::string body;
  };
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // `port` 0: any free port.
  explicit FakeDomoticz(bool tls = false, int port = 0);
  ~FakeDomoticz();

  int port() const { return port_; }
  // TLS: the SHA-256 of the server's own certificate (lower-case hex).
  const std::string& certificateSha256() const { return certSha256_; }
  // TLS: where its certificate and key are (PEM), for other servers to use.
  std::string certificatePath() const { return certDir_ + "/cert.pem"; }
  std::string keyPath() const { return certDir_ + "/key.pem"; }
  void on(Handler h) {
    std::lock_guard lock(mu_);
    handler_ = std::move(h);
  }
  // Answers every request with `body`: as JSON, or as HTML when it starts
  // with "<" (the server's own 401 page).
  void answer(std::string body, int status = 200) {
    on([body = std::move(body), status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, body.starts_with("<") ? "text/html;charset=UTF-8" : "application/json;charset=UTF-8");
    });
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  std::vector<std::string> queries() {
    std::vector<std::string> q;
    for (auto& s : seen()) q.push_back(s.query);
    return q;
  }
  void clear() {
    std::lock_guard lock(mu_);
    seen_.clear();
  }
  // Handlers that hang call this; it returns when the server shuts down.
  void hang() {
    std::unique_lock lock(hangMu_);
    hangCv_.wait_for(lock, std::chrono::seconds(10), [&] { return stopping_; });
  }

  backend::domoticz::Config config(bool ssl = false) const {
    backend::domoticz::Config c;
    c.Host = "127.0.0.1";
    c.Port = port_;
    c.SSL = ssl;
    return c;
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  Handler handler_;
  std::vector<Seen> seen_;
  std::mutex hangMu_;
  std::condition_variable hangCv_;
  bool stopping_ = false;
  std::string certDir_;
  std::string certSha256_;
};

}  // namespace nidora::testing
