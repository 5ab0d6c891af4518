#pragma once

#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "backend/backoff.h"
#include "backend/manager.h"
#include "shell/header.h"

namespace nidora::app {

// What the next step out of a connection problem is.
enum class LinkAction { None, Retry, OpenSettings, EnterCode, RetryPassword, ReviewCertificate };

// How a connection state reads in the header and in the banner.
struct LinkView {
  std::string headerText;  // beside the server's name
  shell::LinkTone tone = shell::LinkTone::Busy;
  std::string detail;      // the header's tooltip and accessible description
  std::string bannerText;  // empty: no banner
  LinkAction action = LinkAction::None;
  std::string actionLabel;
};

// The words for `status` of the server called `serverName`, in the catalogue's
// language; times in local time.
// `live`: the server pushes its changes as they happen.
LinkView DescribeLink(const backend::LinkStatus& status, const std::string& serverName, bool live = false);

// Keeps the active server's connection in view and alive: shows its state in
// the header and the banner, reconnects an offline server by itself (2 s,
// doubling up to 60 s), reloads the shown page once it answers again, and
// tries the home address again every 5 minutes and after the program comes
// back to the foreground while the remote one is in use. UI thread only,
// except that providers report changes from any thread.
class LinkKeeper : public std::enable_shared_from_this<LinkKeeper> {
 public:
  static constexpr std::chrono::minutes kRecheckEvery{5};
  static constexpr std::chrono::seconds kConnectTimeout{10};

  struct Hooks {
    std::function<backend::ProviderPtr()> active;      // null: none
    std::function<bool()> activeIsServer;             // false for the demo provider
    std::function<std::string()> serverName;
    std::function<bool()> live;                        // the server's changes are pushed
    std::function<void(const LinkView&, std::function<void()> action)> show;
    std::function<void()> reconnected;                 // the server is back: reload what is shown
    std::function<void()> openSettings;
    // Reads the passwords from the keyring again (after it was unlocked).
    std::function<void()> retryPassword;
    // Shows the certificate the server presented, to trust it or not.
    std::function<void(const backend::LinkStatus::Certificate&)> reviewCertificate;
    // Asks for the authenticator code; the answer (empty: cancelled) comes
    // later on the UI thread.
    std::function<void(std::function<void(std::string)>)> askCode;
  };

  explicit LinkKeeper(Hooks hooks);
  ~LinkKeeper();
  LinkKeeper(const LinkKeeper&) = delete;
  LinkKeeper& operator=(const LinkKeeper&) = delete;

  // Follows `provider`'s state changes (each registered provider; what is
  // shown is always the active one's).
  void Watch(const backend::ProviderPtr& provider);
  // Reads the active provider's state again and acts on it.
  void Update();
  // An attempt now instead of at the end of the wait.
  void RetryNow();
  void OnForeground();

  bool RetryScheduled() const { return retry_->isActive(); }
  std::chrono::milliseconds RetryDelay() const { return lastDelay_; }
  bool Attempting() const { return attempting_; }

 private:
  backend::ProviderPtr activeProvider() const;
  void attempt();
  void recheckAddress();
  void enterCode();

  Hooks hooks_;
  std::unique_ptr<QObject> guard_;  // what background results are delivered to
  std::unique_ptr<QTimer> retry_;
  std::unique_ptr<QTimer> recheck_;
  backend::Backoff backoff_;
  std::chrono::milliseconds lastDelay_{0};
  bool attempting_ = false;
  bool rechecking_ = false;
  backend::Provider* lastProvider_ = nullptr;
  backend::LinkState lastState_ = backend::LinkState::Connecting;
};

}  // namespace nidora::app
