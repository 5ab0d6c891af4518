#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/signal.h"
#include "models/device.h"
#include "models/energy.h"
#include "models/graph.h"
#include "models/server_log.h"
#include "models/timer.h"

namespace nidora::backend {

using base::Context;
using base::Error;
using base::Result;
using models::Device;
using models::DeviceCommand;
using models::DeviceEvent;
using models::DeviceGroup;
using models::DeviceType;
using models::UserVariable;

// How the program stands with a provider's server.
enum class LinkState {
  Connecting,  // not connected yet (or connecting again after a change)
  WaitingForPassword,  // the password is still being read from the keyring: nothing goes out yet
  SigningIn,   // the server answered; the session sign-in is running
  Connected,
  Offline,     // the server stopped answering: requests are refused at once until it is back
  Refused,     // the server answered but refused the sign-in (no retry on its
               // own), or the password could not be read (kPasswordUnavailable)
};

// The password could not be read from the keyring (base::Error::Is).
inline constexpr std::string_view kPasswordUnavailable = "backend.password_unavailable";
// Kinds of failures every server kind reports the same way (base::Error::Is),
// for the screens to say what to do next.
inline constexpr std::string_view kOffline = "backend.offline";  // refused without sending: the server is away
inline constexpr std::string_view kSignedOut = "backend.signed_out";  // refused without sending: sign-in refused
inline constexpr std::string_view kNotTheServer = "backend.not_the_server";  // something else answers at the address
inline constexpr std::string_view kWrongCode = "backend.wrong_code";  // a protected device's passcode
inline constexpr std::string_view kTwoFactor = "backend.two_factor";  // the user signs in with a second factor
inline constexpr std::string_view kNotAllowed = "backend.not_allowed";  // the user's rights do not cover it
inline constexpr std::string_view kRefused = "backend.refused";  // the server answered, refusing what was asked
inline constexpr std::string_view kHttpError = "backend.http_error";  // the server answered with an HTTP error status
inline constexpr std::string_view kUnsupported = "backend.unsupported";  // this kind of server has no such thing

// What the signed-in user may do on the server.
enum class UserRights : std::uint8_t {
  Unknown,  // the server did not say: every control stays, the server refuses what it must
  Viewer,   // look only (the security panel aside)
  User,     // switch devices
  Admin,    // change the server's set-up too: timers, user variables
};
// Whether timers and user variables may be changed with these rights.
inline bool MayChangeSetup(UserRights r) { return r == UserRights::Admin || r == UserRights::Unknown; }

struct LinkStatus {
  LinkState State = LinkState::Connecting;
  // Offline: when the server was last seen answering, or when the first
  // request failed.
  std::chrono::system_clock::time_point Since;
  bool HasRemote = false;  // a second, remote address is configured
  bool Remote = false;     // ... and it is the one in use
  bool ReadOnly = false;   // the signed-in user may look but not switch (a viewer)
  UserRights Rights = UserRights::Unknown;
  Error Reason;            // Offline, Refused: what went wrong (kinds as base::Error::Is)
  // Refused over the server's certificate (it did not verify, or it is not
  // the one trusted for it): the certificate it presented.
  struct Certificate {
    std::string Sha256;   // lower-case hex of the DER certificate
    std::string Address;  // "host:port"
    bool Remote = false;  // of the remote address
    bool Changed = false; // another one was trusted before
    friend bool operator==(const Certificate&, const Certificate&) = default;
  };
  std::optional<Certificate> UntrustedCertificate;
  // The certificates accepted now for the home and the remote address (the
  // user's, or one learned for a server set to skip verification), by
  // SHA-256; empty where the system's authorities decide.
  std::string PinnedHome, PinnedRemote;

  friend bool operator==(const LinkStatus&, const LinkStatus&) = default;
};

// Which devices a page lists.
enum class DeviceScope { All, Favorites };

// What one fetch of a device list brought.
struct DeviceChanges {
  // The whole list when Complete; otherwise only the records that changed
  // since the mark the fetch was given (none when nothing changed).
  std::vector<Device> Devices;
  bool Complete = true;
  // Hand to the next fetch to get only what changed after this one; 0 when
  // the provider cannot tell what changed.
  std::int64_t Mark = 0;
};

// Where a provider's server pushes changes as they happen (a websocket).
struct PushEndpoint {
  std::string Url;       // "ws://host:port/json" or "wss://…"
  std::string Origin;    // the web screens' own origin, which the server requires
  std::string Protocol;  // the websocket sub-protocol
  std::string Cookie;    // "name=value" of the signed-in session; empty without one; never logged
  // The only certificate accepted (SHA-256, lower-case hex); empty: the
  // system's authorities decide.
  std::string CertificateSha256;

  friend bool operator==(const PushEndpoint&, const PushEndpoint&) = default;
};

// A source of devices (a Domoticz server, the demo provider). Every operation
// may be called from several threads at once; records returned are copies
// owned by the caller. Failures are returned, never thrown.
class Provider {
 public:
  virtual ~Provider() = default;

  virtual Result<void> AddUserVariable(const Context& ctx, const UserVariable& variable) = 0;
  virtual Result<void> Connect(const Context& ctx) = 0;
  virtual Result<void> DeleteUserVariable(const Context& ctx, const std::string& id) = 0;
  virtual Result<void> Disconnect() = 0;
  virtual Result<Device> GetDevice(const Context& ctx, const std::string& id) = 0;
  // At most `count` events; `count` <= 0 means the provider's default.
  virtual Result<std::vector<DeviceEvent>> GetDeviceHistory(const Context& ctx, const std::string& id,
                                                            int count) = 0;
  virtual Result<std::vector<Device>> GetDevices(const Context& ctx) = 0;
  virtual Result<std::vector<Device>> GetDevicesByRoom(const Context& ctx, const std::string& room) = 0;
  virtual Result<std::vector<Device>> GetDevicesByType(const Context& ctx, const DeviceType& type) = 0;
  virtual Result<std::vector<Device>> GetFavoriteDevices(const Context& ctx) = 0;
  virtual Result<std::vector<DeviceGroup>> GetGroups(const Context& ctx) = 0;
  // The rooms devices are grouped in, in the server's order, without those
  // the server keeps hidden; none for a provider without rooms.
  virtual Result<std::vector<models::Room>> GetRooms(const Context& ctx) {
    (void)ctx;
    return std::vector<models::Room>{};
  }
  // The history of sensor `id` as the server charts it; an error for a
  // provider that keeps none.
  virtual Result<models::GraphData> GetGraph(const Context& ctx, const std::string& id, const models::GraphQuery& query) {
    (void)ctx;
    (void)id;
    (void)query;
    return std::unexpected(base::Error("grafico non disponibile"));
  }
  // The meters the server's own energy screens are made of (grid, solar,
  // battery, gas, water, outside temperature); an empty set when it has
  // none set up, or no such screens.
  virtual Result<models::EnergyMeters> GetEnergyMeters(const Context& ctx) {
    (void)ctx;
    return models::EnergyMeters{};
  }
  // The server's prices for electricity, gas and water, asked along with
  // meter `meter` (a server may want one); none when it keeps none.
  virtual Result<std::optional<models::EnergyTariffs>> GetEnergyTariffs(const Context& ctx, const std::string& meter) {
    (void)ctx;
    (void)meter;
    return std::optional<models::EnergyTariffs>{};
  }
  virtual std::string GetName() const = 0;
  virtual Result<UserVariable> GetUserVariable(const Context& ctx, const std::string& id) = 0;
  virtual Result<std::vector<UserVariable>> GetUserVariables(const Context& ctx) = 0;
  virtual bool IsConnected() const = 0;
  // The connection's state; a provider without a network link is connected
  // once IsConnected says so.
  virtual LinkStatus Link() const {
    LinkStatus s;
    s.State = IsConnected() ? LinkState::Connected : LinkState::Connecting;
    return s;
  }
  // Emitted (on any thread, with no lock held) after every change of
  // Link(); any number of listeners.
  base::Signal<>& LinkChanged() { return linkChanged_; }
  // With a second address in use: tries the first one again and moves back
  // to it when it answers. Blocking; background threads only.
  virtual void RecheckAddress(const Context& ctx) { (void)ctx; }
  // The code of the user's authenticator app, sent with the next sign-in
  // only (a user with two-factor sign-in).
  virtual void SetSecondFactorCode(const std::string& code) { (void)code; }
  // The password of a provider made before it was read from the keyring
  // (waiting, requests hold back): the password, or why it could not be
  // read (the link is then Refused with kPasswordUnavailable until a later
  // call brings it). Any thread.
  virtual void SetPassword(const Result<std::string>& password) { (void)password; }
  // The list of `scope`, whole when `since` is 0, else only what changed
  // after the fetch whose Mark it is. Providers that cannot tell what
  // changed always answer with the whole list and no mark.
  virtual Result<DeviceChanges> GetDeviceChanges(const Context& ctx, DeviceScope scope, std::int64_t since) {
    (void)since;
    auto list = scope == DeviceScope::Favorites ? GetFavoriteDevices(ctx) : GetDevices(ctx);
    if (!list) return std::unexpected(list.error());
    return DeviceChanges{std::move(*list), true, 0};
  }
  // Where the server pushes changes while connected; none when it does not.
  virtual std::optional<PushEndpoint> Push() const { return std::nullopt; }
  // The device records one message of the push channel carries, checked
  // and converted like a fetched list; none for messages of other kinds.
  virtual Result<std::vector<Device>> DecodePush(std::string_view message) const {
    (void)message;
    return std::vector<Device>{};
  }
  virtual Result<void> SendCommand(const Context& ctx, const DeviceCommand& command) = 0;
  virtual Result<void> SetFavorite(const Context& ctx, const std::string& id, bool favorite) = 0;
  virtual Result<void> SetUserVariable(const Context& ctx, const UserVariable& variable) = 0;

  // ---- the schedule of a device or a scene (models::TimerActionOf says
  // which kind of timers it keeps); kUnsupported where the server has none.
  virtual Result<std::vector<models::Timer>> GetTimers(const Context& ctx, const Device& device) {
    (void)ctx;
    (void)device;
    return std::unexpected(unsupported());
  }
  // The server chooses the new timer's ID.
  virtual Result<void> AddTimer(const Context& ctx, const Device& device, const models::Timer& timer) {
    (void)ctx;
    (void)device;
    (void)timer;
    return std::unexpected(unsupported());
  }
  // Replaces the timer with timer.ID.
  virtual Result<void> UpdateTimer(const Context& ctx, const Device& device, const models::Timer& timer) {
    (void)ctx;
    (void)device;
    (void)timer;
    return std::unexpected(unsupported());
  }
  virtual Result<void> EnableTimer(const Context& ctx, const Device& device, const std::string& timerID,
                                   bool enabled) {
    (void)ctx;
    (void)device;
    (void)timerID;
    (void)enabled;
    return std::unexpected(unsupported());
  }
  virtual Result<void> DeleteTimer(const Context& ctx, const Device& device, const std::string& timerID) {
    (void)ctx;
    (void)device;
    (void)timerID;
    return std::unexpected(unsupported());
  }

  // ---- the server's own log: the lines after `after` (all it keeps for a
  // default mark); kUnsupported where the server shows none.
  virtual Result<models::LogRead> GetServerLog(const Context& ctx, const models::LogMark& after) {
    (void)ctx;
    (void)after;
    return std::unexpected(unsupported());
  }

 private:
  static Error unsupported() { return Error::Tagged(kUnsupported, "funzione non disponibile per questo server"); }

  base::Signal<> linkChanged_;
};

}  // namespace nidora::backend
