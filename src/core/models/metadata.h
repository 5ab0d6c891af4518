#pragma once

#include <cassert>
#include <iterator>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "models/value.h"

namespace nidora::models {

// A metadata key. Keys are a closed vocabulary of constants with static
// storage (kMeta* in device.h), so entries hold the address of the name
// instead of a copy: building a device's metadata copies no key text. Only
// the address is kept, not the length: the name is the text up to its
// terminating '\0', as a string literal has. That keeps an entry at 48
// bytes instead of 56, and a large server's devices hold over a hundred
// thousand entries.
class MetaKey {
 public:
  // `staticName` views a text of static storage with a '\0' right after
  // it (a string literal, or a view of the whole of one).
  constexpr explicit MetaKey(std::string_view staticName) : name_(staticName.data()) {
    assert(staticName.data()[staticName.size()] == '\0' && "a metadata key is a whole string literal");
  }
  constexpr std::string_view Name() const { return std::string_view(name_); }
  constexpr operator std::string_view() const { return Name(); }
  // Whether this key's name is `name` (the first letter tells most keys
  // apart before the name's length is looked for).
  constexpr bool Is(std::string_view name) const {
    return name_[0] == (name.empty() ? '\0' : name[0]) && Name() == name;
  }
  friend constexpr bool operator==(MetaKey a, MetaKey b) { return a.name_ == b.name_ || a.Is(b.Name()); }

 private:
  const char* name_;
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
      if (e.first.Is(key)) return &e.second;
    return nullptr;
  }
  bool Contains(std::string_view key) const { return Find(key) != nullptr; }

  void Set(MetaKey key, Value value) {
    for (auto& e : entries_) {
      if (e.first == key) {
        e.second = std::move(value);
        return;
      }
    }
    entries_.emplace_back(key, std::move(value));
  }
  bool Erase(std::string_view key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first.Is(key)) {
        entries_.erase(it);
        return true;
      }
    }
    return false;
  }

  // Adds an entry without looking for an existing one: for builders that
  // know each key is new (keeps building linear).
  void Append(MetaKey key, Value value) { entries_.emplace_back(key, std::move(value)); }
  // The same with the value made in its place, as Value(t, args...): no
  // value is moved.
  template <class T, class... A>
  void AppendInPlace(MetaKey key, std::in_place_type_t<T> t, A&&... args) {
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                          std::forward_as_tuple(t, std::forward<A>(args)...));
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
      const Value* o = b.Find(k.Name());
      if (o == nullptr || !(*o == v)) return false;
    }
    return true;
  }

 private:
  std::vector<Entry> entries_;
};

}  // namespace nidora::models
