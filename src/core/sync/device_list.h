#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "models/device.h"

namespace nidora::sync {

// The security panel's state as every card shows it: armed, and since when
// (zero while disarmed).
struct AlarmContext {
  bool active = false;
  models::Time since;
  friend bool operator==(const AlarmContext&, const AlarmContext&) = default;
};

// What one fetch of a device list brought.
struct Fetched {
  std::vector<models::Device> devices;
  std::optional<models::Device> panel;  // the security panel, if the server has one
  bool complete = true;                 // the whole list, not only what changed
  std::int64_t mark = 0;                // for the next fetch of what changed; 0: none
};

// What one step changed, for a view to redraw only that.
struct Change {
  bool reset = false;     // the list was replaced: records came, went or moved
  std::vector<int> rows;  // records replaced in place (indices)
  bool alarm = false;     // the alarm context changed (every card shows it)
  bool Any() const { return reset || alarm || !rows.empty(); }
};

// The device list of one server as the program shows it, without any
// toolkit: whole lists and lists of what changed merged into it, answers
// that overtook each other, records pushed while a fetch was under way,
// records waiting for a command's answer, and the provider generation the
// records belong to. Not thread-safe: one owner (the UI thread) uses it.
class DeviceList {
 public:
  // Every how many refreshes the whole list is read instead of what changed.
  static constexpr int kWholeRefreshEvery = 10;

  const std::vector<models::Device>& Records() const { return records_; }
  bool Empty() const { return records_.empty(); }
  // The provider generation the records were fetched under; commands carry
  // it so that an id never reaches another server.
  std::uint64_t Generation() const { return generation_; }
  const AlarmContext& Alarm() const { return alarm_; }
  int IndexOf(const std::string& id) const;
  const models::Device* Find(const std::string& id) const;
  // The mark of the last answer, for a fetch of what changed since.
  std::int64_t Mark() const { return mark_; }

  // ---- fetch order
  // Numbers a fetch as it starts.
  std::uint64_t BeginFetch() { return ++fetchSeq_; }
  // An answer of a fetch begun before one already taken: it would bring
  // back older states.
  bool Outdated(std::uint64_t seq) const { return seq < takenSeq_; }
  // The answer of fetch `seq` arrived (taken or not): records pushed before
  // it began are older than it from now on.
  void Settled(std::uint64_t seq);
  // Whether the next refresh reads the whole list (every tenth, and after a
  // command's read-back failed).
  bool WholeListDue() const { return wholeDue_ || refreshesSinceWhole_ + 1 >= kWholeRefreshEvery; }
  void NeedWholeList() { wholeDue_ = true; }

  // ---- taking answers (each with the number of its fetch)
  // A load: the list is replaced; pending marks go (a fresh start). Records
  // pushed after the fetch began are kept as shown.
  Change Load(Fetched fetched, std::uint64_t generation, std::uint64_t seq);
  // A whole list of a refresh: merged in place when it holds the same
  // devices in the same order, taken as the new list when devices came or
  // went (records waiting for a command keep what is shown).
  Change MergeWhole(Fetched fetched, std::uint64_t seq);
  // A refresh of what changed (or a whole list from a provider that cannot
  // tell): records replace the list's by id, except pending ones and those
  // pushed after the fetch began; nothing is added or removed.
  Change MergeChanges(Fetched fetched, std::uint64_t seq);
  // Records the server pushed (same generation, already filtered): merged
  // like changes, and remembered so that an answer begun before them does
  // not bring back the older state.
  Change ApplyPushed(std::vector<models::Device> pushed, const std::optional<models::Device>& panel);
  // Empties the list (another server is about to be shown).
  void Clear();

  // ---- commands
  // Shows `change` at once for device `id` and marks it pending; the record
  // as it was, for a rollback. Nothing when the device is not listed.
  std::optional<models::Device> BeginCommand(const std::string& id,
                                             const std::function<void(models::Device&)>& change);
  // The command failed: the record as it was comes back.
  Change RollBack(const std::string& id, const models::Device& previous, bool keepPending = false);
  // The command's answer: `fresh` (when read back) replaces the record.
  Change Settle(const std::string& id, const std::optional<models::Device>& fresh, bool keepPending = false);
  void MarkPending(const std::string& id) { pending_.insert(id); }
  void ClearPending(const std::string& id) { pending_.erase(id); }
  const std::set<std::string>& Pending() const { return pending_; }

 private:
  bool pushedAfter(const std::string& id, std::uint64_t seq) const;
  // Puts the list's records back in place of fetched ones that are older
  // than a push (and, with `keepPending`, of those waiting for a command).
  void keepShown(std::vector<models::Device>& fetched, std::uint64_t seq, bool keepPending) const;
  bool setAlarm(const std::optional<models::Device>& panel);
  void takeMark(const Fetched& fetched, bool wholeList);
  std::vector<int> mergeInPlace(std::vector<models::Device>& fetched, std::uint64_t seq);

  std::vector<models::Device> records_;
  std::uint64_t generation_ = 0;
  AlarmContext alarm_;
  std::set<std::string> pending_;
  std::int64_t mark_ = 0;
  int refreshesSinceWhole_ = 0;
  bool wholeDue_ = false;
  std::uint64_t fetchSeq_ = 0;
  std::uint64_t takenSeq_ = 0;
  // Pushed records, with the number of the last fetch begun before them.
  std::unordered_map<std::string, std::uint64_t> pushedAt_;
};

}  // namespace nidora::sync
