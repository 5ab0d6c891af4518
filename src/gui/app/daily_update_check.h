#pragma once

#include <QObject>

#include "update/update_check.h"

class QWidget;

namespace nidora::backend::config {
class ConfigStore;
}

namespace nidora::app {

// The daily update check: asks the endpoint unless turned off or already
// done today; records the day only when the endpoint answered, and shows
// the update dialog over `window` when there is a newer version. UI thread;
// the request runs on a background task.
class DailyUpdateCheck {
 public:
  // `lifetime`: what the answer is delivered to, and dropped with.
  DailyUpdateCheck(backend::config::ConfigStore& config, QWidget* window, QObject* lifetime);

  // Asks the endpoint when a check is due today.
  void CheckIfDue();
  // Where the check asks (tests point it at a loopback server).
  void SetEndpoint(update::Endpoint endpoint) { endpoint_ = std::move(endpoint); }
  const update::Endpoint& Endpoint() const { return endpoint_; }

 private:
  backend::config::ConfigStore* config_;
  QWidget* window_;
  QObject* lifetime_;
  update::Endpoint endpoint_ = update::DefaultEndpoint();
};

}  // namespace nidora::app
