#pragma once

#include <QObject>
#include <QPointer>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace nidora::tasks {

// Runs functions on the thread this object lives in, one at a time, in the
// order they were posted. Post may be called from any thread.
//
// Each call travels as an event object of our own, built before it is handed
// to Qt, so that the hand-over can be told to ThreadSanitizer (Qt's own queue
// synchronises with futexes it cannot see).
class CallDispatcher : public QObject {
 public:
  explicit CallDispatcher(QObject* parent = nullptr) : QObject(parent) {}
  void Post(std::function<void()> fn);

 protected:
  bool event(QEvent* e) override;
};

// A thread of its own, named `name`, running what is posted to the
// dispatcher returned, in order, until the process exits.
CallDispatcher* StartWorkerThread(const QString& name);

// Queues `fn` to run on the UI (main) thread. Functions posted run one at a
// time, in the order they were posted. Callable from any thread.
void PostToUi(std::function<void()> fn);

// Runs `fn` on the background pool. The pool is sized for blocking network
// calls: a slow connect never holds up a refresh. Background code must not
// touch widgets; it hands results back with PostToUi.
void RunInBackground(std::function<void()> fn);

// Makes the background threads a start keeps busy (the pool's first ones
// and those of RunInOrder and RunWithKeyring) at once. Call it first, before anything runs in
// the background: a thread being made waits while another thread loads a
// library (the loader's lock), and the first background tasks load large
// ones (the transport's and the push socket's toolkit modules), so
// a thread made later, for a page's first fetch, would hold up the UI thread
// for the whole load.
void StartWorkers();

// Queues `fn` to run on the UI thread unless `context` (an object of the UI
// thread) is destroyed first: the caller's lifetime guard.
void PostTo(QObject* context, std::function<void()> fn);

namespace detail {
// `job`, then its result handed to `done` on the UI thread unless `context`
// is gone by then.
template <typename Job, typename Done>
std::function<void()> thenOnUi(QObject* context, Job job, Done done) {
  QPointer<QObject> guard(context);
  return [guard, job = std::move(job), done = std::move(done)]() mutable {
    auto result = std::make_shared<decltype(job())>(job());
    PostToUi([guard, result, done = std::move(done)]() mutable {
      if (guard) done(*result);
    });
  };
}
}  // namespace detail

// Runs the blocking `job` on the background pool and hands its result to
// `done` on the UI thread, unless `context` was destroyed by then. The one
// way the UI side waits for anything: `job` never touches a widget.
template <typename Job, typename Done>
void RunThen(QObject* context, Job job, Done done) {
  RunInBackground(detail::thenOnUi(context, std::move(job), std::move(done)));
}

// A result begun early on the background pool and taken later on the UI
// thread, which waits for it a bounded time only: what the UI needs soon
// but must never wait long for (a file on a slow disk).
template <typename T>
class EarlyResult {
 public:
  // Starts `job` (returning T) on the background pool.
  template <typename Job>
  static std::shared_ptr<EarlyResult> Start(Job job) {
    auto self = std::shared_ptr<EarlyResult>(new EarlyResult());
    RunInBackground([self, job = std::move(job)]() mutable { self->finish(job()); });
    return self;
  }

  // The result, when the job ends within `wait`. Else nothing, and the
  // result goes to `late` on the UI thread once the job ends, unless
  // `context` (an object of the UI thread) is gone by then. Called once.
  std::optional<T> TakeWithin(std::chrono::milliseconds wait, QObject* context, std::function<void(T&)> late) {
    std::unique_lock lock(mu_);
    if (done_.wait_for(lock, wait, [this] { return result_.has_value(); })) return std::move(result_);
    context_ = context;
    late_ = std::move(late);
    return std::nullopt;
  }

 private:
  EarlyResult() = default;
  void finish(T result) {
    std::unique_lock lock(mu_);
    if (!late_) {
      result_ = std::move(result);
      done_.notify_all();
      return;
    }
    PostToUi([guard = context_, late = std::move(late_), shared = std::make_shared<T>(std::move(result))] {
      if (guard) late(*shared);
    });
  }

  std::mutex mu_;
  std::condition_variable done_;
  std::optional<T> result_;
  QPointer<QObject> context_;
  std::function<void(T&)> late_;
};

// Runs `fn` on the one background thread where the configuration is
// written (the file with its fsync, passwords into the keyring), after
// everything handed to it before: changes reach the file in the order they
// were made, and the UI thread never waits for the disk or the keyring.
void RunInOrder(std::function<void()> fn);

// Waits until everything handed to RunInOrder so far has run (the owner of
// what those functions use, going away). False when `timeoutMs` passed.
bool WaitForInOrder(int timeoutMs);

// Runs `fn` on a thread of its own for the configuration's work that waits
// for the system keyring (the passwords read at start, a server saved with
// its password while the keyring asks the user for its own), after
// everything handed to it before: RunInOrder's writes never wait behind it.
void RunWithKeyring(std::function<void()> fn);

// Waits until everything handed to RunWithKeyring so far has run. False when
// `timeoutMs` passed.
bool WaitForKeyringWork(int timeoutMs);

// RunWithKeyring with its result handed to `done` on the UI thread, unless
// `context` was destroyed by then.
template <typename Job, typename Done>
void RunWithKeyringThen(QObject* context, Job job, Done done);

// RunInOrder with its result handed to `done` on the UI thread, unless
// `context` was destroyed by then.
template <typename Job, typename Done>
void RunInOrderThen(QObject* context, Job job, Done done) {
  RunInOrder(detail::thenOnUi(context, std::move(job), std::move(done)));
}

template <typename Job, typename Done>
void RunWithKeyringThen(QObject* context, Job job, Done done) {
  RunWithKeyring(detail::thenOnUi(context, std::move(job), std::move(done)));
}

// Waits until every background task started so far has finished, those of
// RunInOrder and RunWithKeyring included (tests and benchmarks only). Returns false when
// `timeoutMs` passed first.
bool WaitForBackgroundTasks(int timeoutMs);

}  // namespace nidora::tasks
