/*
 * Starts the application against the servers listed in config.json and checks which provider
 * becomes active, what header, banner, cards and files show, and what happens when a server
 * refuses, vanishes, comes back or pushes changes. BackendInit holds what such a test shares:
 * storage, captured diagnostics, two fake servers and the application. A test scripts the servers'
 * answers, writes the configuration, calls start() and then pumps events until the result shows.
 * LiveUpdates adds a websocket in front of a changing server. A few tests call the functions that
 * word errors and link states without starting anything.
 */
#include <gtest/gtest.h>

#include "diag_capture.h"

#include "gui_util.h"

#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QTest>
#include <QStandardPaths>
#include <mutex>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFrame>
#include <QLabel>
#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include "app/application.h"
#include "app/link_keeper.h"
#include "app/push_link.h"
#include "app/tray.h"
#include "i18n/i18n.h"
#include "net/http_client.h"
#include "shell/app_layout.h"
#include "widgets/wrapping_grid.h"
#include "model/device_store.h"
#include "pages/device_category_page.h"
#include "widgets/device_card.h"
#include "backend/config/app_config.h"
#include "backend/domoticz/provider.h"
#include "base/diag.h"
#include "base/files.h"
#include "fake_domoticz.h"
#include "fake_storage.h"
#include "write_faults.h"
#include "domoticz_front.h"
#include "live_domoticz.h"
#include <QTimer>
#include "tasks/tasks.h"
#include "sync/list_cache.h"
#include "backend/mock/mock_provider.h"
#include <QDateTime>
#include <fmt/format.h>

using namespace nidora;
using app::HeaderProviderEntry;
using backend::config::AppConfig;
using backend::config::BackendEntry;
using nidora::testing::FakeDomoticz;

namespace {

// Storage of the running test program (XDG_DATA_HOME points at a temporary folder).
class AppFiles : public backend::config::AppStorage {
 public:
  // Creates the folder on each call, so a test can write into it before the application has ever
  // run.
  std::string RootPath() const override {
    const QString root =
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath("com.nidora.app");
    QDir().mkpath(root);
    return root.toStdString();
  }
  std::string UniqueID() const override { return "com.nidora.app"; }
  // Preferences are dropped on writing and read back empty; the tests use this storage to find,
  // load and save the configuration file.
  std::string GetPreference(const std::string&) const override { return {}; }
  void SetPreference(const std::string&, const std::string&) override {}
  void RemovePreference(const std::string&) override {}
};

// Builds one configuration entry on the loopback address. Passing null for the fake gives a server
// that does not answer; by default the entry is enabled but not flagged as the active one.
BackendEntry server(const std::string& id, const std::string& name, const FakeDomoticz* fake, bool enabled = true,
                    bool active = false) {
  BackendEntry e;
  e.ID = id;
  e.Name = name;
  e.Type = "domoticz";
  e.Enabled = enabled;
  e.IsActive = active;
  e.Host = "127.0.0.1";
  e.Port = fake ? fake->port() : 1;  // port 1: nobody listens
  return e;
}

// Googletest makes a new object of this class for each test, so servers, diagnostics and
// application start afresh. What lives on disk does not: SetUp removes the configuration file, and
// a test that writes a saved device list has to remove that itself.
class BackendInit : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::remove(backend::config::ConfigPath(files)); }
  // Destroying the application here, before the members go, lets its providers close their
  // connections while the fake servers still listen. The wait comes second, because tearing down
  // can itself leave work in the background.
  void TearDown() override {
    app.reset();  // stops the pages' periodic refreshes
    tasks::WaitForBackgroundTasks(20000);
  }
  // Goes through the program's own Save, so the file has the form the program writes. Tests that
  // need a damaged file write its text directly instead.
  void writeConfig(std::vector<BackendEntry> backends) {
    AppConfig c = backend::config::DefaultConfig();
    c.Backends = std::move(backends);
    ASSERT_TRUE(c.Save(files));
  }
  // Started, with its window on screen (a hidden grid holds no cards).
  void start() {
    // A second start() would build the new application before the assignment destroys the old one.
    // Tests that start more than once therefore reset app first.
    app = app::Application::New({});
    app->Window()->resize(1000, 700);
    app->Window()->show();
  }
  // Asks the service for its manager on each call, because Reload puts another manager in its
  // place.
  std::string active() { return app->Service().GetBackendManager()->ActiveProviderID(); }
  // Waits for the header rows posted after start-up or a change.
  bool headerIs(const std::string& label, const std::vector<HeaderProviderEntry>& rows) {
    // Label and rows are compared in the same look, so a header caught halfway through a change is
    // not taken for the final one.
    return nidora::testing::WaitUntil(
        [&] { return app->Servers().HeaderInfo().label == label && app->Servers().HeaderInfo().entries == rows; });
  }

  AppFiles files;
  nidora::testing::DiagCapture diag;
  // Servers outlive the application, so its providers close their
  // connections before the servers stop.
  FakeDomoticz one, two;
  std::unique_ptr<app::Application> app;
};

}  // namespace

// BuildHeaderProviders needs just a configuration and the active id, so the header's rules are
// checked here without an application.
TEST(HeaderProviders, RowsAndLabel) {
  AppConfig c;
  BackendEntry a{"d1", "Casa", "domoticz", true, false, "", 0, "", "", false, false, 0};
  BackendEntry b{"d2", "Ufficio", "domoticz", true, true, "", 0, "", "", false, false, 0};
  BackendEntry off{"d3", "Spento", "domoticz", false, true, "", 0, "", "", false, false, 0};
  BackendEntry other{"x1", "Altro", "homeassistant", true, false, "", 0, "", "", false, false, 0};

  c.Backends = {a, b, off};
  // "Spento" is flagged active but disabled, and gets no row. The marked row follows the id passed
  // in, not the flags in the entries.
  auto h = app::BuildHeaderProviders(c, "d2");
  EXPECT_EQ(h.label, "Ufficio");
  EXPECT_EQ(h.entries, (std::vector<HeaderProviderEntry>{{"d1", "Casa", false}, {"d2", "Ufficio", true}}));

  // With the demo active its row comes first, followed by the enabled servers: 1 + 2 = 3 rows.
  h = app::BuildHeaderProviders(c, "mock");
  EXPECT_EQ(h.label, "Mock");
  EXPECT_EQ(h.entries.front(), (HeaderProviderEntry{"mock", "Mock (demo)", true}));
  EXPECT_EQ(h.entries.size(), 3u);

  // A server of a kind the program has no provider for still gets its row in the header.
  c.Backends = {other};
  h = app::BuildHeaderProviders(c, "");
  EXPECT_EQ(h.label, "Altro") << "no active provider: the first row names the header";
  EXPECT_EQ(h.entries, (std::vector<HeaderProviderEntry>{{"x1", "Altro", false}}));

  // With no server and no active id the header stays empty; the demo is not offered by itself.
  c.Backends = {};
  h = app::BuildHeaderProviders(c, "");
  EXPECT_EQ(h.label, "");
  EXPECT_TRUE(h.entries.empty());
}

// A disabled entry counts as no server at all: the demo takes over, and the header lists the demo
// alone.
TEST_F(BackendInit, NoServersMeansTheDemo) {
  writeConfig({server("d1", "Spento", nullptr, /*enabled=*/false)});
  start();
  EXPECT_EQ(active(), "mock");
  EXPECT_TRUE(diag.Has("Backend: Mock Provider attivo (nessun backend configurato)"));
  EXPECT_TRUE(headerIs("Mock", {{"mock", "Mock (demo)", true}}));
}

TEST_F(BackendInit, TheDemosCardsAreInTheFirstFrameAndItsAnswerKeepsThem) {
  i18n::SetLanguage("en");
  writeConfig({server("d1", "Spento", nullptr, /*enabled=*/false)});
  start();
  // Before any event is handled, so before the hand-shake's 100 ms: the
  // demo's devices, not "Loading…", and no "as of" (nothing was saved).
  ASSERT_EQ(active(), "mock");
  EXPECT_TRUE(app->Store().Seeded());
  EXPECT_EQ(app->Store().CachedAt(), 0);
  EXPECT_EQ(app->Store().Devices().size(), backend::mock::generateMockDevices().size());
  auto home = std::dynamic_pointer_cast<pages::DeviceCategoryPage>(app->Navigation().PageByID("home"));
  ASSERT_NE(home, nullptr);
  EXPECT_TRUE(home->ShowingGrid());
  EXPECT_EQ(home->Devices().size(), 6u);
  // A copy, because the store's own list is replaced by the provider's answer further down.
  const std::vector<models::Device> seeded = app->Store().Devices();
  // Counts both ways the store can tell its views to draw: the whole list reset, or single rows
  // changed. Zero means that the seeded records were replaced without either.
  int redrawn = 0;
  QObject::connect(&app->Store(), &model::DeviceStore::listReset, [&] { ++redrawn; });
  QObject::connect(&app->Store(), &model::DeviceStore::rowsChanged, [&] { ++redrawn; });
  // The provider's answer takes their place: the very same records, so no
  // card has anything to draw again.
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return !app->Store().Seeded(); }, 5000));
  EXPECT_EQ(app->Store().Devices(), seeded);
  EXPECT_EQ(redrawn, 0);
  EXPECT_EQ(home->Devices().size(), 6u);
  const std::string link = app->Layout().HeaderBar().LinkLabel()->accessibleName().toStdString();
  EXPECT_EQ(link.find("as of"), std::string::npos) << link;
}

// Both servers could answer, so the silence of the first is the application's choice and not a
// failed connection.
TEST_F(BackendInit, FlaggedServerIsActiveAndTheOnlyOneConnected) {
  one.answer(nidora::testing::fixture("getversion.json"));
  two.answer(nidora::testing::fixture("getversion.json"));
  writeConfig({server("d1", "Casa", &one), server("d2", "Ufficio", &two, true, /*active=*/true)});
  start();
  EXPECT_EQ(active(), "d2");
  EXPECT_TRUE(diag.Has("Backend reali configurati: il mock NON sarà utilizzato"));
  EXPECT_TRUE(diag.Has("Provider attivo (pre-connect): d2"));
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return diag.Has("Domoticz connesso: d2"); }, 5000));
  EXPECT_TRUE(diag.Has("Connessione a Domoticz: d2"));
  EXPECT_TRUE(one.seen().empty()) << "other servers connect only when switched to";
  // The active server is asked for its version exactly once; a second connection attempt during
  // start-up would show up here as 2.
  const auto asked = two.queries();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "param=getversion&type=command"), 1);
  EXPECT_TRUE(headerIs("Ufficio", {{"d1", "Casa", false}, {"d2", "Ufficio", true}}));

  // The demo provider stays registered and inactive; it connects in the
  // background, not before the window.
  auto demo = app->Service().GetBackendManager()->GetProvider("mock");
  ASSERT_TRUE(demo);
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return (*demo)->IsConnected(); }, 5000));
}

TEST_F(BackendInit, UnflaggedServersMeanTheFirst) {
  one.answer(nidora::testing::fixture("getversion.json"));
  // Same id, same server, another name: the later entry is the one set aside, so the header has to
  // keep "Casa".
  BackendEntry dup = server("d1", "Doppione", &one);
  writeConfig({server("d1", "Casa", &one), dup});
  start();
  EXPECT_EQ(active(), "d1");
  // A repeated id is set aside at load, said where the user sees it.
  EXPECT_TRUE(diag.Has("WARN: config.json: il server \"Doppione\" ripete l'id \"d1\" di un server precedente ed è ignorato"));
  // Fatal, because the next line reads entry 0. The user's message follows the interface language,
  // while the diagnostic line above is fixed text.
  ASSERT_EQ(app->ErrLog().Entries().size(), 1u);
  EXPECT_EQ(app->ErrLog().Entries()[0].Message, i18n::Tf("config.error.duplicate_id", "Doppione", "d1"));
  EXPECT_TRUE(headerIs("Casa", {{"d1", "Casa", true}}));
  auto p = app->Service().GetBackendManager()->GetProvider("d1");
  ASSERT_TRUE(p);
  // RequestTimeout belongs to the concrete Domoticz provider, so the generic pointer from the
  // manager has to be cast first.
  auto* d = dynamic_cast<backend::domoticz::DomoticzProvider*>(p->get());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->RequestTimeout(), std::chrono::seconds(10)) << "timeout 0 in the file means 10 s";
}

TEST_F(BackendInit, OtherServerKindsLeaveNoActiveProvider) {
  BackendEntry other = server("x1", "Altro", nullptr);
  other.Type = "homeassistant";
  writeConfig({other});
  start();
  EXPECT_EQ(active(), "");
  // Without an active provider a request comes back as an error value. The demo does not step in,
  // because a server is configured, even if of a kind that cannot be used.
  EXPECT_EQ(app->Service().GetDevices(base::Context()).error().Message(), "nessun provider attivo");
  EXPECT_TRUE(headerIs("Altro", {{"x1", "Altro", false}}));
}

TEST_F(BackendInit, SwitchingRemembersTheChoiceAndConnects) {
  FakeDomoticz& good = one;
  good.answer(nidora::testing::fixture("getversion.json"));
  writeConfig({server("dead", "Spenta", nullptr, true, true), server("live", "Accesa", &good)});
  start();
  // The first connection attempt has to be over before the switch, so that the dead server's
  // failure does not arrive in the middle of it.
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return diag.HasPrefix("Domoticz non raggiungibile: dead "); }, 10000));

  app->Servers().Switch("live");
  EXPECT_EQ(active(), "live");
  EXPECT_TRUE(diag.Has("Switch provider → live"));
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return diag.Has("Provider connesso: live"); }, 5000));
  EXPECT_TRUE(diag.Has("Connessione al nuovo provider: live"));
  tasks::WaitForInOrder(5000);  // the file is written off the UI thread
  // Loaded afresh from the disk, so it shows what the next start would find and not what the
  // application holds in memory.
  auto cfg = backend::config::Load(files).config;
  ASSERT_TRUE(cfg.ActiveBackend().has_value());
  EXPECT_EQ(cfg.ActiveBackend()->ID, "live");
  EXPECT_TRUE(headerIs("Accesa", {{"dead", "Spenta", false}, {"live", "Accesa", true}}));

  // To the demo: every entry inactive. To an unknown id: nothing changes.
  app->Servers().Switch("mock");
  tasks::WaitForInOrder(5000);
  EXPECT_FALSE(backend::config::Load(files).config.ActiveBackend().has_value());
  // The file's exact bytes, so that even a rewrite with the same meaning but another layout would
  // be noticed.
  const std::string before = nidora::base::ReadWholeFile(backend::config::ConfigPath(files))->value();
  app->Servers().Switch("ghost");
  // A write caused by the unknown id would be queued, not done at once. Waiting for the queue
  // gives it the chance to land before the file is compared.
  tasks::WaitForInOrder(5000);
  EXPECT_TRUE(diag.Has("Errore switch provider: provider ghost non trovato"));
  EXPECT_EQ(active(), "mock");
  EXPECT_EQ(nidora::base::ReadWholeFile(backend::config::ConfigPath(files))->value(), before);
}

TEST_F(BackendInit, ReloadBackendAfterTheFirstServerIsSaved) {
  start();
  EXPECT_EQ(active(), "mock");
  // Holding on to the old manager keeps it alive after the reload, so that its providers can be
  // asked whether they were disconnected.
  auto oldManager = app->Service().GetBackendManager();

  FakeDomoticz& fresh = one;
  fresh.answer(nidora::testing::fixture("getversion.json"));
  // What the settings page does: the server goes through the configuration's
  // owner, which writes the file and tells the header.
  ASSERT_TRUE(app->Config().UpdateServers(
      [&](AppConfig& c) { c.UpsertBackend(server("domoticz_1", "Nuovo", &fresh)); }));
  // Read straight after UpdateServers returns, without waiting for the task queue: the server has
  // to be on disk before the reload below reads the file.
  EXPECT_EQ(backend::config::Load(files).config.Backends.size(), 1u);
  // While the servers are made anew, whoever looks at the service finds the
  // old set or the new one, never one still being filled.
  std::atomic<bool> reloaded{false};
  // Reload runs on a background thread while this thread keeps looking at the service, which is
  // the overlap being tested.
  tasks::RunInBackground([this, &reloaded] {
    app->Servers().Reload();
    reloaded = true;
  });
  // This loop handles no events. Reload must therefore finish without waiting for the UI thread,
  // or the flag would stay false and the loop would not end; what it posts to the UI thread is
  // handled by the wait that follows.
  int looks = 0, empty = 0;
  while (!reloaded) {
    ++looks;
    if (!app->Service().GetBackendManager()->GetActiveProvider()) ++empty;
  }
  EXPECT_EQ(empty, 0) << "of " << looks << " looks";
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return diag.Has("ReloadBackend: completato"); }, 5000));
  EXPECT_TRUE(diag.Has("ReloadBackend: ricarico configurazione backend..."));
  EXPECT_NE(app->Service().GetBackendManager(), oldManager);
  EXPECT_EQ(active(), "domoticz_1");
  EXPECT_FALSE((*oldManager->GetProvider("mock"))->IsConnected()) << "the old providers were disconnected";
  EXPECT_TRUE(headerIs("Nuovo", {{"domoticz_1", "Nuovo", true}}));
}

TEST_F(BackendInit, AHandWrittenPasswordStillSignsInAfterARestart) {
  // The README's example, pointed at a plain-HTTP server with default
  // settings that insists on admin:secret: its sign-in, never Basic.
  one.on([](const httplib::Request& req, httplib::Response& res) {
    // Three cases, tried in order: the right sign-in gets a session cookie; a request with an
    // Authorization header or without that cookie is turned away; the rest, with the cookie, get
    // the full version answer.
    const std::string param = req.get_param_value("param");
    if (param == "logincheck" && req.get_param_value("username") == "YWRtaW4=" &&
        req.get_param_value("password") == "5eb65d433a752f20d1da4eb86c784c8a") {  // md5("secret")
      res.set_header("Set-Cookie", "DMZSID=s_t.999; path=/");
      res.set_content(R"({"status":"OK","title":"logincheck","rights":2})", "application/json");
      return;
    }
    if (req.has_header("Authorization") || req.get_header_value("Cookie") != "DMZSID=s_t.999") {
      // A stranger still gets an OK for getversion, but without the version details, and 401 for
      // everything else. The provider has to notice from this that it must sign in.
      if (param == "getversion") res.set_content(R"({"status":"OK","title":"GetVersion"})", "application/json");
      else res.status = 401;
      return;
    }
    res.set_content(nidora::testing::fixture("getversion.json"), "application/json");
  });
  // The card size already set: nothing else would ever rewrite the file.
  const std::string path = backend::config::ConfigPath(files);
  std::string example = nidora::testing::ReadmeExampleConfig("127.0.0.1", one.port());
  // Inserted before the last closing brace, so it becomes one more member of the outermost object.
  example.insert(example.rfind('}'), R"(, "card_size": "large")");
  nidora::testing::writeFile(path, example);
  // The first run finds the password in the file. The second has to sign in without it, because by
  // then the file no longer holds it.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    // Without this the second run would find the first run's "connesso" line and pass without
    // connecting.
    diag.Clear();
    start();
    ASSERT_TRUE(nidora::testing::WaitUntil([&] { return diag.Has("Domoticz connesso: domoticz_1"); }, 5000))
        << diag.All();
    EXPECT_TRUE(nidora::testing::WaitUntil(
        [&] { return nidora::testing::readFile(path).find("secret") == std::string::npos; }, 5000))
        << "at start the password moves into the keyring and out of the file";
    // The program's own end, as main takes it: Run returns once the event
    // loop quits, and the process ends right after, without tearing the
    // application down. The first run ends by its window's close, the
    // second by Quit in the tray.
    bool asked = false;
    // Fires once Run has started the event loop, so window and tray are used while the program is
    // running, as a user would.
    QTimer::singleShot(0, [&] {
      if (run == 1) {
        asked = app->Window()->close();
        return;
      }
      app->Desktop().SetTrayAvailable(true);
      // The entry is found by its translated text and triggered as a click would do it. If the
      // menu has no such entry, asked stays false and the check after Run fails.
      for (QAction* a : app->Desktop().TrayIcon().Menu()->actions())
        if (a->text() == QString::fromStdString(i18n::T("tray.quit"))) {
          asked = true;
          a->trigger();
        }
    });
    QTimer stuck;  // the loop ends anyway, and the test says why
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::quit(); });
    stuck.start(10000);
    EXPECT_EQ(app->Run(), 0);
    // A single-shot timer that is still active has not fired, so the loop ended before the 10
    // seconds were up and not because of the timer.
    ASSERT_TRUE(asked && stuck.isActive()) << "the loop ended by the user's way out";
    // The server's list of requests is not cleared between the runs, so the sign-outs add up: 1
    // after the first run, 2 after the second. Each comparison adds 0 or 1.
    int signOuts = 0;
    for (const auto& q : one.queries()) signOuts += q.find("param=dologout") != std::string::npos;
    EXPECT_EQ(signOuts, run) << "the program signs out of the server when it ends";
    app.reset();
    tasks::WaitForBackgroundTasks(20000);
  }
  EXPECT_EQ(diag.All().find("secret"), std::string::npos);
}

// Follows the whole path of an unknown certificate: the connection stops, header and banner say
// so, the user reviews and accepts the fingerprint, it is saved with the server, and the
// connection succeeds.
TEST_F(BackendInit, AServersCertificateIsTrustedOnFirstUseFromTheBanner) {
  FakeDomoticz tls(/*tls=*/true);
  tls.answer(nidora::testing::fixture("getversion.json"));
  BackendEntry e = server("d1", "Casa", &tls, true, true);
  e.SSL = true;
  writeConfig({e});
  start();
  app->Window()->show();
  // Not trusted: said in the header and the banner; nothing was sent.
  QLabel* link = app->Layout().HeaderBar().LinkLabel();
  // The label is looked at again on each try, because the certificate is met on a connection made
  // in the background after start-up.
  ASSERT_TRUE(nidora::testing::WaitUntil(
      [&] { return link->text().contains(QString::fromStdString(i18n::T("link.certificate"))); }, 10000))
      << link->text().toStdString();
  EXPECT_EQ(app->Layout().BannerText()->text().toStdString(), i18n::Tf("link.certificate.banner", "Casa"));
  // No HTTP request arrived, so the connection was dropped at the certificate, before a password
  // or anything else could be sent.
  EXPECT_TRUE(tls.seen().empty());

  // The review shows the fingerprint to compare; trusting it is a click.
  QPushButton* review = app->Layout().BannerButton();
  EXPECT_EQ(review->text().toStdString(), i18n::T("link.certificate.review"));
  review->click();
  // The search runs inside the wait and stores its result in box, so the pointer is set as soon as
  // the dialog exists under the window.
  QMessageBox* box = nullptr;
  ASSERT_TRUE(nidora::testing::WaitUntil(
      [&] { return (box = app->Window()->findChild<QMessageBox*>("certificateReview")) != nullptr; }));
  // The dialog shows the fingerprint in its formatted form, while the configuration file stores
  // the plain one; the two checks compare different texts.
  EXPECT_TRUE(box->text().contains(QString::fromStdString(nidora::net::FormatFingerprint(tls.certificateSha256()))));
  EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Cancel)) << "trusting is never the default";
  box->findChild<QPushButton*>("trustCertificate")->click();

  // Kept with the server, and the server is reached with exactly it.
  const std::string path = backend::config::ConfigPath(files);
  ASSERT_TRUE(nidora::testing::WaitUntil([&] {
    return nidora::testing::readFile(path).find("\"certificate_sha256\": \"" + tls.certificateSha256()) !=
           std::string::npos;
  }, 5000));
  // Saving the certificate and connecting with it are separate steps, so the file alone does not
  // show that the server is reached. The active provider is fetched anew on each try, and may be
  // missing for a moment.
  ASSERT_TRUE(nidora::testing::WaitUntil([&] {
    auto p = app->Service().GetBackendManager()->GetActiveProvider();
    return p && (*p)->Link().State == backend::LinkState::Connected;
  }, 10000));
  EXPECT_FALSE(tls.seen().empty());
}

// An entry that used to skip the verification connects without a question, and the certificate met
// on that connection is written into the file in place of the switch.
TEST_F(BackendInit, TheOldSkipVerificationSwitchBecomesTheCertificateOfTheNextConnection) {
  FakeDomoticz tls(/*tls=*/true);
  tls.answer(nidora::testing::fixture("getversion.json"));
  BackendEntry e = server("d1", "Casa", &tls, true, true);
  e.SSL = true;
  e.SkipTLSVerify = true;
  writeConfig({e});
  start();
  const std::string path = backend::config::ConfigPath(files);
  ASSERT_TRUE(nidora::testing::WaitUntil([&] {
    return nidora::testing::readFile(path).find("\"certificate_sha256\": \"" + tls.certificateSha256()) !=
           std::string::npos;
  }, 10000)) << nidora::testing::readFile(path);
  // Checked as soon as the certificate is in the file: the old switch must not stay beside it, or
  // the next start would find both.
  EXPECT_EQ(nidora::testing::readFile(path).find("skip_tls_verify"), std::string::npos);
}

// Each case leaves something at the configuration's path that cannot be read, then tries several
// things that would normally save, and expects what was there to be untouched.
TEST_F(BackendInit, AConfigFileThatCannotBeReadIsNeverReplaced) {
  const std::string path = backend::config::ConfigPath(files);
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  // The first text is sound JSON with a string where the port's number belongs. The second is a
  // link that points to itself, so opening it fails however often it is followed.
  const Case cases[] = {
      {"unparsable", [&] { nidora::testing::writeFile(path, R"({"backends": [{"id": "d1", "port": "80"}]})"); }},
      {"symlink loop", [&] { std::filesystem::create_symlink("config.json", path); }},
  };
  // A link is described by its target, because reading through a loop is not possible. The link
  // test has to come first for the same reason.
  const auto snapshot = [&] {
    if (std::filesystem::is_symlink(path)) return "link:" + std::filesystem::read_symlink(path).string();
    return nidora::testing::readFile(path);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the link itself and not what it points to, so it works for the loop as well.
    std::filesystem::remove(path);
    // The process remembers that this file could not be read and refuses to write it. Without
    // forgetting that, the second case would start under the block left by the first.
    backend::config::ForgetReadFailure(files);
    c.make();
    const std::string before = snapshot();

    diag.Clear();
    start();
    // Start-up (with its card-size save), a switch of provider and a reload
    // of the providers all leave the file alone, and the user is told.
    const auto entries = app->ErrLog().Entries();
    // Exactly one message, although start-up also tries to save the card size: one broken file is
    // reported to the user once.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(entries[0].Message.find(path), std::string::npos) << entries[0].Message;
    EXPECT_NE(entries[0].Message.find("fix or move it"), std::string::npos) << entries[0].Message;
    EXPECT_TRUE(diag.HasPrefix("ERRORE: config.json non leggibile, non verrà sovrascritto: ")) << diag.All();
    app->Servers().Switch("mock");
    tasks::RunInBackground([this] { app->Servers().Reload(); });
    ASSERT_TRUE(nidora::testing::WaitUntil([&] { return diag.Has("ReloadBackend: completato"); }, 5000));
    EXPECT_EQ(snapshot(), before);
    // A save that writes a temporary file first and is then refused must not leave that file in
    // the folder.
    EXPECT_EQ(nidora::testing::StrayTemporaries(files.RootPath()), std::vector<std::string>{});
    app.reset();
    tasks::WaitForBackgroundTasks(20000);
  }
  std::filesystem::remove(path);
  backend::config::ForgetReadFailure(files);
}

namespace {
using KeyboardOnly = BackendInit;
}  // namespace

TEST_F(KeyboardOnly, CtrlTwoTabArrowAndEnterSwitchADeviceOnTheServer) {
  // The version and the device list come from recorded answers; any other request, the switch
  // command included, is answered with OK.
  one.on([](const httplib::Request& req, httplib::Response& res) {
    const std::string param = req.get_param_value("param");
    const std::string body = param == "getversion"   ? nidora::testing::fixture("getversion.json")
                             : param == "getdevices" ? nidora::testing::fixture("getdevices_all.json")
                                                     : R"({"status": "OK", "title": "SwitchLight"})";
    res.set_content(body, "application/json");
  });
  writeConfig({server("d1", "Casa", &one, true, true)});
  start();
  QMainWindow* w = app->Window();
  w->resize(1000, 700);
  w->show();
  w->activateWindow();
  // Key presses reach a focused widget, and a window that is not active has none. Without this
  // wait the Tab loop could run without moving the focus.
  ASSERT_TRUE(QTest::qWaitForWindowActive(w));

  QTest::keyClick(w, Qt::Key_2, Qt::ControlModifier);
  ASSERT_EQ(app->Navigation().CurrentPage(), "switches");
  auto page = std::dynamic_pointer_cast<pages::DeviceCategoryPage>(app->Navigation().PageByID("switches"));
  // More than two devices, so that positions 0 and 1 both exist and the arrow key has a card to go
  // to.
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return page->ShowingGrid() && page->Devices().size() > 2; }, 10000));

  // Tab through the window until a card has the focus.
  auto focusedCard = [] { return dynamic_cast<widgets::DeviceCard*>(QApplication::focusWidget()); };
  // At most 20 presses, so that cards out of reach fail the check below instead of looping for
  // good. While nothing has the focus, the window itself gets the key.
  for (int i = 0; i < 20 && !focusedCard(); ++i)
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w, Qt::Key_Tab);
  ASSERT_NE(focusedCard(), nullptr) << "the cards are reachable with Tab";
  EXPECT_EQ(focusedCard()->GetDevice().ID, page->Devices()[0].ID);
  // One step right goes from the first card to the second, so the device switched below is not
  // simply the one that got the focus first.
  QTest::keyClick(focusedCard(), Qt::Key_Right);
  const models::Device target = focusedCard()->GetDevice();
  EXPECT_EQ(target.ID, page->Devices()[1].ID);

  // Forgets the requests made while loading, so that a switch command found below must come from
  // the Return key.
  one.clear();
  QTest::keyClick(focusedCard(), Qt::Key_Return);
  // An id without either separator is used whole: find_last_of then gives npos, and npos + 1 wraps
  // round to 0.
  const std::string idx = target.ID.substr(target.ID.find_last_of(":_") + 1);  // "scene:2" is idx 2
  ASSERT_TRUE(nidora::testing::WaitUntil([&] {
    for (const auto& q : one.queries()) {
      // The recorded query is taken apart with cpp-httplib's own parser, so the order of the
      // parameters does not matter.
      const httplib::Params params = [&] {
        httplib::Params p;
        httplib::detail::parse_query_text(q, p);
        return p;
      }();
      auto at = params.find("idx");
      // Both have to match in the same request: a switch command for another device does not
      // count.
      if (params.count("switchcmd") && at != params.end() && at->second == idx) return true;
    }
    return false;
  }))
      << "the server is asked to switch " << target.Name;
  // Releases the test's hold on the page, so that it goes with the application in TearDown.
  page.reset();
}

namespace {
using Connection = BackendInit;

// A Domoticz answering with the real server's shapes; `rights` is what
// getauth says (0 viewer, 2 admin).
FakeDomoticz::Handler realServer(int rights, std::atomic<int>* deviceReads = nullptr) {
  // The handler keeps copies of the rights and of the pointer, so the counter has to outlive the
  // server. It is atomic because cpp-httplib calls handlers on its own threads while the test
  // reads the number.
  return [rights, deviceReads](const httplib::Request& req, httplib::Response& res) {
    const std::string param = req.get_param_value("param");
    if (param == "getdevices" && deviceReads) ++*deviceReads;
    const std::string body =
        param == "getversion"   ? nidora::testing::fixture("getversion.json")
        : param == "getdevices" ? nidora::testing::fixture("getdevices_all.json")
        : param == "getauth"    ? R"({"status":"OK","title":"GetAuth","user":"u","rights":)" + std::to_string(rights) + "}"
                                : R"({"status": "OK", "title": "SwitchLight"})";
    res.set_content(body, "application/json;charset=UTF-8");
  };
}

// Reads the label's accessible name, the full sentence a screen reader is given, for example
// "Connection: Connected · live".
std::string linkText(app::Application& a) { return a.Layout().HeaderBar().LinkLabel()->accessibleName().toStdString(); }
}  // namespace

TEST_F(Connection, AServerThatStopsAnsweringIsShownOfflineKeepsItsCardsAndComesBackByItself) {
  i18n::SetLanguage("en");
  // Held by pointer, so that the server can be destroyed in the middle of the test and another put
  // in its place.
  auto dz = std::make_unique<FakeDomoticz>();
  std::atomic<int> deviceReads{0};
  dz->on(realServer(2, &deviceReads));
  // Remembered now, because the second server has to listen on the same port after this one is
  // gone.
  const int port = dz->port();
  writeConfig({server("d1", "Casa", dz.get(), true, true)});
  start();
  app->Navigation().Show("switches");
  auto page = std::dynamic_pointer_cast<pages::DeviceCategoryPage>(app->Navigation().PageByID("switches"));
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return page->ShowingGrid() && page->Devices().size() > 2; }, 10000));
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return linkText(*app) == "Connection: Connected"; })) << linkText(*app);
  EXPECT_TRUE(app->Layout().Banner()->isHidden());

  // The server goes away; the next refresh finds out.
  dz.reset();
  const std::size_t shown = page->Devices().size();
  // Asked for by hand, so the failure shows at once and not after the next polling interval.
  page->Refresh();
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return !app->Layout().Banner()->isHidden(); }, 5000));
  EXPECT_TRUE(QString::fromStdString(linkText(*app)).startsWith(QStringLiteral("Connection: Offline since ")))
      << linkText(*app);
  EXPECT_TRUE(app->Layout().BannerText()->text().contains(QStringLiteral("Casa has not answered since")));
  EXPECT_EQ(app->Layout().BannerButton()->text().toStdString(), "Retry now");
  EXPECT_TRUE(page->ShowingGrid()) << "the last known devices stay";
  EXPECT_EQ(page->Devices().size(), shown);
  EXPECT_TRUE(app->Servers().Link().RetryScheduled());
  // The first wait of the automatic retry; the user has not pressed the button.
  EXPECT_EQ(app->Servers().Link().RetryDelay(), std::chrono::milliseconds(2000));
  // What the log holds once the server is known to be away (the failure that
  // showed it, unless the log is still muted after start-up).
  ASSERT_TRUE(nidora::testing::Settle());
  const std::size_t logged = app->ErrLog().Entries().size();
  // A second refresh against a server known to be away. It has to leave the log as it was just
  // counted.
  page->Refresh();
  ASSERT_TRUE(nidora::testing::Settle());

  // A tap is refused at once, and the user is told why.
  auto* card = dynamic_cast<widgets::DeviceCard*>(page->Grid()->CellFor(0));
  ASSERT_NE(card, nullptr);
  // A copy taken before the tap, to show afterwards that the refused command left no trace on the
  // card.
  const models::Device before = page->Devices()[0];
  card->Tapped(QPointF(54, 50));
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return !app->Layout().Notice()->isHidden(); }, 1000));
  EXPECT_TRUE(app->Layout().Notice()->text().contains(QStringLiteral("Not sent: the server is offline")))
      << app->Layout().Notice()->text().toStdString();
  // The tap marks its device as pending. Once that is over, the status on the page is the final
  // one and can be compared.
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return page->PendingIDs().empty(); }, 1000));
  EXPECT_EQ(page->Devices()[0].Status, before.Status) << "the card shows the state it had";
  // While offline, neither the refreshes nor the refused tap add to the log.
  const auto entries = app->ErrLog().Entries();
  // Covers both the extra refresh and the tap: neither may add an entry, or a long outage would
  // fill the log with one line per attempt.
  EXPECT_EQ(entries.size(), logged);
  for (const auto& e : entries) EXPECT_EQ(e.Message.find("non inviata"), std::string::npos) << e.Message;

  // Back on the same address: no user action needed.
  dz = std::make_unique<FakeDomoticz>(false, port);
  // Without the old port the application's retries would go on calling an address where nobody
  // listens, and the wait below would fail for the wrong reason.
  ASSERT_EQ(dz->port(), port);
  dz->on(realServer(2, &deviceReads));
  // The counter goes on from the first server's number, so the reload is seen as growth beyond
  // this value.
  const int readsBefore = deviceReads;
  const auto back = std::chrono::steady_clock::now();
  // Leaves ample room beyond the first retry delay of 2 seconds, because waits that failed in the
  // meantime may have grown. The time it took is printed for information and not checked.
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return app->Layout().Banner()->isHidden(); }, 10000));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - back);
  std::printf("reconnected %lld ms after the server came back\n", static_cast<long long>(took.count()));
  EXPECT_EQ(linkText(*app), "Connection: Connected");
  EXPECT_TRUE(nidora::testing::WaitUntil([&] { return deviceReads > readsBefore; }, 3000)) << "the page reloads";
  EXPECT_TRUE(page->ShowingGrid());
  page.reset();
  app.reset();
}

TEST_F(Connection, AViewerOnTheRemoteAddressSeesReadOnlyCardsAndTheHeaderSaysSo) {
  i18n::SetLanguage("en");
  one.on(realServer(0));
  // The entry's main address has nobody listening and its remote one leads to the fake, so a
  // connection shows that the second address was tried after the first.
  BackendEntry e = server("d1", "Casa", nullptr, true, true);  // home address: nobody listens
  e.RemoteHost = "127.0.0.1";
  e.RemotePort = one.port();
  writeConfig({e});
  start();
  app->Navigation().Show("switches");
  auto page = std::dynamic_pointer_cast<pages::DeviceCategoryPage>(app->Navigation().PageByID("switches"));
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return linkText(*app) == "Connection: Connected, read-only · remote"; },
                                         10000))
      << linkText(*app);
  // The page may have loaded before the rights were known: it reads again.
  app->Store().ReloadInPlace();
  ASSERT_TRUE(nidora::testing::WaitUntil(
      [&] { return page->ShowingGrid() && !page->Devices().empty() && page->Devices()[0].ReadOnly; }, 10000));

  auto* card = dynamic_cast<widgets::DeviceCard*>(page->Grid()->CellFor(0));
  ASSERT_NE(card, nullptr);
  // The missing right has to show in three places: the actions offered to assistive tools, the
  // controls drawn on the card, and the spoken description.
  EXPECT_FALSE(card->ActionNames().contains(QStringLiteral("Toggle")));
  EXPECT_FALSE(card->HasControls());
  EXPECT_TRUE(card->AccessibleDescription().endsWith(QStringLiteral("read-only")))
      << card->AccessibleDescription().toStdString();
  one.clear();
  card->Tapped(QPointF(54, 50));
  // Something that must not happen cannot be waited for. Letting all pending work finish first
  // gives a wrongly sent command time to reach the server before its absence is checked.
  ASSERT_TRUE(nidora::testing::Settle());
  for (const auto& q : one.queries()) EXPECT_EQ(q.find("switchcmd"), std::string::npos) << q;
  page.reset();
}

// The error's tag picks the sentence, not its text. An error wrapped in another keeps its tag, so
// the second row is still recognised as offline.
TEST(CommandErrors, RefusalsOfRightsAndAnOfflineServerAreToldInTheirOwnWords) {
  i18n::SetLanguage("en");
  namespace dz = backend::domoticz;
  struct Case {
    base::Error error;
    std::string want;
  };
  const Case cases[] = {
      {base::Error::Tagged(dz::kNotAllowed, "operazione non consentita a questo utente"),
       "Lamp: Not allowed for this user: ask the server's administrator for the right to switch devices."},
      {base::Error::Wrap("server non raggiungibile: %w", base::Error::Tagged(dz::kOffline, "x")),
       "Lamp: Not sent: the server is offline. Nidora reconnects by itself; try again when it is back."},
      // Any other failure: what happened and what to do, in the interface
      // language, and the provider's own text after it.
      {base::Error::Wrap("connessione a Domoticz fallita: %w",
                         base::Error::Tagged(backend::kHttpError, "errore HTTP 404 da Domoticz")),
       "Lamp: command not carried out. The server answered with an error: check its address in Settings, then try "
       "again. (connessione a Domoticz fallita: errore HTTP 404 da Domoticz)"},
      {base::Error::Tagged(dz::kRefusedAnswer, "domoticz ha risposto con ERR: Error sending switch command"),
       "Lamp: command not carried out. The server refused it: check the device and your rights in Domoticz, then try "
       "again. (domoticz ha risposto con ERR: Error sending switch command)"},
      {base::Error("errore sconosciuto"),
       "Lamp: command not carried out. It did not work: try again; if it goes on, check the connection and Settings. "
       "(errore sconosciuto)"},
  };
  for (const auto& c : cases) EXPECT_EQ(pages::CommandErrorText("Lamp", c.error), c.want);
  i18n::SetLanguage("it");
  // The third row again, now in Italian: the sentence follows the interface language, while the
  // provider's text in brackets stays as it came.
  EXPECT_EQ(pages::CommandErrorText("Lamp", cases[2].error),
            "Lamp: comando non eseguito. Il server ha risposto con un errore: controllane l'indirizzo nelle "
            "Impostazioni, poi riprova. (connessione a Domoticz fallita: errore HTTP 404 da Domoticz)");
  i18n::SetLanguage("en");
}

// Feeds made-up link states to DescribeLink and checks header, banner and the button's action
// together, since a message that names one remedy must not offer the button for another.
TEST(LinkWords, EachProblemSaysWhatHappenedAndWhatToDo) {
  i18n::SetLanguage("en");
  namespace dz = backend::domoticz;
  using backend::LinkState;
  // Builds a state with an optional reason; left out, the reason is an empty error, as for a link
  // that is waiting and has not failed.
  auto status = [](LinkState state, base::Error reason = {}) {
    backend::LinkStatus s;
    s.State = state;
    s.Reason = std::move(reason);
    return s;
  };
  backend::LinkStatus untrusted = status(LinkState::Refused, base::Error::Tagged(nidora::net::kCertificate, "x"));
  untrusted.UntrustedCertificate = backend::LinkStatus::Certificate{"ab", "casa:443", false, false};
  // A copy of the first certificate case in which just the reason's tag and the Changed mark
  // differ, so the two rows show what those alone do to the wording.
  backend::LinkStatus changed = untrusted;
  changed.Reason = base::Error::Tagged(nidora::net::kCertificateChanged, "x");
  changed.UntrustedCertificate->Changed = true;
  struct Case {
    const char* what;
    backend::LinkStatus status;
    std::string header, banner;
    app::LinkAction action;
    // Picks between the two offline banners: one for a server whose devices are still on screen,
    // one for a server that has shown nothing yet.
    bool listShown = true;
  };
  // Both offline rows share this one object, because the expected texts contain the time taken
  // from its Since. Two objects made around the turn of a minute could differ.
  const backend::LinkStatus offline = status(LinkState::Offline, base::Error::Tagged(dz::kOffline, "x"));
  // Since is a clock time point; it is cut to whole seconds and shown as local hours and minutes,
  // the form the header uses.
  const std::string since = QDateTime::fromSecsSinceEpoch(
                                std::chrono::duration_cast<std::chrono::seconds>(offline.Since.time_since_epoch()).count())
                                .toString(QStringLiteral("HH:mm"))
                                .toStdString();
  const Case cases[] = {
      {"offline, its last list shown", offline, i18n::Tf("link.offline", since),
       i18n::Tf("link.offline.banner", "Casa", since), app::LinkAction::Retry},
      {"offline, nothing of it ever shown", offline, i18n::Tf("link.offline", since),
       i18n::Tf("link.offline.banner.nothing", "Casa", since), app::LinkAction::Retry, false},
      {"a stranger at the address",
       status(LinkState::Offline,
              base::Error::Wrap("connessione a Domoticz fallita: %w", base::Error::Tagged(dz::kNotDomoticz, "x"))),
       i18n::T("link.not_domoticz"), i18n::Tf("link.not_domoticz.banner", "Casa"), app::LinkAction::Retry},
      {"the sign-in refused", status(LinkState::Refused, base::Error::Tagged(dz::kBadCredentials, "x")),
       i18n::T("link.refused"), i18n::Tf("link.refused.credentials", "Casa"), app::LinkAction::OpenSettings},
      {"the keyring still asked", status(LinkState::WaitingForPassword), i18n::T("link.keyring_wait"), "",
       app::LinkAction::None},
      {"the keyring gave nothing", status(LinkState::Refused, base::Error::Tagged(backend::kPasswordUnavailable, "x")),
       i18n::T("link.keyring_failed"), i18n::Tf("link.keyring_failed.banner", "Casa"), app::LinkAction::RetryPassword},
      {"a certificate to review", untrusted, i18n::T("link.certificate"), i18n::Tf("link.certificate.banner", "Casa"),
       app::LinkAction::ReviewCertificate},
      {"another certificate", changed, i18n::T("link.certificate_changed"),
       i18n::Tf("link.certificate_changed.banner", "Casa"), app::LinkAction::ReviewCertificate},
  };
  // An empty banner text, as in the row for the keyring still being asked, stands for no banner.
  // The detail has to be filled in for each state, that one included.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const app::LinkView v = app::DescribeLink(c.status, "Casa", false, c.listShown);
    EXPECT_EQ(v.headerText, c.header);
    EXPECT_EQ(v.bannerText, c.banner);
    EXPECT_EQ(v.action, c.action);
    EXPECT_FALSE(v.detail.empty());
  }
}

// ---------------------------------------------------------------- live updates

namespace {

// A stand-in Domoticz that changes while the test runs: its JSON requests on
// cpp-httplib, its websocket on the same port through the front.
class LiveUpdates : public BackendInit {
 protected:
  // The base SetUp runs first because it removes the configuration written at the end here. The
  // entry points at the front's port, not at the HTTP server's, so requests and websocket both
  // pass through the front. Device 20 is no favourite, so the home page shows the other eight. The
  // handler holds its own share of the changing server.
  void SetUp() override {
    BackendInit::SetUp();
    home = std::make_shared<nidora::testing::LiveDomoticz>();
    home->Fill(8);
    home->Add({.idx = 20, .name = "Cellar Pump", .favorite = false});
    http.on([h = home](const httplib::Request& req, httplib::Response& res) { h->Handle(req, res); });
    front = std::make_unique<nidora::testing::DomoticzFront>(http.port());
    BackendEntry e = server("d1", "Casa", nullptr, true, true);
    e.Port = front->port();
    writeConfig({e});
  }
  // The application has to be gone before the front, so that its socket and requests end at a
  // server that still exists.
  void TearDown() override {
    BackendInit::TearDown();
    front.reset();
  }
  std::shared_ptr<pages::DeviceCategoryPage> page(const std::string& id) {
    return std::dynamic_pointer_cast<pages::DeviceCategoryPage>(app->Navigation().PageByID(id));
  }
  // Returns a copy, so the result stays valid when the page's list changes. A device that is not
  // on the page gives an empty record, and tests recognise it by its empty ID.
  static models::Device record(const pages::DeviceCategoryPage& p, const std::string& id) {
    for (const auto& d : p.Devices())
      if (d.ID == id) return d;
    return {};
  }
  // The store's timer is found by its object name. In these tests it reads 60000 while pushes
  // arrive and 5000 when polling is on its own.
  int interval() const { return app->Store().findChild<QTimer*>("refreshTimer")->interval(); }
  // Started, the home page's cards shown and the socket open.
  void startUp() {
    start();
    app->Window()->resize(1200, 800);
    app->Window()->show();
    app->Navigation().Show("home");
    auto shown = page("home");
    // The eight favourites are on the page before a test starts changing them; both this and the
    // open socket are needed before a push can be expected to show.
    ASSERT_TRUE(nidora::testing::WaitUntil([&] { return shown->ShowingGrid() && shown->Devices().size() == 8; }, 10000));
    ASSERT_TRUE(nidora::testing::WaitUntil([&] { return app->Servers().Pushes().IsUp(); }, 10000));
  }

  nidora::testing::FakeDomoticz http;
  std::shared_ptr<nidora::testing::LiveDomoticz> home;
  std::unique_ptr<nidora::testing::DomoticzFront> front;
};

}  // namespace

TEST_F(LiveUpdates, ASwitchFlippedElsewhereShowsAtOnceWithoutAPoll) {
  i18n::SetLanguage("en");
  startUp();
  auto shown = page("home");
  // The server's own socket, opened the way its web screens open it.
  ASSERT_EQ(front->Peers().size(), 1u);
  EXPECT_EQ(front->Peers()[0].protocol, "domoticz");
  EXPECT_EQ(front->Peers()[0].origin.toStdString(), "http://127.0.0.1:" + std::to_string(front->port()));
  // While pushes flow, polling is a safety net.
  ASSERT_TRUE(nidora::testing::WaitUntil(
      [&] { return app->Store().PushActive() && app->Store().Polling() && interval() == 60000; }));
  // The header says so.
  EXPECT_TRUE(nidora::testing::WaitUntil([&] { return linkText(*app) == "Connection: Connected · live"; }))
      << linkText(*app);

  // Counted once things are quiet, so that a request made in place of the push would show up as a
  // higher number.
  const int polls = home->Requests();
  // Switch changes the server's own state and returns the message describing it; Push sends that
  // message through the open socket.
  front->Push(home->Switch(3, true));
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return record(*shown, "3").Status == models::kStatusOn; }, 2000));
  EXPECT_EQ(home->Requests(), polls) << "the card changed without a request";
  // The card on screen shows it too.
  const int i = [&] {
    // Finds the card's position by device id; -1 means the device is not on the page.
    for (std::size_t k = 0; k < shown->Devices().size(); ++k)
      if (shown->Devices()[k].ID == "3") return static_cast<int>(k);
    return -1;
  }();
  // The page's list and the card on screen are separate, so the card's own record is checked too.
  auto* card = dynamic_cast<widgets::DeviceCard*>(shown->Grid()->CellFor(i));
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->GetDevice().Status, models::kStatusOn);

  // A device this page does not show, and a message that is not an answer:
  // nothing visible changes, and the next push still arrives.
  const auto before = shown->Devices();
  front->Push(home->Switch(20, true));
  front->Push(R"({"event":"response","request":"device_request","data":"{\"result\":\"broken\"}"})");
  front->Push(R"({"event":"date_time","ServerTime":"2026-12-15 07:53:10"})");
  // Of the three messages just one may count as rejected. Messages on a socket arrive in order, so
  // waiting for this count also means that the push for device 20, sent first, has been handled.
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return app->Servers().Pushes().Rejected() == 1; }, 2000));
  EXPECT_EQ(shown->Devices(), before);
  EXPECT_EQ(record(*page("dashboard"), "20").Status, models::kStatusOn)
      << "every page is a view of the one store the push went to";
  front->Push(home->Switch(4, true));
  // Compares the time of the last change and not the state, because the time moves whatever state
  // device 4 was in. The devices start at 1, so device 4 is at position 3.
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return record(*shown, "4").LastUpdate != before[3].LastUpdate; }, 2000));
  EXPECT_TRUE(app->Servers().Pushes().IsUp());
}

TEST_F(LiveUpdates, WhenTheSocketClosesPollingTakesOverAndTheSocketComesBack) {
  i18n::SetLanguage("en");
  startUp();
  auto shown = page("home");
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return app->Store().PushActive(); }));

  // Changed while the socket goes down: no push for it.
  (void)home->Switch(2, true);
  // Has to come before the sockets are closed; otherwise the application could reconnect at once
  // and the fall back to polling would not be seen.
  front->RefuseUpgrades(true);
  const int partialBefore = home->PartialRequests();
  front->CloseAll();
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return !app->Servers().Pushes().IsUp(); }));
  // One check at once fetches only what changed, and the configured pace is back.
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return record(*shown, "2").Status == models::kStatusOn; }, 3000));
  // The missed change was fetched with a request for changes, not by reading the whole list again.
  EXPECT_GT(home->PartialRequests(), partialBefore);
  EXPECT_FALSE(app->Store().PushActive());
  EXPECT_TRUE(nidora::testing::WaitUntil([&] { return app->Store().Polling() && interval() == 5000; })) << interval();
  EXPECT_TRUE(nidora::testing::WaitUntil([&] { return linkText(*app) == "Connection: Connected"; }))
      << linkText(*app);
  EXPECT_TRUE(app->Servers().Pushes().RetryScheduled());
  EXPECT_EQ(app->Servers().Pushes().RetryDelay(), std::chrono::milliseconds(2000));

  // A refused retry waits twice as long; once the server takes the socket
  // again, pushes flow and polling slows down again.
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return app->Servers().Pushes().RetryDelay() == std::chrono::milliseconds(4000); }, 4000));
  // Allowed while the 4 second wait is running, so the next attempt succeeds. The limit of 6
  // seconds below covers that wait with some room.
  front->RefuseUpgrades(false);
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return app->Servers().Pushes().IsUp(); }, 6000));
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return app->Store().PushActive(); }));
  EXPECT_EQ(interval(), 60000);
}

TEST_F(LiveUpdates, RefreshesAskForChangesAndTheTenthReadsTheWholeList) {
  startUp();
  auto shown = page("home");
  auto& store = app->Store();
  // Makes one refresh and waits for its end. It first waits until the store is idle, so that the
  // request counted is this refresh's own and not one already under way. On a timeout it returns
  // false, and the caller reports the round.
  const auto refreshOnce = [&] {
    if (!nidora::testing::WaitUntil([&] { return !store.Busy(); })) return false;
    const int before = home->Requests();
    shown->Refresh();
    return nidora::testing::WaitUntil([&] { return home->Requests() > before && !store.Busy(); });
  };
  // Counted from a whole list just read.
  const int wholeBefore = store.WholeFetches();
  store.ReloadInPlace();
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return store.WholeFetches() > wholeBefore && !store.Busy(); }));
  // A device removed on the server and one added stay unnoticed while only
  // changes are asked for; a change still arrives. Within ten refreshes the
  // whole list comes, and the page follows it.
  home->Remove(5);
  home->Add({.idx = 30, .name = "New Lamp"});
  (void)home->Switch(6, true);
  int partial = 0;
  bool whole = false;
  // Rounds 0 to 8 raise the count of partial requests, which brings partial to 9. In round 9 that
  // count stays the same, so this refresh read the whole list and the loop ends.
  for (int i = 0; i < 10 && !whole; ++i) {
    const int p = home->PartialRequests();
    ASSERT_TRUE(refreshOnce()) << i;
    whole = home->PartialRequests() == p;
    if (whole) break;
    ++partial;
    EXPECT_EQ(record(*shown, "6").Status, models::kStatusOn) << i;
    EXPECT_EQ(record(*shown, "5").ID, "5") << i << ": a removed device waits for the whole list";
    EXPECT_EQ(record(*shown, "30").ID, "") << i << ": so does a new one";
  }
  ASSERT_TRUE(whole);
  EXPECT_EQ(partial, 9) << "nine refreshes of changes, then the whole list";
  EXPECT_EQ(record(*shown, "5").ID, "");
  EXPECT_EQ(record(*shown, "30").ID, "30");
  EXPECT_EQ(record(*shown, "6").Status, models::kStatusOn);
  // Eight at first, less device 5, plus device 30.
  EXPECT_EQ(shown->Devices().size(), 8u);
}

// ------------------------------------------------------------ the saved list

namespace {
// Names the file as the application does: each byte of the server's id as two hex digits, so "d1"
// becomes 64 31 and the file devices_6431.json. Any id thus gives a usable file name. The folder
// is created so that a test can write the file before the first start.
std::string listCacheFile(const std::string& server) {
  std::string hex;
  for (unsigned char c : server) hex += fmt::format("{:02x}", c);
  const QString dir =
      QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)).filePath("com.nidora.app");
  QDir().mkpath(dir);
  return QDir(dir).filePath(QString::fromStdString("devices_" + hex + ".json")).toStdString();
}

// Marked as a favourite so that the home page shows it. The fixed time lets a test compare whole
// records after they have been through the file.
models::Device savedDevice(const std::string& id, const std::string& name) {
  models::Device d;
  d.ID = id;
  d.Name = name;
  d.Type = "light";
  d.Status = "on";
  d.Controllable = true;
  d.Favorite = true;
  d.LastUpdate = models::Time::FromUnixSeconds(1765800000, models::Time::Zone::Local);
  return d;
}
}  // namespace

TEST_F(BackendInit, AServerThatDoesNotAnswerShowsItsSavedListWithTheOfflineBanner) {
  i18n::SetLanguage("en");
  writeConfig({server("d1", "Casa", nullptr, true, true)});  // nobody answers there
  const std::vector<models::Device> saved = {savedDevice("7", "Lampada salvata"), savedDevice("8", "Presa salvata")};
  // Written before start(), because the list is read while the application is being built.
  ASSERT_TRUE(base::WriteFileAtomic(listCacheFile("d1"), sync::EncodeListCache("d1", 1765800000, saved), 0600));
  start();
  auto home = std::dynamic_pointer_cast<pages::DeviceCategoryPage>(app->Navigation().PageByID("home"));
  ASSERT_NE(home, nullptr);
  // In the first frame: the saved cards, marked as last known.
  EXPECT_EQ(app->Store().CachedAt(), 1765800000);
  // Compares whole records, so a field lost between writing and reading the file would show.
  EXPECT_EQ(app->Store().Devices(), saved);
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return home->ShowingGrid() && home->Devices().size() == 2; }));
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return !app->Layout().Banner()->isHidden(); }, 15000));
  // The expected text is made from the time stored in the file, not from the current time: the
  // header has to say how old the cards are.
  const std::string asOf = i18n::Tf("header.cached_at", QDateTime::fromSecsSinceEpoch(1765800000)
                                                            .toString(QStringLiteral("HH:mm"))
                                                            .toStdString());
  EXPECT_NE(linkText(*app).find(asOf), std::string::npos) << linkText(*app);
  EXPECT_EQ(home->Devices().size(), 2u) << "the saved cards stay while the server is away";
  const std::string banner = app->Layout().BannerText()->text().toStdString();
  EXPECT_NE(banner.find("Showing the last known state"), std::string::npos) << banner;
  // Left in place, the file would be found by the next test that uses the id "d1", because SetUp
  // clears the configuration alone.
  std::filesystem::remove(listCacheFile("d1"));
}

TEST_F(BackendInit, AServerThatNeverAnsweredAndHasNoSavedListIsNotSaidToShowOne) {
  i18n::SetLanguage("en");
  writeConfig({server("d1", "Casa", nullptr, true, true)});  // nobody answers there
  // A list left by another test would turn this into the case above, so it is removed even if none
  // is expected.
  std::filesystem::remove(listCacheFile("d1"));
  start();
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return !app->Layout().Banner()->isHidden(); }, 15000));
  EXPECT_TRUE(app->Store().Devices().empty());
  const std::string banner = app->Layout().BannerText()->text().toStdString();
  EXPECT_EQ(banner.find("Showing the last known state"), std::string::npos) << banner;
  // The banner has to be the other offline text: promising a last known state above an empty page
  // would mislead.
  EXPECT_NE(banner.find("nothing of it is saved yet"), std::string::npos) << banner;
  EXPECT_EQ(app->Layout().BannerButton()->text().toStdString(), i18n::T("link.retry"));
}

TEST_F(BackendInit, ASavedListOfAnotherServerOrDamagedIsIgnoredAndWrittenAnew) {
  one.on(realServer(2));
  writeConfig({server("d1", "Casa", &one, true, true)});
  // The first text is a complete list made for server "d2" but stored under the name for "d1", so
  // the id inside the file has to be checked too. The second breaks off inside the device list.
  for (const std::string& text : {sync::EncodeListCache("d2", 1, {savedDevice("7", "Altrui")}),
                                  std::string("{\"version\": 1, \"server\": \"d1\", \"devices\": [")}) {
    ASSERT_TRUE(base::WriteFileAtomic(listCacheFile("d1"), text, 0600));
    start();
    EXPECT_EQ(app->Store().CachedAt(), 0);
    EXPECT_EQ(app->Store().Find("7"), nullptr);
    // The old application may still be writing its list. It is ended and waited for, so that it
    // cannot overwrite the text placed for the next round.
    app.reset();
    tasks::WaitForBackgroundTasks(20000);
  }
  // Once the server's list is read, the file is written again (a while
  // after the change), for this server.
  start();
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return !app->Store().Devices().empty(); }, 10000));
  ASSERT_TRUE(nidora::testing::WaitUntil(
      [&] {
        // The file can be missing, unreadable or still the damaged one while this waits, so each
        // step is checked before the next. Decoding with "d1" succeeds once the list written for
        // this server is there.
        auto text = base::ReadWholeFile(listCacheFile("d1"));
        return text && *text && sync::DecodeListCache(**text, "d1").has_value();
      },
      15000));
  auto text = base::ReadWholeFile(listCacheFile("d1"));
  EXPECT_EQ(sync::DecodeListCache(**text, "d1")->devices.size(), app->Store().Devices().size());

  // The next start shows it at once, until the server's own answer.
  app.reset();
  tasks::WaitForBackgroundTasks(20000);
  start();
  // CachedAt is not 0 as long as the shown list comes from the file; it goes back to 0 when the
  // server's own answer has replaced it.
  EXPECT_NE(app->Store().CachedAt(), 0);
  EXPECT_FALSE(app->Store().Devices().empty());
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return app->Store().CachedAt() == 0; }, 10000));
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return linkText(*app) == "Connection: Connected"; }))
      << linkText(*app);
  std::filesystem::remove(listCacheFile("d1"));
}
TEST_F(BackendInit, ASavedListThatIsNoFileOrTooLargeNeverHoldsTheWindowBack) {
  i18n::SetLanguage("en");
  writeConfig({server("d1", "Casa", nullptr, true, true)});  // nobody answers there
  const std::string path = listCacheFile("d1");
  // Adds up what the process has read so far, from Linux's own counters. The file holds pairs of a
  // name and a number, and rchar also counts data that needed no disk access, so reading a sparse
  // file shows up as well. Without that line the result is -1.
  const auto bytesRead = [] {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
      if (key == "rchar:") return value;
    return -1LL;
  };
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  // Opening a FIFO for reading blocks until somebody opens it for writing, which would hold up the
  // window for good. The large file begins with a list that is sound, so its size is what has to
  // rule it out.
  const Case cases[] = {
      {"a FIFO nobody writes to", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"a file of 256 MiB",
       [&] {
         nidora::testing::writeFile(path, sync::EncodeListCache("d1", 1765800000, {savedDevice("7", "Lampada")}));
         std::filesystem::resize_file(path, std::uintmax_t{256} << 20);  // sparse: nothing on disk
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path);
    c.make();
    // Should the start wait on the file, this lets it go after a while (a
    // writer opens the FIFO), so that the test fails instead of hanging.
    std::mutex mu;
    std::condition_variable cv;
    // Shared with the watchdog and guarded by mu; heldBack is separate and atomic.
    bool started = false;
    std::atomic<bool> heldBack{false};
    std::thread watchdog([&] {
      std::unique_lock lock(mu);
      // True as soon as the start is reported, and the watchdog ends without touching the file.
      // After 5 seconds without a report it goes on to free the start.
      if (cv.wait_for(lock, std::chrono::seconds(5), [&] { return started; })) return;
      heldBack = true;
      // With O_NONBLOCK this open fails at once if nobody is reading the FIFO, so the watchdog
      // cannot get stuck itself. If a reader is waiting, the open lets it go on, and closing gives
      // it the end of the file.
      if (int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
    });
    diag.Clear();
    // Taken just before the start, so that what earlier tests read does not count.
    const long long before = bytesRead();
    start();
    {
      // Set under the lock, so that the watchdog cannot check the flag and then miss the signal.
      std::lock_guard lock(mu);
      started = true;
    }
    cv.notify_all();
    // Joined before heldBack is read, and before the mutex and the condition it uses go out of
    // scope.
    watchdog.join();
    EXPECT_FALSE(heldBack) << "the window waited for the file";
    // The limit of 64 MiB leaves plenty for what a start reads anyway and is a quarter of the 256
    // MiB that reading the file would add.
    EXPECT_LT(bytesRead() - before, 64LL << 20) << "the file was read";
    EXPECT_TRUE(app->Store().Devices().empty());
    EXPECT_EQ(app->Store().CachedAt(), 0);
    EXPECT_TRUE(diag.HasPrefix("WARN: elenco salvato ignorato: " + path)) << diag.All();
    app.reset();
    tasks::WaitForBackgroundTasks(20000);
  }
  std::filesystem::remove(path);
}

TEST_F(BackendInit, ASavedListIsReplacedByTheServersAnswerUnderTheShownPages) {
  // A saved list unlike the server's (another size, a security panel): the
  // pages follow the store while its records are replaced.
  ASSERT_TRUE(base::WriteFileAtomic(listCacheFile("d1"),
                                    sync::EncodeListCache("d1", 1765800000, backend::mock::generateMockDevices()), 0600));
  one.on(realServer(2));
  writeConfig({server("d1", "Casa", &one)});
  start();
  app->Navigation().Show("dashboard");
  // "l1" is in the demo's device list, used here as the saved one, and not in the server's answer,
  // so it tells which of the two lists is in the store.
  ASSERT_NE(app->Store().Find("l1"), nullptr) << "the saved list first";
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return app->Store().CachedAt() == 0; }, 10000));
  EXPECT_EQ(app->Store().Find("l1"), nullptr);
  EXPECT_FALSE(app->Store().Devices().empty());
  auto page = std::dynamic_pointer_cast<pages::DeviceCategoryPage>(app->Navigation().PageByID("dashboard"));
  // The dashboard shows each device in the store, so equal sizes mean that it has followed the
  // exchange. The page may catch up a little after the store, hence the wait.
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return page->Devices().size() == app->Store().Devices().size(); }));
  std::filesystem::remove(listCacheFile("d1"));
}
