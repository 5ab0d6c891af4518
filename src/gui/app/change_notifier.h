#pragma once

#include <QObject>
#include <functional>
#include <map>
#include <string>

#include "app/desktop_notifications.h"
#include "model/device_store.h"

namespace nidora::app {

// Tells the user when a device they marked changes state elsewhere: pushed
// by the server or found by a refresh. A load (the first one, another
// server, the full reload after a reconnect) and the user's own commands
// only set what is known, so nothing is told twice or about what the user
// just did.
class ChangeNotifier : public QObject {
  Q_OBJECT

 public:
  using Send = std::function<void(const DesktopNotifications::Message&)>;
  // `serverName` names the active server in the message.
  ChangeNotifier(model::DeviceStore& store, std::function<std::string()> serverName, Send send,
                 QObject* parent = nullptr);

  // The message for a device's new state (in the card's words).
  static DesktopNotifications::Message MessageFor(const models::Device& device, const std::string& server);

 private:
  void onUpdated(const QList<int>& rows, bool whole, model::DeviceStore::Origin origin);
  void onMarksChanged();
  void look(const models::Device& device, bool tell);

  model::DeviceStore& store_;
  std::function<std::string()> serverName_;
  Send send_;
  // The state last seen of each marked device.
  std::map<std::string, std::string> known_;
};

}  // namespace nidora::app
