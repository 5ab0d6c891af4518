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

void RegisterMetadata(const Metadata& meta) {
  registered() = meta;
  QCoreApplication::setApplicationName(meta.Name);
  QCoreApplication::setApplicationVersion(meta.Version);
  QGuiApplication::setDesktopFileName(meta.ID);
}

const Metadata& CurrentMetadata() { return registered(); }

}  // namespace nidora::app
