#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <map>

namespace nidora::app {

// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus). Calls never wait on
// the service: a desktop without one shows nothing and the program goes on.
class DesktopNotifications : public QObject {
  Q_OBJECT

 public:
  struct Message {
    QString summary;  // plain text
    QString body;     // plain text (escaped here for services that read markup)
    bool urgent = false;
    // What a click on the notification is about (a device id; may be empty).
    QString subject;
  };

  explicit DesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

  // Shows `message`, in place of the one shown before for the same subject
  // while that is still up.
  void Show(const Message& message);
  // Notifications sent so far (tests, diagnostics).
  int Sent() const { return sent_; }
  // Whether the service has answered what it reads in a body; until then a
  // body is escaped as for a service that reads markup.
  bool CapabilitiesKnown() const { return capabilitiesKnown_; }
  // Whether this desktop shows notifications: the service runs, or the bus
  // can start it. Taken as so until the bus has said (and it follows the
  // service coming and going).
  bool Available() const { return available_; }

 signals:
  // Available() changed.
  void availabilityChanged(bool available);
  // The user clicked a notification of ours (its default action).
  void activated(const QString& subject);

 private slots:
  void onActionInvoked(const QDBusMessage& message);
  void onClosed(const QDBusMessage& message);

 private:
  QDBusConnection bus_;
  bool markup_ = true;  // until the service says otherwise
  bool capabilitiesKnown_ = false;
  bool available_ = true;
  bool running_ = false, startable_ = false;
  void setAvailable(bool available);
  int sent_ = 0;
  std::map<uint, QString> shown_;    // notification id → subject
  std::map<QString, uint> bySubject_;
};

}  // namespace nidora::app
