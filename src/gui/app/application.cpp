#include "app/application.h"

#include <QAccessible>
#include <QApplication>
#include <QBackingStore>
#include <QIcon>
#include <QMainWindow>
#include <QTimer>
#include <QVariantAnimation>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <system_error>
#include <thread>
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "app/app_lifecycle.h"
#include "app/metadata.h"
#include "app/network.h"
#include "app/qt_app_storage.h"
#include "app/qt_keyring.h"
#include "app/saved_device_list.h"
#include "app/toolkit_language.h"
#include "backend/config/app_config.h"
#include "backend/domoticz/connection_check.h"
#include "backend/domoticz/provider.h"
#include "base/diag.h"
#include "display/state_text.h"
#include "i18n/i18n.h"
#include "model/device_store.h"
#include "pages/settings_page.h"
#include "tasks/tasks.h"
#include "widgets/chart_dialog.h"

namespace nidora::app {

using namespace std::chrono_literals;
using base::Diag;
namespace config = backend::config;

namespace {
// QApplication keeps references to argc/argv for its whole life. The program
// takes no command line options, so it sees only its own name.
int gArgc = 1;
char gArg0[] = "nidora";
char* gArgv[] = {gArg0, nullptr};

// How long the end of the program waits for the servers' sign-out (each
// server's own is bounded shorter); a session still open then expires on
// its server by itself.
constexpr auto kSignOutAtExit = 1s;

// Closes the sessions opened on the servers, waiting at most `within`: the
// sign-out runs on a thread of its own, which the process's end abandons if
// a server holds it up.
void signOutWithin(const backend::ManagerPtr& manager, std::chrono::milliseconds within) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> signedOut = done->get_future();
  try {
    std::thread([manager, done] {
      (void)manager->DisconnectAll();
      done->set_value();
    }).detach();
  } catch (const std::system_error&) {
    (void)manager->DisconnectAll();  // no thread to spare: each sign-out is bounded too
    return;
  }
  if (signedOut.wait_for(within) != std::future_status::ready)
    Diag("WARN: disconnessione dai server non conclusa alla chiusura: le sessioni scadranno sul server");
}

// The window's first paint fills its whole backing store. On X11 that is
// memory shared with the X server whose pages are each allocated when the
// paint first writes them: some 700 page faults at 1000×700, a third of the
// first paint. Right after the window is shown the store is made at its
// size, and a background task has the system allocate those pages while the
// window waits for the X server's first expose: from the bottom up, as the
// paint fills from the top. Nothing is written (the pages are only made
// present, MADV_POPULATE_WRITE), so the task and the paint never race. A
// store let go of meanwhile (a resize, the window closed) is no longer
// mapped there and the task stops at the first call that fails; memory
// mapped there anew by then only has its pages made present, which changes
// nothing in it either.
void prefaultBackingStore(QWidget* window) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  QBackingStore* store = window->backingStore();
  if (store == nullptr) return;
  store->resize(window->size());
  // Null under a scaled screen until the first paint: nothing done then.
  QPaintDevice* device = store->paintDevice();
  if (device == nullptr || device->devType() != QInternal::Image) return;
  const auto* image = static_cast<const QImage*>(device);
  const auto begin = reinterpret_cast<std::uintptr_t>(image->constBits());
  const auto end = begin + static_cast<std::uintptr_t>(image->sizeInBytes());
  tasks::RunInBackground([begin, end] {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    constexpr std::uintptr_t kChunk = 64 * 1024;
    const std::uintptr_t first = begin & ~(page - 1);
    for (std::uintptr_t at = end; at > first;) {
      const std::uintptr_t from = at - first > kChunk ? (at - kChunk) & ~(page - 1) : first;
      if (madvise(reinterpret_cast<void*>(from), at - from, MADV_POPULATE_WRITE) != 0) return;
      at = from;
    }
  });
#else
  (void)window;
#endif
}

}  // namespace

Application::~Application() {
  widgets::ChartDialog::SetRangeMemory(nullptr, nullptr);  // they read this application's storage
  // A reload started by the settings page runs on a background task: the
  // application waits for one in flight and turns later ones away.
  if (servers_) servers_->CloseReloads();
  // Changes still being written reach the file before the configuration
  // they write goes; one waiting for the keyring's prompt ends with it.
  QtKeyring::DismissPrompt();
  if (!tasks::WaitForKeyringWork(15'000) || !tasks::WaitForInOrder(15'000))
    Diag("WARN: configurazione ancora in scrittura alla chiusura");
  // Sessions opened on servers are closed, each within a fraction of a
  // second, instead of being left for the servers to expire.
  if (service_) (void)service_->GetBackendManager()->DisconnectAll();
}

std::unique_ptr<Application> Application::New(QIcon (*icon)()) {
  std::unique_ptr<Application> a(new Application());
  tasks::StartWorkers();
  // Requests go through the toolkit's network module, loaded with the first.
  InstallTransport();
  // The demo's simulated hand-shake takes a tenth of a second: begun first,
  // it runs while the toolkit and the window are made, not after them.
  auto demo = ServerConnection::StartDemo();

  // 1. The toolkit application, its storage, and the configuration, read
  // once here and owned from now on by the store. Servers are made through
  // the registry of the kinds this program speaks.
  if (QApplication::instance() == nullptr) a->ownedApp_ = std::make_unique<QApplication>(gArgc, gArgv);
  a->lifetime_ = std::make_unique<QObject>();
  // The desktop's accessibility bridge, made now as it would be at the
  // first text set, starts the session bus's thread before the libraries of
  // the connection load in the background (a thread being made waits for a
  // library being loaded).
  (void)QAccessible::isActive();
  // The same for the toolkit's animation timers: each lives in storage of
  // the UI thread whose first use registers its clean-up under that lock.
  // The window's first layout starts an animation (of no length, the main
  // window's central area), and it would wait there for the whole load.
  {
    QVariantAnimation warm;
    warm.setDuration(0);
    warm.start();
  }
  a->storage_ = std::make_unique<QtAppStorage>(QString::fromUtf8(kAppID));
  a->config_ = std::make_unique<config::ConfigStore>(*a->storage_);
  a->registry_.Register(std::string(config::kBackendDomoticz), [](const config::BackendEntry& e) {
    return std::shared_ptr<backend::Provider>(backend::domoticz::NewProvider(backend::domoticz::ConfigFor(e)));
  });

  // 2. Service over an empty manager, refresh every 5 s; the error log.
  a->service_ = std::make_shared<backend::Service>(std::make_shared<backend::Manager>(),
                                                   backend::Service::kDefaultInterval);
  a->errLog_ = errorlog::New();
  // The one owner of the active server's devices: every page is a view of it.
  a->store_ = std::make_unique<model::DeviceStore>(a->service_);
  a->store_->SetErrorLog(a->errLog_);
  // The connection to the servers and the program on the desktop, each
  // doing its part at the steps below (nothing is connected or shown yet).
  a->servers_ = std::make_unique<ServerConnection>(*a->config_, a->registry_, a->service_, *a->store_,
                                                   std::move(demo), a->lifetime_.get());
  a->desktop_ = std::make_unique<DesktopPresence>(*a->storage_, *a->config_, *a->store_, *a->servers_,
                                                  a->lifetime_.get());

  // 3. Application icon.
  if (icon) QApplication::setWindowIcon(icon());

  // 4. Language (and theme) from the configuration, before any widget is
  // built. An unreadable file leaves English and the toolkit's theme, and the
  // user is told why the settings are missing: the file is kept as it is.
  a->desktop_->FollowAppearance();
  if (auto error = a->config_->LoadError(); !error) {
    const config::AppConfig cfg = a->config_->Current();
    i18n::SetLanguage(cfg.GetLanguage());
    display::SetStateWords(cfg.StateWordsInInterfaceLanguage() ? display::StateWords::InterfaceLanguage
                                                               : display::StateWords::Italian);
    a->desktop_->ApplyTheme(cfg.GetTheme());
  } else {
    a->errLog_->Add(i18n::Tf("config.error.unreadable", config::ConfigPath(*a->storage_), error->Message()));
  }
  // Entries set aside because their id repeats an earlier one's.
  for (const auto& skipped : a->config_->Ignored())
    a->errLog_->Add(i18n::Tf("config.error.duplicate_id", skipped.Name, skipped.ID));
  // The toolkit's own buttons and dialogs in the same language.
  ApplyToolkitLanguage(i18n::CurrentLanguage());

  // 5. Providers, and what keeps the active one's connection in view; from
  // now on the running program follows whoever changes the configuration.
  a->servers_->Start();
  a->savedList_ = std::make_unique<SavedDeviceList>(a->service_, *a->store_, a->lifetime_.get());
  a->savedList_->Read();

  // 6. The window.
  a->window_ = std::make_unique<QMainWindow>();
  a->window_->setObjectName(QStringLiteral("mainWindow"));
  a->window_->setWindowTitle(QString::fromUtf8(kWindowTitle));
  a->store_->SetWindow(a->window_.get());
  a->desktop_->Dock(*a->window_);
  // The daily update check, asked once the window is up (Run).
  a->updates_ = std::make_unique<DailyUpdateCheck>(*a->config_, a->window_.get(), a->lifetime_.get());

  // 7. The shell (header, central area, footer, hidden sidebar).
  a->layout_ = std::make_unique<shell::AppLayout>(a->window_.get());
  a->navigation_ = std::make_unique<Navigator>(*a, *a->window_, *a->layout_, *a->config_, a->lifetime_.get());
  Navigator* nav = a->navigation_.get();
  // The banner's next step may depend on the page shown; a server that
  // answered has the shown page read anew, and the banner may ask for the
  // settings; the tray and the notifications ask for a page or a device.
  QObject::connect(nav, &Navigator::pageShown, a->servers_.get(), &ServerConnection::PageShown);
  QObject::connect(a->servers_.get(), &ServerConnection::activeConnected, nav, &Navigator::RefreshShown);
  QObject::connect(a->servers_.get(), &ServerConnection::settingsWanted, nav, [nav] { nav->Show("settings"); });
  QObject::connect(a->desktop_.get(), &DesktopPresence::pageWanted, nav, &Navigator::Show);
  QObject::connect(a->desktop_.get(), &DesktopPresence::deviceWanted, nav, &Navigator::ShowDevice);
  // 8-9. The pages, and the sidebar entries that lead to them. The chart's
  // range of each kind of sensor is kept between runs.
  widgets::ChartDialog::SetRangeMemory(
      [app = a.get()](const std::string& key) { return app->storage_->GetPreference(key); },
      [app = a.get()](const std::string& key, const std::string& value) { app->storage_->SetPreference(key, value); });
  nav->RegisterPages();
  nav->RegisterSidebarNavigation();
  // 10. The shell becomes the window's content.
  a->layout_->Build([w = a->window_.get()](QWidget* content) { w->setCentralWidget(content); });
  // 11-12. The footer's error button follows the log (its dialog opens over
  // the window the shell lives in); its shortcuts show pages by id.
  a->layout_->SetFooterErrorLog(a->errLog_);
  a->layout_->SetFooterNavigateFunc([nav](const std::string& id) { nav->Show(id); });
  // A command without a dialog says why it failed in a notice.
  QObject::connect(a->store_.get(), &model::DeviceStore::commandFailed, a->lifetime_.get(),
                   [app = a.get()](const QString& text) {
                     if (app->layout_) app->layout_->ShowNotice(text.toStdString());
                   });

  a->desktop_->StartNotifications();
  a->savedList_->Seed();
  a->savedList_->SaveAfterChanges();
  a->servers_->ShowIn(*a->window_, *a->layout_);

  // 13-16.
  nav->Show("home");
  a->servers_->UpdateHeader();
  nav->SetupBackKey();
  nav->SetupKeyboard();
  a->lifecycle_ = std::make_unique<AppLifecycle>(a->servers_->Link(), *a->errLog_, *a->store_, a->lifetime_.get());
  a->lifecycle_->Follow(*a->window_);
  return a;
}

int Application::Run(bool hidden) {
  // The size the user left the window at, 1000×700 the first time.
  desktop_->RestoreWindowGeometry();
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, lifetime_.get(), [this] { desktop_->SaveWindowGeometry(); });
  // The daily update check, once the window is up.
  QTimer::singleShot(800, lifetime_.get(), [this] { updates_->CheckIfDue(); });
  if (!desktop_->StaysInTray(hidden)) {
    window_->show();
    prefaultBackingStore(window_.get());
  }
  const int rc = QApplication::exec();
  // What is still being written in the background (a page's order, a mark,
  // the active server, the saved list) reaches its file before the process
  // ends; then the sessions opened on servers are closed. Other requests to
  // servers are not waited for.
  QtKeyring::DismissPrompt();
  if (!tasks::WaitForKeyringWork(5'000) || !tasks::WaitForInOrder(5'000))
    Diag("WARN: configurazione ancora in scrittura alla chiusura");
  signOutWithin(service_->GetBackendManager(), kSignOutAtExit);
  return rc;
}

void Application::SetUpdateEndpoint(update::Endpoint endpoint) {
  updates_->SetEndpoint(endpoint);
  if (settings_) settings_->General().SetUpdateEndpoint(std::move(endpoint));
}

std::shared_ptr<pages::Page> Application::makeSettingsPage() {
  // Every change goes through the configuration store; the page only says
  // what changed.
  auto settings = pages::NewSettingsPage(*config_, window_.get(), &backend::domoticz::TestEntry);
  pages::ServerList& servers = settings->Servers();
  pages::GeneralSettings& general = settings->General();
  servers.SetOnSaved(servers_->ReloadTask());
  general.SetOnRefreshIntervalChanged([this](int seconds) {
    service_->SetRefreshInterval(std::chrono::seconds(std::max(1, seconds)));
  });
  general.SetOnThemeChanged([this](const std::string& theme) { desktop_->ApplyTheme(theme); });
  general.SetOnCardSizeChanged([this](const std::string& size) { navigation_->ApplyCardSize(size); });
  general.SetOnStateWordsChanged([this](bool interfaceLanguage) {
    const auto words = interfaceLanguage ? display::StateWords::InterfaceLanguage : display::StateWords::Italian;
    if (words == display::CurrentStateWords()) return;
    display::SetStateWords(words);
    // Every card and the tray are drawn anew, as after a change of theme.
    desktop_->ApplyTheme(config_->Current().GetTheme());
  });
  general.SetOnLanguageChanged([](const std::string& code) {
    i18n::SetLanguage(code);
    ApplyToolkitLanguage(i18n::CurrentLanguage());
  });
  general.SetUpdateEndpoint(updates_->Endpoint());
  // A save waiting for the keyring's own prompt says so, and Cancel closes it.
  QObject::connect(QtKeyring::Prompts(), &KeyringPrompts::askingChanged, &servers, &pages::ServerList::KeyringAsking);
  servers.SetKeyringDismiss([] { QtKeyring::DismissPrompt(); });
  servers.KeyringAsking(QtKeyring::Asking());
  if (!platform_->IsMobile()) general.SetDesktopOptions(desktop_->SettingsOptions());
  settings_ = settings;
  return settings;
}

}  // namespace nidora::app
