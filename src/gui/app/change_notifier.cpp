#include "app/change_notifier.h"

#include "display/state_text.h"
#include "i18n/i18n.h"

namespace nidora::app {

namespace m = nidora::models;
using Origin = model::DeviceStore::Origin;

namespace {
// Alarms and smoke or water alerts want attention at once.
bool urgentKind(const m::Device& d) {
  return d.Type == m::kTypeAlarmPanel || d.Type == m::kTypeSensorSmoke || d.Type == m::kTypeSensorFlood;
}

}  // namespace

ChangeNotifier::ChangeNotifier(model::DeviceStore& store, std::function<std::string()> serverName, Send send,
                               QObject* parent)
    : QObject(parent), store_(store), serverName_(std::move(serverName)), send_(std::move(send)) {
  connect(&store_, &model::DeviceStore::recordsUpdated, this, &ChangeNotifier::onUpdated);
  connect(&store_, &model::DeviceStore::notifyMarksChanged, this, &ChangeNotifier::onMarksChanged);
  // Devices marked before this object existed get their starting state here; one the store does
  // not hold yet gets it when look first sees it.
  onMarksChanged();
}

// The device ID travels as the subject, so a later message about the same device can replace the
// earlier one and a click can be traced back to it.
DesktopNotifications::Message ChangeNotifier::MessageFor(const m::Device& device, const std::string& server) {
  DesktopNotifications::Message msg;
  msg.summary = QString::fromStdString(device.Name);
  msg.body = QString::fromStdString(server.empty() ? i18n::Tf("notify.body", display::DeviceStateText(device))
                                                   : i18n::Tf("notify.body.server", display::DeviceStateText(device), server));
  msg.urgent = urgentKind(device);
  msg.subject = QString::fromStdString(device.ID);
  return msg;
}

void ChangeNotifier::look(const m::Device& d, bool tell) {
  if (!store_.NotifyMarked(d.ID)) return;
  // Compared in the fixed words: a change of the words shown is no news.
  std::string now = display::DeviceStateText(d, display::StateWords::Italian);
  auto it = known_.find(d.ID);
  // A device waiting for the user's own command shows what the user asked:
  // its answer is their change, not news.
  const bool news = tell && it != known_.end() && it->second != now && !store_.IsPending(d.ID);
  if (it == known_.end()) known_.emplace(d.ID, std::move(now));
  else it->second = std::move(now);
  if (news && send_) send_(MessageFor(d, serverName_ ? serverName_() : std::string()));
}

void ChangeNotifier::onUpdated(const QList<int>& rows, bool whole, Origin origin) {
  const auto& devices = store_.Devices();
  // A full load starts from nothing, so states remembered from the previous list are not compared
  // with the new one.
  if (whole && origin == Origin::Load) known_.clear();
  const bool tell = origin == Origin::Elsewhere;
  if (whole) {
    for (const std::string& id : store_.NotifyMarks())
      if (const m::Device* d = store_.Find(id)) look(*d, tell);
    return;
  }
  for (int row : rows)
    if (row >= 0 && row < static_cast<int>(devices.size())) look(devices[static_cast<std::size_t>(row)], tell);
}

void ChangeNotifier::onMarksChanged() {
  // Marked now: what it shows is where changes are counted from.
  std::map<std::string, std::string> kept;
  for (const std::string& id : store_.NotifyMarks()) {
    if (auto it = known_.find(id); it != known_.end()) kept.insert(*it);
    else if (const m::Device* d = store_.Find(id)) kept.emplace(id, display::DeviceStateText(*d, display::StateWords::Italian));
  }
  known_ = std::move(kept);
}

}  // namespace nidora::app
