#include "app/server_connection.h"

#include <QDateTime>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "app/link_keeper.h"
#include "app/network.h"
#include "app/push_link.h"
#include "backend/config/config_store.h"
#include "backend/mock/mock_provider.h"
#include "backend/registry.h"
#include "backend/service.h"
#include "base/diag.h"
#include "i18n/i18n.h"
#include "model/device_store.h"
#include "net/http_client.h"
#include "shell/app_layout.h"
#include "tasks/tasks.h"
#include "widgets/widgets.h"

namespace nidora::app {

using namespace std::chrono_literals;
using base::Context;
using base::Diag;
namespace config = backend::config;

namespace {
constexpr auto kConnectTimeout = 15s;
}  // namespace

std::shared_ptr<backend::mock::MockProvider> ServerConnection::StartDemo() {
  auto demo = std::make_shared<backend::mock::MockProvider>();
  demo->HandshakePending();
  tasks::RunInBackground([demo] { (void)demo->Connect(Context::Background()); });
  return demo;
}

ServerConnection::ServerConnection(config::ConfigStore& config, const backend::BackendRegistry& registry,
                                   std::shared_ptr<backend::Service> service, model::DeviceStore& store,
                                   std::shared_ptr<backend::mock::MockProvider> demo, QObject* lifetime)
    : config_(&config),
      registry_(registry),
      service_(std::move(service)),
      store_(&store),
      lifetime_(lifetime),
      earlyDemo_(std::move(demo)) {}

ServerConnection::~ServerConnection() = default;

void ServerConnection::Start() {
  // Whoever changes the configuration, the running program follows.
  config_->OnChanged([this](const config::AppConfig& cfg) {
    service_->SetRefreshInterval(std::chrono::seconds(cfg.GetRefreshInterval()));
    UpdateHeader();
  });
  setupLinkKeeper();
  initializeBackend();
}

void ServerConnection::ShowIn(QMainWindow& window, shell::AppLayout& layout) {
  window_ = &window;
  layout_ = &layout;
  QObject::connect(store_, &model::DeviceStore::statusChanged, lifetime_, [this] {
    if (link_ && layout_) showLinkState(link_->View());
  });
}

std::function<void()> ServerConnection::ReloadTask() {
  return [this, gate = reloadGate_] {
    std::lock_guard lock(gate->mu);
    if (!gate->closed) Reload();
  };
}

void ServerConnection::CloseReloads() {
  std::lock_guard lock(reloadGate_->mu);
  reloadGate_->closed = true;
}

void ServerConnection::PageShown(const std::string& id) {
  shownPage_ = id;
  link_->Update();  // the banner's next step may be this page
}

void ServerConnection::initializeBackend() {
  // 1-2. Configuration (a load error leaves the defaults: no servers) and the
  // refresh interval.
  const config::AppConfig cfg = config_->Current();
  service_->SetRefreshInterval(std::chrono::seconds(cfg.GetRefreshInterval()));
  // The providers are registered in a manager of their own, which the
  // service takes only once it is complete: nobody ever sees it half made.
  auto manager = std::make_shared<backend::Manager>();

  // Once the providers are registered, whichever way this ends: passwords
  // still in the keyring are read, and passwords typed into config.json move
  // there (the file is written again without them).
  const bool secretsDue = std::any_of(cfg.Backends.begin(), cfg.Backends.end(), [](const config::BackendEntry& e) {
    return e.PasswordPending || (e.PasswordFromFile && !e.Password.empty());
  });
  struct AtEnd {
    std::function<void()> fn;
    ~AtEnd() { fn(); }
  } readSecrets{[this, secretsDue] {
    if (secretsDue) loadSecrets();
  }};
  // Before the secrets are read (declared after, so it runs first).
  AtEnd publish{[this, manager] { service_->ReplaceBackendManager(manager); }};

  // 3. Any server enabled at all?
  const bool anyEnabled =
      std::any_of(cfg.Backends.begin(), cfg.Backends.end(), [](const config::BackendEntry& e) { return e.Enabled; });

  // 4. The demo provider is registered in every case and makes its short
  // simulated hand-shake in the background while the window is built: its
  // first reads wait for the hand-shake, never the window.
  std::shared_ptr<backend::mock::MockProvider> demo = earlyDemo_ ? std::move(earlyDemo_) : StartDemo();
  if (auto r = manager->RegisterProvider(kMockID, demo); !r) {
    Diag("Errore registrazione mock provider: " + r.error().Message());
  }

  // 5. No server: the demo provider is the active one.
  if (!anyEnabled) {
    (void)manager->SetActiveProvider(kMockID);
    Diag("Backend: Mock Provider attivo (nessun backend configurato)");
    return;
  }

  // 6. One provider per enabled Domoticz server, in configuration order.
  Diag("Backend reali configurati: il mock NON sarà utilizzato");
  // Its push socket opens once it is connected. Its module loads after the
  // transport's (loaded by whichever asks first, the other waits): the
  // connection needs that one first, and the two loads cannot overlap (the
  // loader's lock), so the module loads while the connection's first
  // requests are on their way.
  PushLink::Prepare([] { PrepareTransport(); });
  struct providerEntry {
    std::string id;
    backend::ProviderPtr p;
    bool isActive;
  };
  std::vector<providerEntry> registered;
  for (const auto& e : cfg.Backends) {
    if (!e.Enabled || !registry_.Knows(e.Type)) continue;
    auto created = registry_.Create(e);
    if (!created) continue;
    const backend::ProviderPtr provider = *created;
    if (auto r = manager->RegisterProvider(e.ID, provider); !r) {
      Diag("Errore registrazione Domoticz: " + e.Name + " " + r.error().Message());
      continue;
    }
    registered.push_back(providerEntry{e.ID, provider, e.IsActive});
    link_->Watch(provider);
  }

  // 7. The one flagged active, else the first registered.
  if (registered.empty()) return;  // the device pages get "nessun provider attivo"
  auto chosen = std::find_if(registered.begin(), registered.end(), [](const providerEntry& p) { return p.isActive; });
  if (chosen == registered.end()) chosen = registered.begin();

  // 8. Make it active and connect it in the background; a password still in
  // the keyring is read first (never on the UI thread), and the connection
  // starts when it arrives.
  if (auto r = manager->SetActiveProvider(chosen->id); r) {
    Diag("Provider attivo (pre-connect): " + chosen->id);
  } else {
    Diag("Errore set provider attivo (pre-connect): " + r.error().Message());
  }
  if (chosen->p->Link().State == backend::LinkState::WaitingForPassword) return;
  // The connection goes to the manager the service holds by then.
  service_->ReplaceBackendManager(manager);
  publish.fn = [] {};
  connectProvider(chosen->id, chosen->p);
}

void ServerConnection::connectProvider(const std::string& id, const backend::ProviderPtr& provider) {
  tasks::RunThen(
      lifetime_,
      [id, provider] {
        Diag("Connessione a Domoticz: " + id);
        auto r = provider->Connect(Context::WithTimeout(Context::Background(), kConnectTimeout));
        if (!r) {
          Diag("Domoticz non raggiungibile: " + id + " " + r.error().Message());
          return false;
        }
        Diag("Domoticz connesso: " + id);
        return true;
      },
      [this](bool connected) {
        if (!connected) return;
        emit activeConnected();
        UpdateHeader();
      });
}

void ServerConnection::loadSecrets() {
  Diag("Lettura delle password dal portachiavi");
  // On the keyring's own lane: other settings are written meanwhile.
  tasks::RunWithKeyringThen(
      lifetime_, [config = config_] { return config->LoadSecrets(); },
      [this](const std::map<std::string, base::Error>& failures) { feedPasswords(failures); });
}

void ServerConnection::feedPasswords(const std::map<std::string, base::Error>& failures) {
  auto manager = service_->GetBackendManager();
  const std::string activeID = manager->ActiveProviderID();
  for (const config::BackendEntry& e : config_->Current().Backends) {
    auto found = manager->GetProvider(e.ID);
    if (!found) continue;
    const backend::ProviderPtr provider = *found;
    const backend::LinkStatus link = provider->Link();
    const bool waiting = link.State == backend::LinkState::WaitingForPassword ||
                         (link.State == backend::LinkState::Refused && link.Reason.Is(backend::kPasswordUnavailable));
    if (!waiting) continue;
    if (auto failed = failures.find(e.ID); failed != failures.end()) {
      Diag("WARN: password del backend " + e.ID + " non disponibile: " + failed->second.Message());
      provider->SetPassword(std::unexpected(failed->second));
      continue;
    }
    if (e.PasswordPending) continue;
    provider->SetPassword(e.Password);
    if (e.ID == activeID) connectProvider(e.ID, provider);
  }
}

void ServerConnection::UpdateHeader() {
  const config::AppConfig cfg = config_->Current();
  HeaderProviders info = BuildHeaderProviders(cfg, service_->GetBackendManager()->ActiveProviderID());
  tasks::PostTo(lifetime_, [this, info = std::move(info)]() mutable {
    header_ = std::move(info);
    link_->Update();  // the active server may be another one now
    if (!layout_) return;
    std::vector<shell::ProviderEntry> rows;
    for (const auto& e : header_.entries) rows.push_back({e.ID, e.Name, e.IsActive});
    layout_->SetHeaderProviderInfo(header_.label, std::move(rows), [this](const std::string& id) { Switch(id); });
  });
}

void ServerConnection::Switch(const std::string& id) {
  Diag("Switch provider → " + id);
  auto manager = service_->GetBackendManager();
  if (auto r = manager->SetActiveProvider(id); !r) {
    Diag("Errore switch provider: " + r.error().Message());
    return;
  }
  // The choice survives a restart through the configuration's active flags,
  // written away from the UI thread; a file that could not be read is left
  // alone.
  if (!config_->LoadError()) {
    tasks::RunInOrder([config = config_, id] {
      if (auto r = config->Update([&](config::AppConfig& c) { c.SetActive(id); }); !r)
        Diag("WARN: impossibile salvare il provider attivo: " + r.error().Message());
    });
  }
  UpdateHeader();

  backend::ProviderPtr provider;
  if (auto p = manager->GetProvider(id)) provider = *p;
  tasks::RunThen(
      lifetime_,
      [id, provider] {
        if (provider && !provider->IsConnected()) {
          Diag("Connessione al nuovo provider: " + id);
          auto r = provider->Connect(Context::WithTimeout(Context::Background(), kConnectTimeout));
          if (r) Diag("Provider connesso: " + id);
          else Diag("Provider non raggiungibile: " + id + " " + r.error().Message());
        }
        return true;
      },
      [this](bool) { ReloadDevices(); });
}

void ServerConnection::ReloadDevices() {
  Diag("Ricarico i dispositivi del provider attivo");
  tasks::PostTo(lifetime_, [this] { emit listReloading(); });
  store_->Reload();
}

void ServerConnection::showLinkState(const LinkView& view) {
  // Cards from the saved list say since when they are known.
  std::string state = view.headerText;
  if (const std::int64_t at = store_->CachedAt(); at != 0)
    state += " · " + i18n::Tf("header.cached_at",
                              QDateTime::fromSecsSinceEpoch(at).toString(QStringLiteral("HH:mm")).toStdString());
  layout_->HeaderBar().SetLinkState(state, view.tone, view.detail);
}

void ServerConnection::setupLinkKeeper() {
  const auto activeProvider = [this]() -> backend::ProviderPtr {
    auto p = service_->GetBackendManager()->GetActiveProvider();
    return p ? *p : nullptr;
  };
  LinkKeeper::Source source;
  source.active = activeProvider;
  source.activeIsServer = [this] { return service_->GetBackendManager()->ActiveProviderID() != kMockID; };
  source.serverName = [this] { return ActiveServerName(); };
  source.live = [this] { return push_ && push_->IsUp(); };
  source.listShown = [this] {
    return store_ && (store_->State() == model::DeviceStore::Status::Ready || !store_->Devices().empty());
  };
  link_ = std::make_shared<LinkKeeper>(std::move(source));
  LinkKeeper* keeper = link_.get();
  QObject* life = lifetime_;
  QObject::connect(keeper, &LinkKeeper::viewChanged, life, [this, keeper](const LinkView& view) {
    if (!layout_) return;
    showLinkState(view);
    // On the settings page the way there is not offered again.
    const bool there = view.action == LinkAction::OpenSettings && shownPage_ == "settings";
    // The banner's button may outlive the keeper.
    QPointer<LinkKeeper> guard(keeper);
    if (view.bannerText.empty()) layout_->HideBanner();
    else if (there) layout_->ShowBanner(view.bannerText, "", nullptr);
    else
      layout_->ShowBanner(view.bannerText, view.actionLabel, [guard] {
        if (guard) guard->RunAction();
      });
    // Connected or not, the push socket follows.
    if (push_) push_->Update();
    keepLearnedCertificates();
  });
  // The server is back: the devices are read again, the cards stay meanwhile.
  QObject::connect(keeper, &LinkKeeper::reconnected, life, [this] { store_->ReloadInPlace(); });
  QObject::connect(keeper, &LinkKeeper::settingsWanted, this, &ServerConnection::settingsWanted);
  QObject::connect(keeper, &LinkKeeper::passwordRetryWanted, life, [this] { loadSecrets(); });
  QObject::connect(keeper, &LinkKeeper::certificateReviewWanted, life,
                   [this](const backend::LinkStatus::Certificate& cert) { reviewCertificate(cert); });
  QObject::connect(keeper, &LinkKeeper::codeWanted, life, [this, keeper] {
    QPointer<LinkKeeper> guard(keeper);
    widgets::AskSecret(window_,
                       {"secondFactorDialog", i18n::T("link.code.title"),
                        i18n::Tf("link.code.prompt", ActiveServerName()), /*hidden=*/false, /*digitsOnly=*/true},
                       [guard](std::optional<std::string> code) {
                         if (code && guard) guard->SubmitCode(QString::fromStdString(*code).trimmed().toStdString());
                       });
  });

  PushLink::Source pushSource;
  pushSource.active = activeProvider;
  pushSource.generation = [this] { return service_->ProviderGeneration(); };
  push_ = std::make_unique<PushLink>(std::move(pushSource));
  QObject::connect(push_.get(), &PushLink::devicesPushed, store_,
                   [this](const std::vector<models::Device>& devices, quint64 generation) {
                     store_->ApplyPushed(devices, generation);
                   });
  QObject::connect(push_.get(), &PushLink::upChanged, life, [this](bool up) {
    store_->SetPushActive(up);
    // The header says whether changes arrive as they happen.
    QTimer::singleShot(0, lifetime_, [this] {
      if (link_) link_->Update();
    });
  });
}

void ServerConnection::reviewCertificate(const backend::LinkStatus::Certificate& cert) {
  const std::string id = service_->GetBackendManager()->ActiveProviderID();
  auto* box = new QMessageBox(QMessageBox::Warning, QString::fromStdString(i18n::T("certificate.review.title")),
                              QString::fromStdString(i18n::Tf(cert.Changed ? "certificate.review.changed"
                                                                           : "certificate.review.new",
                                                              ActiveServerName(), cert.Address,
                                                              net::FormatFingerprint(cert.Sha256))),
                              QMessageBox::Cancel, window_);
  box->setObjectName(QStringLiteral("certificateReview"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setTextFormat(Qt::PlainText);  // the address comes from the configuration
  box->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QPushButton* trust = box->addButton(QString::fromStdString(i18n::T("certificate.review.trust")),
                                      QMessageBox::AcceptRole);
  trust->setObjectName(QStringLiteral("trustCertificate"));
  box->setDefaultButton(QMessageBox::Cancel);  // trusting is a deliberate choice
  QObject::connect(box, &QMessageBox::finished, box, [this, box, trust, id, cert](int) {
    if (box->clickedButton() != trust) return;
    trustCertificate(id, cert);
  });
  box->open();
}

void ServerConnection::trustCertificate(const std::string& id, const backend::LinkStatus::Certificate& cert) {
  tasks::RunInOrderThen(
      lifetime_,
      [config = config_, id, cert] {
        return config->Update([&](config::AppConfig& c) {
          for (config::BackendEntry& e : c.Backends) {
            if (e.ID != id) continue;
            if (cert.Remote) {
              e.RemoteTrustedCertificate = cert.Sha256;
              e.RemoteSkipTLSVerify = false;
            } else {
              e.TrustedCertificate = cert.Sha256;
              e.SkipTLSVerify = false;
            }
          }
        });
      },
      [this](const base::Result<void>& saved) {
        if (!saved) {
          if (layout_) layout_->ShowNotice(i18n::Tf("certificate.review.failed", saved.error().Message()));
          return;
        }
        // The servers are made again with the certificate trusted.
        tasks::RunInBackground(ReloadTask());
      });
}

void ServerConnection::keepLearnedCertificates() {
  // A server an older version set to skip verification: the certificate it
  // showed at this connection is the one trusted from now on, and the file
  // says so instead of the switch.
  const auto active = service_->GetBackendManager()->GetActiveProvider();
  if (!active) return;
  const backend::LinkStatus link = (*active)->Link();
  if (link.PinnedHome.empty() && link.PinnedRemote.empty()) return;
  const std::string id = service_->GetBackendManager()->ActiveProviderID();
  for (const config::BackendEntry& e : config_->Current().Backends) {
    if (e.ID != id) continue;
    const bool home = e.SkipTLSVerify && e.TrustedCertificate.empty() && !link.PinnedHome.empty();
    const bool remote = e.RemoteSkipTLSVerify && e.RemoteTrustedCertificate.empty() && !link.PinnedRemote.empty();
    if (!home && !remote) return;
    tasks::RunInOrder([config = config_, id, home, remote, link] {
      (void)config->Update([&](config::AppConfig& c) {
        for (config::BackendEntry& entry : c.Backends) {
          if (entry.ID != id) continue;
          if (home && entry.SkipTLSVerify && entry.TrustedCertificate.empty()) {
            entry.TrustedCertificate = link.PinnedHome;
            entry.SkipTLSVerify = false;
          }
          if (remote && entry.RemoteSkipTLSVerify && entry.RemoteTrustedCertificate.empty()) {
            entry.RemoteTrustedCertificate = link.PinnedRemote;
            entry.RemoteSkipTLSVerify = false;
          }
        }
      });
    });
  }
}

std::string ServerConnection::ActiveID() const { return service_->GetBackendManager()->ActiveProviderID(); }

std::string ServerConnection::ActiveServerName() const {
  const std::string id = ActiveID();
  for (const auto& e : config_->Current().Backends)
    if (e.ID == id) return e.Name;
  return id;
}

void ServerConnection::Reload() {
  Diag("ReloadBackend: ricarico configurazione backend...");
  (void)service_->GetBackendManager()->DisconnectAll();
  initializeBackend();
  ReloadDevices();
  UpdateHeader();
  Diag("ReloadBackend: completato");
}
}  // namespace nidora::app
