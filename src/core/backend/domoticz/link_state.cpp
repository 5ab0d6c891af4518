/*
 * Keeps the link's state, reason and untrusted certificate under one mutex: Set writes and then
 * notifies, MarkOffline goes through Set, and Status returns a copy.
 */
#include "backend/domoticz/link_state.h"

#include <chrono>
#include <utility>

#include "net/http_client.h"

namespace nidora::backend::domoticz {

bool ServerAway(const base::Error& e) { return e.Is(net::kNoAnswer) || e.Is(net::kTimedOut); }

bool CertificateProblem(const base::Error& e) {
  return e.Is(net::kCertificate) || e.Is(net::kCertificateChanged);
}

// The initial state is stored without a notification; an empty `changed` would throw at the first
// call.
LinkTracker::LinkTracker(LinkState initial, std::function<void()> changed) : changed_(std::move(changed)) {
  link_.State = initial;
}

bool LinkTracker::Set(LinkState state, base::Error reason) {
  {
    std::lock_guard lock(mu_);
    if (link_.State == state && link_.Reason == reason) return false;
    // "Offline since" is when the server went away, not the last failed retry.
    if (state == LinkState::Offline && link_.State != LinkState::Offline)
      link_.Since = std::chrono::system_clock::now();
    // Since is not reset on leaving Offline, so it has meaning only in that state.
    link_.State = state;
    link_.Reason = std::move(reason);
  }
  // With mu_ released, the callback can call State or Status without deadlocking.
  changed_();
  return true;
}

void LinkTracker::MarkOffline(const base::Error& why) {
  {
    std::lock_guard lock(mu_);
    if (link_.State != LinkState::Connected) return;
  }
  // Set locks mu_ itself and std::mutex is not recursive, hence the scope above.
  Set(LinkState::Offline, why);
}

void LinkTracker::SetUntrusted(LinkStatus::Certificate certificate) {
  std::lock_guard lock(mu_);
  untrusted_ = std::move(certificate);
}

void LinkTracker::ClearUntrusted() {
  std::lock_guard lock(mu_);
  untrusted_.reset();
}

LinkState LinkTracker::State() const {
  std::lock_guard lock(mu_);
  return link_.State;
}

LinkStatus LinkTracker::Status() const {
  std::lock_guard lock(mu_);
  LinkStatus s = link_;
  // untrusted_ outlives state changes until cleared, so other states and refusals leave it out.
  if (s.State == LinkState::Refused && CertificateProblem(s.Reason)) s.UntrustedCertificate = untrusted_;
  return s;
}

}  // namespace nidora::backend::domoticz
