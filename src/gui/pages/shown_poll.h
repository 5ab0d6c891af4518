#pragma once

#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>

#include "backend/service.h"

class QTimer;

namespace nidora::pages {

// A page's reading of what the server keeps outside the device list (its
// log, its user variables): asked again at every refresh interval of the
// service while the page is shown, and never while it is hidden.
class ShownPoll {
 public:
  // `ask` reads; the timer (named `name`, for tests) lives as long as `owner`.
  ShownPoll(QObject* owner, const char* name, std::shared_ptr<backend::Service> service, std::function<void()> ask);
  ~ShownPoll();
  ShownPoll(const ShownPoll&) = delete;
  ShownPoll& operator=(const ShownPoll&) = delete;

  // The page is shown: asks now, then at every interval. Hidden: no more.
  void Show();
  void Hide();
  // The server will not answer this (no right, no such thing): no more
  // asking until the page is shown again.
  void Stop();
  // Shown, but no longer asking: asks again as when shown.
  void Resume();

  bool Shown() const { return shown_; }
  bool Polling() const;
  // A test's own interval instead of the service's.
  void SetInterval(std::chrono::milliseconds interval) { interval_ = interval; }

 private:
  std::shared_ptr<backend::Service> service_;
  std::function<void()> ask_;
  QPointer<QTimer> timer_;
  bool shown_ = false;
  std::chrono::milliseconds interval_{0};
};

}  // namespace nidora::pages
