/*
 * Sends notifications over D-Bus and turns the service's signals back into clicks on a subject.
 * The constructor asks the bus and the service what they offer, without blocking, and the replies
 * set the availability and markup flags later. Show passes a subject's last id so that its
 * notification is replaced, and the reply records the new id in two maps that mirror each other.
 * Click and close signals are looked up in those maps, so ids that were not recorded are ignored.
 */
#include "app/desktop_notifications.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QStringList>
#include <QVariantMap>

#include "app/metadata.h"
#include "i18n/i18n.h"

namespace nidora::app {

namespace {
constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr char kDefaultAction[] = "default";

// Services that read markup in the body take "&", "<" and ">" as markup.
QString escapeMarkup(QString text) {
  // The ampersand goes first: replaced last, it would turn the "&lt;" made from "<" into
  // "&amp;lt;".
  text.replace(QLatin1Char('&'), QLatin1String("&amp;"));
  text.replace(QLatin1Char('<'), QLatin1String("&lt;"));
  text.replace(QLatin1Char('>'), QLatin1String("&gt;"));
  return text;
}

}  // namespace

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {
  if (!bus_.isConnected()) {
    // Set directly, without availabilityChanged: nobody can be connected during construction, so a
    // caller reads Available() afterwards.
    available_ = false;
    return;
  }
  // Whether the service runs (its name has an owner) or the bus would start
  // it; asked without waiting, and followed as the service comes and goes.
  auto* watch = new QDBusServiceWatcher(QString::fromLatin1(kService), bus_,
                                        QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(watch, &QDBusServiceWatcher::serviceOwnerChanged, this,
          [this](const QString&, const QString&, const QString& owner) {
            running_ = !owner.isEmpty();
            // A service that stops but can be started by the bus still counts as available.
            setAvailable(running_ || startable_);
          });
  const auto askBus = [this](const char* member, QVariantList args, auto take) {
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus"), QString::fromLatin1(member));
    call.setArguments(args);
    auto* w = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(w, &QDBusPendingCallWatcher::finished, this, [w, take](QDBusPendingCallWatcher*) {
      w->deleteLater();
      take(w);
    });
  };
  // Counts the two replies still due, in whichever order they come. Only the second one publishes,
  // so a service that is not running but can be started is not reported as missing in between.
  auto pending = std::make_shared<int>(2);
  askBus("NameHasOwner", {QString::fromLatin1(kService)}, [this, pending](QDBusPendingCallWatcher* w) {
    const QDBusPendingReply<bool> reply = *w;
    // An error reply counts as no, so two failed questions end in unavailable.
    running_ = reply.isValid() && reply.value();
    if (--*pending == 0) setAvailable(running_ || startable_);
  });
  askBus("ListActivatableNames", {}, [this, pending](QDBusPendingCallWatcher* w) {
    const QDBusPendingReply<QStringList> reply = *w;
    startable_ = reply.isValid() && reply.value().contains(QString::fromLatin1(kService));
    if (--*pending == 0) setAvailable(running_ || startable_);
  });
  // Connected through the service's name: only what its owner sends arrives.
  bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(QDBusMessage)));
  bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this, SLOT(onClosed(QDBusMessage)));
  QDBusMessage caps = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
  // Asking for capabilities must not start the service. If none is running the call fails, and
  // markup_ keeps its initial true, so bodies go on being escaped.
  caps.setAutoStartService(false);
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(caps), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    const QDBusPendingReply<QStringList> reply = *w;
    if (reply.isValid()) markup_ = reply.value().contains(QStringLiteral("body-markup"));
    capabilitiesKnown_ = true;
  });
}

void DesktopNotifications::setAvailable(bool available) {
  if (available == available_) return;
  available_ = available;
  emit availabilityChanged(available);
}

void DesktopNotifications::Show(const Message& message) {
  if (!bus_.isConnected()) return;
  // Zero asks the service for a new notification; another value names the one to replace.
  uint replaces = 0;
  if (auto it = bySubject_.find(message.subject); it != bySubject_.end() && !message.subject.isEmpty())
    replaces = it->second;
  QVariantMap hints;
  // The urgency hint has to travel as a D-Bus byte, hence uchar: 2 is critical, 1 is normal.
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(message.urgent ? 2 : 1)));
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("com.nidora.app"));
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  // The order and types follow the Notify signature, so replaces stays an unsigned int. Actions
  // are pairs of key and label, and the final -1 leaves the expiry time to the service.
  call << QString::fromLatin1(kAppName) << replaces << QStringLiteral("com.nidora.app") << message.summary
       << (markup_ ? escapeMarkup(message.body) : message.body)
       << QStringList{QString::fromLatin1(kDefaultAction), QString::fromStdString(i18n::T("notify.open"))} << hints << -1;
  ++sent_;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, subject = message.subject](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    const QDBusPendingReply<uint> reply = *w;
    // Without a subject there is nothing to open or replace, so the id is not kept and a later
    // click on it is ignored.
    if (!reply.isValid() || subject.isEmpty()) return;
    const uint id = reply.value();
    // Keeps one id per subject. If a subject held 7 and the service answers 9, 7 leaves shown_
    // before 9 is entered in both maps.
    if (auto old = bySubject_.find(subject); old != bySubject_.end() && old->second != id) shown_.erase(old->second);
    shown_[id] = subject;
    bySubject_[subject] = id;
  });
}

void DesktopNotifications::onActionInvoked(const QDBusMessage& message) {
  const QList<QVariant> args = message.arguments();
  if (args.size() < 2 || args[1].toString() != QLatin1String(kDefaultAction)) return;
  // Only notifications this program showed: the signal goes to every client.
  auto it = shown_.find(args[0].toUInt());
  if (it == shown_.end()) return;
  emit activated(it->second);
}

void DesktopNotifications::onClosed(const QDBusMessage& message) {
  const QList<QVariant> args = message.arguments();
  if (args.isEmpty()) return;
  auto it = shown_.find(args[0].toUInt());
  if (it == shown_.end()) return;
  // The subject is dropped only while it still points at the closed id; its next Show then sends
  // 0. This comes before the erase below, which invalidates the iterator.
  if (auto s = bySubject_.find(it->second); s != bySubject_.end() && s->second == it->first) bySubject_.erase(s);
  shown_.erase(it);
}

}  // namespace nidora::app
