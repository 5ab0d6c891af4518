#include <QFile>
#include <cstdio>
#include <cstdlib>

#include "app/application.h"
#include "app/metadata.h"

int main() {
  QByteArray icon;
  if (QFile f(QStringLiteral(":/Icon.png")); f.open(QIODevice::ReadOnly)) icon = f.readAll();

  nidora::app::RegisterMetadata(nidora::app::ProgramMetadata(icon));
  auto application = nidora::app::Application::New(icon);
  const int rc = application->Run();
  // Closing the window ends the program: nothing is saved or disconnected,
  // and background requests still waiting for a server are abandoned rather
  // than waited for.
  std::fflush(nullptr);
  std::_Exit(rc);
}
