// Notifications about marked devices, end to end through a real (private)
// D-Bus daemon and a stand-in notification service on it: what reaches the
// service, what does not, and what a click on a notification does.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <optional>

#include "app/change_notifier.h"
#include "app/desktop_notifications.h"
#include "controllable_provider.h"
#include "display/state_text.h"
#include "gui_util.h"
#include "model/device_store.h"
#include "tasks/tasks.h"
#include "widgets/timing.h"

using namespace std::chrono_literals;
using nidora::app::ChangeNotifier;
using nidora::app::DesktopNotifications;
using nidora::models::Device;
using nidora::models::Time;
using nidora::testing::ControllableProvider;
using nidora::testing::WaitUntil;
namespace model = nidora::model;

namespace {

// org.freedesktop.Notifications as a desktop offers it: records every
// Notify and answers with a new id.
class FakeNotificationService : public QDBusVirtualObject {
 public:
  struct Shown {
    uint id;
    uint replaces;
    QString app, summary, body;
    QStringList actions;
    QVariantMap hints;
  };
  std::vector<Shown> shown;
  bool markup = false;  // reads markup in the body (says "body-markup")

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QList<QVariant> a = message.arguments();
    if (message.member() == QLatin1String("GetCapabilities")) {
      QStringList caps{QStringLiteral("actions"), QStringLiteral("body")};
      if (markup) caps << QStringLiteral("body-markup");
      connection.send(message.createReply(caps));
      return true;
    }
    if (message.member() == QLatin1String("Notify") && a.size() == 8) {
      const uint id = ++next_;
      shown.push_back({id, a[1].toUInt(), a[0].toString(), a[3].toString(), a[4].toString(), a[5].toStringList(),
                       qdbus_cast<QVariantMap>(a[6])});
      connection.send(message.createReply(QVariant::fromValue(id)));
      return true;
    }
    connection.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
    return true;
  }

 private:
  uint next_ = 0;
};

Device dev(std::string id, std::string name, std::string type, std::string status) {
  Device d;
  d.ID = std::move(id);
  d.Name = std::move(name);
  d.Type = std::move(type);
  d.Status = std::move(status);
  d.Controllable = true;
  d.LastUpdate = Time::Now();
  return d;
}

class NotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A bus of this test alone: tests running side by side never share the
    // service's well-known name.
    daemon.setProgram(QStringLiteral("dbus-daemon"));
    daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    daemon.start();
    ASSERT_TRUE(daemon.waitForStarted(5000));
    ASSERT_TRUE(WaitUntil([&] { return daemon.canReadLine(); }));
    address = QString::fromUtf8(daemon.readLine()).trimmed();
    serviceBus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("fake-notify")));
    clientBus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("client-notify")));
    ASSERT_TRUE(serviceBus->isConnected() && clientBus->isConnected());
    ASSERT_TRUE(serviceBus->registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &fake));
    ASSERT_TRUE(serviceBus->registerService(QStringLiteral("org.freedesktop.Notifications")));

    nidora::widgets::SetReadBackDelay(100ms);
    provider = std::make_shared<ControllableProvider>();
    provider->SetDevices({dev("door", "Front door", "sensor_door", "off"), dev("lamp", "Lamp", "light", "off"),
                          dev("smoke", "Smoke <kitchen>", "sensor_smoke", "off")});
    service = nidora::testing::ServiceOf(provider);
    store = std::make_unique<model::DeviceStore>(service);
    notifications = std::make_unique<DesktopNotifications>(*clientBus);
    notifier = std::make_unique<ChangeNotifier>(
        *store, [] { return std::string("Casa"); },
        [this](const DesktopNotifications::Message& m) { notifications->Show(m); });
  }
  void TearDown() override {
    notifier.reset();
    notifications.reset();
    provider->OpenGate();
    nidora::tasks::WaitForBackgroundTasks(10000);
    QCoreApplication::processEvents();
    store.reset();
    nidora::widgets::SetReadBackDelay(1000ms);
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-notify"));
    QDBusConnection::disconnectFromBus(QStringLiteral("client-notify"));
    daemon.kill();
    daemon.waitForFinished(5000);
  }
  void load() {
    store->EnsureLoaded();
    ASSERT_TRUE(WaitUntil([&] { return store->State() == model::DeviceStore::Status::Ready; }));
  }
  // The server's device changed, and it says so on the socket.
  void push(const Device& d) {
    provider->SetDevice(d);
    store->ApplyPushed({d}, store->Generation());
  }
  // Lets every call that may be under way reach the service.
  void settle() {
    QDBusMessage ping = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                       QStringLiteral("/org/freedesktop/Notifications"),
                                                       QStringLiteral("org.freedesktop.Notifications"),
                                                       QStringLiteral("GetCapabilities"));
    clientBus->call(ping, QDBus::BlockWithGui, 5000);
    QCoreApplication::processEvents();
  }
  void emitFrom(QDBusConnection& bus, const char* member, QVariantList args) {
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                     QStringLiteral("org.freedesktop.Notifications"),
                                                     QString::fromLatin1(member));
    signal.setArguments(args);
    bus.send(signal);
  }

  QProcess daemon;
  QString address;
  std::unique_ptr<QDBusConnection> serviceBus, clientBus;
  FakeNotificationService fake;
  std::shared_ptr<ControllableProvider> provider;
  std::shared_ptr<nidora::backend::Service> service;
  std::unique_ptr<model::DeviceStore> store;
  std::unique_ptr<DesktopNotifications> notifications;
  std::unique_ptr<ChangeNotifier> notifier;
};

}  // namespace

// Whether the desktop shows notifications follows the service: there, gone,
// back; a bus without it says no from the start.
TEST_F(NotificationsTest, ADesktopWithoutTheServiceIsToldApart) {
  settle();
  EXPECT_TRUE(notifications->Available());
  QSignalSpy changed(notifications.get(), &DesktopNotifications::availabilityChanged);
  ASSERT_TRUE(serviceBus->unregisterService(QStringLiteral("org.freedesktop.Notifications")));
  ASSERT_TRUE(WaitUntil([&] { return !notifications->Available(); }));
  EXPECT_EQ(changed.count(), 1);
  DesktopNotifications without(*clientBus);
  ASSERT_TRUE(WaitUntil([&] { return !without.Available(); })) << "no service, none the bus can start";
  ASSERT_TRUE(serviceBus->registerService(QStringLiteral("org.freedesktop.Notifications")));
  ASSERT_TRUE(WaitUntil([&] { return notifications->Available() && without.Available(); }));
  EXPECT_EQ(changed.count(), 2);
  EXPECT_FALSE(DesktopNotifications(QDBusConnection(QStringLiteral("no-such-bus"))).Available());
}

TEST_F(NotificationsTest, OnlyChangesMadeElsewhereToMarkedDevicesAreTold) {
  store->SetNotifyMarks("casa", {"door", "smoke"});
  load();
  settle();
  EXPECT_TRUE(fake.shown.empty()) << "the first load is no news";

  // A push for a marked device: told once, with its name, state and server.
  push(dev("door", "Front door", "sensor_door", "on"));
  ASSERT_TRUE(WaitUntil([&] { return fake.shown.size() == 1; }));
  EXPECT_EQ(fake.shown[0].summary, "Front door");
  EXPECT_TRUE(fake.shown[0].body.contains("Casa")) << fake.shown[0].body.toStdString();
  EXPECT_TRUE(fake.shown[0].body.contains(QString::fromStdString(nidora::display::DeviceStateText(*store->Find("door")))));
  EXPECT_EQ(fake.shown[0].app, "Nidora");
  EXPECT_EQ(fake.shown[0].hints.value("urgency").toUInt(), 1u);
  EXPECT_TRUE(fake.shown[0].actions.contains("default"));

  // The same state again, an unmarked device, and the user's own command.
  push(dev("door", "Front door", "sensor_door", "on"));
  push(dev("lamp", "Lamp", "light", "on"));
  store->Toggle("lamp");
  ASSERT_TRUE(WaitUntil([&] { return store->PendingIDs().empty() && !store->Busy(); }));
  nidora::tasks::WaitForBackgroundTasks(5000);
  QCoreApplication::processEvents();
  settle();
  EXPECT_EQ(fake.shown.size(), 1u) << "no change, an unmarked device";

  // A marked device the user switched: its answer is no news either.
  store->SetNotifyMarks("casa", {"door", "smoke", "lamp"});
  store->Toggle("lamp");
  ASSERT_TRUE(WaitUntil([&] { return store->PendingIDs().empty(); }));
  ASSERT_TRUE(nidora::testing::Settle());
  EXPECT_EQ(provider->Commands().size(), 2u);
  settle();
  EXPECT_EQ(fake.shown.size(), 1u) << "the user's own command";

  // A refresh that finds a change made elsewhere; a smoke alarm is urgent.
  // The summary is plain text for every service: the name as it is.
  provider->SetDevice(dev("smoke", "Smoke <kitchen>", "sensor_smoke", "on"));
  store->Refresh();
  ASSERT_TRUE(WaitUntil([&] { return fake.shown.size() == 2; }));
  settle();
  ASSERT_EQ(fake.shown.size(), 2u);
  EXPECT_EQ(fake.shown[1].summary, "Smoke <kitchen>");
  EXPECT_EQ(fake.shown[1].hints.value("urgency").toUInt(), 2u);

  // The full reload after a reconnect is no news, whatever changed.
  provider->SetDevice(dev("smoke", "Smoke <kitchen>", "sensor_smoke", "off"));
  store->ReloadInPlace();
  ASSERT_TRUE(WaitUntil([&] { return !store->Busy(); }));
  ASSERT_EQ(store->Find("smoke")->Status, "off");
  settle();
  EXPECT_EQ(fake.shown.size(), 2u);

  // Unmarked: nothing more.
  store->ToggleNotify("door");
  push(dev("door", "Front door", "sensor_door", "on"));
  settle();
  EXPECT_EQ(fake.shown.size(), 2u);
}

TEST_F(NotificationsTest, TheWordsOfTheInterfaceLanguageTellTheStateAndTheirChoiceIsNoNews) {
  struct Restore {
    ~Restore() { nidora::display::SetStateWords(nidora::display::StateWords::Italian); }
  } restore;
  store->SetNotifyMarks("casa", {"door"});
  load();
  settle();
  // Chosen while the program runs: the words shown change, the state does not.
  nidora::display::SetStateWords(nidora::display::StateWords::InterfaceLanguage);
  push(dev("door", "Front door", "sensor_door", "off"));
  store->Refresh();
  ASSERT_TRUE(WaitUntil([&] { return !store->Busy(); }));
  settle();
  EXPECT_TRUE(fake.shown.empty()) << "the same state in other words";

  push(dev("door", "Front door", "sensor_door", "on"));
  ASSERT_TRUE(WaitUntil([&] { return fake.shown.size() == 1; }));
  EXPECT_TRUE(fake.shown[0].body.contains("Open")) << fake.shown[0].body.toStdString();
  EXPECT_FALSE(fake.shown[0].body.contains("Aperta")) << fake.shown[0].body.toStdString();
}

TEST_F(NotificationsTest, AClickOpensTheDeviceAndOnlyTheServiceIsBelieved) {
  store->SetNotifyMarks("casa", {"door"});
  load();
  push(dev("door", "Front door", "sensor_door", "on"));
  ASSERT_TRUE(WaitUntil([&] { return fake.shown.size() == 1; }));
  QSignalSpy opened(notifications.get(), &DesktopNotifications::activated);
  // Let the id of the shown notification come back to the client.
  settle();

  // Another program on the bus says the notification was clicked: ignored.
  QDBusConnection impostor = QDBusConnection::connectToBus(address, QStringLiteral("impostor-notify"));
  emitFrom(impostor, "ActionInvoked", {QVariant::fromValue(fake.shown[0].id), QStringLiteral("default")});
  // The service's own click on a notification of another program: ignored.
  emitFrom(*serviceBus, "ActionInvoked", {QVariant::fromValue(fake.shown[0].id + 100), QStringLiteral("default")});
  settle();
  QTest::qWait(100);
  EXPECT_EQ(opened.count(), 0);

  emitFrom(*serviceBus, "ActionInvoked", {QVariant::fromValue(fake.shown[0].id), QStringLiteral("default")});
  ASSERT_TRUE(WaitUntil([&] { return opened.count() == 1; }));
  EXPECT_EQ(opened.front().front().toString(), "door");

  // A later change of the same device replaces its notification while up.
  push(dev("door", "Front door", "sensor_door", "off"));
  ASSERT_TRUE(WaitUntil([&] { return fake.shown.size() == 2; }));
  EXPECT_EQ(fake.shown[1].replaces, fake.shown[0].id);
  QDBusConnection::disconnectFromBus(QStringLiteral("impostor-notify"));
}

namespace {
// The body as a service that reads markup shows it: its entities read, and
// nothing when it holds a tag or a stray "&" (such a body is not shown as it is).
std::optional<QString> readMarkup(const QString& body) {
  static const std::pair<QString, QChar> entities[] = {
      {"&amp;", u'&'}, {"&lt;", u'<'}, {"&gt;", u'>'}, {"&quot;", u'"'}, {"&apos;", u'\''}};
  QString out;
  for (qsizetype i = 0; i < body.size();) {
    if (body[i] == u'<') return std::nullopt;
    if (body[i] != u'&') {
      out += body[i++];
      continue;
    }
    bool known = false;
    for (const auto& [entity, c] : entities)
      if (body.mid(i, entity.size()) == entity) {
        out += c;
        i += entity.size();
        known = true;
        break;
      }
    if (!known) return std::nullopt;
  }
  return out;
}
}  // namespace

TEST_F(NotificationsTest, NamesFromTheServerAreToldAsTheyAre) {
  // The device's name is the summary (plain text for every service); the
  // server's name is in the body, escaped for a service that reads markup.
  const QString names[] = {"<img src=x width=60000 height=60000>", "<b>bold</b>", "&amp;", "a & b",
                           "Line one\nline two"};
  for (const bool markup : {true, false}) {
    SCOPED_TRACE(markup ? "a service that reads markup" : "a plain-text service");
    fake.markup = markup;
    DesktopNotifications told(*clientBus);
    ASSERT_TRUE(WaitUntil([&] { return told.CapabilitiesKnown(); }));
    for (const QString& name : names) {
      SCOPED_TRACE(name.toStdString());
      const std::size_t before = fake.shown.size();
      const Device d = dev("door", name.toStdString(), "sensor_door", "on");
      told.Show(ChangeNotifier::MessageFor(d, name.toStdString()));
      ASSERT_TRUE(WaitUntil([&] { return fake.shown.size() == before + 1; }));
      const QString body = fake.shown.back().body;
      const QString said = QString::fromStdString(nidora::display::DeviceStateText(d)) + " · " + name;
      EXPECT_EQ(fake.shown.back().summary.toStdString(), name.toStdString());
      EXPECT_EQ((markup ? readMarkup(body).value_or("(not shown as it is)") : body).toStdString(), said.toStdString())
          << body.toStdString();
    }
  }
}
