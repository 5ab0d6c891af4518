#include "sync/device_list.h"

#include <algorithm>
#include <string_view>

namespace nidora::sync {

using models::Device;

int DeviceList::IndexOf(const std::string& id) const {
  for (std::size_t i = 0; i < records_.size(); ++i)
    if (records_[i].ID == id) return static_cast<int>(i);
  return -1;
}

const Device* DeviceList::Find(const std::string& id) const {
  const int i = IndexOf(id);
  return i < 0 ? nullptr : &records_[static_cast<std::size_t>(i)];
}

void DeviceList::Settled(std::uint64_t seq) {
  // Pushed records are older than the answers of fetches begun after them.
  std::erase_if(pushedAt_, [&](const auto& entry) { return entry.second < seq; });
}

bool DeviceList::pushedAfter(const std::string& id, std::uint64_t seq) const {
  if (seq == 0 || pushedAt_.empty()) return false;
  const auto it = pushedAt_.find(id);
  return it != pushedAt_.end() && it->second >= seq;
}

void DeviceList::keepShown(std::vector<Device>& fetched, std::uint64_t seq, bool keepPending) const {
  if (pushedAt_.empty() && (!keepPending || pending_.empty())) return;
  for (Device& fresh : fetched)
    if (pushedAfter(fresh.ID, seq) || (keepPending && pending_.contains(fresh.ID)))
      if (const Device* shown = Find(fresh.ID)) fresh = *shown;
}

bool DeviceList::setAlarm(const std::optional<Device>& panel) {
  AlarmContext next;
  // The time counts only while the panel is armed (cards updated after it
  // are highlighted): a disarmed panel's new record changes no card.
  if (panel && models::AlarmEngaged(panel->Alarm)) {
    next.active = true;
    next.since = panel->LastUpdate;
  }
  if (next == alarm_) return false;
  alarm_ = next;
  return true;
}

void DeviceList::takeMark(const Fetched& fetched, bool wholeList) {
  // Without a mark (a provider that cannot tell what changed) every fetch
  // brings the whole list.
  mark_ = fetched.mark;
  if (!wholeList) return;
  refreshesSinceWhole_ = 0;
  wholeDue_ = false;
}

std::vector<int> DeviceList::mergeInPlace(std::vector<Device>& fetched, std::uint64_t seq) {
  std::vector<int> changed;
  const auto take = [&](std::size_t i, Device& fresh) {
    Device& d = records_[i];
    models::KeepRooms(fresh, d);
    if (pending_.contains(d.ID) || d == fresh || pushedAfter(d.ID, seq)) return;
    d = std::move(fresh);
    changed.push_back(static_cast<int>(i));
  };
  // The server answers in the same order every time: walk both lists side by
  // side while the ids line up, and look the rest up by id.
  std::size_t i = 0;
  for (; i < records_.size() && i < fetched.size() && records_[i].ID == fetched[i].ID; ++i) take(i, fetched[i]);
  if (i < records_.size() && i < fetched.size()) {
    std::unordered_map<std::string_view, Device*> byID;
    byID.reserve(fetched.size() - i);
    for (std::size_t k = i; k < fetched.size(); ++k) byID[fetched[k].ID] = &fetched[k];  // the later record wins
    for (; i < records_.size(); ++i) {
      auto it = byID.find(records_[i].ID);
      if (it == byID.end()) continue;
      Device* fresh = it->second;
      byID.erase(it);  // each fetched record is taken once, keys stay valid until then
      take(i, *fresh);
    }
  }
  return changed;
}

Change DeviceList::Load(Fetched fetched, std::uint64_t generation, std::uint64_t seq) {
  takenSeq_ = std::max(takenSeq_, seq);
  Change c;
  c.reset = true;
  c.alarm = setAlarm(fetched.panel);
  generation_ = generation;
  takeMark(fetched, /*wholeList=*/true);
  keepShown(fetched.devices, seq, /*keepPending=*/false);
  records_ = std::move(fetched.devices);
  pending_.clear();
  return c;
}

Change DeviceList::MergeWhole(Fetched fetched, std::uint64_t seq) {
  takenSeq_ = std::max(takenSeq_, seq);
  takeMark(fetched, /*wholeList=*/true);
  const bool sameList = fetched.devices.size() == records_.size() &&
                        std::equal(fetched.devices.begin(), fetched.devices.end(), records_.begin(),
                                   [](const Device& a, const Device& b) { return a.ID == b.ID; });
  Change c;
  c.alarm = setAlarm(fetched.panel);
  if (sameList) {
    c.rows = mergeInPlace(fetched.devices, seq);
    return c;
  }
  // Devices came or went on the server: the list is taken anew, and a record
  // waiting for its command's answer keeps what is shown.
  c.reset = true;
  keepShown(fetched.devices, seq, /*keepPending=*/true);
  std::erase_if(pending_, [&](const std::string& id) {
    return std::none_of(fetched.devices.begin(), fetched.devices.end(), [&](const Device& d) { return d.ID == id; });
  });
  records_ = std::move(fetched.devices);
  return c;
}

Change DeviceList::MergeChanges(Fetched fetched, std::uint64_t seq) {
  takenSeq_ = std::max(takenSeq_, seq);
  ++refreshesSinceWhole_;
  takeMark(fetched, /*wholeList=*/false);
  Change c;
  // A list of changes without the panel says nothing about it.
  if (fetched.panel || fetched.complete) c.alarm = setAlarm(fetched.panel);
  c.rows = mergeInPlace(fetched.devices, seq);
  return c;
}

Change DeviceList::ApplyPushed(std::vector<Device> pushed, const std::optional<Device>& panel) {
  Change c;
  if (records_.empty() || (pushed.empty() && !panel)) return c;
  // A fetch already under way may answer with the state before this push.
  for (const Device& d : pushed) pushedAt_[d.ID] = fetchSeq_;
  if (panel) c.alarm = setAlarm(panel);
  c.rows = mergeInPlace(pushed, /*seq=*/0);
  return c;
}

void DeviceList::Clear() {
  records_.clear();
  pending_.clear();
}

std::optional<Device> DeviceList::BeginCommand(const std::string& id, const std::function<void(Device&)>& change) {
  const int i = IndexOf(id);
  if (i < 0) return std::nullopt;
  Device& record = records_[static_cast<std::size_t>(i)];
  Device previous = record;
  if (change) change(record);
  pending_.insert(id);
  return previous;
}

Change DeviceList::RollBack(const std::string& id, const Device& previous, bool keepPending) {
  Change c;
  if (const int k = IndexOf(id); k >= 0) {
    records_[static_cast<std::size_t>(k)] = previous;
    c.rows.push_back(k);
  }
  if (!keepPending) pending_.erase(id);
  return c;
}

Change DeviceList::Settle(const std::string& id, const std::optional<Device>& fresh, bool keepPending) {
  Change c;
  if (fresh) {
    if (const int k = IndexOf(id); k >= 0) {
      Device& held = records_[static_cast<std::size_t>(k)];
      Device taken = *fresh;
      models::KeepRooms(taken, held);
      held = std::move(taken);
      c.rows.push_back(k);
    }
    if (fresh->Type == models::kTypeAlarmPanel) c.alarm = setAlarm(*fresh);
  }
  if (!keepPending) pending_.erase(id);
  return c;
}

}  // namespace nidora::sync
