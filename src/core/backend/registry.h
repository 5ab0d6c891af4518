#pragma once

#include <functional>
#include <map>
#include <string>

#include "backend/config/app_config.h"
#include "backend/provider.h"
#include "base/error.h"

namespace nidora::backend {

// Makes providers for configured servers by their type ("domoticz"): the
// application registers one factory per kind of server it can speak to.
class BackendRegistry {
 public:
  using Factory = std::function<std::shared_ptr<Provider>(const config::BackendEntry&)>;

  void Register(std::string type, Factory factory) { factories_[std::move(type)] = std::move(factory); }
  bool Knows(const std::string& type) const { return factories_.contains(type); }
  // A provider for `entry`, or an error naming a type nobody registered.
  base::Result<std::shared_ptr<Provider>> Create(const config::BackendEntry& entry) const;

 private:
  std::map<std::string, Factory> factories_;
};

}  // namespace nidora::backend
