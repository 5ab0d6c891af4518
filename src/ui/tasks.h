#pragma once

#include <functional>

namespace nidora::ui {

// Queues `fn` to run on the UI (main) thread. Functions posted run one at a
// time, in the order they were posted. Callable from any thread.
void PostToUi(std::function<void()> fn);

// Runs `fn` on the background pool. The pool is sized for blocking network
// calls: a slow connect never holds up a refresh. Background code must not
// touch widgets; it hands results back with PostToUi.
void RunInBackground(std::function<void()> fn);

// Waits until every background task started so far has finished (tests and
// benchmarks only). Returns false when `timeoutMs` passed first.
bool WaitForBackgroundTasks(int timeoutMs);

}  // namespace nidora::ui
