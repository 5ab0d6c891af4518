#pragma once

#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/provider_list.h"
#include "backend/manager.h"
#include "base/error.h"

class QMainWindow;

namespace nidora::backend {
class BackendRegistry;
class Service;
}  // namespace nidora::backend
namespace nidora::backend::config {
class ConfigStore;
}
namespace nidora::backend::mock {
class MockProvider;
}
namespace nidora::model {
class DeviceStore;
}
namespace nidora::shell {
class AppLayout;
}

namespace nidora::app {

class LinkKeeper;
struct LinkView;
class PushLink;

// The connection to the servers: one provider per enabled server of the
// configuration (the demo's when there is none) registered in the service,
// the active one and switching to another, the passwords read from the
// keyring for them, the review and trust of a certificate a server shows,
// the link keeper and the push link of the active server, and what the
// header (state, server selector) and the banner show of it. UI thread
// unless noted.
class ServerConnection : public QObject {
  Q_OBJECT

 public:
  // The demo provider with its simulated hand-shake under way in the
  // background: its first reads wait for the hand-shake, never the window.
  static std::shared_ptr<backend::mock::MockProvider> StartDemo();

  // `demo`: the demo provider begun early (StartDemo), which the first set
  // of providers takes. `lifetime`: what background results are delivered
  // to, and dropped with. Nothing is connected before Start.
  ServerConnection(backend::config::ConfigStore& config, const backend::BackendRegistry& registry,
                   std::shared_ptr<backend::Service> service, model::DeviceStore& store,
                   std::shared_ptr<backend::mock::MockProvider> demo, QObject* lifetime);
  ~ServerConnection() override;

  // Follows the configuration from now on, makes what keeps the active
  // server's connection in view (the link keeper, the push link), registers
  // the providers, makes one active and starts connecting it.
  void Start();
  // The header and the banner show the connection from now on (the header's
  // state also says since when the cards of a saved list are known); dialogs
  // about it open over `window`.
  void ShowIn(QMainWindow& window, shell::AppLayout& layout);

  // Rebuilds the whole provider set from the configuration (after a server
  // was saved or removed, or a certificate trusted). Runs on a background
  // task.
  void Reload();
  // What runs Reload on a background task, one at a time, and does nothing
  // once CloseReloads was called.
  std::function<void()> ReloadTask();
  // Waits for a reload in flight and turns later ones away (the application
  // is going).
  void CloseReloads();

  // Makes server `id` the active one (kept for the next start) and connects it.
  void Switch(const std::string& id);
  // The header's provider rows and label, built anew. Any thread.
  void UpdateHeader();
  // The store reads the active server's list anew. Any thread.
  void ReloadDevices();
  // The page `id` is shown: the banner's next step may be that page.
  void PageShown(const std::string& id);

  // The active server's id ("mock" for the demo; empty: none).
  std::string ActiveID() const;
  // The configured name of the active server (its id when not found).
  std::string ActiveServerName() const;
  // The header's provider rows and label as last built (UI thread).
  const HeaderProviders& HeaderInfo() const { return header_; }
  LinkKeeper& Link() const { return *link_; }
  PushLink& Pushes() const { return *push_; }

 signals:
  // The active server answered its connection: what is shown reads anew.
  void activeConnected();
  // The active server's list is about to be read anew (another server, or
  // another set of providers).
  void listReloading();
  // The banner's action asks for the server settings.
  void settingsWanted();

 private:
  void setupLinkKeeper();
  // Registers the providers in the service's current manager, makes one
  // active and starts connecting it. UI thread at start-up, a background
  // task during Reload.
  void initializeBackend();
  // Connects `provider` in the background; the shown page reloads after.
  void connectProvider(const std::string& id, const backend::ProviderPtr& provider);
  // Reads the passwords still in the keyring (in order with the other
  // configuration work, off the UI thread), then hands them to the providers
  // waiting for them and connects the active one.
  void loadSecrets();
  void feedPasswords(const std::map<std::string, base::Error>& failures);
  // The certificate a server showed, to trust or not (the banner's action).
  void reviewCertificate(const backend::LinkStatus::Certificate& cert);
  // Keeps the certificate trusted for server `id` and makes the servers anew.
  void trustCertificate(const std::string& id, const backend::LinkStatus::Certificate& cert);
  // Writes certificates learned for servers set to skip verification.
  void keepLearnedCertificates();
  // The header's connection state (with the saved list's time while shown).
  void showLinkState(const LinkView& view);

  backend::config::ConfigStore* config_;
  const backend::BackendRegistry& registry_;
  std::shared_ptr<backend::Service> service_;
  model::DeviceStore* store_;
  QObject* lifetime_;
  // The demo provider, its hand-shake begun before anything else; the first
  // set of providers takes it.
  std::shared_ptr<backend::mock::MockProvider> earlyDemo_;
  QMainWindow* window_ = nullptr;
  shell::AppLayout* layout_ = nullptr;
  std::string shownPage_;
  // Reloads run one at a time, never once the application is going.
  struct ReloadGate {
    std::mutex mu;
    bool closed = false;
  };
  std::shared_ptr<ReloadGate> reloadGate_ = std::make_shared<ReloadGate>();
  HeaderProviders header_;
  std::shared_ptr<LinkKeeper> link_;
  std::unique_ptr<PushLink> push_;
};

}  // namespace nidora::app
