#include "net/transport.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "base/sync_annotations.h"

namespace nidora::net {

namespace {
struct Current {
  std::mutex mu;
  TransportFactory factory;
  std::shared_ptr<Transport> made;
  std::string error;  // why the last attempt made none
};
// Never destroyed: requests may still be let go of on the network thread
// while the process ends.
Current& current() {
  static Current* c = new Current();
  return *c;
}
}  // namespace

namespace {

using base::Error;
using base::Fail;
using Clock = base::Context::Clock;

// How often a waiting caller looks at its context: a cancel (a dialog
// closed while loading) ends the call within this delay.
constexpr auto kCancelPoll = std::chrono::milliseconds(5);

// The address without its query: the query can carry a PIN's digest, which
// must never reach an error text.
std::string withoutQuery(const std::string& url) {
  const auto q = url.find('?');
  return q == std::string::npos ? url : url.substr(0, q);
}

// One call's outcome, shared with the network thread.
struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Outcome> outcome;  // under mu

  void Finish(Outcome o) {
    {
      std::lock_guard lock(mu);
      if (outcome) return;
      outcome = std::move(o);
    }
    cv.notify_all();
  }
};

// Waits for the engine's call `id`; aborts it when the caller stops waiting.
base::Result<Outcome> waitFor(Engine& engine, std::uint64_t id, Waiter& w, const base::Context& ctx,
                              Clock::time_point deadline, const std::string& what) {
  std::unique_lock lock(w.mu);
  for (;;) {
    if (w.outcome) return std::move(*w.outcome);
    const auto now = Clock::now();
    std::optional<Error> stop;
    if (auto err = ctx.Err()) {
      stop = err->Message() == base::Context::kDeadlineExceeded ? Error::Tagged(kTimedOut, err->Message()) : *err;
    } else if (now >= deadline) {
      stop = Error::Tagged(kTimedOut, what + ": tempo scaduto, nessuna risposta completa");
    }
    if (stop) {
      lock.unlock();
      engine.Abort(id);
      return Fail(*stop);
    }
    w.cv.wait_until(lock, std::min(deadline, now + kCancelPoll));
  }
}

const char kRequestMark = 0;
const char kAnswerMark = 0;

class EngineTransport final : public Transport {
 public:
  explicit EngineTransport(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}

  base::Result<Response> Send(const base::Context& ctx, const Request& request, const SendOptions& options) override {
    if (auto err = ctx.Err()) return Fail(*err);
    const std::string where = std::string(request.form.empty() ? "GET " : "POST ") + withoutQuery(request.url);
    auto w = std::make_shared<Waiter>();
    base::HappensBefore(RequestMark());
    const std::uint64_t id =
        engine_->Start(request, options.pinnedSha256, options.maxBodyBytes, [w](Outcome o) { w->Finish(std::move(o)); });
    auto o = waitFor(*engine_, id, *w, ctx, options.deadline, where);
    base::HappensAfter(AnswerMark());
    if (!o) return Fail(o.error());
    if (!o->answered) return Fail(Error::Tagged(o->kind, where + ": " + o->message));
    return std::move(o->response);
  }

  base::Result<std::string> PeerCertificateSha256(const base::Context& ctx, const std::string& host, int port,
                                                  Clock::time_point deadline) override {
    if (auto err = ctx.Err()) return Fail(*err);
    auto w = std::make_shared<Waiter>();
    const std::uint64_t id = engine_->LookAtCertificate(host, port, [w](Outcome o) { w->Finish(std::move(o)); });
    auto o = waitFor(*engine_, id, *w, ctx, deadline, host + ":" + std::to_string(port));
    if (!o) return Fail(o.error());
    if (o->certificate.empty()) return Fail(Error::Tagged(o->kind, o->message));
    return std::move(o->certificate);
  }

  void CloseIdleConnections() override {
    auto w = std::make_shared<Waiter>();
    engine_->CloseIdleConnections([w](Outcome o) { w->Finish(std::move(o)); });
    std::unique_lock lock(w->mu);
    w->cv.wait_for(lock, kCloseWait, [&] { return w->outcome.has_value(); });
  }

 private:
  // How long closing the kept connections may hold the caller.
  static constexpr auto kCloseWait = std::chrono::seconds(2);
  std::shared_ptr<Engine> engine_;
};

}  // namespace

const void* RequestMark() { return &kRequestMark; }
const void* AnswerMark() { return &kAnswerMark; }

std::shared_ptr<Transport> NewEngineTransport(std::shared_ptr<Engine> engine) {
  return std::make_shared<EngineTransport>(std::move(engine));
}

void SetTransportFactory(TransportFactory factory) {
  Current& c = current();
  std::lock_guard lock(c.mu);
  c.factory = std::move(factory);
  c.made.reset();
  c.error.clear();
}

std::shared_ptr<Transport> CurrentTransport(std::string* error) {
  Current& c = current();
  std::lock_guard lock(c.mu);
  if (!c.made && c.error.empty()) {
    if (!c.factory) c.error = "nessun trasporto di rete disponibile";
    else if (!(c.made = c.factory(&c.error)) && c.error.empty()) c.error = "trasporto di rete non disponibile";
  }
  if (!c.made && error) *error = c.error;
  return c.made;
}

}  // namespace nidora::net
