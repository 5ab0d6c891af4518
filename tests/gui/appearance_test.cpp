// The system theme follows the desktop's light or dark preference, as the
// freedesktop settings portal gives it, at start and while running. The
// portal here is a stand-in on the private session bus of the test command.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QStandardPaths>
#include <QThread>
#include <atomic>
#include <cstdlib>

#include "app/application.h"
#include "app/desktop_appearance.h"
#include "gui_util.h"
#include "style/theme.h"
#include "tasks/tasks.h"

using namespace nidora;
using nidora::testing::WaitUntil;

namespace {

// The fake registers under the portal's real names, because those are what the program asks for.
// On a desktop's own session bus the service name could already be taken, hence the private bus.
constexpr char kService[] = "org.freedesktop.portal.Desktop";
constexpr char kPath[] = "/org/freedesktop/portal/desktop";
constexpr char kInterface[] = "org.freedesktop.portal.Settings";

// org.freedesktop.portal.Settings with one setting, "color-scheme", served
// from a thread of its own (the program asks it while blocking its own).
class FakeSettingsPortal {
 public:
  // The thread is started and the worker moved to it before the first call, since a blocking
  // queued call needs a running event loop on another thread; on the caller's own thread it would
  // deadlock. The call returns once the lambda has finished, so bus_, object_ and registered_ are
  // set when the constructor ends.
  explicit FakeSettingsPortal(uint scheme) : scheme_(scheme) {
    thread_.start();
    worker_.moveToThread(&thread_);
    QMetaObject::invokeMethod(&worker_, [this] {
      // A named connection of its own, apart from the shared session connection a program gets
      // from sessionBus().
      bus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-portal"));
      object_ = new Object(scheme_);
      // The object comes before the service name, so a client that sees the name can already get
      // an answer. If either step fails, Registered() is false.
      registered_ = bus_->registerVirtualObject(kPath, object_) && bus_->registerService(kService);
    }, Qt::BlockingQueuedConnection);
  }
  // Undoes the setup on the worker's thread, which must still be running its event loop; only then
  // is the thread told to quit and waited for.
  ~FakeSettingsPortal() {
    QMetaObject::invokeMethod(&worker_, [this] {
      bus_->unregisterService(kService);
      bus_->unregisterObject(kPath);
      // registerVirtualObject does not take ownership, so the object is deleted here, after its
      // path has been unregistered.
      delete object_;
      // Drops this reference first, because a named connection is closed only when no
      // QDBusConnection refers to it any more.
      bus_.reset();
      QDBusConnection::disconnectFromBus("fake-portal");
    }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
  }
  bool Registered() const { return registered_; }

  // The desktop's preference changes: the portal says so by signal.
  void SetScheme(uint scheme) {
    // Stored before the signal goes out, so a Read made in response already gets the new value.
    scheme_ = scheme;
    QDBusMessage changed = QDBusMessage::createSignal(kPath, kInterface, "SettingChanged");
    changed << QString("org.freedesktop.appearance") << QString("color-scheme")
            << QVariant::fromValue(QDBusVariant(QVariant(scheme)));
    // Sent from the worker's thread, with the message captured by copy. On return it has been
    // handed to the bus, but the program may not have handled it yet, so tests have to wait for
    // the effect.
    QMetaObject::invokeMethod(&worker_, [this, changed] { bus_->send(changed); }, Qt::BlockingQueuedConnection);
  }

 private:
  class Object : public QDBusVirtualObject {
   public:
    // Holds a reference to the portal's own value, so a later SetScheme shows in the next Read
    // without touching this object.
    explicit Object(std::atomic<uint>& scheme) : scheme_(scheme) {}
    QString introspect(const QString&) const override {
      return QString("<interface name=\"%1\"><method name=\"Read\"><arg type=\"s\" direction=\"in\"/>"
                     "<arg type=\"s\" direction=\"in\"/><arg type=\"v\" direction=\"out\"/></method></interface>")
          .arg(kInterface);
    }
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override {
      // Returning false leaves the message unhandled, and Qt then answers the caller with an
      // error.
      if (m.interface() != kInterface || m.member() != "Read" || m.arguments().size() != 2) return false;
      if (m.arguments()[0].toString() != "org.freedesktop.appearance" || m.arguments()[1].toString() != "color-scheme")
        return bus.send(m.createErrorReply("org.freedesktop.portal.Error.NotFound", "no such setting"));
      // Read answers the value wrapped in one more variant.
      const QVariant inner = QVariant::fromValue(QDBusVariant(QVariant(scheme_.load())));
      return bus.send(m.createReply(QVariant::fromValue(QDBusVariant(inner))));
    }

   private:
    std::atomic<uint>& scheme_;
  };

  // Atomic because the test's thread writes it in SetScheme while the portal's thread reads it to
  // answer Read.
  std::atomic<uint> scheme_;
  QThread thread_;
  // Does nothing itself: it marks the thread on which the lambdas passed to invokeMethod run.
  QObject worker_;
  std::unique_ptr<QDBusConnection> bus_;
  Object* object_ = nullptr;
  bool registered_ = false;
};

// The colour as "#rrggbb" text, the same form as the fixture's dark and light, so they compare
// directly and print readably on failure.
QString background(const app::Application& app) {
  return app.Window()->palette().color(QPalette::Window).name();
}

class DesktopAppearanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without this variable the tests would run against whatever session bus is there, so they are
    // skipped.
    if (std::getenv("NIDORA_TEST_KEYRING") == nullptr)
      GTEST_SKIP() << "needs the private session bus started by scripts/test";
    // A theme saved by an earlier test or run would decide the colours at start, so each test
    // begins without a configuration.
    QFile::remove(QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                      .filePath("com.nidora.app/config.json"));
  }
  // The application goes first, then its background tasks get up to 5 seconds to end. The desktop
  // preference and the theme belong to the whole process and would otherwise carry over into the
  // next test. The portal is a local of the test body and is already gone here.
  void TearDown() override {
    app.reset();
    tasks::WaitForBackgroundTasks(5000);
    style::SetDesktopPreference(std::nullopt);
    style::ApplyTheme(qApp, "light");
  }
  std::unique_ptr<app::Application> app;
  // Taken from the themes themselves, so a change of palette does not break the tests.
  const QString dark = style::Theme(style::ThemeVariant::Dark).Color("background").name();
  const QString light = style::Theme(style::ThemeVariant::Light).Color("background").name();
};

}  // namespace

TEST(DesktopAppearance, TheColorSchemeValueAsAVariant) {
  struct Case {
    QVariant value;
    std::optional<style::ThemeVariant> want;
  };
  // Two variant layers around the number, the shape in which the fake's Read replies; the change
  // signal carries one layer.
  const QVariant wrapped = QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(1u)))));
  // Only 1 and 2 name a variant. Any other number, or a value that is not a number, gives no
  // preference and not an error.
  const std::vector<Case> cases = {
      {QVariant(1u), style::ThemeVariant::Dark},
      {QVariant(2u), style::ThemeVariant::Light},
      {QVariant(0u), std::nullopt},  // no preference: the palette decides
      {QVariant(7u), std::nullopt},
      {QVariant("dark"), std::nullopt},
      {wrapped, style::ThemeVariant::Dark},  // as Read answers it
  };
  for (const Case& c : cases) EXPECT_EQ(app::VariantForColorScheme(c.value), c.want) << c.value.toString().toStdString();
}

TEST_F(DesktopAppearanceTest, DarkAtStartAndAChangeWhileRunningRecoloursTheWindow) {
  // The portal has to be on the bus before the application is created, because the preference is
  // read at start.
  FakeSettingsPortal portal(1);
  ASSERT_TRUE(portal.Registered());
  app = app::Application::New({});
  EXPECT_EQ(style::CurrentTheme().Variant(), style::ThemeVariant::Dark) << "the desktop prefers dark at start";
  EXPECT_EQ(background(*app), dark);

  // The signal crosses threads and the bus, so the window changes some time later: the check polls
  // and does not compare once.
  portal.SetScheme(2);
  EXPECT_TRUE(WaitUntil([&] { return background(*app) == light; })) << "the desktop turned light";
  portal.SetScheme(1);
  EXPECT_TRUE(WaitUntil([&] { return background(*app) == dark; })) << "and dark again";
}

TEST_F(DesktopAppearanceTest, AThemeChosenInSettingsIsKeptWhateverTheDesktopPrefers) {
  FakeSettingsPortal portal(1);
  ASSERT_TRUE(portal.Registered());
  app = app::Application::New({});
  ASSERT_TRUE(app->Config().Update([](auto& c) { c.Theme = "light"; }));
  // Shows the choice in the window; the Update above records it in the configuration.
  app->Desktop().ApplyTheme("light");
  portal.SetScheme(2);
  // Ends on dark on purpose: a window that wrongly followed the desktop would then differ from the
  // chosen light, while ending on 2 would hide the mistake.
  portal.SetScheme(1);
  // Both signals delivered before looking: a later one would be too.
  ASSERT_TRUE(WaitUntil([] { return style::SystemVariant() == style::ThemeVariant::Dark; }));
  EXPECT_EQ(background(*app), light);
}

TEST_F(DesktopAppearanceTest, AThemeChosenBeforeStartIsShownAtOnceAndTheDesktopIsStillLearned) {
  FakeSettingsPortal portal(1);
  ASSERT_TRUE(portal.Registered());
  const QString dir = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath("com.nidora.app");
  ASSERT_TRUE(QDir().mkpath(dir));
  QFile file(QDir(dir).filePath("config.json"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(R"({"backends": [], "theme": "light"})");
  // Closed before the application starts, so the text is out of the file's buffer and can be read.
  file.close();

  app = app::Application::New({});
  EXPECT_EQ(background(*app), light) << "the chosen theme, whatever the desktop prefers";
  // The desktop is asked once the window is up, not before it.
  ASSERT_TRUE(WaitUntil([] { return style::SystemVariant() == style::ThemeVariant::Dark; }))
      << "the desktop's preference was never read";
  // Checked again now that dark has been learned: knowing the desktop's preference must not
  // recolour a window with a chosen theme.
  EXPECT_EQ(background(*app), light);

  // Following the system from the settings shows the desktop's choice at once.
  ASSERT_TRUE(app->Config().Update([](auto& c) { c.Theme = "system"; }));
  app->Desktop().ApplyTheme("system");
  // Compared at once, without waiting: the preference learned earlier is used, with no new signal
  // from the portal.
  EXPECT_EQ(background(*app), dark);
  portal.SetScheme(2);
  EXPECT_TRUE(WaitUntil([&] { return background(*app) == light; })) << "and follows its changes";
}
