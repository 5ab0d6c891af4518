#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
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
// `live`: the server pushes its changes as they happen. `listShown`: a list
// of the server's devices is on screen (read earlier, or the one saved at
// the last run), which an offline server's banner says it is showing.
LinkView DescribeLink(const backend::LinkStatus& status, const std::string& serverName, bool live = false,
                      bool listShown = true);

// Keeps the active server's connection in view and alive: says how it
// stands (viewChanged, for the header and the banner), reconnects an
// offline server by itself (2 s, doubling up to 60 s), announces when it
// answers again (reconnected), and tries the home address again every 5
// minutes and after the program comes back to the foreground while the
// remote one is in use. The next step out of a problem is the view's
// action (RunAction): retrying is the keeper's own; the others are asked of
// whoever listens. UI thread only, except that providers report changes
// from any thread.
class LinkKeeper : public QObject, public std::enable_shared_from_this<LinkKeeper> {
  Q_OBJECT

 public:
  static constexpr std::chrono::minutes kRecheckEvery{5};
  static constexpr std::chrono::seconds kConnectTimeout{10};

  // What the keeper reads of the program.
  struct Source {
    std::function<backend::ProviderPtr()> active;  // null: none
    std::function<bool()> activeIsServer;         // false for the demo provider
    std::function<std::string()> serverName;
    std::function<bool()> live;                    // the server's changes are pushed
    std::function<bool()> listShown;               // some list of its devices is on screen
  };

  explicit LinkKeeper(Source source);
  ~LinkKeeper() override;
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
  // The next step of the view shown last (the banner's button).
  void RunAction();
  // The authenticator code the user typed for the active server; empty:
  // cancelled.
  void SubmitCode(const std::string& code);

  const LinkView& View() const { return view_; }
  bool RetryScheduled() const { return retry_->isActive(); }
  std::chrono::milliseconds RetryDelay() const { return lastDelay_; }
  bool Attempting() const { return attempting_; }

 signals:
  // How the connection reads now (an empty view for the demo provider).
  void viewChanged(const nidora::app::LinkView& view);
  // The server answers again after being offline: what is shown reads anew.
  void reconnected();
  // The view's action asks for the server's settings.
  void settingsWanted();
  // The view's action asks for the passwords to be read again.
  void passwordRetryWanted();
  // The view's action asks for the certificate the server showed, to trust
  // it or not.
  void certificateReviewWanted(const nidora::backend::LinkStatus::Certificate& certificate);
  // The view's action asks for the authenticator code (SubmitCode answers).
  void codeWanted();

 private:
  backend::ProviderPtr activeProvider() const;
  void attempt();
  void recheckAddress();

  Source source_;
  LinkView view_;
  std::optional<backend::LinkStatus::Certificate> certificate_;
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
