/*
 * Puts a server's link status into words for the header and banner, and drives the reconnecting.
 * Update is the hub: provider changes, finished attempts and finished address checks all lead
 * there, and it rebuilds the view, then starts or stops the two timers. Connecting and rechecking
 * run as background tasks, and a flag for each keeps a second one from starting while the first is
 * under way.
 */
#include "app/link_keeper.h"

#include <QDateTime>
#include <QPointer>

#include "base/diag.h"
#include "i18n/i18n.h"
#include "tasks/tasks.h"

namespace nidora::app {

using backend::LinkState;
using i18n::T;
using i18n::Tf;

namespace {
// The seconds are cut off and there is no date: an outage that began at 23:50:40 reads "23:50",
// the next day too.
std::string clock(std::chrono::system_clock::time_point t) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return QDateTime::fromSecsSinceEpoch(secs).toString(QStringLiteral("HH:mm")).toStdString();
}
}  // namespace

// The view starts with the Busy tone, no banner and no action, so the first three states set only
// their words. A state that needs the user's attention fills bannerText as well.
LinkView DescribeLink(const backend::LinkStatus& s, const std::string& serverName, bool live, bool listShown) {
  LinkView v;
  // Which address is in use, when there are two.
  const std::string where = !s.HasRemote ? std::string() : T(s.Remote ? "link.where.remote" : "link.where.home");
  auto withWhere = [&](std::string text) { return where.empty() ? text : text + " · " + where; };
  switch (s.State) {
    case LinkState::Connecting:
      v.headerText = T("link.connecting");
      v.detail = Tf("link.connecting.detail", serverName);
      break;
    case LinkState::SigningIn:
      v.headerText = T("link.signing_in");
      v.detail = Tf("link.signing_in.detail", serverName);
      break;
    case LinkState::WaitingForPassword:
      v.headerText = T("link.keyring_wait");
      v.detail = Tf("link.keyring_wait.detail", serverName);
      break;
    case LinkState::Connected:
      v.tone = shell::LinkTone::Good;
      v.headerText = withWhere(T(s.ReadOnly ? "link.connected.read_only" : "link.connected"));
      // Read-only wins over live in this choice, which is why the live sentence is appended
      // further down for a read-only link only; otherwise the text chosen here already says it.
      v.detail = Tf(s.ReadOnly ? "link.connected.read_only.detail"
                    : live       ? "link.connected.live.detail"
                                 : "link.connected.detail",
                    serverName);
      if (live) {
        v.headerText += " · " + T("link.live");
        if (s.ReadOnly) v.detail += " " + T("link.live.detail");
      }
      break;
    case LinkState::Offline:
      v.tone = shell::LinkTone::Bad;
      v.headerText = Tf("link.offline", clock(s.Since));
      v.detail = Tf("link.offline.detail", serverName, clock(s.Since));
      v.bannerText = Tf(listShown ? "link.offline.banner" : "link.offline.banner.nothing", serverName, clock(s.Since));
      // Has to come after the general offline words, since it replaces all three of them. The
      // Retry action below holds for both cases.
      if (s.Reason.Is(backend::kNotTheServer)) {
        // A stranger at the server's address (a hotel's router, a portal).
        v.headerText = T("link.not_domoticz");
        v.detail = v.bannerText = Tf("link.not_domoticz.banner", serverName);
      }
      v.action = LinkAction::Retry;
      v.actionLabel = T("link.retry");
      break;
    case LinkState::Refused:
      v.tone = shell::LinkTone::Bad;
      v.headerText = T("link.refused");
      // The order matters: a certificate problem is shown ahead of any reason, and whatever is not
      // recognised here ends up as refused credentials.
      if (s.UntrustedCertificate) {
        const bool changed = s.UntrustedCertificate->Changed;
        v.headerText = T(changed ? "link.certificate_changed" : "link.certificate");
        v.detail = v.bannerText = Tf(changed ? "link.certificate_changed.banner" : "link.certificate.banner", serverName);
        v.action = LinkAction::ReviewCertificate;
        v.actionLabel = T("link.certificate.review");
      } else if (s.Reason.Is(backend::kPasswordUnavailable)) {
        v.headerText = T("link.keyring_failed");
        v.detail = v.bannerText = Tf("link.keyring_failed.banner", serverName);
        v.action = LinkAction::RetryPassword;
        v.actionLabel = T("link.retry");
      } else if (s.Reason.Is(backend::kTwoFactor)) {
        v.detail = v.bannerText = Tf("link.refused.two_factor", serverName);
        v.action = LinkAction::EnterCode;
        v.actionLabel = T("link.enter_code");
      } else {
        v.detail = v.bannerText = Tf("link.refused.credentials", serverName);
        v.action = LinkAction::OpenSettings;
        v.actionLabel = T("link.open_settings");
      }
      break;
  }
  return v;
}

LinkKeeper::LinkKeeper(Source source)
    : source_(std::move(source)), retry_(std::make_unique<QTimer>()), recheck_(std::make_unique<QTimer>()) {
  // Single shot, so every wait is armed by Update with a fresh delay; the recheck timer repeats by
  // itself.
  retry_->setSingleShot(true);
  QObject::connect(retry_.get(), &QTimer::timeout, this, [this] { attempt(); });
  recheck_->setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(kRecheckEvery));
  QObject::connect(recheck_.get(), &QTimer::timeout, this, [this] { recheckAddress(); });
}

LinkKeeper::~LinkKeeper() = default;

backend::ProviderPtr LinkKeeper::activeProvider() const { return source_.active ? source_.active() : nullptr; }

void LinkKeeper::Watch(const backend::ProviderPtr& provider) {
  if (!provider) return;
  // Changes come from request threads; the keeper may be gone by the time
  // the UI thread gets to them.
  provider->LinkChanged().Connect([keeper = QPointer<LinkKeeper>(this)] {
    tasks::PostToUi([keeper] {
      if (keeper) keeper->Update();
    });
  });
}

void LinkKeeper::Update() {
  const backend::ProviderPtr provider = activeProvider();
  const bool server = provider && source_.activeIsServer && source_.activeIsServer();
  if (!server) {
    // The demo provider (or none): nothing to keep alive.
    retry_->stop();
    recheck_->stop();
    lastProvider_ = provider.get();
    lastState_ = LinkState::Connected;
    view_ = LinkView{};
    certificate_.reset();
    emit viewChanged(view_);
    return;
  }
  const backend::LinkStatus status = provider->Link();
  // The stored pointer is only compared, never followed, so it may outlive its provider.
  if (provider.get() != lastProvider_) {
    // Another server: its own waits.
    lastProvider_ = provider.get();
    // Taking the new server's state as the previous one keeps a switch from an offline server to a
    // connected one from emitting reconnected().
    lastState_ = status.State;
    backoff_.Reset();
    retry_->stop();
  }
  view_ = DescribeLink(status, source_.serverName ? source_.serverName() : std::string(),
                       source_.live && source_.live(), !source_.listShown || source_.listShown());
  certificate_ = status.UntrustedCertificate;
  emit viewChanged(view_);

  const LinkState before = lastState_;
  lastState_ = status.State;
  if (status.State == LinkState::Offline) {
    // Update can run many times during one outage. Without these checks each run would restart the
    // wait and lengthen the delay; while an attempt runs, its end arms the next wait.
    if (!retry_->isActive() && !attempting_) {
      lastDelay_ = backoff_.Next();
      retry_->start(lastDelay_);
      base::Diag("Server offline: nuovo tentativo tra " + std::to_string(lastDelay_.count()) + " ms");
    }
  } else {
    // A refused link is not retried on a timer, it waits for the user. The backoff is kept, since
    // only a connected link or another server resets it.
    retry_->stop();
  }
  if (status.State == LinkState::Connected) {
    backoff_.Reset();
    if (status.Remote) {
      // Starting a running timer begins its interval again, so frequent updates could put the
      // recheck off forever.
      if (!recheck_->isActive()) recheck_->start();
    } else {
      recheck_->stop();
    }
    if (before == LinkState::Offline) emit reconnected();
  }
}

void LinkKeeper::RunAction() {
  switch (view_.action) {
    case LinkAction::Retry: RetryNow(); break;
    case LinkAction::OpenSettings: emit settingsWanted(); break;
    case LinkAction::EnterCode: emit codeWanted(); break;
    case LinkAction::RetryPassword: emit passwordRetryWanted(); break;
    case LinkAction::ReviewCertificate:
      if (certificate_) emit certificateReviewWanted(*certificate_);
      break;
    case LinkAction::None: break;
  }
}

// Drops the pending wait but not the backoff: if this attempt fails too, the next delay goes on
// from where the series stood.
void LinkKeeper::RetryNow() {
  retry_->stop();
  attempt();
}

void LinkKeeper::attempt() {
  if (attempting_) return;
  const backend::ProviderPtr provider = activeProvider();
  // Only a connected link is turned away, so a refused one can be tried again after a code is
  // entered.
  if (!provider || provider->Link().State == LinkState::Connected) return;
  attempting_ = true;
  tasks::RunThen(
      this,
      [provider] {
        auto r = provider->Connect(base::Context::WithTimeout(base::Context::Background(), kConnectTimeout));
        if (!r) base::Diag("Riconnessione non riuscita: " + r.error().Message());
        return r.has_value();
      },
      [this](bool) {
        // Cleared before Update, which arms no wait while the flag is set. The result is ignored
        // because Update reads the state from the provider.
        attempting_ = false;
        Update();  // schedules the next attempt while still offline
      });
}

void LinkKeeper::OnForeground() {
  // This acts on a connected link and the retry below on an offline one.
  recheckAddress();
  // Back from the background: an offline server is tried at once.
  const backend::ProviderPtr provider = activeProvider();
  if (provider && provider->Link().State == LinkState::Offline) RetryNow();
}

void LinkKeeper::recheckAddress() {
  const backend::ProviderPtr provider = activeProvider();
  if (!provider || rechecking_) return;
  const backend::LinkStatus s = provider->Link();
  if (!s.Remote || s.State != LinkState::Connected) return;
  rechecking_ = true;
  tasks::RunThen(
      this,
      [provider] {
        // No deadline is set here, unlike for connecting; rechecking_ keeps later timer ticks from
        // piling up behind a slow check.
        provider->RecheckAddress(base::Context::Background());
        return true;
      },
      [this](bool) {
        rechecking_ = false;
        Update();
      });
}

void LinkKeeper::SubmitCode(const std::string& code) {
  if (code.empty()) return;
  const backend::ProviderPtr provider = activeProvider();
  if (!provider) return;
  // Handed over before the retry, so that the attempt it starts finds the code in place.
  provider->SetSecondFactorCode(code);
  RetryNow();
}

}  // namespace nidora::app
