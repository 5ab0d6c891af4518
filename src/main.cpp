#include <QFile>
#include <cstdio>
#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(NIDORA_HAVE_FONTCONFIG)
#include <fontconfig/fontconfig.h>

#include <system_error>
#include <thread>
#endif

#include "app/application.h"
#include "app/command_line.h"
#include "app/end_signals.h"
#include "app/metadata.h"
#include "app/single_instance.h"

int main(int argc, char** argv) {
  // Before any thread: the signals' handling is set for the whole process.
  nidora::app::HoldEndSignals();
#if defined(__GLIBC__)
  // Large blocks (a whole device list, its parse) are mapped and returned to
  // the system when freed. Left alone, glibc raises this threshold after the
  // first such block is freed, and the next ones stay in the heap for good.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const auto line = nidora::app::ParseCommandLine(arguments);
  if (line.action != nidora::app::CommandLine::Action::Run) {
    std::fputs(line.output.c_str(), line.action == nidora::app::CommandLine::Action::Error ? stderr : stdout);
    return nidora::app::ExitStatus(line.action);
  }

  // A second start shows the running program's window and ends. One that
  // cannot reach the running program in time ends too: two programs would
  // write the same configuration.
  nidora::app::SingleInstance instance;
  switch (instance.Claim()) {
    case nidora::app::SingleInstance::Role::HandedOver:
      return 0;
    case nidora::app::SingleInstance::Role::Unreachable:
      std::fputs(
          "Nidora è già in esecuzione ma non ha risposto in tempo: questo avvio termina per non scrivere la "
          "configurazione insieme a lui. Se la sua finestra non compare, chiudi Nidora e avvialo di nuovo.\n",
          stderr);
      return 1;
    case nidora::app::SingleInstance::Role::First:
      break;
  }

#if defined(NIDORA_HAVE_FONTCONFIG)
  // The first text the window measures has fontconfig read its configuration
  // (dozens of files, several milliseconds) on the UI thread. Read here, while
  // the toolkit connects to the display, it is ready by then; a font needed
  // sooner loads it as before (FcInit is safe to call from any thread).
  try {
    std::thread([] { FcInit(); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the first text loads it, as without this.
  }
#endif

  nidora::app::PrepareProgramIcon();

  QByteArray icon;
  if (QFile f(QStringLiteral(":/icons/app-128.png")); f.open(QIODevice::ReadOnly)) icon = f.readAll();

  nidora::app::RegisterMetadata(nidora::app::ProgramMetadata(icon));
  auto application = nidora::app::Application::New(&nidora::app::ProgramIcon);
  nidora::app::QuitOnEndSignals();
  instance.Listen([app = application.get()] { app->Desktop().BringToFront(); });
  // Run returns once the last writes reached their files and the servers'
  // sessions are closed (each within a bound).
  const int rc = application->Run(line.hidden);
  // Then the process ends at once: nothing is torn down, and background
  // requests still waiting for a server are abandoned rather than waited for.
  std::fflush(nullptr);
  std::_Exit(rc);
}
