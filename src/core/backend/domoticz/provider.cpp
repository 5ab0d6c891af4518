#include "backend/domoticz/provider.h"

#include <ctime>

#include <algorithm>

#include "backend/domoticz/answers.h"
#include "backend/domoticz/command_query.h"
#include "backend/domoticz/convert.h"
#include "backend/domoticz/schedule.h"
#include "backend/domoticz/server_log.h"
#include "base/json.h"
#include "base/printf.h"

namespace nidora::backend::domoticz {

using base::Error;
using base::Fail;
using base::Sprintf;
namespace dom = simdjson::dom;
namespace json = base::json;
namespace m = models;

// ---------------------------------------------------------------- provider

namespace {

// 0 (or a nonsense negative value) means the default; anything else is kept
// within what a person could mean. A remote address without a host is none.
Config normalised(Config c) {
  c.Timeout = c.Timeout <= 0 ? kDefaultTimeoutSec : std::min(c.Timeout, kMaxTimeoutSec);
  if (c.Remote && c.Remote->Host.empty()) c.Remote.reset();
  return c;
}

}  // namespace

DomoticzProvider::DomoticzProvider(Config config)
    : config_(normalised(std::move(config))),
      link_(config_.PasswordPending ? LinkState::WaitingForPassword : LinkStatus().State,
            [this] { LinkChanged().Emit(); }),
      addresses_(config_, link_),
      session_(config_, addresses_, link_) {
  config_.Password.clear();
  config_.SecondFactorCode.clear();
}

DomoticzProvider::~DomoticzProvider() = default;

std::shared_ptr<DomoticzProvider> NewProvider(Config config) {
  return std::make_shared<DomoticzProvider>(std::move(config));
}

Result<std::string> DomoticzProvider::makeRequest(const Context& ctx, const Query& query, long* httpStatus,
                                                  const Query* form) {
  return request(ctx, query, httpStatus, /*probe=*/false, form);
}

Result<std::string> DomoticzProvider::request(const Context& ctx, const Query& query, long* httpStatus, bool probe,
                                              const Query* form) {
  if (!probe) {
    // A page's first fetch at start-up: after the sign-in it goes out with
    // the session, not with Basic credentials a plain-HTTP server refuses.
    if (auto gate = session_.WaitToSend(ctx.Deadline().value_or(Context::Clock::now() + RequestTimeout())); !gate)
      return Fail(gate.error());
    // Nothing goes out while the server is away (a command must not wait
    // for a time-out, nor arrive minutes later), nor while it refuses the
    // sign-in (it counts failed sign-ins): Connect tries again.
    const LinkStatus link = link_.Status();
    if (link.State == LinkState::Offline)
      return Fail(Error::Wrap("server non raggiungibile, richiesta non inviata: %w",
                              Error::Tagged(kOffline, link.Reason.Message())));
    if (link.State == LinkState::Refused)
      return Fail(Error::Wrap("accesso rifiutato, richiesta non inviata: %w",
                              Error::Tagged(kSignedOut, link.Reason.Message())));
  }
  auto r = session_.Send(ctx, query, httpStatus, form);
  // (A request the caller cancelled fails without a kind and says nothing.)
  // Something else answering at the address now (a portal, another host
  // after a network change) is told as at connect, and gets nothing more
  // until a connection finds the server there again.
  if (!r && !probe && (ServerAway(r.error()) || r.error().Is(kNotDomoticz))) link_.MarkOffline(r.error());
  if (!r && !probe && r.error().Is(net::kCertificateChanged)) {
    // Another certificate while connected: nothing more goes out until the
    // user decides.
    addresses_.CertificateRefused(ctx, addresses_.Current(), r.error());
    link_.Set(LinkState::Refused, r.error());
  }
  return r;
}

Result<void> DomoticzProvider::checkVersion(const Context& ctx) {
  auto body = request(ctx, {{"type", "command"}, {"param", "getversion"}}, nullptr, /*probe=*/true);
  if (!body) return Fail(Error::Wrap("connessione a Domoticz fallita: %w", body.error()));
  return versionIn(*body);
}

namespace {
// getversion, getauth and the sign-in answer everyone; only an accepted
// caller's answer names the version.
bool namesVersion(const std::string& body) {
  bool has = false;
  ForEachMember(body, [&](std::string_view key, dom::element) { has |= json::KeyIs(key, "version"); });
  return has;
}
}  // namespace

Result<void> DomoticzProvider::versionIn(const std::string& body) const {
  if (!namesVersion(body)) {
    return Fail(Error::Wrap(
        "connessione a Domoticz fallita: %w",
        Error::Tagged(kLoginRefused,
                      config_.Username.empty()
                          ? "il server chiede nome utente e password"
                          : "il server non ha accettato le credenziali (su HTTP semplice Domoticz rifiuta "
                            "l'autenticazione Basic se non è consentita nelle sue impostazioni; con HTTPS funziona)")));
  }
  return {};
}

Result<void> DomoticzProvider::Connect(const Context& ctx) {
  std::lock_guard one(connectMu_);
  // Without its password a connection would only be refused (and counted
  // by the server as a failed sign-in).
  if (auto pw = session_.WaitForPassword(ctx.Deadline().value_or(Context::Clock::now() + RequestTimeout())); !pw)
    return Fail(pw.error());
  session_.SetConnecting(true);
  auto r = connect(ctx);
  // The state is settled before the requests waiting for it go: they would
  // otherwise be refused as still offline or signed out.
  if (r) link_.Set(LinkState::Connected);
  else if (SignInRefused(r.error()) || CertificateProblem(r.error())) link_.Set(LinkState::Refused, r.error());
  else if (link_.State() != LinkState::Offline) link_.Set(LinkState::Offline, r.error());
  session_.SetConnecting(false);
  return r;
}

Result<void> DomoticzProvider::connect(const Context& ctx) {
  if (link_.State() != LinkState::Offline) link_.Set(LinkState::Connecting);
  // Every connection asks again who answers: the network may have changed.
  addresses_.Choose(ctx);
  // Nothing of the user's goes out before the server answered as Domoticz.
  if (!addresses_.Current().verified.load()) {
    if (auto probed = addresses_.Probe(ctx, addresses_.Current()); !probed)
      return Fail(Error::Wrap("connessione a Domoticz fallita: %w", probed.error()));
  }
  std::string signInAnswer;
  if (session_.HasUser() && !session_.Open() && !session_.BasicAllowed(addresses_.Current())) {
    // Plain HTTP: sign in as the server's own web screens do.
    link_.Set(LinkState::SigningIn);
    auto signedIn = session_.SignIn(ctx, /*evenIfOpen=*/false);
    if (!signedIn) {
      if (SignInRefused(signedIn.error()) || ServerAway(signedIn.error()))
        return Fail(Error::Wrap("connessione a Domoticz fallita: %w", signedIn.error()));
      // A server without the sign-in of its web screens (an old version)
      // takes only Basic authentication, which plain HTTP would expose.
      return Fail(Error::Wrap(
          "connessione a Domoticz fallita: %w",
          Error::Tagged(kLoginRefused, "il server non offre l'accesso con sessione su HTTP semplice: usare HTTPS, "
                                       "oppure consentire l'autenticazione Basic su HTTP per questo server")));
    }
    signInAnswer = std::move(*signedIn);
  }
  // One answer says whether the server took us in and with which rights:
  // the sign-in's, else getauth's.
  auto checked = admitted(ctx, signInAnswer);
  if (!checked && checked.error().Is(kLoginRefused) && session_.HasUser()) {
    // Basic refused (a server that allows only its sign-in), or a session
    // the server no longer knows (its database was restored or replaced, or
    // the session ran out while it was down: it answers as to a stranger):
    // sign in as its own web screens do. Only a refusal of that sign-in is
    // a refusal.
    if (link_.State() != LinkState::Offline) link_.Set(LinkState::SigningIn);
    auto signedIn = session_.SignIn(ctx, /*evenIfOpen=*/true);
    if (signedIn) checked = admitted(ctx, *signedIn);
    else if (SignInRefused(signedIn.error()) || ServerAway(signedIn.error())) checked = Fail(signedIn.error());
  }
  if (!checked) return checked;
  readUnits(ctx);
  return {};
}

Result<void> DomoticzProvider::admitted(const Context& ctx, const std::string& signInAnswer) {
  std::string body = signInAnswer;
  if (!namesVersion(body)) {
    auto auth = request(ctx, {{"type", "command"}, {"param", "getauth"}}, nullptr, /*probe=*/true);
    if (!auth && (ServerAway(auth.error()) || auth.error().Is(kLoginRefused)))
      return Fail(Error::Wrap("connessione a Domoticz fallita: %w", auth.error()));
    if (auth) body = std::move(*auth);
  }
  // A server that does not say leaves every control usable: the server
  // still refuses what the user may not do.
  UserRights rights = UserRights::Unknown;
  ForEachMember(body, [&](std::string_view key, dom::element value) {
    if (!json::KeyIs(key, "rights") || !value.is_int64()) return;
    const std::int64_t r = value.get_int64().value_unsafe();
    rights = r == kRightsViewer ? UserRights::Viewer
             : r == kRightsUser ? UserRights::User
             : r == kRightsAdmin ? UserRights::Admin
                                 : UserRights::Unknown;
  });
  const bool viewer = rights == UserRights::Viewer;
  // No version named: an older server, or one that did not take us in; its
  // getversion says which.
  if (!namesVersion(body))
    if (auto in = checkVersion(ctx); !in) return in;
  readOnly_ = viewer;
  rights_ = rights;
  return {};
}

void DomoticzProvider::readUnits(const Context& ctx) {
  // Older servers or a refused request leave the defaults (°C, m/s).
  ServerUnits read;
  if (auto body = request(ctx, {{"type", "command"}, {"param", "getconfig"}}, nullptr, /*probe=*/true)) {
    ForEachTextMember(*body, [&](std::string_view key, std::string_view v) {
      if (json::KeyIs(key, "tempsign") && (v == "C" || v == "F")) read.Temperature = std::string("°") + std::string(v);
      else if (json::KeyIs(key, "windsign") && !v.empty() && v.size() <= 16) read.Wind = std::string(v);
      else if (json::KeyIs(key, "currencysign") && v.size() <= 16) read.Currency = std::string(v);
    });
  }
  std::lock_guard lock(unitsMu_);
  units_ = std::move(read);
}

ServerUnits DomoticzProvider::units() const {
  std::lock_guard lock(unitsMu_);
  return units_;
}

Result<void> DomoticzProvider::Disconnect() {
  link_.Set(LinkState::Connecting);
  session_.SignOut();
  return {};
}

// ---------------------------------------------------------------- link state

bool DomoticzProvider::IsConnected() const { return link_.State() == LinkState::Connected; }

LinkStatus DomoticzProvider::Link() const {
  LinkStatus s = link_.Status();
  addresses_.Describe(s);
  s.ReadOnly = readOnly_.load();
  s.Rights = rights_.load();
  return s;
}

void DomoticzProvider::SetPassword(const Result<std::string>& pw) {
  if (pw) {
    session_.SetPassword(*pw);
    const LinkStatus now = link_.Status();
    if (now.State == LinkState::WaitingForPassword ||
        (now.State == LinkState::Refused && now.Reason.Is(kPasswordUnavailable)))
      link_.Set(LinkState::Connecting);
  } else {
    const Error why =
        Error::Wrap("password non disponibile: %w", Error::Tagged(kPasswordUnavailable, pw.error().Message()));
    session_.PasswordUnavailable(why);
    link_.Set(LinkState::Refused, why);
  }
  session_.WakeWaiting();
}

void DomoticzProvider::SetSecondFactorCode(const std::string& code) { session_.SetSecondFactorCode(code); }

void DomoticzProvider::RecheckAddress(const Context& ctx) {
  // Back home: the session lives in the server's database, so the cookie
  // goes on working on the home address.
  if (addresses_.Recheck(ctx)) link_.Changed();
}

// ---------------------------------------------------------------- devices

namespace {
Query devicesQuery() {
  return {{"type", "command"}, {"param", "getdevices"}, {"filter", "all"},
          {"used", "true"},    {"order", "[Order]"},    {"plan", "0"}};
}
}  // namespace

Result<DeviceListAnswer> DomoticzProvider::fetchDeviceAnswer(const Context& ctx, const Query& query) {
  auto body = makeRequest(ctx, query);
  if (!body) return Fail(body.error());
  auto answer = decodeDeviceAnswer(*body, units());
  if (answer) annotate(answer->Devices);
  return answer;
}

Result<std::vector<Device>> DomoticzProvider::fetchDevices(const Context& ctx, const Query& query) {
  auto answer = fetchDeviceAnswer(ctx, query);
  if (!answer) return Fail(answer.error());
  return std::move(answer->Devices);
}

Result<DeviceChanges> DomoticzProvider::GetDeviceChanges(const Context& ctx, DeviceScope scope, std::int64_t since) {
  // filter=all lists scenes and groups too, so they come with the same
  // "lastupdate" answer. The server compares whole seconds (LastUpdate at
  // or after the mark): a change in the mark's own second comes twice,
  // never not at all.
  Query q = devicesQuery();
  if (scope == DeviceScope::Favorites) q["favorite"] = "1";
  if (since > 0) q["lastupdate"] = std::to_string(since);
  auto answer = fetchDeviceAnswer(ctx, q);
  if (!answer) return Fail(answer.error());
  DeviceChanges out;
  out.Devices = std::move(answer->Devices);
  out.Complete = since <= 0;
  out.Mark = answer->ActTime;
  return out;
}

std::optional<PushEndpoint> DomoticzProvider::Push() const {
  if (Link().State != LinkState::Connected) return std::nullopt;
  const Address& a = addresses_.Current();
  // The socket's hand-shake carries the session's cookie: only to the server.
  if (a.error || a.origin.empty() || !a.verified.load()) return std::nullopt;
  PushEndpoint p;
  // The web screens' socket: "/json" on the same host and port, with their
  // sub-protocol and an Origin, both of which the server insists on. Only
  // the session cookie signs it in (the server ignores Basic credentials
  // there); without one the server still pushes device changes.
  p.Origin = a.origin;
  p.Url = (a.origin.starts_with("https:") ? "wss" : "ws") + a.origin.substr(a.origin.find(':')) + "/json";
  p.Protocol = "domoticz";
  if (a.ssl) p.CertificateSha256 = a.client->PinnedCertificate();
  if (session_.Open()) p.Cookie = session_.PushCookie();
  return p;
}

Result<std::vector<Device>> DomoticzProvider::DecodePush(std::string_view message) const {
  // {"event":"response","request":"device_request","data":"<a getdevices
  // answer as a JSON text>"}; "scene_request" carries a getscenes answer.
  // Everything else (the clock, log lines, notifications) holds no device.
  std::string event, request, data;
  bool hasData = false;
  const bool object = ForEachTextMember(std::string(message), [&](std::string_view key, std::string_view v) {
    if (key == "event") event = v;
    else if (key == "request") request = v;
    else if (key == "data") {
      data = v;
      hasData = true;
    }
  });
  if (!object) return Fail(Error("errore parsing messaggio Domoticz: non è un oggetto JSON"));
  if (event != "response" || (request != "device_request" && request != "scene_request") || !hasData)
    return std::vector<Device>{};
  if (auto refused = AnswerRefusal(data)) return Fail(std::move(*refused));
  auto answer = decodeDeviceAnswer(data, units());
  if (!answer) return Fail(answer.error());
  annotate(answer->Devices);
  return std::move(answer->Devices);
}

void DomoticzProvider::markRights(Device& d) const {
  // A viewer may still arm and disarm the security panel.
  d.ReadOnly = readOnly_.load() && d.Type != m::kTypeAlarmPanel;
}

void DomoticzProvider::markRights(std::vector<Device>& list) const {
  if (!readOnly_.load()) return;
  for (Device& d : list) markRights(d);
}

void DomoticzProvider::annotate(Device& d) const {
  markRights(d);
  if (d.Type != m::kTypeAlarmPanel) return;
  std::lock_guard lock(armingMu_);
  if (!arming_) return;
  // Armed, alerting, or the delay over: the server's word holds again.
  if (m::AlarmEngaged(d.Alarm) || std::time(nullptr) >= arming_->until) {
    arming_.reset();
    return;
  }
  d.SetMeta(m::kMetaAlarmPending, m::Value::Text(arming_->to == m::AlarmState::ArmedHome ? "home" : "away"));
  d.SetMeta(m::kMetaAlarmPendingUntil, m::Value::Int(arming_->until));
}

void DomoticzProvider::annotate(std::vector<Device>& list) const {
  markRights(list);
  {
    std::lock_guard lock(armingMu_);
    if (!arming_) return;
  }
  for (Device& d : list)
    if (d.Type == m::kTypeAlarmPanel) annotate(d);
}

void DomoticzProvider::noteArming(const Context& ctx, m::AlarmState to) {
  // {"secstatus":2,"secondelay":30}: the state takes effect on the panel
  // once the delay is over; a server that does not say arms at once.
  std::int64_t status = -1, delay = 0;
  if (auto body = makeRequest(ctx, {{"type", "command"}, {"param", "getsecstatus"}})) {
    ForEachMember(*body, [&](std::string_view key, dom::element value) {
      if (!value.is_int64()) return;
      if (json::KeyIs(key, "secstatus")) status = value.get_int64().value_unsafe();
      else if (json::KeyIs(key, "secondelay")) delay = value.get_int64().value_unsafe();
    });
  }
  const std::int64_t wanted = to == m::AlarmState::ArmedHome ? 1 : 2;
  std::lock_guard lock(armingMu_);
  if (status == wanted && delay > 0) arming_ = Arming{to, static_cast<std::int64_t>(std::time(nullptr)) + delay};
  else arming_.reset();
}

Result<std::vector<Device>> DomoticzProvider::GetDevices(const Context& ctx) {
  return fetchDevices(ctx, devicesQuery());
}

Result<std::vector<Device>> DomoticzProvider::GetFavoriteDevices(const Context& ctx) {
  Query q = devicesQuery();
  q["favorite"] = "1";
  return fetchDevices(ctx, q);
}

Result<std::vector<Device>> DomoticzProvider::GetDevicesByRoom(const Context& ctx, const std::string& room) {
  auto all = GetDevices(ctx);
  if (all) std::erase_if(*all, [&](const Device& d) { return d.Room != room; });
  return all;
}

Result<std::vector<Device>> DomoticzProvider::GetDevicesByType(const Context& ctx, const DeviceType& type) {
  auto all = GetDevices(ctx);
  if (all) std::erase_if(*all, [&](const Device& d) { return d.Type != type; });
  return all;
}

Result<Device> DomoticzProvider::GetDevice(const Context& ctx, const std::string& id) {
  // Scenes and groups number their idx apart from devices (group 2 is not
  // the dimmer 2): they are read from the scenes' answer, as the server
  // pushes them, and only a record of the kind asked for is taken.
  const bool scene = isSceneID(id);
  const Query q = scene ? Query{{"type", "command"}, {"param", "getscenes"}, {"rid", std::string(sceneIdx(id))}}
                        : Query{{"type", "command"}, {"param", "getdevices"}, {"rid", id}};
  auto body = makeRequest(ctx, q);
  if (!body) return Fail(body.error());

  json::ParserLease parser;
  std::string repaired;
  auto root = json::ParseLenient(*parser, *body, repaired);
  auto parseError = [](const Error& e) { return Fail(Error::Wrap("errore parsing risposta: %w", e)); };
  if (!root) return parseError(root.error());
  auto result = resultArray(*root, "DomoticzDevicesResponse");
  if (!result) return parseError(result.error());
  std::vector<DomoticzDevice> records;
  if (*result) {
    for (const dom::element item : **result) {
      auto rec = decodeDevice(item);
      if (!rec) return parseError(rec.error());
      records.push_back(*rec);
    }
  }
  // The first record of the kind asked for (device, or scene/group).
  for (const auto& rec : records) {
    Device d = convertToDevice(rec, units());
    annotate(d);
    if (isSceneID(d.ID) == scene && d.ID == id) return d;
  }
  return Fail(Sprintf("dispositivo %s non trovato", id));
}

// ---------------------------------------------------------------- commands

Result<void> DomoticzProvider::SendCommand(const Context& ctx, const DeviceCommand& cmd) {
  auto r = sendCommand(ctx, cmd);
  // A viewer's set-point comes back as a bare {"status":"ERR"} with HTTP 200.
  if (!r && readOnly_.load() && r.error().Is(kRefusedAnswer) && !r.error().Is(kWrongCode))
    return Fail(Error::Tagged(kNotAllowed, "operazione non consentita a questo utente"));
  return r;
}

Result<void> DomoticzProvider::sendCommand(const Context& ctx, const DeviceCommand& cmd) {
  auto request = RequestFor(cmd);
  if (!request) return Fail(request.error());
  auto r = makeRequest(ctx, request->query, nullptr, request->form.empty() ? nullptr : &request->form);
  if (!r) return Fail(r.error());
  if (cmd.Action == m::kActionAlarmArmHome) noteArming(ctx, m::AlarmState::ArmedHome);
  else if (cmd.Action == m::kActionAlarmArmAway) noteArming(ctx, m::AlarmState::ArmedAway);
  else if (cmd.Action == m::kActionAlarmDisarm) {
    std::lock_guard lock(armingMu_);
    arming_.reset();
  }
  return {};
}

Result<void> DomoticzProvider::SetFavorite(const Context& ctx, const std::string& id, bool favorite) {
  const bool scene = isSceneID(id);
  auto r = makeRequest(ctx, {{"type", "command"},
                             {"param", scene ? "makescenefavorite" : "makefavorite"},
                             {"idx", std::string(sceneIdx(id))},
                             {"isfavorite", favorite ? "1" : "0"}});
  if (!r) return Fail(r.error());
  return {};
}

// ---------------------------------------------------------------- history

Result<std::vector<DeviceEvent>> DomoticzProvider::fetchLog(const Context& ctx, const std::string& idx,
                                                            std::string_view param, int count) {
  auto body = makeRequest(ctx, {{"type", "command"}, {"param", std::string(param)}, {"idx", idx}});
  if (!body) return Fail(body.error());
  auto events = DecodeLog(*body, count);
  if (!events) return Fail(Error::Wrap("errore parsing log: %w", events.error()));
  return events;
}

Result<std::vector<DeviceEvent>> DomoticzProvider::GetDeviceHistory(const Context& ctx, const std::string& id,
                                                                    int count) {
  if (count <= 0) count = 100;
  if (isSceneID(id)) return fetchLog(ctx, std::string(sceneIdx(id)), "getscenelog", count);
  auto light = fetchLog(ctx, id, "getlightlog", count);
  if (light && !light->empty()) return light;
  return fetchLog(ctx, id, "gettextlog", count);
}

// ---------------------------------------------------------------- scenes

Result<std::vector<DeviceGroup>> DomoticzProvider::GetGroups(const Context& ctx) {
  long status = 0;
  auto body = makeRequest(ctx, {{"type", "command"}, {"param", "getscenes"}}, &status);
  // Servers before 2023 only know the older request.
  if (!body && status == 404) body = makeRequest(ctx, {{"type", "scenes"}});
  if (!body) return Fail(body.error());
  auto groups = DecodeScenes(*body);
  if (!groups) return Fail(Error::Wrap("errore parsing risposta: %w", groups.error()));
  return groups;
}

Result<std::vector<models::Room>> DomoticzProvider::GetRooms(const Context& ctx) {
  auto body = makeRequest(ctx, {{"type", "command"}, {"param", "getplans"}});
  if (!body) return Fail(body.error());
  auto rooms = DecodeRooms(*body);
  if (!rooms) return Fail(Error::Wrap("errore parsing risposta: %w", rooms.error()));
  return rooms;
}

Result<models::GraphData> DomoticzProvider::GetGraph(const Context& ctx, const std::string& id,
                                                     const models::GraphQuery& query) {
  using models::GraphKind;
  using models::GraphRange;
  if (query.kind == GraphKind::None || isSceneID(id)) return Fail(Error("grafico non disponibile"));
  const char* sensor = query.kind == GraphKind::Temperature  ? "temp"
                       : query.kind == GraphKind::Percentage ? "Percentage"
                                                             : "counter";
  Query q = {{"type", "command"}, {"param", "graph"}, {"sensor", sensor}, {"idx", id},
             {"range", std::string(models::GraphRangeKey(query.range))}};
  if (query.instant && query.range == GraphRange::Day && query.kind != GraphKind::Temperature) q["method"] = "1";
  const bool calendar = query.range == GraphRange::Month || query.range == GraphRange::Year;
  if (calendar && query.year > 0) {
    // A period named outright, in the server's calendar.
    q["actyear"] = std::to_string(query.year);
    if (query.range == GraphRange::Month) q["actmonth"] = std::to_string(std::clamp(query.month, 1, 12));
  } else if (calendar && query.back > 0) {
    // An earlier month or year: the server's own screens name it.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    int year = local.tm_year + 1900, month = local.tm_mon + 1;
    if (query.range == GraphRange::Year) {
      year -= query.back;
    } else {
      const int months = year * 12 + (month - 1) - query.back;
      year = months / 12;
      month = months % 12 + 1;
      q["actmonth"] = std::to_string(month);
    }
    q["actyear"] = std::to_string(year);
  }
  auto body = makeRequest(ctx, q);
  if (!body) return Fail(body.error());
  if (auto refused = AnswerRefusal(*body)) return Fail(*refused);
  auto graph = DecodeGraph(*body);
  if (!graph) return Fail(Error::Wrap("errore parsing risposta: %w", graph.error()));
  return graph;
}

// ---------------------------------------------------------------- energy

Result<models::EnergyMeters> DomoticzProvider::GetEnergyMeters(const Context& ctx) {
  auto body = makeRequest(ctx, {{"type", "command"}, {"param", "getenergydashboarddevices"}});
  // A server before the energy dashboard knows no such request.
  if (!body && body.error().Is(kRefusedAnswer)) return models::EnergyMeters{};
  if (!body) return Fail(body.error());
  auto meters = DecodeEnergyMeters(*body);
  if (!meters) return Fail(Error::Wrap("errore parsing risposta: %w", meters.error()));
  return meters;
}

Result<std::optional<models::EnergyTariffs>> DomoticzProvider::GetEnergyTariffs(const Context& ctx,
                                                                                const std::string& meter) {
  // Every signed-in user may read the prices; the server answers only with
  // the idx of a meter it has (ERR without one, or for another).
  if (meter.empty() || isSceneID(meter)) return std::optional<models::EnergyTariffs>{};
  auto body = makeRequest(ctx, {{"type", "command"}, {"param", "getcosts"}, {"idx", meter}});
  if (!body && body.error().Is(kRefusedAnswer)) return std::optional<models::EnergyTariffs>{};
  if (!body) return Fail(body.error());
  auto tariffs = DecodeTariffs(*body, units().Currency);
  if (!tariffs) return Fail(Error::Wrap("errore parsing risposta: %w", tariffs.error()));
  return tariffs;
}

// ---------------------------------------------------------------- user variables

namespace {
// The server decodes a variable's value a second time after the address's
// own decoding ("50%2B50" would be kept as "50+50"): every "%" goes over
// encoded once more, so that what is kept is what was typed.
std::string variableValue(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '%') out += "%25";
    else out += c;
  }
  return out;
}
}  // namespace

Result<std::vector<UserVariable>> DomoticzProvider::GetUserVariables(const Context& ctx) {
  auto body = makeRequest(ctx, {{"type", "command"}, {"param", "getuservariables"}});
  if (!body) return Fail(Error::Wrap("getuservariables: %w", body.error()));
  auto vars = DecodeUserVariables(*body);
  if (!vars) return Fail(Error::Wrap("getuservariables: parsing JSON: %w", vars.error()));
  return vars;
}

Result<UserVariable> DomoticzProvider::GetUserVariable(const Context& ctx, const std::string& id) {
  auto body = makeRequest(ctx, {{"type", "command"}, {"param", "getuservariable"}, {"idx", id}});
  if (!body) return Fail(Error::WithPrefix("getuservariable " + id + ": ", body.error()));
  auto vars = DecodeUserVariables(*body);
  if (!vars) return Fail(Error::WithPrefix("getuservariable " + id + ": parsing JSON: ", vars.error()));
  if (vars->empty()) return Fail(Sprintf("variabile %s non trovata", id));
  return std::move(vars->front());
}

Result<void> DomoticzProvider::SetUserVariable(const Context& ctx, const UserVariable& v) {
  // The name and the type go with every change, even of the value alone:
  // the server refuses a change without them.
  auto r = makeRequest(ctx, {{"type", "command"},
                             {"param", "updateuservariable"},
                             {"idx", v.ID},
                             {"vname", v.Name},
                             {"vtype", std::to_string(v.Type)},
                             {"vvalue", variableValue(v.Value)}});
  if (!r) return Fail(Error::WithPrefix("updateuservariable " + v.ID + ": ", r.error()));
  return {};
}

Result<void> DomoticzProvider::AddUserVariable(const Context& ctx, const UserVariable& v) {
  // (Servers since 2019 refuse the older "saveuservariable".) The answer
  // carries no id: the next list has it.
  auto r = makeRequest(ctx, {{"type", "command"},
                             {"param", "adduservariable"},
                             {"vname", v.Name},
                             {"vtype", std::to_string(v.Type)},
                             {"vvalue", variableValue(v.Value)}});
  if (!r) return Fail(Error::WithPrefix("adduservariable " + v.Name + ": ", r.error()));
  return {};
}

Result<void> DomoticzProvider::DeleteUserVariable(const Context& ctx, const std::string& id) {
  auto r = makeRequest(ctx, {{"type", "command"}, {"param", "deleteuservariable"}, {"idx", id}});
  if (!r) return Fail(Error::WithPrefix("deleteuservariable " + id + ": ", r.error()));
  return {};
}

// ---------------------------------------------------------------- timers

Result<std::vector<models::Timer>> DomoticzProvider::GetTimers(const Context& ctx, const Device& device) {
  const Query q = TimerListQuery(device);
  const std::string what = q.at("param") + " " + q.at("idx") + ": ";
  auto body = makeRequest(ctx, q);
  if (!body) return Fail(Error::WithPrefix(what, body.error()));
  auto timers = DecodeTimers(*body);
  if (!timers) return Fail(Error::WithPrefix(what + "parsing JSON: ", timers.error()));
  return timers;
}

Result<void> DomoticzProvider::sendTimerQuery(const Context& ctx, const Result<Query>& q) {
  if (!q) return Fail(q.error());
  auto r = makeRequest(ctx, *q);
  if (!r) return Fail(Error::WithPrefix(q->at("param") + " " + q->at("idx") + ": ", r.error()));
  return {};
}

Result<void> DomoticzProvider::AddTimer(const Context& ctx, const Device& device, const models::Timer& timer) {
  // The answer carries no id: the next list has it.
  return sendTimerQuery(ctx, TimerWriteQuery(device, timer, /*update=*/false));
}

Result<void> DomoticzProvider::UpdateTimer(const Context& ctx, const Device& device, const models::Timer& timer) {
  return sendTimerQuery(ctx, TimerWriteQuery(device, timer, /*update=*/true));
}

Result<void> DomoticzProvider::EnableTimer(const Context& ctx, const Device& device, const std::string& timerID,
                                           bool enabled) {
  return sendTimerQuery(ctx, TimerEnableQuery(device, timerID, enabled));
}

Result<void> DomoticzProvider::DeleteTimer(const Context& ctx, const Device& device, const std::string& timerID) {
  return sendTimerQuery(ctx, TimerDeleteQuery(device, timerID));
}

// ---------------------------------------------------------------- the server's log

Result<models::LogRead> DomoticzProvider::GetServerLog(const Context& ctx, const models::LogMark& after) {
  auto body = makeRequest(ctx, ServerLogQuery(after));
  if (!body) return Fail(Error::Wrap("getlog: %w", body.error()));
  auto read = DecodeServerLog(*body, after);
  if (!read) return Fail(Error::Wrap("getlog: parsing JSON: %w", read.error()));
  return read;
}

}  // namespace nidora::backend::domoticz
