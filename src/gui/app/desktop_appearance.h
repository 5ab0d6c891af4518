#pragma once

#include <chrono>
#include <optional>

#include <QDBusConnection>
#include <QObject>

#include "style/theme.h"

class QDBusMessage;

namespace nidora::app {

// The desktop's light or dark preference, as the freedesktop settings portal
// tells it (org.freedesktop.portal.Settings, namespace
// "org.freedesktop.appearance", key "color-scheme": 1 prefers dark, 2 light,
// 0 says nothing), and its changes while the program runs.
class DesktopAppearance : public QObject {
  Q_OBJECT

 public:
  explicit DesktopAppearance(QDBusConnection bus, QObject* parent = nullptr);

  // Asks the portal once and waits for its answer at most `timeout`;
  // nothing when there is no portal, it does not answer in time, or the
  // desktop has no preference.
  std::optional<style::ThemeVariant> Read(std::chrono::milliseconds timeout);
  // Asks again without waiting, starting the portal when the desktop starts
  // it on demand; its answer comes as `changed`.
  void ReadLater();

 signals:
  // The desktop's preference changed (nothing: no preference any more).
  void changed(std::optional<style::ThemeVariant> preference);

 private slots:
  void onSettingChanged(const QDBusMessage& message);

 private:
  QDBusConnection bus_;
};

// The portal's "color-scheme" value as a variant; nothing for "no
// preference" and for anything unknown.
std::optional<style::ThemeVariant> VariantForColorScheme(const QVariant& value);

}  // namespace nidora::app
