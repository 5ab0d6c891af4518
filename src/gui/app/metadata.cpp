#include "app/metadata.h"

#include <QGuiApplication>

namespace nidora::app {

namespace {
Metadata& registered() {
  static Metadata m;
  return m;
}
}  // namespace

Metadata ProgramMetadata(QByteArray icon) {
  Metadata m;
  m.ID = kAppID;
  m.Name = kAppName;
  m.Version = kAppVersion;
  m.Build = kAppBuild;
  m.Release = true;
  m.Icon = std::move(icon);
  return m;
}

QIcon ProgramIcon() {
  QIcon icon;
  for (int side : {16, 32, 48, 64, 128})
    icon.addFile(QStringLiteral(":/icons/app-%1.png").arg(side), QSize(side, side));
  return icon;
}

void RegisterMetadata(const Metadata& meta) {
  registered() = meta;
  QCoreApplication::setApplicationName(meta.Name);
  QCoreApplication::setApplicationVersion(meta.Version);
  QGuiApplication::setDesktopFileName(meta.ID);
}

const Metadata& CurrentMetadata() { return registered(); }

}  // namespace nidora::app
