#include "app/application.h"

#include <QSystemTrayIcon>
#include <QDateTime>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QBackingStore>
#include <QDate>
#include <QIcon>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QPixmap>
#include <QPointer>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVariantAnimation>
#include <cstdint>
#include <future>
#include <system_error>
#include <thread>
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "app/change_notifier.h"
#include "app/desktop_notifications.h"
#include "app/link_keeper.h"
#include "app/autostart.h"
#include "app/saved_device_list.h"
#include "app/tray.h"
#include "app/desktop_appearance.h"
#include "app/page_table.h"
#include "model/device_store.h"
#include "app/network.h"
#include "app/push_link.h"
#include "app/metadata.h"
#include "app/toolkit_language.h"
#include "app/qt_app_storage.h"
#include "app/qt_keyring.h"
#include "backend/config/app_config.h"
#include "backend/domoticz/connection_check.h"
#include "backend/domoticz/provider.h"
#include "backend/mock/mock_provider.h"
#include "base/diag.h"
#include "i18n/i18n.h"
#include "net/http_client.h"
#include "pages/about_page.h"
#include "pages/device_category_page.h"
#include "pages/settings_page.h"
#include "shell/search_bar.h"
#include "tasks/tasks.h"
#include "widgets/chart_dialog.h"
#include "widgets/update_dialog.h"
#include "widgets/widgets.h"
#include "style/theme.h"

namespace nidora::app {

using namespace std::chrono_literals;
using base::Context;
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

// When the desktop's appearance is asked if the window does not depend on it.
constexpr auto kDesktopAskDelay = 300ms;
// When the tray is made if nothing asked for it before.
constexpr auto kTrayDelay = 300ms;

// The window's close, asked first: `keep` true leaves the window open (it
// hid into the tray instead).
class CloseHook : public QObject {
 public:
  CloseHook(QObject* parent, std::function<bool()> keep) : QObject(parent), keep_(std::move(keep)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close && keep_()) {
      event->ignore();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<bool()> keep_;
};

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

  // 3. Application icon.
  if (icon) QApplication::setWindowIcon(icon());

  // 4. Language (and theme) from the configuration, before any widget is
  // built. An unreadable file leaves English and the toolkit's theme, and the
  // user is told why the settings are missing: the file is kept as it is.
  // A theme chosen in the settings does not depend on the desktop's: the
  // desktop (and its session bus) is asked once the window is up.
  const std::string theme = a->config_->LoadError() ? std::string() : a->config_->Current().GetTheme();
  if (theme == "light" || theme == "dark")
    QTimer::singleShot(kDesktopAskDelay, a->lifetime_.get(), [app = a.get()] { app->followDesktopAppearance(false); });
  else
    a->followDesktopAppearance(/*wait=*/true);
  if (auto error = a->config_->LoadError(); !error) {
    const config::AppConfig cfg = a->config_->Current();
    i18n::SetLanguage(cfg.GetLanguage());
    a->applyTheme(cfg.GetTheme());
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
  a->servers_ = std::make_unique<ServerConnection>(*a->config_, a->registry_, a->service_, *a->store_,
                                                   std::move(demo), a->lifetime_.get());
  QObject::connect(a->servers_.get(), &ServerConnection::listReloading, a->lifetime_.get(),
                   [app = a.get()] { app->applyNotifyMarks(); });
  a->servers_->Start();
  a->savedList_ = std::make_unique<SavedDeviceList>(a->service_, *a->store_, a->lifetime_.get());
  a->savedList_->Read();

  // 6. The window.
  a->window_ = std::make_unique<QMainWindow>();
  a->window_->setObjectName(QStringLiteral("mainWindow"));
  a->window_->setWindowTitle(QString::fromUtf8(kWindowTitle));
  a->store_->SetWindow(a->window_.get());
  // The window's close goes into the tray when there is one and the user
  // wants it (the tray itself comes once the window is up).
  a->window_->installEventFilter(new CloseHook(a->window_.get(), [app = a.get()] { return app->onWindowClose(); }));
  QTimer::singleShot(kTrayDelay, a->lifetime_.get(), [app = a.get()] { app->ensureTray(); });

  // 7. The shell (header, central area, footer, hidden sidebar).
  a->layout_ = std::make_unique<shell::AppLayout>(a->window_.get());
  a->navigation_ = std::make_unique<Navigator>(*a, *a->window_, *a->layout_, *a->config_, a->lifetime_.get());
  Navigator* nav = a->navigation_.get();
  QObject::connect(nav, &Navigator::pageShown, a->lifetime_.get(),
                   [servers = a->servers_.get()](const std::string& id) { servers->PageShown(id); });
  QObject::connect(a->servers_.get(), &ServerConnection::activeConnected, nav, &Navigator::RefreshShown);
  QObject::connect(a->servers_.get(), &ServerConnection::settingsWanted, nav, [nav] { nav->Show("settings"); });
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

  a->setupNotifications();
  a->savedList_->Seed();
  a->savedList_->SaveAfterChanges();
  a->servers_->ShowIn(*a->window_, *a->layout_);

  // 13-16.
  nav->Show("home");
  a->servers_->UpdateHeader();
  nav->SetupBackKey();
  nav->SetupKeyboard();
  a->setupLifecycle();
  return a;
}

void Application::applyTheme(const std::string& name) { style::ApplyTheme(qApp, name); }

void Application::followDesktopAppearance(bool wait) {
  auto* appearance = new DesktopAppearance(QDBusConnection::sessionBus(), lifetime_.get());
  // While the theme follows the system, a change of the desktop's
  // preference recolours the window at once.
  QObject::connect(appearance, &DesktopAppearance::changed, lifetime_.get(),
                   [this](std::optional<style::ThemeVariant> preference) {
                     style::SetDesktopPreference(preference);
                     const std::string theme = config_->Current().GetTheme();
                     if (style::VariantForName(theme) != style::CurrentTheme().Variant()) applyTheme(theme);
                   });
  // Asked before the first frame, briefly, when the colours depend on it: a
  // running portal answers at once. A portal started on demand answers
  // later, and the window follows then.
  const auto preference = wait ? appearance->Read(std::chrono::milliseconds(250)) : std::nullopt;
  style::SetDesktopPreference(preference);
  if (!preference) appearance->ReadLater();
}

namespace {
constexpr char kGeometryPreference[] = "window.geometry";
}  // namespace

void Application::restoreWindowGeometry() {
  const std::string saved = storage_->GetPreference(kGeometryPreference);
  if (saved.empty() || !window_->restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(saved))))
    window_->resize(1000, 700);
}

void Application::saveWindowGeometry() {
  storage_->SetPreference(kGeometryPreference, window_->saveGeometry().toBase64().toStdString());
}

int Application::Run(bool hidden) {
  // The size the user left the window at, 1000×700 the first time.
  restoreWindowGeometry();
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, lifetime_.get(), [this] { saveWindowGeometry(); });
  // The daily update check, once the window is up.
  QTimer::singleShot(800, lifetime_.get(), [this] { checkForUpdate(); });
  // A start that stays hidden needs to know now whether there is a tray.
  if (hidden) ensureTray();
  if (!hidden || !KeepsRunningWhenClosed()) {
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
  updateEndpoint_ = endpoint;
  if (settings_) settings_->SetUpdateEndpoint(std::move(endpoint));
}

void Application::checkForUpdate() {
  const config::AppConfig cfg = config_->Current();
  if (!cfg.IsUpdateCheckEnabled()) return;
  const std::string today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
  if (!cfg.ShouldCheckForUpdateToday(today)) return;
  Diag("Controllo aggiornamenti giornaliero");
  tasks::RunThen(
      lifetime_.get(),
      [endpoint = updateEndpoint_] {
        return update::Check(Context::WithTimeout(Context::Background(), 10s), update::kCurrentVersion,
                             /*manual=*/false, endpoint);
      },
      [this, today](const base::Result<update::Info>& info) {
        // A failure is not recorded: the next start tries again.
        if (!info) {
          Diag("Controllo aggiornamenti non riuscito: " + info.error().Message());
          return;
        }
        tasks::RunInOrder([config = config_.get(), today] {
          (void)config->Update([&](config::AppConfig& c) { c.MarkUpdateChecked(today); });
        });
        if (info->Available) widgets::ShowUpdateDialog(*info, window_.get());
      });
}

void Application::postToUi(std::function<void()> fn) { tasks::PostTo(lifetime_.get(), std::move(fn)); }

void Application::setupNotifications() {
  notifications_ = new DesktopNotifications(QDBusConnection::sessionBus(), lifetime_.get());
  new ChangeNotifier(
      *store_, [this] { return servers_->ActiveServerName(); },
      [n = notifications_](const DesktopNotifications::Message& message) { n->Show(message); }, lifetime_.get());
  QObject::connect(notifications_, &DesktopNotifications::activated, lifetime_.get(),
                   [this](const QString& id) { ShowDevice(id.toStdString()); });
  // The marks are kept per server, written in the background; a file that
  // could not be read is left alone.
  QObject::connect(store_.get(), &model::DeviceStore::notifyMarksChanged, lifetime_.get(), [this] {
    if (config_->LoadError()) return;
    tasks::RunInOrder([config = config_.get(), server = store_->NotifyServer(), marks = store_->NotifyMarks()] {
      auto r = config->Update([&](config::AppConfig& c) {
        if (marks.empty()) c.Notify.erase(server);
        else c.Notify[server] = marks;
      });
      if (!r) Diag("WARN: impossibile salvare i dispositivi da notificare: " + r.error().Message());
    });
  });
  applyNotifyMarks();
}

namespace {
constexpr char kCloseToTrayPreference[] = "window.close_to_tray";

constexpr char kToldInTrayPreference[] = "window.told_in_tray";
}  // namespace

bool Application::CloseToTray() const { return storage_->GetPreference(kCloseToTrayPreference) == "1"; }

void Application::SetCloseToTray(bool on) {
  storage_->SetPreference(kCloseToTrayPreference, on ? "1" : "");
  // A start at login follows: hidden in the tray or with its window.
  if (AutostartEnabled())
    if (auto r = SetAutostart(true, on); !r) Diag("WARN: voce di avvio non aggiornata: " + r.error().Message());
}

bool Application::KeepsRunningWhenClosed() const { return tray_ && tray_->Available() && CloseToTray(); }

void Application::ensureTray() {
  if (tray_) return;
  Tray::Hooks hooks;
  for (const PageSpec& row : PageTable())
    hooks.pages.push_back({QString::fromStdString(i18n::T(row.titleKey)), [this, id = row.id] {
                             BringToFront();
                             navigation_->Show(id);
                           }});
  hooks.showWindow = [this] { BringToFront(); };
  hooks.showDevice = [this](const std::string& id) { ShowDevice(id); };
  hooks.quit = [] { QCoreApplication::quit(); };
  tray_ = new Tray(*store_, std::move(hooks), false, lifetime_.get());
  QObject::connect(tray_, &Tray::iconActivated, lifetime_.get(), [this] {
    // A click on the icon: the window comes, or goes back into the tray.
    if (window_->isVisible() && window_->isActiveWindow() && KeepsRunningWhenClosed()) window_->hide();
    else BringToFront();
  });
  // The tooltip says the server and its state, from now on.
  const auto tellState = [this](const LinkView& view) {
    tray_->SetToolTip(QString::fromStdString(i18n::Tf("tray.tooltip", servers_->ActiveServerName(), view.headerText)));
  };
  QObject::connect(&servers_->Link(), &LinkKeeper::viewChanged, lifetime_.get(), tellState);
  tellState(servers_->Link().View());
  SetTrayAvailable(QSystemTrayIcon::isSystemTrayAvailable());
}

void Application::SetTrayAvailable(bool available) {
  ensureTray();
  tray_->SetAvailable(available);
  // With a tray, the program ends by its Quit or by a close that does not
  // keep it there; a dialog closed while the window is hidden does not end it.
  qApp->setQuitOnLastWindowClosed(!tray_->Available());
}

bool Application::onWindowClose() {
  if (!KeepsRunningWhenClosed()) {
    if (!qApp->quitOnLastWindowClosed()) QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
    return false;  // the window closes as usual
  }
  window_->hide();
  if (storage_->GetPreference(kToldInTrayPreference) != "1") {
    storage_->SetPreference(kToldInTrayPreference, "1");
    notifications_->Show({QString::fromLatin1(kAppName), QString::fromStdString(i18n::T("tray.still_running")), false, {}});
  }
  return true;  // taken: the window only hid
}

void Application::applyNotifyMarks() {
  const std::string server = service_->GetBackendManager()->ActiveProviderID();
  const config::AppConfig cfg = config_->Current();
  const auto it = cfg.Notify.find(server);
  store_->SetNotifyMarks(server, it == cfg.Notify.end() ? std::vector<std::string>() : it->second);
}

void Application::ShowDevice(const std::string& id) {
  BringToFront();
  navigation_->ShowDevice(id);
}

std::shared_ptr<pages::Page> Application::makeSettingsPage() {
  // Every change goes through the configuration store; the page only says
  // what changed.
  auto settings = pages::NewSettingsPage(*config_, window_.get(), &backend::domoticz::TestEntry);
  settings->SetOnBackendSaved(servers_->ReloadTask());
  settings->SetOnRefreshIntervalChanged([this](int seconds) {
    service_->SetRefreshInterval(std::chrono::seconds(std::max(1, seconds)));
  });
  settings->SetOnThemeChanged([this](const std::string& theme) { applyTheme(theme); });
  settings->SetOnCardSizeChanged([this](const std::string& size) { navigation_->ApplyCardSize(size); });
  settings->SetOnLanguageChanged([](const std::string& code) {
    i18n::SetLanguage(code);
    ApplyToolkitLanguage(i18n::CurrentLanguage());
  });
  settings->SetUpdateEndpoint(updateEndpoint_);
  // A save waiting for the keyring's own prompt says so, and Cancel closes it.
  QObject::connect(QtKeyring::Prompts(), &KeyringPrompts::askingChanged, settings->Content(),
                   [page = settings.get()](bool asking) { page->KeyringAsking(asking); });
  settings->SetKeyringDismiss([] { QtKeyring::DismissPrompt(); });
  settings->KeyringAsking(QtKeyring::Asking());
  if (!platform_->IsMobile()) {
    pages::SettingsPage::DesktopOptions desktop;
    ensureTray();
    desktop.trayAvailable = tray_->Available();
    desktop.closeToTray = CloseToTray();
    desktop.startAtLogin = AutostartEnabled();
    desktop.setCloseToTray = [this](bool on) { SetCloseToTray(on); };
    desktop.setStartAtLogin = [this](bool on) { return SetAutostart(on, CloseToTray()); };
    settings->SetDesktopOptions(std::move(desktop));
  }
  settings_ = settings;
  return settings;
}

void Application::BringToFront() {
  QMainWindow* w = window_.get();
  if (!w) return;
  if (w->isMinimized()) w->showNormal();
  else w->show();
  w->raise();
  w->activateWindow();
  Diag("Finestra portata in primo piano");
}

void Application::setupLifecycle() {
  QObject::connect(qApp, &QGuiApplication::applicationStateChanged, window_.get(), [this](Qt::ApplicationState s) {
    if (s == Qt::ApplicationActive) {
      onForeground();
    } else {
      backgroundedAt_ = errLog_->Now();
      everBackgrounded_ = true;
    }
  });
}

void Application::onForeground() {
  servers_->Link().OnForeground();
  Diag("App in foreground — pulizia errori di background, suppressione 8s e restart ticker");
  // Errors piled up while away are dropped, and a fresh start is muted for a
  // moment while connections come back.
  if (everBackgrounded_) errLog_->ClearSince(backgroundedAt_);
  errLog_->SuppressFor(8s);
  store_->StopPolling();
  if (!foregroundTimer_) {
    foregroundTimer_ = std::make_unique<QTimer>();
    foregroundTimer_->setSingleShot(true);
    QObject::connect(foregroundTimer_.get(), &QTimer::timeout, [this] {
      postToUi([this] {
        if (store_->ViewsShown() > 0) store_->StartPolling();
      });
    });
  }
  foregroundTimer_->start(500);  // a restart still pending is replaced
}

}  // namespace nidora::app
