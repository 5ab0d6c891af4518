#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include "backend/provider.h"
#include "base/error.h"

namespace nidora::backend::domoticz {

// A request that got no answer at all: the server (or the way to it) is away.
bool ServerAway(const base::Error& e);

// The server's certificate is not one to trust (yet): the user decides.
bool CertificateProblem(const base::Error& e);

// The state of the link to one server as the window shows it: connected,
// signing in, offline since when, refused and why, and the certificate a
// refusal was about. Every change calls `changed` (outside the lock), once.
class LinkTracker {
 public:
  LinkTracker(LinkState initial, std::function<void()> changed);

  // Sets the state and its reason; false when both were already so.
  bool Set(LinkState state, base::Error reason = {});
  // A request failed without an answer: a connected server went away. Before
  // it was connected, Connect decides the state and this does nothing.
  void MarkOffline(const base::Error& why);
  // Something else the link reports changed (the address in use).
  void Changed() const { changed_(); }

  // The certificate a server presented that is not trusted, for the user to
  // look at; shown while the link is refused over a certificate.
  void SetUntrusted(LinkStatus::Certificate certificate);
  void ClearUntrusted();

  LinkState State() const;
  // State, reason, since and the untrusted certificate; the caller adds what
  // the other parts know (addresses, pins, rights).
  LinkStatus Status() const;

 private:
  std::function<void()> changed_;
  mutable std::mutex mu_;
  LinkStatus link_;                                  // under mu_
  std::optional<LinkStatus::Certificate> untrusted_;  // under mu_
};

}  // namespace nidora::backend::domoticz
