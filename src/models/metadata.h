#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/value.h"

namespace nidora::models {

// Provider-specific details of a device, keyed by text. A device carries a
// dozen entries at most, so a flat list (one allocation, linear look-up) beats
// a tree or a hash map both in building and in reading. Insertion order is
// kept; setting an existing key replaces its value.
class Metadata {
 public:
  using Entry = std::pair<std::string, Value>;

  const Value* Find(std::string_view key) const {
    for (const auto& e : entries_)
      if (e.first == key) return &e.second;
    return nullptr;
  }
  bool Contains(std::string_view key) const { return Find(key) != nullptr; }

  void Set(std::string_view key, Value value) {
    for (auto& e : entries_) {
      if (e.first == key) {
        e.second = std::move(value);
        return;
      }
    }
    entries_.emplace_back(std::string(key), std::move(value));
  }
  bool Erase(std::string_view key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first == key) {
        entries_.erase(it);
        return true;
      }
    }
    return false;
  }

  void Reserve(std::size_t n) { entries_.reserve(n); }
  std::size_t Size() const { return entries_.size(); }
  bool Empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  // Equal when both hold the same keys with the same values, in any order.
  friend bool operator==(const Metadata& a, const Metadata& b) {
    if (a.Size() != b.Size()) return false;
    for (const auto& [k, v] : a.entries_) {
      const Value* o = b.Find(k);
      if (o == nullptr || !(*o == v)) return false;
    }
    return true;
  }

 private:
  std::vector<Entry> entries_;
};

}  // namespace nidora::models
