#include "app/end_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "base/diag.h"

namespace nidora::app {

namespace {

// The signal's side writes a byte, the event loop's side reads it.
int gWake[2] = {-1, -1};

void onEndSignal(int) {
  const int saved = errno;
  const char byte = 1;
  (void)!::write(gWake[1], &byte, 1);
  errno = saved;
}

// Caught rather than ignored: an ignored signal stays ignored in the
// programs this one starts (a browser, xdg-open), a caught one does not.
void onBrokenPipe(int) {}

void catchSignal(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  (void)::sigaction(sig, &action, nullptr);
}

}  // namespace

void HoldEndSignals() {
  catchSignal(SIGPIPE, onBrokenPipe);
  if (gWake[0] >= 0 || ::pipe2(gWake, O_CLOEXEC | O_NONBLOCK) != 0) return;
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction before {};
    // Started with the signal ignored (nohup, a background job): kept so.
    if (::sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    catchSignal(sig, onEndSignal);
  }
}

void QuitOnEndSignals() {
  QCoreApplication* app = QCoreApplication::instance();
  if (gWake[0] < 0 || app == nullptr) return;
  auto* notifier = new QSocketNotifier(gWake[0], QSocketNotifier::Read, app);
  QObject::connect(notifier, &QSocketNotifier::activated, app, [] {
    char drained[16];
    while (::read(gWake[0], drained, sizeof drained) > 0) {
    }
    base::Diag("Richiesta di chiusura ricevuta: il programma termina");
    QCoreApplication::quit();
  });
}

}  // namespace nidora::app
