/*
 * Runs a complete application object inside the test process and checks its window, pages, device
 * store, tray and configuration file from outside. A test that starts the application first
 * removes or writes config.json, then calls Application::New, which reads that file, and pumps the
 * event loop until the expected state appears. File writes go through an ordered background queue,
 * so a test waits for that queue before it reads the file back. Language, card size and the
 * quit-on-last-window flag belong to the whole process, and a test that depends on one sets it
 * first or puts it back.
 */
#include <gtest/gtest.h>

#include "diag_capture.h"

#include <QDir>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <atomic>
#include <mutex>
#include <thread>

#include "app/application.h"
#include "app/toolkit_language.h"
#include "app/desktop_notifications.h"
#include "app/metadata.h"
#include "app/qt_app_storage.h"
#include "backend/config/app_config.h"
#include "widgets/device_card.h"
#include "widgets/wrapping_grid.h"
#include "gui_util.h"
#include "model/device_store.h"
#include "pages/device_category_page.h"
#include "pages/server_log_page.h"
#include "pages/user_variables_page.h"
#include "tasks/tasks.h"
#include "base/diag.h"
#include "i18n/i18n.h"

using nidora::base::SetDiagSink;

namespace {

// On Linux GenericDataLocation follows XDG_DATA_HOME, so with that set to /tmp/x this gives
// /tmp/x/com.nidora.app. It has to name the folder the application itself uses, which the first
// start-up test below checks against Storage().RootPath().
QString storageRoot() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath("com.nidora.app");
}

// Replaces the whole file and has to run before Application::New, which reads it while building.
// The folder is made first because QFile::open creates a missing file but no missing folder. A
// failed ASSERT_TRUE leaves this helper, which is why it returns void.
void writeConfig(const QByteArray& content) {
  QDir().mkpath(storageRoot());
  QFile f(QDir(storageRoot()).filePath("config.json"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(content);
}

// No file: a first start. A file an earlier test left unreadable blocks
// writes for the rest of the process; with the file gone, so is the block.
void removeConfig() {
  QFile::remove(QDir(storageRoot()).filePath("config.json"));
  // A storage object of its own, because tests call this before there is an application whose
  // storage could be borrowed.
  nidora::app::QtAppStorage storage(QStringLiteral("com.nidora.app"));
  nidora::backend::config::ForgetReadFailure(storage);
}

}  // namespace

// The program's icon holds each size drawn for it, read without offering
// the files to every image-format plugin (each a library loaded at start).
TEST(Application, TheProgramIconHasEverySizeAndLoadsNoImagePlugin) {
  // Linux lists each file mapped into the process in /proc/self/maps, so a loaded plugin shows up
  // there by its path. Where that file cannot be opened the answer is "none loaded".
  const auto pluginsLoaded = [] {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) return false;
    return maps.readAll().contains("/imageformats/");
  };
  // A library loaded by an earlier test can stay mapped, and the last check would then blame the
  // icon for it.
  if (pluginsLoaded()) GTEST_SKIP() << "an image-format plugin was loaded before this test";
  QList<QSize> sizes;
  for (int side : {16, 32, 48, 64, 128}) sizes << QSize(side, side);
  for (const bool ahead : {true, false}) {
    SCOPED_TRACE(ahead ? "decoded ahead, on a thread of its own" : "decoded when asked for");
    if (ahead) nidora::app::PrepareProgramIcon();
    const QIcon icon = nidora::app::ProgramIcon();
    // QList compares in order, so the sizes have to be reported from 16 up to 128, as the loop
    // above lists them.
    EXPECT_EQ(icon.availableSizes(), sizes);
    // QIcon may hand back a pixmap smaller than the one asked for but does not enlarge one, so an
    // equal size means that no smaller drawing stood in.
    for (const QSize& size : sizes) EXPECT_EQ(icon.pixmap(size).size(), size);
  }
  EXPECT_FALSE(pluginsLoaded());
}

// The active provider is settled when New returns, so it is checked at once. Connection and device
// list arrive through the event loop and need the waits.
TEST(Application, NewBuildsWindowAndActivatesDemoWithoutServers) {
  removeConfig();
  nidora::testing::DiagCapture diag;
  auto app = nidora::app::Application::New({});

  ASSERT_NE(app->Window(), nullptr);
  EXPECT_EQ(app->Window()->windowTitle(), "Nidora - MultiPlatform Domoticz App");
  // Ties the helpers above to the application: if the two folders differed, the other tests would
  // prepare a file that is not the one being read.
  EXPECT_EQ(QString::fromStdString(app->Storage().RootPath()), storageRoot());
  EXPECT_TRUE(QDir(storageRoot()).exists());
  auto manager = app->Service().GetBackendManager();
  EXPECT_EQ(manager->ActiveProviderID(), "mock");
  auto demo = manager->GetProvider("mock");
  ASSERT_TRUE(demo);
  // Its hand-shake runs while the window is built; the first page's cards
  // wait for it and come without an error.
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return (*demo)->IsConnected(); }));
  ASSERT_TRUE(nidora::testing::WaitUntil(
      [&] { return app->Store().State() == nidora::model::DeviceStore::Status::Ready; }));
  EXPECT_FALSE(app->Store().Devices().empty());
  // Looked at after the store is Ready, so that an error from the hand-shake or the first load
  // would already be listed.
  EXPECT_TRUE(app->ErrLog().Entries().empty());
  EXPECT_EQ(app->Service().RefreshInterval(), std::chrono::seconds(5));
  EXPECT_TRUE(diag.Has("Backend: Mock Provider attivo (nessun backend configurato)"));
  EXPECT_EQ(nidora::i18n::CurrentLanguage(), "en");
}

// Starts the application once per row. The language is checked in two places because the program's
// own texts and the toolkit's button texts come from separate translations that have to agree.
TEST(Application, LanguageComesFromAReadableConfiguration) {
  struct Case {
    QByteArray config;
    std::string wantLanguage;
    QString wantYes, wantCancel;  // the toolkit's own buttons follow
  };
  const Case cases[] = {
      {R"({"backends": [], "language": "it"})", "it", "&Sì", "Annulla"},
      {R"({"backends": [], "language": "it", "port": )", "en", "&Yes", "Cancel"},  // unparsable: English
      {R"({"backends": [], "language": ""})", "en", "&Yes", "Cancel"},
      {R"({"backends": [], "language": "nl"})", "nl", "&Ja", "Annuleren"},
      {R"({"backends": [], "language": "de"})", "de", "&Ja", "Abbrechen"},
      {R"({"backends": [], "language": "fr"})", "fr", "&Oui", "Annuler"},
      {R"({"backends": [], "language": "es"})", "en", "&Yes", "Cancel"},  // a language not offered: English
  };
  for (const auto& c : cases) {
    // The language outlives the application of the previous row. Starting from English keeps "nl",
    // for example, from passing on what an earlier row left behind.
    nidora::i18n::SetLanguage("en");
    writeConfig(c.config);
    auto app = nidora::app::Application::New({});
    EXPECT_EQ(nidora::i18n::CurrentLanguage(), c.wantLanguage) << c.config.toStdString();
    // Built after New, because a standard button takes its text from the translation in force when
    // it is created.
    QMessageBox box(QMessageBox::Question, "t", "t", QMessageBox::Yes | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Yes)->text(), c.wantYes) << c.config.toStdString();
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), c.wantCancel) << c.config.toStdString();
  }
  // Later tests compare English texts, and the language would otherwise stay as the last row left
  // it.
  nidora::i18n::SetLanguage("en");
  removeConfig();
}

TEST(Application, EveryOfferedLanguageHasTheToolkitsOwnTexts) {
  // The standard buttons and the toolkit's dialogs (colour, file) speak the
  // language of the window, for every language the settings offer.
  for (const auto& lang : nidora::i18n::Available()) {
    // The result has to be true for English as well, although English needs no translated text.
    EXPECT_TRUE(nidora::app::ApplyToolkitLanguage(lang.Code)) << lang.Code;
    const bool english = lang.Code == "en";
    QMessageBox box(QMessageBox::Question, "t", "t", QMessageBox::Cancel);
    // Compares two booleans, so no table of translations is needed: Italian gives "Annulla" ==
    // "Cancel", false, which equals english == false and passes. A button left in English would
    // give true against false and fail.
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text() == "Cancel", english) << lang.Code;
    // translate() returns the source text itself when it finds no translation, so equality with
    // the source means "not translated". Asking by context and source checks the dialog's words
    // without opening it.
    EXPECT_EQ(QCoreApplication::translate("QColorDialog", "&Basic colors") == "&Basic colors", english) << lang.Code;
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "File &name:") == "File &name:", english) << lang.Code;
  }
  nidora::app::ApplyToolkitLanguage("en");
}

namespace {
// Reports a phone, which changes the default card size the navigation offers from "large" to
// "normal".
class MobilePlatform : public nidora::app::Platform {
 public:
  bool IsMobile() const override { return true; }
  bool GoBack() override { return true; }
};
}  // namespace

// Walks one application through its pages in a fixed order; each step relies on the page the
// previous one left on screen, because that page decides who polls.
TEST(Application, PagesNavigationAndCardSize) {
  removeConfig();
  nidora::testing::DiagCapture diag;
  auto app = nidora::app::Application::New({});
  EXPECT_EQ(app->Navigation().CurrentPage(), "home");
  EXPECT_TRUE(diag.Has("Tentativo di aprire pagina: home"));
  EXPECT_TRUE(diag.Has("Pagina trovata: home"));

  // First start on a desktop: large cards, written to the file (away from
  // the UI thread).
  EXPECT_EQ(nidora::widgets::CardSize(), 148.0f);
  ASSERT_TRUE(nidora::tasks::WaitForInOrder(5000));
  QFile f(QDir(storageRoot()).filePath("config.json"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readAll().contains("\"card_size\": \"large\""));

  // An unknown id is logged and leaves the current page in place.
  app->Navigation().Show("users");
  EXPECT_TRUE(diag.Has("ERRORE: Pagina non trovata: users"));
  EXPECT_EQ(app->Navigation().CurrentPage(), "home");

  app->Navigation().Show("dashboard");
  // The cast gives null both for an id without a page and for a page of another type, so the
  // single check below covers both.
  auto dashboard = std::dynamic_pointer_cast<nidora::pages::DeviceCategoryPage>(app->Navigation().PageByID("dashboard"));
  auto home = std::dynamic_pointer_cast<nidora::pages::DeviceCategoryPage>(app->Navigation().PageByID("home"));
  ASSERT_TRUE(dashboard && home);
  auto& store = app->Store();
  EXPECT_TRUE(store.Polling()) << "a device page is shown: the devices are polled";
  app->Navigation().Show("settings");
  // Polling starts inside Show, but its end comes through the event loop, hence a wait here and a
  // direct check when a device page is shown again.
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return !store.Polling(); }))
      << "no device page shown: no polling";
  app->Navigation().Show("dashboard");
  EXPECT_TRUE(store.Polling()) << "showing a device page again restarts it";
  EXPECT_EQ(app->Navigation().CurrentPage(), "dashboard");

  // Fatal on purpose: the lines below index this list up to 9, which a shorter menu would not
  // have.
  ASSERT_EQ(app->Navigation().MenuItems().size(), 13u);
  EXPECT_EQ(app->Navigation().MenuItems()[2].Label, "Switches");
  // The server's own pages, after the meters and the energy.
  EXPECT_EQ(app->Navigation().MenuItems()[6].Label, "Utility");
  EXPECT_EQ(app->Navigation().MenuItems()[7].Label, "Energy");
  EXPECT_EQ(app->Navigation().MenuItems()[8].Label, "User variables");
  EXPECT_EQ(app->Navigation().MenuItems()[8].Icon, "variables");
  EXPECT_EQ(app->Navigation().MenuItems()[9].Label, "Server log");
  EXPECT_EQ(app->Navigation().MenuItems()[9].Icon, "log");
  EXPECT_EQ(app->Navigation().MenuItems()[3].Icon, "temp");
  // OnTapped is what a tap on the menu entry runs, so this checks that the entry leads to its page
  // and not just that its label is right.
  app->Navigation().MenuItems()[2].OnTapped();
  EXPECT_EQ(app->Navigation().CurrentPage(), "switches");
  // The server's own pages ask it only while they are shown.
  app->Navigation().MenuItems()[9].OnTapped();
  auto log = std::dynamic_pointer_cast<nidora::pages::ServerLogPage>(app->Navigation().PageByID("server_log"));
  ASSERT_TRUE(log);
  EXPECT_TRUE(log->Polling());
  app->Navigation().MenuItems()[8].OnTapped();
  auto variables =
      std::dynamic_pointer_cast<nidora::pages::UserVariablesPage>(app->Navigation().PageByID("user_variables"));
  ASSERT_TRUE(variables);
  EXPECT_FALSE(log->Polling());
  EXPECT_TRUE(variables->Polling());
  // Going back to a device page has to silence both server pages, the one just left and the one
  // left before it.
  app->Navigation().MenuItems()[2].OnTapped();
  EXPECT_FALSE(variables->Polling());
  EXPECT_FALSE(log->Polling());

  // The platform is exchanged after start-up, when "large" has already been applied, so the new
  // default has to be applied by hand. It takes the cards from 148 to 108.
  app->SetPlatform(std::make_unique<MobilePlatform>());
  EXPECT_EQ(app->Navigation().DefaultCardSize(), "normal");
  app->Navigation().ApplyCardSize("normal");
  EXPECT_EQ(nidora::widgets::CardSize(), 108.0f);
  // The shown page lays its cards out again at once; one shown later,
  // when it is shown.
  app->Window()->show();
  // Here this is the switches page, opened by the last menu tap.
  auto shown = std::dynamic_pointer_cast<nidora::pages::DeviceCategoryPage>(app->Navigation().PageByID(app->Navigation().CurrentPage()));
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return shown->Grid()->CellSize() == QSize(108, 108); }));
  app->Navigation().Show("dashboard");
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return dashboard->Grid()->CellSize() == QSize(108, 108); }));
  // The application goes first, so that its pages queue no more work, and then the tasks already
  // under way are waited for before the next test starts.
  app.reset();
  nidora::tasks::WaitForBackgroundTasks(5000);
}

// Only the first page is built at start; another is built when first shown
// and must show at once what the store already holds, in the store's order.
TEST(Application, APageShownForTheFirstTimeShowsTheDevicesAlreadyLoaded) {
  removeConfig();
  auto app = nidora::app::Application::New({});
  auto& store = app->Store();
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return store.State() == nidora::model::DeviceStore::Status::Ready; }));
  EXPECT_TRUE(app->Navigation().PageBuilt("home"));
  for (const char* id : {"dashboard", "switches", "rooms", "settings", "about"})
    EXPECT_FALSE(app->Navigation().PageBuilt(id)) << id << " is built only when needed";

  // The expected list is worked out from the store with the page's own criterion, controllable
  // devices, and keeps the store's order. Comparing the two vectors then checks the order as well
  // as the selection.
  std::vector<std::string> want;
  for (const auto& d : store.Devices())
    if (d.Controllable) want.push_back(d.ID);
  ASSERT_FALSE(want.empty());
  // No event is handled between this call and the check of the grid, so the page has to fill
  // itself from the store while it is being built.
  app->Navigation().Show("switches");
  auto page = std::dynamic_pointer_cast<nidora::pages::DeviceCategoryPage>(app->Navigation().PageByID("switches"));
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->ShowingGrid()) << "no loading sentence for devices already known";
  std::vector<std::string> got;
  for (const auto& d : page->Devices()) got.push_back(d.ID);
  EXPECT_EQ(got, want);
  EXPECT_EQ(app->Navigation().PageByID("switches"), page) << "built once";
  // Asking for an unknown id gives null and builds nothing.
  EXPECT_EQ(app->Navigation().PageByID("users"), nullptr);
  app.reset();
  nidora::tasks::WaitForBackgroundTasks(5000);
}

// The program ends as soon as its event loop does: a change still being
// written in the background at that moment must reach its file first.
TEST(Application, QuittingFinishesWhatIsStillBeingWritten) {
  writeConfig(R"({"backends": [], "update_check_enabled": false})");
  auto app = nidora::app::Application::New({});
  // Set on a background thread and read on this one, hence atomic.
  std::atomic<bool> written{false};
  // A zero timer fires once Run has its event loop going. Calling quit() before that would have no
  // effect, because no loop would be there to end.
  QTimer::singleShot(0, [&] {
    nidora::tasks::RunInOrder([&] {
      // Makes sure the task is still running when the loop ends; if Run did not wait for it, the
      // flag would still be false 300 ms too early.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      written = true;
    });
    QCoreApplication::quit();
  });
  EXPECT_EQ(app->Run(), 0);
  EXPECT_TRUE(written) << "the write queued just before quitting is finished when Run returns";
  app.reset();
  removeConfig();
}

TEST(Application, UnreadableConfigurationSkipsTheCardSize) {
  // The value for "normal" cards. If start-up took "large" from the broken file, or applied the
  // desktop's first-start default, the size would become 148.
  nidora::widgets::SetCardSize(108);
  // The text stops after "port":, so the document as a whole does not parse, although card_size
  // stands complete before the break.
  const QByteArray broken = R"({"backends": [], "card_size": "large", "port": )";
  writeConfig(broken);
  auto app = nidora::app::Application::New({});
  EXPECT_EQ(nidora::widgets::CardSize(), 108.0f);
  QFile f(QDir(storageRoot()).filePath("config.json"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), broken) << "the broken file is not rewritten";
  app.reset();
  removeConfig();
  nidora::tasks::WaitForBackgroundTasks(5000);
}

namespace {
// A desktop that counts how often the back key is passed on to the system. The application takes
// ownership of the platform, so the count is kept in the test's own variable.
class CountingPlatform : public nidora::app::Platform {
 public:
  explicit CountingPlatform(int* backs) : backs_(backs) {}
  bool IsMobile() const override { return false; }
  bool GoBack() override {
    ++*backs_;
    return true;
  }

 private:
  // Borrowed, not owned: the counter has to live until the application holding this platform is
  // gone.
  int* backs_;
};
}  // namespace

TEST(Application, ForegroundAndBackKey) {
  removeConfig();
  nidora::testing::DiagCapture diag;
  auto app = nidora::app::Application::New({});
  app->Navigation().Show("dashboard");
  auto dashboard = std::dynamic_pointer_cast<nidora::pages::DeviceCategoryPage>(app->Navigation().PageByID("dashboard"));
  auto& log = app->ErrLog();

  // Away: errors recorded meanwhile are dropped on return, older ones stay.
  log.Add("before leaving");
  // The signal is emitted by hand, so no real window switch is needed. The effects are checked
  // directly after it, so they have to happen before emit returns.
  emit qApp->applicationStateChanged(Qt::ApplicationInactive);
  log.Add("while away");
  emit qApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_TRUE(diag.Has("App in foreground — pulizia errori di background, suppressione 8s e restart ticker"));
  // Of the two entries added, "before leaving" stays and "while away" is dropped.
  ASSERT_EQ(log.Entries().size(), 1u);
  EXPECT_EQ(log.Entries()[0].Message, "before leaving");
  log.Add("right after returning");
  EXPECT_EQ(log.Entries().size(), 1u) << "muted for 8 s after returning";

  // Polling stops at once and restarts 500 ms later while a device page is
  // shown; with none shown it stays stopped.
  auto& store = app->Store();
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return store.Polling(); }, 3000));
  emit qApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_FALSE(store.Polling());
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return store.Polling(); }, 3000));
  app->Navigation().Show("about");
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return !store.Polling(); }));
  emit qApp->applicationStateChanged(Qt::ApplicationActive);
  // Handling events for 800 ms outlasts the 500 ms restart delay, so a restart still pending would
  // have shown itself by the check below.
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 800) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_FALSE(store.Polling()) << "no device page shown: the foreground restarts nothing";
  app->Navigation().Show("dashboard");

  // Back key: from another page to home; on home to the system.
  int backs = 0;
  app->SetPlatform(std::make_unique<CountingPlatform>(&backs));
  // sendEvent delivers at once, so each result can be checked on the next line. The first press
  // goes from the dashboard to home and leaves the count at 0; the second finds home already shown
  // and raises it to 1.
  QKeyEvent back(QEvent::KeyPress, Qt::Key_Back, Qt::NoModifier);
  QCoreApplication::sendEvent(app->Window(), &back);
  EXPECT_EQ(app->Navigation().CurrentPage(), "home");
  EXPECT_EQ(backs, 0);
  QCoreApplication::sendEvent(app->Window(), &back);
  EXPECT_EQ(backs, 1);
  QKeyEvent other(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(app->Window(), &other);
  EXPECT_EQ(backs, 1) << "only the back key is handled";
  dashboard.reset();  // the pages go with the application
  app.reset();
  nidora::tasks::WaitForBackgroundTasks(5000);
}

TEST(Application, TheWindowClosesIntoTheTrayOnlyWhenAskedAndTellsItOnce) {
  removeConfig();
  auto app = nidora::app::Application::New({});
  QMainWindow* w = app->Window();
  // Emptied so that the first close below counts as the first one, whatever an earlier start
  // stored.
  app->Storage().SetPreference("window.told_in_tray", "");
  app->Desktop().SetCloseToTray(true);

  // No tray on this desktop: closing closes, whatever the setting.
  app->Desktop().SetTrayAvailable(false);
  EXPECT_FALSE(app->Desktop().KeepsRunningWhenClosed());
  w->show();
  EXPECT_TRUE(w->close());

  // With a tray: the window hides, the program goes on, and the first time
  // a notification says so.
  app->Desktop().SetTrayAvailable(true);
  EXPECT_FALSE(QApplication::quitOnLastWindowClosed()) << "a dialog closed while hidden must not end the program";
  w->show();
  // The check is made against this number, because start-up may already have sent notifications.
  const int before = app->Desktop().Notifications().Sent();
  // QWidget::close returns false when the close event was ignored, which is how a hide can be told
  // from a real close.
  EXPECT_FALSE(w->close()) << "the close was turned into a hide";
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(app->Desktop().Notifications().Sent(), before + 1);
  w->show();
  EXPECT_FALSE(w->close());
  EXPECT_EQ(app->Desktop().Notifications().Sent(), before + 1) << "told once";

  // The setting off: the window closes again.
  app->Desktop().SetCloseToTray(false);
  w->show();
  EXPECT_TRUE(w->close());
  // Taking the tray away has to turn quitOnLastWindowClosed on again. The flag belongs to the
  // whole process, so it would otherwise follow into later tests.
  app->Desktop().SetTrayAvailable(false);
  EXPECT_TRUE(QApplication::quitOnLastWindowClosed());
  nidora::testing::Settle();
}

TEST(Application, TheTrayComesOnceTheWindowIsUpAndAnEarlyCloseStillCloses) {
  // The tray's menu is not built before the first frame; a close in the
  // meantime is an ordinary close.
  removeConfig();
  // The menu is looked up by object name among the top-level widgets, so the test sees whether it
  // exists without asking the tray object.
  auto trayMenu = [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == QLatin1String("trayMenu")) return true;
    return false;
  };
  auto app = nidora::app::Application::New({});
  app->Storage().SetPreference("window.close_to_tray", "1");
  EXPECT_FALSE(trayMenu()) << "made before the window was shown";
  // The preference is already "1", but without a tray there would be no way back to a hidden
  // window, so closing has to stay a real close.
  EXPECT_FALSE(app->Desktop().KeepsRunningWhenClosed());
  app->Window()->show();
  EXPECT_TRUE(app->Window()->close());
  EXPECT_TRUE(nidora::testing::WaitUntil([&] { return trayMenu(); }, 5000)) << "the tray never came by itself";
  app->Desktop().SetCloseToTray(false);
  nidora::testing::Settle();
}

// The first application lives in an inner block and is gone before the second one is built, so the
// marks can reach the second one through the file alone.
TEST(Application, NotificationMarksAreKeptPerServerBetweenRuns) {
  removeConfig();
  std::string marked;
  {
    auto app = nidora::app::Application::New({});
    auto& store = app->Store();
    store.EnsureLoaded();
    ASSERT_TRUE(nidora::testing::WaitUntil([&] { return !store.Devices().empty(); }));
    marked = store.Devices().front().ID;
    store.ToggleNotify(marked);
    EXPECT_EQ(store.NotifyServer(), "mock");
    ASSERT_TRUE(nidora::tasks::WaitForInOrder(5000));
    QFile f(QDir(storageRoot()).filePath("config.json"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // Matches the written text exactly, including line break and indentation: the marks stand in a
    // list under the provider's id, "mock".
    EXPECT_TRUE(text.contains(QByteArray("\"notify\": {\n    \"mock\": [\"") + QByteArray::fromStdString(marked) + "\"]"))
        << text.toStdString();
    ASSERT_TRUE(nidora::testing::Settle());
  }
  auto again = nidora::app::Application::New({});
  // Checked before a device is loaded: the marks come from the configuration, not from the device
  // list.
  EXPECT_EQ(again->Store().NotifyMarks(), std::vector<std::string>{marked});
  again->Store().EnsureLoaded();
  ASSERT_TRUE(nidora::testing::WaitUntil([&] { return again->Store().Find(marked) != nullptr; }));
  // A second toggle of the same device takes its mark away again.
  again->Store().ToggleNotify(marked);
  ASSERT_TRUE(nidora::tasks::WaitForInOrder(5000));
  QFile f(QDir(storageRoot()).filePath("config.json"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_FALSE(f.readAll().contains("\"notify\"")) << "no marks left, no member";
  ASSERT_TRUE(nidora::testing::Settle());
  removeConfig();
}
