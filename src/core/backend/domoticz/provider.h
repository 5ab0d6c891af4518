#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend/domoticz/convert.h"
#include "backend/provider.h"
#include "net/http_client.h"

namespace nidora::backend::domoticz {

// A second way to reach the same server (from outside the home).
struct RemoteAddress {
  std::string Host;
  std::int64_t Port = 0;
  bool SSL = false;
  bool SkipTLSVerify = false;  // as SkipTLSVerify below
  std::string TrustedCertificate = {};
};

// Connection settings of one Domoticz server.
struct Config {
  std::string Host;
  std::int64_t Port = 0;
  std::string Username;  // empty: no authentication
  std::string Password;
  bool SSL = false;
  // Set by older versions to accept any certificate: the certificate the
  // server presents at the first connection is trusted from then on, and
  // only that one (LinkStatus says which, for the configuration to keep).
  bool SkipTLSVerify = false;
  // HTTPS: the SHA-256 (lower-case hex) of the one certificate accepted, as
  // the user trusted it on first use; empty: the system's authorities decide.
  std::string TrustedCertificate;
  std::int64_t Timeout = 0;  // seconds per request; 0 means 10, at most 300
  // Plain HTTP only: the user said the server accepts Basic authentication
  // there (its "AllowPlainBasicAuth"), so the password may travel readable
  // in every request. Off: plain HTTP signs in with logincheck and a session.
  bool BasicOverHTTP = false;
  // Used when the address above does not answer within kLocalProbeTimeout.
  std::optional<RemoteAddress> Remote;
  // A user with two-factor sign-in: the code of the authenticator app for
  // the next sign-in. Memory only.
  std::string SecondFactorCode;
  // The password is still being read from the keyring: requests wait for
  // SetPassword (within their deadlines) instead of going out without it.
  bool PasswordPending = false;
};

// Kinds of failures the server's answers mean (base::Error::Is).
inline constexpr std::string_view kLoginRefused = "domoticz.login_refused";
inline constexpr std::string_view kNotDomoticz = backend::kNotTheServer;
inline constexpr std::string_view kBadAddress = "domoticz.bad_address";
inline constexpr std::string_view kWrongCode = backend::kWrongCode;  // a protected device's passcode
inline constexpr std::string_view kTwoFactor = backend::kTwoFactor;
inline constexpr std::string_view kRefusedAnswer = "domoticz.refused";  // {"status":"ERR"} with any message
inline constexpr std::string_view kBadCredentials = "domoticz.bad_credentials";  // the sign-in itself was refused
inline constexpr std::string_view kNotAllowed = backend::kNotAllowed;  // the user's rights do not cover it
inline constexpr std::string_view kOffline = backend::kOffline;  // refused without sending: the server is away
inline constexpr std::string_view kSignedOut = backend::kSignedOut;  // refused without sending: sign-in refused

// How long the sign-out at the end of a session may take (at exit, after a
// connection test): the server forgets an abandoned session by itself.
inline constexpr std::chrono::milliseconds kSignOutTimeout{400};

// How long the first (home) address gets to answer before the remote one is
// used.
inline constexpr std::chrono::milliseconds kLocalProbeTimeout{1500};

// Rights of a Domoticz user ("rights" of getauth).
inline constexpr int kRightsViewer = 0;

inline constexpr std::int64_t kDefaultTimeoutSec = 10;
inline constexpr std::int64_t kMaxTimeoutSec = 300;

// Query pairs of one request, kept sorted by key.
using Query = std::map<std::string, std::string>;

// Form encoding with sorted keys: letters, digits and "-_.~" as they are, a
// blank as "+", every other byte as %XX (upper-case hex).
std::string EncodeQuery(const Query& query);

// Printing of a command value: integers in decimal, texts as they are,
// booleans as true/false, floats in the shortest form that reads back the
// same (no point when whole, exponent from a million up or below 0.0001).
std::string printValue(const models::Value& v);

// Lower-case hex MD5 of the PIN; empty for an empty PIN.
std::string md5Pin(const std::string& pin);

// The client of one Domoticz server's JSON interface ("/json.htm").
class DomoticzProvider final : public Provider {
 public:
  explicit DomoticzProvider(Config config);
  ~DomoticzProvider() override;

  Result<void> AddUserVariable(const Context& ctx, const UserVariable& variable) override;
  Result<void> Connect(const Context& ctx) override;
  Result<void> DeleteUserVariable(const Context& ctx, const std::string& id) override;
  Result<void> Disconnect() override;
  Result<Device> GetDevice(const Context& ctx, const std::string& id) override;
  Result<std::vector<DeviceEvent>> GetDeviceHistory(const Context& ctx, const std::string& id, int count) override;
  Result<std::vector<Device>> GetDevices(const Context& ctx) override;
  Result<std::vector<Device>> GetDevicesByRoom(const Context& ctx, const std::string& room) override;
  Result<std::vector<Device>> GetDevicesByType(const Context& ctx, const DeviceType& type) override;
  Result<std::vector<Device>> GetFavoriteDevices(const Context& ctx) override;
  Result<std::vector<DeviceGroup>> GetGroups(const Context& ctx) override;
  std::string GetName() const override { return "Domoticz"; }
  Result<UserVariable> GetUserVariable(const Context& ctx, const std::string& id) override;
  Result<std::vector<UserVariable>> GetUserVariables(const Context& ctx) override;
  bool IsConnected() const override;
  LinkStatus Link() const override;
  void RecheckAddress(const Context& ctx) override;
  void SetSecondFactorCode(const std::string& code) override;
  void SetPassword(const Result<std::string>& password) override;
  Result<DeviceChanges> GetDeviceChanges(const Context& ctx, DeviceScope scope, std::int64_t since) override;
  std::optional<PushEndpoint> Push() const override;
  Result<std::vector<Device>> DecodePush(std::string_view message) const override;
  Result<void> SendCommand(const Context& ctx, const DeviceCommand& command) override;
  Result<void> SetFavorite(const Context& ctx, const std::string& id, bool favorite) override;
  Result<void> SetUserVariable(const Context& ctx, const UserVariable& variable) override;

  // One request of "/json.htm" with `query` in the address: status 200
  // required, and an answer whose "status" is "ERR" or "ERROR" is an error
  // (with the server's message when it gives one). `httpStatus`, when given,
  // receives the status code. `form`, when given, is POSTed as the body: the
  // place for codes that must stay out of addresses (and so out of proxy and
  // server access logs).
  Result<std::string> makeRequest(const Context& ctx, const Query& query, long* httpStatus = nullptr,
                                  const Query* form = nullptr);

  const Config& GetConfig() const { return config_; }
  std::chrono::milliseconds RequestTimeout() const { return local_.client->Options().timeout; }

 private:
  // One way to reach the server.
  struct Address {
    std::string origin;    // "scheme://host:port"
    std::string base;      // origin + "/json.htm?"
    std::string hostPort;  // "host:port" as configured, for messages
    std::optional<base::Error> error;  // the host or port is not usable
    std::unique_ptr<net::HttpClient> client;
    bool ssl = false;
    // This address answered as a Domoticz server since the last Connect:
    // only then do credentials go there.
    std::atomic<bool> verified{false};
    // Set to skip verification by an older version, without a certificate
    // trusted yet: the first one seen is pinned.
    bool learnPin = false;
    bool remote = false;
  };
  void setUpAddress(Address& a, bool ssl, const std::string& host, std::int64_t port, bool skipTLSVerify,
                    const std::string& trusted);
  // A request to `a` failed over its certificate: remembered for the link
  // (with the certificate the server presents, read without sending
  // anything), so the user can be asked whether to trust it.
  void certificateRefused(const Context& ctx, const Address& a, const base::Error& why);
  Address& address() { return useRemote_.load() ? remote_ : local_; }
  const Address& address() const { return useRemote_.load() ? remote_ : local_; }
  // Whether the password may go out as Basic authentication to `a`: over
  // HTTPS, or where the user said the plain-HTTP server allows it.
  bool basicAllowed(const Address& a) const { return a.ssl || config_.BasicOverHTTP; }
  // getversion without credentials: the answer of a Domoticz server (a JSON
  // object with "status" "OK") marks `a` as verified; anything else (a
  // router's page, a captive portal, another web server) is an error and
  // gets nothing more.
  Result<std::string> probeDomoticz(const Context& ctx, Address& a);
  // Whether the home address answers as Domoticz within kLocalProbeTimeout.
  bool localAnswers(const Context& ctx);
  // Before credentials go out: the server of the address in use answered as
  // Domoticz, and where Basic authentication is not allowed a session is
  // open. A refused sign-in turns the link to Refused.
  Result<void> readyForCredentials(const Context& ctx);

  // makeRequest with `probe` set also goes out while offline (Connect).
  Result<std::string> request(const Context& ctx, const Query& query, long* httpStatus, bool probe,
                              const Query* form = nullptr);
  // A request failed without an answer: a connected server went away.
  void markOffline(const base::Error& why);
  void setLink(LinkState state, base::Error reason = {});
  void notifyLink();
  Result<void> connect(const Context& ctx);
  void setConnecting(bool connecting);
  // The user's rights (getauth), read once per connection.
  void readRights(const Context& ctx);
  Result<std::vector<Device>> fetchDevices(const Context& ctx, const Query& query);
  Result<DeviceListAnswer> fetchDeviceAnswer(const Context& ctx, const Query& query);
  Result<void> sendCommand(const Context& ctx, const DeviceCommand& command);
  void markRights(Device& d) const;
  void markRights(std::vector<Device>& list) const;
  Result<std::vector<DeviceEvent>> fetchLog(const Context& ctx, const std::string& idx, std::string_view param,
                                            int count);

  // One request: Basic authentication, or the session cookie once the
  // provider signed in like the server's own web screens.
  // `form`, when given, is POSTed as the body.
  Result<std::string> send(const Context& ctx, const Query& query, long* httpStatus, const std::string* cookie,
                           std::vector<std::string>* setCookies, const Query* form = nullptr);
  Result<std::string> sendTo(const Address& a, const Context& ctx, const Query& query, long* httpStatus,
                             const std::string* cookie, std::vector<std::string>* setCookies, const Query* form);
  // A sign-in refused while a request ran (the password changed on the
  // server, a second factor turned on): the session is gone and the link
  // says why; nothing signs in again until Connect runs.
  void sessionRefused(const base::Error& why);
  Result<void> checkVersion(const Context& ctx);
  // Whether a getversion answer is the one an accepted caller gets.
  Result<void> versionIn(const std::string& body) const;
  // param=logincheck (user name in Base64, password as MD5 hex); sessionMu_
  // must be held. On success the session cookie is kept and used.
  Result<void> signInLocked(const Context& ctx);
  void takeCookies(const std::vector<std::string>& setCookies);
  // Replaces cookie_ (sessionMu_ held) and the copy the push channel reads.
  void setCookieLocked(std::string cookie);

  // The units the server shows readings in, read once per connection.
  void readUnits(const Context& ctx);
  ServerUnits units() const;

  Config config_;
  // Requests with a session run one at a time: the server renews the cookie
  // after half its life and ends the session if an old one comes back.
  std::mutex sessionMu_;
  std::atomic<bool> session_{false};
  std::string cookie_;  // "DMZSID=…", under sessionMu_; never logged
  // The same for the push channel, which must not wait for a request.
  mutable std::mutex pushCookieMu_;
  std::string pushCookie_;
  mutable std::mutex unitsMu_;
  ServerUnits units_;
  Address local_;
  Address remote_;
  std::atomic<bool> useRemote_{false};
  std::atomic<bool> readOnly_{false};
  mutable std::mutex linkMu_;
  LinkStatus link_;                 // under linkMu_
  std::optional<LinkStatus::Certificate> untrusted_;  // under linkMu_
  std::mutex connectMu_;  // one Connect at a time
  // Requests made while a Connect runs wait for it (within their deadline)
  // instead of going out with credentials the sign-in is about to replace.
  std::mutex connectingMu_;
  std::condition_variable connectDone_;
  bool connecting_ = false;  // under connectingMu_
  bool passwordPending_ = false;  // under connectingMu_
  std::optional<base::Error> passwordError_;  // under connectingMu_: the keyring could not give it
  // The user name and password, read by requests on any thread while
  // SetPassword may replace the password.
  mutable std::mutex credentialsMu_;
  std::string password() const {
    std::lock_guard lock(credentialsMu_);
    return config_.Password;
  }
};

std::shared_ptr<DomoticzProvider> NewProvider(Config config);

}  // namespace nidora::backend::domoticz
