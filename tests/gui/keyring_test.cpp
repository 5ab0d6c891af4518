// The system keyring through QtKeychain, against a real Secret Service: the
// test command starts gnome-keyring-daemon on a private D-Bus session and sets
// NIDORA_TEST_KEYRING=1. The fallback test runs with the session bus pointed
// at nothing (NIDORA_TEST_NO_KEYRING=1, its own CTest entry); the silent
// keyring tests on a private bus of their own where a stand-in owns the
// Secret Service's name and answers late or never
// (NIDORA_TEST_SILENT_KEYRING=1, their own CTest entry).
#include <gtest/gtest.h>

#include <QDir>
#include <QStandardPaths>
#include <filesystem>
#include <future>
#include <thread>

#include "app/application.h"
#include "app/qt_app_storage.h"
#include "app/qt_keyring.h"
#include "pages/settings_page.h"
#include "backend/config/app_config.h"
#include "backend/config/secure_store.h"
#include "backend/config/config_store.h"
#include "backend/config/secret_vault.h"
#include "diag_capture.h"
#include "fake_domoticz.h"
#include "fake_storage.h"
#include "gui_util.h"
#include "i18n/i18n.h"
#include "modules/modules.h"
#include "shell/app_layout.h"
#include "shell/header.h"
#include "tasks/tasks.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>
#include <QPushButton>

using namespace nidora;
using backend::config::AppConfig;
using backend::config::BackendEntry;
using backend::config::Keyring;
using Outcome = Keyring::Outcome;
namespace fs = std::filesystem;

namespace {

bool envSet(const char* name) { return qEnvironmentVariable(name) == QStringLiteral("1"); }

// A storage folder of its own per test, inside the test program's data home.
class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!envSet("NIDORA_TEST_KEYRING")) GTEST_SKIP() << "needs the keyring started by scripts/test";
  }
};

BackendEntry server(const std::string& id, const std::string& password) {
  BackendEntry e;
  e.ID = id;
  e.Name = id;
  e.Type = "domoticz";
  e.Password = password;
  return e;
}

}  // namespace

TEST_F(KeyringTest, StoresReadsAndRemovesFromAnyThread) {
  app::QtKeyring keyring(QStringLiteral("com.nidora.test"));
  const std::string key = "backend.kr_round_trip.password";
  ASSERT_EQ(keyring.Write(key, "pässwörd ✓").outcome, Outcome::Ok);
  auto read = keyring.Read(key);
  ASSERT_EQ(read.outcome, Outcome::Ok) << read.error;
  EXPECT_EQ(read.value, "pässwörd ✓");

  // The same store from a plain thread and from several at once.
  std::vector<std::future<Keyring::Answer>> reads;
  for (int i = 0; i < 4; ++i) reads.push_back(std::async(std::launch::async, [&] { return keyring.Read(key); }));
  for (auto& f : reads) EXPECT_EQ(f.get().value, "pässwörd ✓");

  ASSERT_EQ(keyring.Remove(key).outcome, Outcome::Ok);
  EXPECT_EQ(keyring.Read(key).outcome, Outcome::NotFound);
  EXPECT_EQ(keyring.Remove(key).outcome, Outcome::Ok) << "removing what is not there is fine";
}

// An installation without the keychain module: the keyring is unavailable
// (so the encrypted files serve), saying why; nothing waits or fails harder.
TEST_F(KeyringTest, WithoutItsModuleTheKeyringIsUnavailableAndSaysWhy) {
  QTemporaryDir empty;
  modules::SetDir(empty.path());
  app::QtKeyring keyring(QStringLiteral("com.nidora.test"));
  const auto read = keyring.Read("backend.kr_no_module.password");
  const auto written = keyring.Write("backend.kr_no_module.password", "secret");
  modules::SetDir(QStringLiteral(NIDORA_MODULE_DIR));
  if (read.outcome == Outcome::Ok || read.outcome == Outcome::NotFound)
    GTEST_SKIP() << "the keychain module was loaded earlier in this process";
  EXPECT_EQ(read.outcome, Outcome::Unavailable);
  EXPECT_NE(read.error.find("libnidora_keychain.so"), std::string::npos) << read.error;
  EXPECT_EQ(written.outcome, Outcome::Unavailable);
  EXPECT_EQ(app::QtKeyring::JobsInFlight(), 0);
}

TEST_F(KeyringTest, ConfigurationKeepsPasswordsInTheKeyringAndMovesOldFilesThere) {
  app::QtAppStorage storage(QStringLiteral("com.nidora.app"));
  std::filesystem::remove(backend::config::ConfigPath(storage));
  backend::config::ForgetReadFailure(storage);

  // A password an earlier version kept in an encrypted file.
  ASSERT_TRUE(backend::config::SecureStore(storage).SetSecret("backend.kr_old.password", "old-file-pw"));
  const std::string oldFile = backend::config::SecureStore(storage).secretPath("backend.kr_old.password");
  ASSERT_TRUE(fs::exists(oldFile));

  AppConfig c = backend::config::DefaultConfig();
  c.Backends = {server("kr_new", "new-pw"), server("kr_old", "")};
  ASSERT_TRUE(c.Save(storage));
  EXPECT_FALSE(fs::exists(backend::config::SecureStore(storage).secretPath("backend.kr_new.password")))
      << "with a keyring no encrypted file is written";

  nidora::testing::DiagCapture diag;
  auto loaded = backend::config::Load(storage);
  ASSERT_FALSE(loaded.error);
  EXPECT_EQ(loaded.config.Backends.at(0).Password, "new-pw");
  EXPECT_EQ(loaded.config.Backends.at(1).Password, "old-file-pw");
  EXPECT_FALSE(fs::exists(oldFile)) << "the old file is removed once its password is in the keyring";
  EXPECT_TRUE(diag.Has("SecureStore: segreto spostato nel portachiavi di sistema: backend.kr_old.password"));

  // What another program of this user sees: the item, under our service.
  app::QtKeyring direct(QStringLiteral("com.nidora.app"));
  EXPECT_EQ(direct.Read("backend.kr_old.password").value, "old-file-pw");

  c.RemoveBackendSecure("kr_new", storage);
  c.RemoveBackendSecure("kr_old", storage);
  EXPECT_EQ(direct.Read("backend.kr_new.password").outcome, Outcome::NotFound);
  EXPECT_EQ(direct.Read("backend.kr_old.password").outcome, Outcome::NotFound);
}

TEST(KeyringFallback, WithoutASecretServiceTheEncryptedFilesAreUsed) {
  if (!envSet("NIDORA_TEST_NO_KEYRING")) GTEST_SKIP() << "runs in its own CTest entry with no session bus";
  app::QtKeyring keyring(QStringLiteral("com.nidora.test"));
  EXPECT_EQ(keyring.Read("backend.x.password").outcome, Outcome::Unavailable);

  app::QtAppStorage storage(QStringLiteral("com.nidora.app"));
  std::filesystem::remove(backend::config::ConfigPath(storage));
  AppConfig c = backend::config::DefaultConfig();
  c.Backends = {server("fb_1", "fallback-pw")};
  nidora::testing::DiagCapture diag;
  ASSERT_TRUE(c.Save(storage));
  EXPECT_TRUE(fs::exists(backend::config::SecureStore(storage).secretPath("backend.fb_1.password")));
  EXPECT_TRUE(diag.HasPrefix("WARN: portachiavi di sistema non disponibile"));
  EXPECT_EQ(backend::config::Load(storage).config.Backends.at(0).Password, "fallback-pw");
}

namespace {

// Adds a server through the settings page of `app`, as a person does, and
// presses Save; the form (still open while it saves).
pages::ServerForm* saveServerFromTheForm(app::Application& app, int port, const QString& password) {
  app.Navigation().Show("settings");
  auto settings = std::dynamic_pointer_cast<pages::SettingsPage>(app.Navigation().PageByID("settings"));
  if (!settings) return nullptr;
  QTest::mouseClick(settings->Content()->findChild<QPushButton*>("addServer"), Qt::LeftButton);
  auto* form = static_cast<pages::ServerForm*>(app.Window()->findChild<QDialog*>("serverForm"));
  if (!form) return nullptr;
  form->host->setText(QStringLiteral("127.0.0.1"));
  form->port->setText(QString::number(port));
  form->username->setText(QStringLiteral("admin"));
  form->password->setText(password);
  QTest::mouseClick(form->save, Qt::LeftButton);
  return form;
}

}  // namespace

TEST(KeyringFallback, TheWindowSaysOnceThatThePasswordWentToTheEncryptedFile) {
  if (!envSet("NIDORA_TEST_NO_KEYRING")) GTEST_SKIP() << "runs in its own CTest entry with no session bus";
  app::QtAppStorage storage(QStringLiteral("com.nidora.app"));
  std::filesystem::remove(backend::config::ConfigPath(storage));
  auto app = app::Application::New({});
  app->Window()->show();
  for (const char* password : {"first-pw", "second-pw"}) {
    SCOPED_TRACE(password);
    auto* form = saveServerFromTheForm(*app, 8080, QString::fromLatin1(password));
    ASSERT_NE(form, nullptr);
    // (Found by name: every dialog passes for a form in findChild.)
    ASSERT_TRUE(nidora::testing::WaitUntil([&] { return !app->Window()->findChild<QDialog*>("serverForm"); }));
    auto* told = app->Window()->findChild<QMessageBox*>("passwordInFile");
    if (std::string(password) == "second-pw") {
      EXPECT_EQ(told, nullptr) << "said once";
      break;
    }
    // In the interface's language, from the catalogue.
    ASSERT_NE(told, nullptr);
    EXPECT_EQ(told->windowTitle().toStdString(), i18n::T("settings.form.saved.in_file.title"));
    EXPECT_EQ(told->text().toStdString(), i18n::T("settings.form.saved.in_file"));
    EXPECT_NE(told->text().indexOf("encrypted file"), -1);
    told->close();
    ASSERT_TRUE(nidora::testing::WaitUntil([&] { return !app->Window()->findChild<QMessageBox*>("passwordInFile"); }));
  }
  app.reset();
  std::filesystem::remove(backend::config::ConfigPath(storage));
}

// ------------------------------------------------------------ a silent keyring

namespace {

using namespace std::chrono_literals;

class SilentKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!envSet("NIDORA_TEST_SILENT_KEYRING")) GTEST_SKIP() << "runs in its own CTest entry on a private bus";
  }
  void TearDown() override {
    app.reset();
    if (service) {
      service->kill();
      service->waitForFinished();
    }
    app::QtKeyring::SetTimeLimit(10s);
  }
  // The stand-in answers every call after `delay` ("never": not at all;
  // "create": a keyring that must be made first, through its prompt).
  void startService(const QString& delay) {
    if (service) {
      service->kill();
      service->waitForFinished();
    }
    heard.clear();
    service = std::make_unique<QProcess>();
    service->start(QStringLiteral(NIDORA_SLOW_SECRETS), {delay});
    ASSERT_TRUE(service->waitForReadyRead(5000)) << "the stand-in did not start";
    ASSERT_EQ(service->readLine().trimmed(), QByteArray("ready"));
  }
  // Whether the stand-in has said a line starting with `line` so far.
  bool said(const QByteArray& line) {
    while (service->canReadLine()) heard.push_back(service->readLine().trimmed());
    return std::any_of(heard.begin(), heard.end(), [&](const QByteArray& l) { return l.startsWith(line); });
  }
  bool waitForSaid(const QByteArray& line, int ms = 5000) {
    return nidora::testing::WaitUntil([&] { return said(line); }, ms);
  }
  static std::vector<std::string> secretFiles(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& f : fs::directory_iterator(folder))
      if (f.path().filename().string().starts_with("sec_")) found.push_back(f.path().string());
    return found;
  }

  std::unique_ptr<QProcess> service;
  std::vector<QByteArray> heard;
  std::unique_ptr<app::Application> app;
};

}  // namespace

TEST_F(SilentKeyring, ALateAnswerIsDroppedAndNoPasswordGoesToAFile) {
  startService(QStringLiteral("1500"));
  app::QtKeyring::SetTimeLimit(300ms);
  app::QtKeyring keyring(QStringLiteral("com.nidora.test"));
  const auto read = keyring.Read("backend.x.password");
  EXPECT_EQ(read.outcome, Outcome::NoAnswer) << "a keyring that is there is not 'no keyring': " << read.error;
  EXPECT_EQ(app::QtKeyring::JobsInFlight(), 1) << "the job waits for the keyring's late answer";
  // Behind an unanswered job the next call is told at once: with a longer
  // limit it would otherwise have waited for the stand-in's answer (a
  // refusal, 1.5 s on).
  app::QtKeyring::SetTimeLimit(5s);
  EXPECT_EQ(keyring.Write("backend.x.password", "pw").outcome, Outcome::NoAnswer);
  EXPECT_EQ(app::QtKeyring::JobsInFlight(), 1) << "no second job queued behind the first";
  app::QtKeyring::SetTimeLimit(300ms);

  // The vault turns that into an error and writes no file.
  app::QtAppStorage storage(QStringLiteral("com.nidora.app"));
  backend::config::SecretVault vault(storage);
  auto stored = vault.SetSecret("backend.silent.password", "pw");
  ASSERT_FALSE(stored);
  EXPECT_TRUE(stored.error().Is(backend::config::kKeyringNoAnswer)) << stored.error().Message();
  EXPECT_TRUE(secretFiles(storage.RootPath()).empty());

  // The late answer comes (an error, 1.5 s on) and is dropped; only then
  // does the job go. Nothing crashes.
  ASSERT_TRUE(nidora::testing::WaitUntil([] { return app::QtKeyring::JobsInFlight() == 0; }, 20000));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the job itself goes
  app::QtKeyring::SetTimeLimit(5s);
  EXPECT_EQ(keyring.Read("backend.x.password").outcome, Outcome::Failed) << "a refusal, in time now";
}

TEST_F(SilentKeyring, TheWindowComesAtOnceSaysItWaitsAndNothingGoesOut) {
  startService(QStringLiteral("never"));
  app::QtKeyring::SetTimeLimit(2s);
  // One server whose password is in the keyring, one with a password typed
  // into the file.
  nidora::testing::FakeDomoticz casa, mare;
  app::QtAppStorage storage(QStringLiteral("com.nidora.app"));
  const std::string path = backend::config::ConfigPath(storage);
  nidora::testing::writeFile(
      path, R"({"backends": [
  {"id": "casa", "name": "Casa", "type": "domoticz", "enabled": true, "is_active": true, "host": "127.0.0.1",
   "port": )" + std::to_string(casa.port()) + R"(, "username": "admin"},
  {"id": "mare", "name": "Mare", "type": "domoticz", "enabled": true, "host": "127.0.0.1",
   "port": )" + std::to_string(mare.port()) + R"(, "username": "admin", "password": "typed-pw"}],
 "card_size": "large"})");

  app = app::Application::New({});
  app->Window()->show();
  // Built without waiting for the keyring: the header says what it waits for.
  QLabel* link = app->Layout().HeaderBar().LinkLabel();
  EXPECT_TRUE(link->text().contains(QString::fromStdString(i18n::T("link.keyring_wait")))) << link->text().toStdString();
  EXPECT_GE(app::QtKeyring::JobsInFlight(), 1) << "the keyring is still being asked";
  // The window stays responsive meanwhile: events are handled.
  bool handled = false;
  QTimer::singleShot(10, [&] { handled = true; });
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return handled; }, 500));

  // No answer: said in the header and the banner, with a way to try again.
  ASSERT_TRUE(nidora::testing::WaitUntil(
      [&] { return link->text().contains(QString::fromStdString(i18n::T("link.keyring_failed"))); }, 10000))
      << link->text().toStdString();
  EXPECT_TRUE(app->Layout().Banner()->isVisibleTo(app->Window()));
  EXPECT_EQ(app->Layout().BannerText()->text().toStdString(), i18n::Tf("link.keyring_failed.banner", "Casa"));
  EXPECT_EQ(app->Layout().BannerButton()->text().toStdString(), i18n::T("link.retry"));

  // Nothing went to the server without its password, no password went to
  // a file, and the typed one stays where it is (its only copy).
  EXPECT_TRUE(casa.seen().empty());
  EXPECT_TRUE(secretFiles(storage.RootPath()).empty());
  EXPECT_NE(nidora::testing::readFile(path).find("typed-pw"), std::string::npos);
}

TEST_F(SilentKeyring, ASaveWaitsForTheKeyringsOwnPromptAndSaysSo) {
  // A desktop whose keyring was never used: saving a server makes the
  // keyring ask for the password of a new keyring. However long the user
  // takes, the save waits, and the form says what it waits for.
  constexpr auto kLimit = 200ms;
  app::QtAppStorage storage(QStringLiteral("com.nidora.app"));
  const std::string path = backend::config::ConfigPath(storage);
  struct Ending {
    const char* what;
    std::function<void(pages::ServerForm*)> act;
    bool saved;
    const char* failure;  // the reason shown, when the save failed
  };
  const Ending endings[] = {
      {"the user chooses a password", [this](pages::ServerForm*) { service->write("complete\n"); },
       true, nullptr},
      {"the user closes the keyring's prompt",
       [this](pages::ServerForm*) { service->write("dismiss\n"); }, false,
       "settings.form.save.fail.keyring_dismissed"},
      {"the user cancels the save",
       [](pages::ServerForm* form) { QTest::mouseClick(form->cancel, Qt::LeftButton); }, false, nullptr},
  };
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.what);
    std::filesystem::remove(path);
    startService(QStringLiteral("create"));
    app::QtKeyring::SetTimeLimit(kLimit);
    app = app::Application::New({});
    app->Window()->show();
    QPointer<pages::ServerForm> form = saveServerFromTheForm(*app, 8080, QStringLiteral("s3cret-pw"));
    ASSERT_TRUE(form);

    // The keyring shows its prompt; the form says the keyring is asking.
    ASSERT_TRUE(waitForSaid("prompting"));
    ASSERT_TRUE(nidora::testing::WaitUntil(
        [&] { return form && form->result->text() == QString::fromStdString(i18n::T("settings.form.keyring_asking")); }));
    EXPECT_TRUE(app::QtKeyring::Asking());
    // Well past the time limit, the save still waits for the user.
    QElapsedTimer open;
    open.start();
    ASSERT_TRUE(nidora::testing::WaitUntil([&] { return open.elapsed() > 5 * kLimit.count(); }));
    ASSERT_TRUE(form) << "the form stays while the keyring asks";
    EXPECT_TRUE(form->Saving());
    EXPECT_EQ(app->Window()->findChild<QMessageBox*>("saveFailed"), nullptr);
    EXPECT_EQ(form->result->text().toStdString(), i18n::T("settings.form.keyring_asking"));

    ending.act(form);
    if (ending.saved) {
      ASSERT_TRUE(nidora::testing::WaitUntil([&] { return !form; }));
      EXPECT_TRUE(waitForSaid("stored")) << "the password went into the new keyring";
      const std::string file = nidora::testing::readFile(path);
      EXPECT_NE(file.find("\"domoticz_1\""), std::string::npos) << file;
      EXPECT_EQ(file.find("s3cret-pw"), std::string::npos);
    } else if (ending.failure) {
      // Said as it happened, in the window's language; what was typed stays.
      QMessageBox* box = nullptr;
      ASSERT_TRUE(nidora::testing::WaitUntil([&] { return (box = app->Window()->findChild<QMessageBox*>("saveFailed")); }));
      EXPECT_EQ(box->text().toStdString(), i18n::Tf("settings.form.save.fail", i18n::T(ending.failure)));
      ASSERT_TRUE(form);
      EXPECT_EQ(form->password->text(), "s3cret-pw");
      EXPECT_FALSE(form->Saving());
    } else {
      // The keyring's prompt is closed with the form, and nothing is saved.
      EXPECT_TRUE(waitForSaid("dismissed"));
      ASSERT_TRUE(nidora::testing::WaitUntil([&] { return !form; }));
    }
    ASSERT_TRUE(tasks::WaitForKeyringWork(5000));
    EXPECT_FALSE(app::QtKeyring::Asking());
    if (!ending.saved) {
      EXPECT_FALSE(said("stored"));
      EXPECT_TRUE(app->Config().Current().Backends.empty());
      EXPECT_FALSE(fs::exists(path) && nidora::testing::readFile(path).find("domoticz_1") != std::string::npos);
    }
    EXPECT_TRUE(secretFiles(storage.RootPath()).empty()) << "a keyring that asks is no reason for the fallback";
    app.reset();
  }
  std::filesystem::remove(path);
}

TEST_F(SilentKeyring, OtherSettingsAreWrittenAtOnceWhileTheKeyringIsSilent) {
  // A password typed into the file, and a keyring that never answers: the
  // start's move of that password waits for the keyring; switching servers
  // meanwhile is written at once, and the typed password stays in the file.
  startService(QStringLiteral("never"));
  app::QtKeyring::SetTimeLimit(2s);
  nidora::testing::FakeDomoticz casa, mare;
  app::QtAppStorage storage(QStringLiteral("com.nidora.app"));
  const std::string path = backend::config::ConfigPath(storage);
  nidora::testing::writeFile(
      path, R"({"backends": [
  {"id": "casa", "name": "Casa", "type": "domoticz", "enabled": true, "is_active": true, "host": "127.0.0.1",
   "port": )" + std::to_string(casa.port()) + R"(, "username": "admin", "password": "typed-pw"},
  {"id": "mare", "name": "Mare", "type": "domoticz", "enabled": true, "host": "127.0.0.1",
   "port": )" + std::to_string(mare.port()) + R"(}],
 "card_size": "large"})");
  app = app::Application::New({});
  app->Window()->show();
  ASSERT_TRUE(nidora::testing::WaitUntil([] { return app::QtKeyring::JobsInFlight() >= 1; }));

  app->Servers().Switch("mare");
  const auto mareActive = [&] {
    const auto cfg = backend::config::ParseConfig(nidora::testing::readFile(path));
    return cfg && cfg->ActiveBackend() && cfg->ActiveBackend()->ID == "mare";
  };
  ASSERT_TRUE(nidora::testing::WaitUntil(mareActive, 1000)) << "the switch waited for the keyring";
  EXPECT_GE(app::QtKeyring::JobsInFlight(), 1) << "the keyring is still being asked";
  EXPECT_NE(nidora::testing::readFile(path).find(R"("password": "typed-pw")"), std::string::npos);

  // Once the keyring is given up on, nothing of that is lost and no
  // password went to a file.
  ASSERT_TRUE(tasks::WaitForKeyringWork(10000));
  EXPECT_TRUE(mareActive());
  EXPECT_NE(nidora::testing::readFile(path).find(R"("password": "typed-pw")"), std::string::npos);
  EXPECT_TRUE(secretFiles(storage.RootPath()).empty());
}
