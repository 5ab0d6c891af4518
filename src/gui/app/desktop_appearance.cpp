/*
 * Reads the desktop's colour scheme over D-Bus and passes it on as a theme variant. A value can
 * arrive in three ways: the blocking Read, the reply to ReadLater, and the portal's change signal.
 * They share VariantForColorScheme, so a value means the same whichever way it came; Read returns
 * it, the other two emit changed. Without a bus connection nothing is asked and nothing is
 * emitted.
 */
#include "app/desktop_appearance.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QVariant>

namespace nidora::app {

namespace {
constexpr char kService[] = "org.freedesktop.portal.Desktop";
constexpr char kPath[] = "/org/freedesktop/portal/desktop";
constexpr char kInterface[] = "org.freedesktop.portal.Settings";
constexpr char kNamespace[] = "org.freedesktop.appearance";
constexpr char kKey[] = "color-scheme";
// Settings.Read of the appearance's colour scheme.
QDBusMessage readCall() {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
  call << QString::fromLatin1(kNamespace) << QString::fromLatin1(kKey);
  return call;
}

}  // namespace

std::optional<style::ThemeVariant> VariantForColorScheme(const QVariant& value) {
  // Read answers a variant inside a variant; the signal carries one.
  QVariant v = value;
  // Unwraps to whatever depth the value has, so both sources can use this function: a variant
  // holding a variant holding 1 comes down to 1 and gives Dark, while 0 falls through to no
  // preference.
  while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
    v = v.value<QDBusVariant>().variant();
  bool ok = false;
  const uint scheme = v.toUInt(&ok);
  if (!ok) return std::nullopt;
  if (scheme == 1) return style::ThemeVariant::Dark;
  if (scheme == 2) return style::ThemeVariant::Light;
  return std::nullopt;
}

DesktopAppearance::DesktopAppearance(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {
  if (!bus_.isConnected()) return;
  // The slot is named by a string and matched at run time, so its name and signature must stay in
  // step with the header. Taking the whole message leaves checking the arguments to the slot.
  bus_.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
               SLOT(onSettingChanged(QDBusMessage)));
}

std::optional<style::ThemeVariant> DesktopAppearance::Read(std::chrono::milliseconds timeout) {
  if (!bus_.isConnected()) return std::nullopt;
  QDBusMessage call = readCall();
  // Not started on demand: a desktop without a running portal has no
  // preference to give, and the window must not wait for one to start.
  call.setAutoStartService(false);
  // Blocks the calling thread without running its event loop, so the timeout is also the longest
  // the caller can stand still.
  const QDBusMessage reply = bus_.call(call, QDBus::Block, static_cast<int>(timeout.count()));
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
  return VariantForColorScheme(reply.arguments().front());
}

void DesktopAppearance::ReadLater() {
  if (!bus_.isConnected()) return;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(readCall()), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    const QDBusMessage reply = w->reply();
    // An error reply emits nothing, leaving the listener with what it had; a valid reply without a
    // preference does emit, with an empty value.
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
      emit changed(VariantForColorScheme(reply.arguments().front()));
  });
}

void DesktopAppearance::onSettingChanged(const QDBusMessage& message) {
  const QList<QVariant> args = message.arguments();
  // The portal sends this signal for its other settings too, as namespace, key and value, so both
  // names are compared before the value is used.
  if (args.size() < 3 || args[0].toString() != QLatin1String(kNamespace) || args[1].toString() != QLatin1String(kKey))
    return;
  emit changed(VariantForColorScheme(args[2]));
}

}  // namespace nidora::app
