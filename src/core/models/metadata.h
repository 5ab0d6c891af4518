#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/value.h"

namespace nidora::models {

// A metadata key. Keys are a closed vocabulary of constants with static
// storage (kMeta* in device.h), so entries hold a view of the name instead of
// a copy: building a device's metadata copies no key text.
class MetaKey {
 public:
  constexpr explicit MetaKey(std::string_view staticName) : name_(staticName) {}
  constexpr std::string_view Name() const { return name_; }
  constexpr operator std::string_view() const { return name_; }
  friend constexpr bool operator==(MetaKey a, MetaKey b) { return a.name_ == b.name_; }

 private:
  std::string_view name_;
};

// Provider-specific details of a device, keyed by text. A device carries a
// dozen entries at most, so a flat list (one allocation, linear look-up) beats
// a tree or a hash map both in building and in reading. Insertion order is
// kept; setting an existing key replaces its value.
class Metadata {
 public:
  using Entry = std::pair<MetaKey, Value>;

  const Value* Find(std::string_view key) const {
    for (const auto& e : entries_)
      if (e.first.Name() == key) return &e.second;
    return nullptr;
  }
  bool Contains(std::string_view key) const { return Find(key) != nullptr; }

  void Set(MetaKey key, Value value) {
    for (auto& e : entries_) {
      if (e.first.Name() == key.Name()) {
        e.second = std::move(value);
        return;
      }
    }
    entries_.emplace_back(key, std::move(value));
  }
  bool Erase(std::string_view key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first.Name() == key) {
        entries_.erase(it);
        return true;
      }
    }
    return false;
  }

  // Adds an entry without looking for an existing one: for builders that
  // know each key is new (keeps building linear).
  void Append(MetaKey key, Value value) { entries_.emplace_back(key, std::move(value)); }

  void Reserve(std::size_t n) { entries_.reserve(n); }
  std::size_t Size() const { return entries_.size(); }
  bool Empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  // Equal when both hold the same keys with the same values, in any order.
  friend bool operator==(const Metadata& a, const Metadata& b) {
    if (a.Size() != b.Size()) return false;
    for (const auto& [k, v] : a.entries_) {
      const Value* o = b.Find(k.Name());
      if (o == nullptr || !(*o == v)) return false;
    }
    return true;
  }

 private:
  std::vector<Entry> entries_;
};

}  // namespace nidora::models
