#pragma once

#include <map>
#include <string>

#include "backend/config/keyring.h"

namespace nidora::testing {

// An in-memory keyring whose every answer can be turned into "no keyring
// here" or "refused".
class FakeKeyring : public backend::config::Keyring {
 public:
  using Outcome = backend::config::Keyring::Outcome;

  Answer Read(const std::string& key) override {
    if (mode != Outcome::Ok) return {mode, "", "fake keyring says no"};
    auto it = items.find(key);
    if (it == items.end()) return {Outcome::NotFound, "", ""};
    return {Outcome::Ok, it->second, ""};
  }
  Answer Write(const std::string& key, const std::string& value) override {
    if (mode != Outcome::Ok) return {mode, "", "fake keyring says no"};
    items[key] = value;
    return {Outcome::Ok, "", ""};
  }
  Answer Remove(const std::string& key) override {
    if (mode != Outcome::Ok) return {mode, "", "fake keyring says no"};
    items.erase(key);
    return {Outcome::Ok, "", ""};
  }

  // Ok: works; Unavailable or Failed: every call answers that.
  Outcome mode = Outcome::Ok;
  std::map<std::string, std::string> items;
};

}  // namespace nidora::testing
