#include <QFile>

#include "app/application.h"
#include "app/metadata.h"

int main() {
  QByteArray icon;
  if (QFile f(QStringLiteral(":/Icon.png")); f.open(QIODevice::ReadOnly)) icon = f.readAll();

  nidora::app::RegisterMetadata(nidora::app::ProgramMetadata(icon));
  auto application = nidora::app::Application::New(icon);
  return application->Run();
}
