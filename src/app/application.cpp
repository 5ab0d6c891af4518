#include "app/application.h"

#include <QApplication>
#include <QIcon>
#include <QMainWindow>
#include <QPixmap>

#include "app/metadata.h"
#include "app/qt_app_storage.h"
#include "backend/config/app_config.h"
#include "backend/mock/mock_provider.h"
#include "base/diag.h"
#include "i18n/i18n.h"

namespace nidora::app {

using base::Diag;

namespace {
// QApplication keeps references to argc/argv for its whole life. The program
// takes no command line options, so it sees only its own name.
int gArgc = 1;
char gArg0[] = "nidora";
char* gArgv[] = {gArg0, nullptr};
}  // namespace

Application::~Application() = default;

std::unique_ptr<Application> Application::New(const QByteArray& icon) {
  std::unique_ptr<Application> a(new Application());

  // 1. The toolkit application.
  if (QApplication::instance() == nullptr) a->ownedApp_ = std::make_unique<QApplication>(gArgc, gArgv);
  a->storage_ = std::make_unique<QtAppStorage>(QString::fromUtf8(kAppID));

  // 2. Service over an empty manager, refresh every 5 s; the error log.
  a->service_ = std::make_shared<backend::Service>(std::make_shared<backend::Manager>(),
                                                   backend::Service::kDefaultInterval);
  a->errLog_ = errorlog::New();

  // 3. Application icon.
  if (!icon.isEmpty()) {
    QPixmap pm;
    if (pm.loadFromData(icon, "PNG")) QApplication::setWindowIcon(QIcon(pm));
  }

  // 4. Language (and theme) from the configuration, before any widget is
  // built. An unreadable file leaves English and the toolkit's theme.
  if (auto loaded = backend::config::Load(*a->storage_); !loaded.error) {
    i18n::SetLanguage(loaded.config.GetLanguage());
  }

  // 5. Providers.
  a->initializeBackend();

  // 6. The window.
  a->window_ = std::make_unique<QMainWindow>();
  a->window_->setObjectName(QStringLiteral("mainWindow"));
  a->window_->setWindowTitle(QString::fromUtf8(kWindowTitle));
  return a;
}

int Application::Run() {
  window_->resize(1000, 700);
  window_->show();
  return QApplication::exec();
}

void Application::initializeBackend() {
  auto manager = service_->GetBackendManager();

  // The demo provider is registered in every case and connected at once; its
  // short simulated hand-shake is waited out here.
  auto demo = std::make_shared<backend::mock::MockProvider>();
  if (auto r = manager->RegisterProvider("mock", demo); !r) {
    Diag("Errore registrazione mock provider: " + r.error().Message());
  }
  (void)demo->Connect(base::Context::Background());

  if (auto r = manager->SetActiveProvider("mock"); r) {
    Diag("Backend: Mock Provider attivo (nessun backend configurato)");
  }
}

}  // namespace nidora::app
